#pragma once
// The program update's network side over libcurl: the update control file
// fetched over HTTPS (TLS 1.2 or later, the peer's certificate and host name
// verified, a CA file when one is configured, connect and total time-outs, a
// size cap), and the Internet probe (a connection to the update host). Only
// the control file is ever fetched; nothing is downloaded or run.

#include <string>

#include "app/server/core/lwxports.h"

namespace cvn {

// The control file's address when the settings ini names none.
inline constexpr std::string_view kDefaultUpdateURL =
    "https://updates.lodgewise.invalid/lodgewise/updates/lwx-update.INF";

struct TUpdateSettings {
  std::string URL = std::string(kDefaultUpdateURL);
  // A CA bundle to verify the peer with; empty: the system's.
  std::string CAFile;
  long ConnectTimeoutSeconds = 10;
  long TotalTimeoutSeconds = 30;
};

// Section "Update" of the settings ini ("URL", "CAFile"), over the defaults.
TUpdateSettings ReadUpdateSettings(const std::string& iniPath);

class TCurlUpdateSource : public TUpdateSource {
 public:
  explicit TCurlUpdateSource(TUpdateSettings settings) : FSettings(std::move(settings)) {}
  // The body of the control file; ECVNException (600) for an address that is
  // not https, a failed transfer, an HTTP status of 400 or more, or a body
  // over kMaxUpdateControlSize.
  std::string Fetch() override;

 private:
  TUpdateSettings FSettings;
};

class TCurlConnectivityProbe : public TConnectivityProbe {
 public:
  explicit TCurlConnectivityProbe(TUpdateSettings settings) : FSettings(std::move(settings)) {}
  // Whether a TCP connection to the update host's port 443 succeeds.
  bool Connected() override;

 private:
  TUpdateSettings FSettings;
};

}  // namespace cvn
