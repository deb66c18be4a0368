#pragma once
// The key and constraint repair run of an upgrade: every primary key of the
// hotel database named "PrimaryKey", the key of each of its 44 listed tables
// on its key column, and the four code columns unique, each step recorded in
// an XML report (document element "DBToolkit"). A step that fails is recorded
// and the run goes on.
//
// The report may then go to the maker's support service as a form post over
// HTTPS (TLS 1.2 or later, the peer's certificate and host name verified,
// connect and total time-outs, a capped reply): only when the settings allow
// it, which they do not by default, and only when an Internet connection is
// reported. A failed post is shown as a warning and changes nothing else.
//
// The run works on the caller's session through the hotel database it has
// open; it belongs to the calling thread (the window's, during an upgrade).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/server/core/lwxports.h"
#include "engine/exec/managers/cvnmanagers.h"

namespace cvn {

// The address the report goes to when the settings ini names none.
inline constexpr std::string_view kDefaultReportURL =
    "https://support.lodgewise.invalid/libs/software_packet.php";

struct TReportPostSettings {
  // Whether the report may be sent at all.
  bool Allowed = false;
  std::string URL = std::string(kDefaultReportURL);
  // A CA bundle to verify the peer with; empty: the system's.
  std::string CAFile;
  long TimeoutMilliseconds = 5000;
};

// Section "SupportReport" of the settings ini ("Post", "URL", "CAFile"), over
// the defaults.
TReportPostSettings ReadReportPostSettings(const std::string& iniPath);

// A form post of name and value items, in order; answers the reply's text.
// Raises ECVNException when the post fails.
class TFormPoster {
 public:
  using TItems = std::vector<std::pair<std::string, std::string>>;
  virtual ~TFormPoster() = default;
  virtual std::string Post(const TItems& items) = 0;
};

// The form post over libcurl: the items URL-encoded as a form body, to an
// https address only, no redirects followed, a reply of at most
// kMaxReportReply bytes.
inline constexpr size_t kMaxReportReply = 65536;
class TCurlFormPoster : public TFormPoster {
 public:
  explicit TCurlFormPoster(TReportPostSettings settings) : FSettings(std::move(settings)) {}
  // ECVNException (600) for an address that is not https, a failed
  // transfer, an HTTP status of 400 or more, or a reply over the cap.
  std::string Post(const TItems& items) override;

 private:
  TReportPostSettings FSettings;
};

// Posts the command and data with the program's version and the hotel's
// e-mail address (comp_email of master, read on the caller's database):
// items "cm", "cv", "dt", "em" in that order. Answers the reply, or "0" when
// the post failed; then the failure's message goes to warning (when given).
std::string PacketUpdateInterface(TCVNDatabaseManager& hotelDatabase, TFormPoster& poster,
                                  const std::string& command, const std::string& data,
                                  const std::function<void(const std::string& message)>& warning);

// What the repair run tells the set-up page, and where its report may go.
// Every hook may be left empty.
struct TKeyRepairOptions {
  TReportPostSettings Post;
  // The progress bar (0 to 100) and the memo's lines.
  std::function<void(int percent)> Progress;
  std::function<void(const std::string& line)> Memo;
  // The warning box of a failed post.
  std::function<void(const std::string& message)> Warning;
  // Borrowed seams; null: the curl ones over Post's address.
  TConnectivityProbe* Probe = nullptr;
  TFormPoster* Poster = nullptr;
};

// The repair run over the hotel database open on the caller's session;
// answers the report's XML text. The clock stamps the report ("Modified").
// Failing checks and changes are recorded in the report, never raised; an
// error outside them (building the report) passes to the caller.
std::string RunKeyRepair(TCVNDatabaseManager& hotelDatabase, const TAppClock& clock,
                         const TKeyRepairOptions& options = {});

}  // namespace cvn
