/*
 * Gives tests a private folder that lives as long as its TTempFolder, and reads or writes whole
 * files outside the engine's file managers.
 */
#include "tests/engine/storage/support_storage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/foundation/base/cvnformat.h"

namespace cvn::test {

TTempFolder::TTempFolder() {
  // mkdtemp replaces the six X in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "cvnstorage.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempFolder::~TTempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::u16string TTempFolder::Path(const std::string& name) const {
  return Utf8ToUtf16(name.empty() ? FPath : FPath + "/" + name);
}

std::string ReadWholeFile(const std::string& path) {
  // A file that cannot be opened gives "", just like an empty one.
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace cvn::test
