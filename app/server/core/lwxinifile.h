#pragma once
// TIniFile: a small ini file of sections and "key=value" entries, read whole
// when made and written whole by Save (to a temporary file first, then renamed
// over the old one, so a crash leaves the old file or the new one). Section
// and key names compare exactly; a missing file reads as empty.

#include <string>
#include <utility>
#include <vector>

namespace cvn {

class TIniFile {
 public:
  // Reads the file; raises ECVNException when it exists and cannot be read.
  explicit TIniFile(std::string path);

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // "1", "true" and "yes" (any letter case) are true; "0", "false" and "no"
  // false; anything else, or no entry, the default.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
  bool HasSection(const std::string& section) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Raises ECVNException when the file cannot be written.
  void Save() const;

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Entries;
  };
  const std::string* Find(const std::string& section, const std::string& key) const;

  std::string FPath;
  std::vector<TSection> FSections;
};

}  // namespace cvn
