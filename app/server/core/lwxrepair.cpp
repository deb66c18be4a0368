/*
 * Runs the repair table step by step over the hotel database, gathers the outcomes in an XML
 * report and, if the settings allow, posts it. RunKeyRepair drives the toolkit calls, then hands
 * the finished text to PacketUpdateInterface, which adds the identifying items and passes them to
 * a TFormPoster. Posting errors are thrown inside TCurlFormPoster and stop at
 * PacketUpdateInterface, where they become a warning and the answer "0".
 */
#include "app/server/core/lwxrepair.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "app/server/core/lwxinifile.h"
#include "app/server/core/lwxupdate.h"
#include "app/server/core/lwxversion.h"
#include "app/server/database/dbtoolkit.h"
#include "app/server/database/masterfield.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {
namespace {

// Lets unique_ptr free the curl handle on every way out of Post, including the throws of
// PostError.
struct TCurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

[[noreturn]] void PostError(const std::string& why) {
  throw ECVNException(600, Utf8ToUtf16("The report could not be sent: " + why));
}

struct TReply {
  std::string Text;
  // Set by Collect so that Post can tell an oversized reply from other transfer failures.
  bool TooLarge = false;
};

// Called by curl for each piece of the reply, with user pointing to Post's TReply. Returning fewer
// bytes than were offered makes curl abort the transfer. With 65000 bytes held, a piece of 536
// still fits, while one of 537 sets TooLarge and stops it.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto& reply = *static_cast<TReply*>(user);
  const size_t bytes = size * count;
  if (reply.Text.size() + bytes > kMaxReportReply) {
    reply.TooLarge = true;
    return 0;
  }
  reply.Text.append(data, bytes);
  return bytes;
}

// One table's repair: the key of a table, or a unique code column.
struct TRepairStep {
  // Chooses the call in RunKeyRepair: true for UpdateUQField, false for UpdatePKField.
  bool Unique;
  const char16_t* Table;
  const char16_t* Column;
  int Progress;  // set after the step; 0: none
};

// The tables and columns of the repair, in the order the report lists them.
constexpr TRepairStep kRepairSteps[] = {
    {false, u"abs", u"RecordID", 0},
    {false, u"alertmessage", u"messageID", 0},
    {false, u"attribute", u"attID", 0},
    {false, u"auditlog", u"logID", 0},
    {false, u"cancel_note", u"noteID", 0},
    {false, u"channel_blocks", u"blockID", 0},
    {false, u"channel_log", u"logID", 0},
    {false, u"channel_virtualcard", u"channel_bookingID", 0},
    {false, u"company", u"companyID", 0},
    {false, u"country", u"isocode", 0},
    {false, u"department", u"deptID", 0},
    {true, u"department", u"department_code", 50},
    {false, u"email_message", u"messageID", 0},
    {false, u"email_message_sent", u"messageID", 0},
    {false, u"errorlog", u"errorID", 0},
    {false, u"group", u"group_name", 0},
    {false, u"guest", u"guestID", 0},
    {false, u"guest_note", u"noteID", 0},
    {false, u"highlights", u"bandID", 0},
    {false, u"mailcategory", u"mailcategoryID", 0},
    {false, u"mailmerge", u"mailID", 0},
    {false, u"master", u"RecordID", 0},
    {false, u"pabxrates", u"rateID", 0},
    {false, u"pabxunknown", u"RecordID", 0},
    {false, u"package", u"packageID", 0},
    {false, u"payment_method", u"paymentmethodID", 0},
    {false, u"postcodes", u"postcodeID", 0},
    {false, u"purpose", u"purposeID", 0},
    {true, u"purpose", u"code", 0},
    {false, u"reportlist", u"reportID", 0},
    {false, u"reservation", u"res_num", 0},
    {false, u"roomrate", u"roomrateID", 75},
    {false, u"rooms", u"roomID", 0},
    {true, u"rooms", u"roomnum", 0},
    {false, u"roomtype", u"roomtypeID", 0},
    {false, u"screenlist", u"screenID", 0},
    {false, u"sms_message", u"messageID", 0},
    {false, u"sms_message_sent", u"messageID", 0},
    {false, u"sms_template", u"smsID", 0},
    {false, u"source", u"sourceID", 0},
    {true, u"source", u"code", 0},
    {false, u"taxrules", u"taxID", 0},
    {false, u"trans", u"transID", 0},
    {false, u"travelagent", u"agentID", 90},
};

}  // namespace

// The URL already in settings serves as the default, so a missing entry keeps it. An entry present
// but empty replaces it, and Post then refuses the address. The time-out is not read from the
// file.
TReportPostSettings ReadReportPostSettings(const std::string& iniPath) {
  TIniFile ini(iniPath);
  TReportPostSettings settings;
  settings.Allowed = ini.ReadBool("SupportReport", "Post", false);
  settings.URL = ini.ReadString("SupportReport", "URL", settings.URL);
  settings.CAFile = ini.ReadString("SupportReport", "CAFile", "");
  return settings;
}

// Builds the form body, sets up one transfer and runs it to its end on the calling thread, which
// waits for up to the time-out.
std::string TCurlFormPoster::Post(const TItems& items) {
  if (FSettings.URL.rfind("https://", 0) != 0) PostError("the report address is not an https address");
  TCurlHandle handle(curl_easy_init());
  if (!handle) PostError("no transfer handle");
  CURL* h = handle.get();
  std::string body;
  for (const auto& [name, value] : items) {
    // Each name is followed by "=" and each value by "&", so the items cm=d and dt=x give
    // "cm=d&dt=x&"; the last "&" is removed after the loop.
    for (const std::string* part : {&name, &value}) {
      char* escaped = curl_easy_escape(h, part->data(), static_cast<int>(part->size()));
      if (escaped == nullptr) PostError("the items cannot be encoded");
      body += escaped;
      // The escaped text belongs to curl and must go back through curl_free, not free or delete.
      curl_free(escaped);
      body += part == &name ? "=" : "&";
    }
  }
  if (!body.empty()) body.pop_back();
  TReply reply;
  curl_easy_setopt(h, CURLOPT_URL, FSettings.URL.c_str());
  // Holds curl itself to https, in addition to the text check above.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!FSettings.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, FSettings.CAFile.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, FSettings.TimeoutMilliseconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, FSettings.TimeoutMilliseconds);
  // Keeps curl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect would carry the request to an address other than the one in the settings.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "WebPost");
  // curl keeps this pointer without copying the text, so body must stay alive and unchanged until
  // the transfer ends.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  const CURLcode result = curl_easy_perform(h);
  // Tested before result, because the abort from Collect also shows up as a curl error, and its
  // general message would hide the real cause.
  if (reply.TooLarge) PostError("the reply is larger than 65536 bytes");
  if (result != CURLE_OK) PostError(curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // curl reports success for any completed HTTP exchange, so error statuses need their own test.
  // 399 passes and 400 raises.
  if (status >= 400) PostError("the service answered HTTP " + std::to_string(status));
  return reply.Text;
}

std::string PacketUpdateInterface(TCVNDatabaseManager& hotelDatabase, TFormPoster& poster,
                                  const std::string& command, const std::string& data,
                                  const std::function<void(const std::string& message)>& warning) {
  // The e-mail lookup lies inside the try as well, so a database error there ends in the same
  // warning and "0" as a failed post. A null address is sent as empty text.
  try {
    const TCVNVariant email = GetFieldFromMasterThreadSafe(hotelDatabase, u"comp_email");
    const TFormPoster::TItems items = {
        {"cm", command},
        {"cv", std::string(kProductVersion)},
        {"dt", data},
        {"em", email.IsNull() ? std::string() : Utf16ToUtf8(email.AsString())}};
    return poster.Post(items);
  } catch (const std::exception& error) {
    if (warning) warning(error.what());
    return "0";
  }
}

// Stamps the report, renames the primary keys, runs the table steps, then offers the report for
// posting. The progress values are 0, 25 after the renaming, 50, 75 and 90 from the table's steps,
// and 100 at the end, also when nothing was posted.
std::string RunKeyRepair(TCVNDatabaseManager& hotelDatabase, const TAppClock& clock,
                         const TKeyRepairOptions& options) {
  // The hooks may be empty, and calling an empty std::function throws, so both go through these
  // wrappers.
  const auto progress = [&options](int percent) {
    if (options.Progress) options.Progress(percent);
  };
  const auto memo = [&options](const std::string& line) {
    if (options.Memo) options.Memo(line);
  };
  TToolkitReport report("DBToolkit");
  AppendElement(report.Root(), "Modified", Utf8ToUtf16(clock.LocalNowText()));
  progress(0);
  memo("Checking Constraints... please wait");
  RenamePKField(hotelDatabase, report.Root());
  progress(25);
  // Every step runs whatever the earlier ones reported.
  for (const TRepairStep& step : kRepairSteps) {
    if (step.Unique)
      UpdateUQField(hotelDatabase, step.Table, step.Column, u"", u"", report.Root());
    else
      UpdatePKField(hotelDatabase, step.Table, step.Column, u"", u"", report.Root());
    if (step.Progress != 0) progress(step.Progress);
  }
  // Taken before the post, so the text returned does not depend on whether the post succeeds.
  const std::string text = report.XMLText();
  if (options.Post.Allowed) {
    // Declared outside the inner block because probe may point into it and is used after that
    // block ends.
    std::optional<TCurlConnectivityProbe> ownProbe;
    TConnectivityProbe* probe = options.Probe;
    if (probe == nullptr) {
      TUpdateSettings where;
      where.URL = options.Post.URL;
      where.CAFile = options.Post.CAFile;
      probe = &ownProbe.emplace(where);
    }
    // Without a connection the post is skipped with no warning.
    if (probe->Connected()) {
      std::optional<TCurlFormPoster> ownPoster;
      // The caller's poster wins; otherwise one is built in ownPoster, which lives until the call
      // below is done.
      TFormPoster* poster = options.Poster != nullptr ? options.Poster : &ownPoster.emplace(options.Post);
      PacketUpdateInterface(hotelDatabase, *poster, "d", text, options.Warning);
    }
  }
  progress(100);
  memo("Complete...");
  return text;
}

}  // namespace cvn
