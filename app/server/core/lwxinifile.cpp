/*
 * Parses an ini file into an ordered list of sections, each with its ordered entries, and writes
 * that list back as text. Reads and WriteString work on memory only; nothing reaches the disk
 * until Save. Lookups scan from the front, so the first match wins when names repeat.
 */
#include "app/server/core/lwxinifile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {
namespace {

// The carriage return is stripped too, so files with Windows line ends read the same.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

[[noreturn]] void FileError(const std::string& what, const std::string& path, int error) {
  throw ECVNException(600, Utf8ToUtf16("Cannot " + what + " the file " + path + " (" +
                                       std::generic_category().message(error) + ")"));
}

}  // namespace

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {
  // The error_code form keeps exists from throwing; a path that cannot be examined then counts as
  // missing.
  std::error_code missing;
  if (!std::filesystem::exists(FPath, missing)) return;
  std::ifstream in(FPath, std::ios::binary);
  if (!in) FileError("read", FPath, EACCES);
  std::string line;
  TSection* current = nullptr;
  while (std::getline(in, line)) {
    line = Trim(line);
    // Blank and comment lines are not stored, so Save does not write them back.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      FSections.push_back({Trim(line.substr(1, line.size() - 2)), {}});
      // Taken anew after each push_back, which may move the sections and leave an older pointer
      // dangling.
      current = &FSections.back();
      continue;
    }
    // Only the first "=" splits the line: "a=b=c" gives the key "a" and the value "b=c".
    const size_t equals = line.find('=');
    // Entries above the first section header, and lines without "=", are ignored.
    if (current == nullptr || equals == std::string::npos) continue;
    current->Entries.emplace_back(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
  }
}

// Goes on through later sections of the same name when an earlier one lacks the key. The pointer
// leads into FSections, so it holds only until the next change there.
const std::string* TIniFile::Find(const std::string& section, const std::string& key) const {
  for (const TSection& s : FSections) {
    if (s.Name != section) continue;
    for (const auto& entry : s.Entries)
      if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  const std::string* value = Find(section, key);
  return value != nullptr ? *value : defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  const std::string* value = Find(section, key);
  if (value == nullptr) return defaultValue;
  std::string lower = *value;
  // The parameter is unsigned char because tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "1" || lower == "true" || lower == "yes") return true;
  if (lower == "0" || lower == "false" || lower == "no") return false;
  return defaultValue;
}

bool TIniFile::HasSection(const std::string& section) const {
  return std::any_of(FSections.begin(), FSections.end(),
                     [&](const TSection& s) { return s.Name == section; });
}

// Changes or extends the first section of that name. Find searches in the same order, so the new
// value is the one read back even if a later section of that name also has the key.
void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  auto found =
      std::find_if(FSections.begin(), FSections.end(), [&](const TSection& s) { return s.Name == section; });
  if (found == FSections.end()) {
    FSections.push_back({section, {}});
    // push_back invalidates the iterators, so found is set again.
    found = FSections.end() - 1;
  }
  for (auto& entry : found->Entries)
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  found->Entries.emplace_back(key, value);
}

void TIniFile::Save() const {
  std::ostringstream text;
  for (const TSection& s : FSections) {
    text << '[' << s.Name << "]\n";
    for (const auto& entry : s.Entries) text << entry.first << '=' << entry.second << '\n';
  }
  const std::string body = text.str();
  // Lies in the same folder as the target, so the rename stays within one file system and replaces
  // the old file in one step.
  const std::string temporary = FPath + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) FileError("write", temporary, errno);
  size_t written = 0;
  // write may take only part of the data, so the loop carries on from the bytes already written.
  while (written < body.size()) {
    const ssize_t n = write(fd, body.data() + written, body.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause is kept first.
      const int error = errno;
      close(fd);
      FileError("write", temporary, error);
    }
    written += static_cast<size_t>(n);
  }
  // The contents must be on disk before the rename; otherwise a crash could leave the final name
  // on a file with missing data.
  if (fdatasync(fd) != 0) {
    const int error = errno;
    close(fd);
    FileError("write", temporary, error);
  }
  close(fd);
  if (rename(temporary.c_str(), FPath.c_str()) != 0) FileError("write", FPath, errno);
}

}  // namespace cvn
