/*
 * Fetches the update control file with libcurl and probes whether the update host can be reached.
 * Both jobs start from the same prepared handle, so the https test, the certificate checks and the
 * time-outs hold for the probe as well as for the fetch. Each call makes a handle of its own,
 * which is freed on every way out. Failures are raised as an ECVNException; Fetch passes it on,
 * while Connected turns it into false.
 */
#include "app/server/core/lwxupdate.h"

#include <curl/curl.h>

#include <memory>

#include "app/server/core/lwxinifile.h"
#include "app/server/core/lwxversion.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {
namespace {

struct TCurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

[[noreturn]] void UpdateError(const std::string& why) {
  throw ECVNException(600, Utf8ToUtf16("The update check failed: " + why));
}

struct TBody {
  std::string Text;
  bool TooLarge = false;
};

// libcurl calls this for each piece of the body. Answering 0 for a piece that has bytes makes it
// abort the transfer, so a body over the cap is cut off before it is stored; exactly 65536 bytes
// still pass.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<TBody*>(user);
  const size_t bytes = size * count;
  if (body.Text.size() + bytes > kMaxUpdateControlSize) {
    body.TooLarge = true;
    return 0;
  }
  body.Text.append(data, bytes);
  return bytes;
}

// A handle with the transport rules every request of the update follows.
TCurlHandle SecureHandle(const TUpdateSettings& settings) {
  if (settings.URL.rfind("https://", 0) != 0) UpdateError("the update address is not an https address");
  TCurlHandle handle(curl_easy_init());
  if (!handle) UpdateError("no transfer handle");
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, settings.URL.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.CAFile.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.ConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, settings.TotalTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  return handle;
}

}  // namespace

TUpdateSettings ReadUpdateSettings(const std::string& iniPath) {
  TIniFile ini(iniPath);
  TUpdateSettings settings;
  settings.URL = ini.ReadString("Update", "URL", settings.URL);
  settings.CAFile = ini.ReadString("Update", "CAFile", "");
  return settings;
}

std::string TCurlUpdateSource::Fetch() {
  TCurlHandle handle = SecureHandle(FSettings);
  TBody body;
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, "Lodgewise update check");
  const CURLcode result = curl_easy_perform(handle.get());
  // Tested before the result code, because the abort in Collect also makes the transfer fail and
  // would otherwise be reported as a plain write error.
  if (body.TooLarge) UpdateError("the update control file is larger than 65536 bytes");
  if (result != CURLE_OK) UpdateError(curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) UpdateError("HTTP status " + std::to_string(status));
  return body.Text;
}

bool TCurlConnectivityProbe::Connected() {
  try {
    TCurlHandle handle = SecureHandle(FSettings);
    // The transfer ends once the connection is set up, so no request is sent and no body arrives.
    curl_easy_setopt(handle.get(), CURLOPT_CONNECT_ONLY, 1L);
    return curl_easy_perform(handle.get()) == CURLE_OK;
  } catch (const ECVNException&) {
    return false;
  }
}

}  // namespace cvn
