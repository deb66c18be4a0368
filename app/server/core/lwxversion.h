#pragma once
// The program's own version data, the About window's texts, and the program
// update: the update control file's reading and the comparison of versions.
// The program never downloads or runs an installer: a newer version is shown
// as a link, and the system's package manager installs it.

#include <optional>
#include <string>
#include <string_view>

namespace cvn {

inline constexpr std::string_view kProductName = "Lodgewise Database Server";
inline constexpr std::string_view kProductVersion = "4.2.0.0";
inline constexpr std::string_view kLegalCopyright = "Copyright (c) Quendra";

// The name and release of the operating system ("Linux 6.1.0-18-amd64").
std::string OperatingSystemName();

// Compares two version texts part by part ("." between parts) as numbers, a
// missing part counting as 0: negative, 0 or positive as a is older than,
// the same as or newer than b. A text with an empty or non-numeric part is
// unreadable and counts as older than every readable one (two unreadable
// ones are the same).
int CompareVersions(std::string_view a, std::string_view b);

// The About window's caption and its label's HTML line. When a newer version
// is known, its link follows the line.
std::string AboutCaption();
std::string AboutHtml(const std::string& osName, const std::string& newerInfo = {},
                      const std::string& newerLink = {});

// The update control file (an ini text of at most kMaxUpdateControlSize
// bytes): section "Update" with the entries "Version" (the newest version),
// "Info" (its description; the version when missing) and "Link" (an https
// address of the page that offers it).
inline constexpr size_t kMaxUpdateControlSize = 65536;
struct TUpdateInfo {
  std::string Version;
  std::string Info;
  std::string Link;
};
// Raises ECVNException (600, "Invalid update control
// file: ...") when the text has no readable version or a link that is not an
// https address.
TUpdateInfo ParseUpdateControl(std::string_view text);
// The newer version the control file offers over the running one, if any.
std::optional<TUpdateInfo> NewerVersion(std::string_view controlText, std::string_view runningVersion);

// The check-for-updates link of the server page, and its text once a newer
// version was found.
std::string UpdateLinkHtml();
std::string NewVersionLinkHtml(const std::string& newVersionInfo);

}  // namespace cvn
