/*
 * Reads and compares dotted version numbers, parses the update control file and builds the HTML
 * texts that show the version and a newer one. NewerVersion is the path through it: the control
 * text is parsed and checked first, then its version is compared with the running one. The HTML
 * builders insert their texts unescaped, so the checks made while parsing are what keeps markup
 * out of the window.
 */
#include "app/server/core/lwxversion.h"

#include <sys/utsname.h>

#include <charconv>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {
namespace {

// The parts as numbers; nothing when a part is empty or not a number.
std::optional<std::vector<uint64_t>> VersionParts(std::string_view text) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be the part's end:
    // "7b" is refused, as is a number too big for 64 bits. An empty text or a trailing dot, as in
    // "4.2.", gives an empty part.
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

[[noreturn]] void InvalidControl(const std::string& why) {
  throw ECVNException(600, Utf8ToUtf16("Invalid update control file: " + why));
}

}  // namespace

std::string OperatingSystemName() {
  utsname name{};
  if (uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

int CompareVersions(std::string_view a, std::string_view b) {
  const auto left = VersionParts(a);
  const auto right = VersionParts(b);
  // With one readable side this gives 1 - 0 = 1 or 0 - 1 = -1, and 0 when neither is readable.
  if (!left || !right) return (left ? 1 : 0) - (right ? 1 : 0);
  for (size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
    const uint64_t x = i < left->size() ? (*left)[i] : 0;
    const uint64_t y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string AboutCaption() { return std::string(kProductName) + ". version." + std::string(kProductVersion); }

std::string AboutHtml(const std::string& osName, const std::string& newerInfo, const std::string& newerLink) {
  std::string html = "<p align=\"center\"><b>version " + std::string(kProductVersion) + "</b><br>" +
                     std::string(kLegalCopyright) + "<br>Operating System: " + osName + "</p>";
  if (!newerLink.empty())
    html += "<p align=\"center\"><a href=\"" + newerLink + "\">New Version found " + newerInfo + "</a></p>";
  return html;
}

TUpdateInfo ParseUpdateControl(std::string_view text) {
  if (text.size() > kMaxUpdateControlSize) InvalidControl("larger than 65536 bytes");
  TUpdateInfo info;
  bool inSection = false;
  size_t start = 0;
  // A start equal to the size is one last empty line, which is skipped; end + 1 then passes the
  // size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    // One character cannot be both brackets, so the line has at least two and size() - 2 cannot
    // wrap.
    if (line.front() == '[' && line.back() == ']') {
      inSection = Trim(std::string_view(line).substr(1, line.size() - 2)) == "Update";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    const std::string key = Trim(std::string_view(line).substr(0, equals));
    const std::string value = Trim(std::string_view(line).substr(equals + 1));
    // Entry names are matched with their case, and a repeated entry overwrites the earlier value.
    if (key == "Version") info.Version = value;
    if (key == "Info") info.Info = value;
    if (key == "Link") info.Link = value;
  }
  // A text without the section or the entry leaves the version empty, so it ends here as well.
  if (!VersionParts(info.Version)) InvalidControl("no readable version");
  if (info.Link.rfind("https://", 0) != 0 || info.Link.find_first_of("\"<> ") != std::string::npos)
    InvalidControl("the link is not an https address");
  if (info.Info.empty()) info.Info = info.Version;
  // The description goes into the window's HTML: no markup of its own.
  if (info.Info.find_first_of("<>&\"") != std::string::npos) InvalidControl("markup in the description");
  return info;
}

std::optional<TUpdateInfo> NewerVersion(std::string_view controlText, std::string_view runningVersion) {
  TUpdateInfo info = ParseUpdateControl(controlText);
  // An equal version is not offered. An unreadable running version counts as older, so the offered
  // one is then answered.
  if (CompareVersions(info.Version, runningVersion) <= 0) return std::nullopt;
  return info;
}

std::string UpdateLinkHtml() {
  return "<P align=\"right\"><IMG src=\"idx:2\"> <A href=\"#updates\">check for updates</A></p>";
}

std::string NewVersionLinkHtml(const std::string& newVersionInfo) {
  return "<P align=\"right\"><IMG src=\"idx:2\"> <A href=\"#updates\">New Version found " + newVersionInfo +
         "</A></P>";
}

}  // namespace cvn
