#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/catalog_test_support.h"

namespace cvn::testing {

TTempFolder::TTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvn-catalog-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::u16string TTempFolder::File(const std::string& name) const {
  return Utf8ToUtf16((FPath / name).string());
}

}  // namespace cvn::testing
