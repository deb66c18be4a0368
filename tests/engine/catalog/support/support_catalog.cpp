/*
 * Creates temporary folders that vanish with the object owning them, and fills one shared folder
 * with sample modules for tests to load. SampleModule builds its path through SampleModuleFolder,
 * so the first request for any module also does the copying.
 */
#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/catalog_test_support.h"

namespace cvn::test {

TTempFolder::TTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvn-catalog-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempFolder::~TTempFolder() {
  // The error_code overload reports failures without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

const std::filesystem::path& SampleModuleFolder() {
  static const TTempFolder folder;
  // Runs once, on the first call, and after folder is made, since it copies into it.
  static const bool copied = [] {
    // A test program copies the variants its build made (it depends on those it loads).
    for (const char* variant : {"unicode", "ansi", "minimal", "rich", "filter", "words"}) {
      const std::string name = std::string("cvn_sample_module_") + variant + ".so";
      const std::filesystem::path source = std::filesystem::path(CVN_SAMPLE_MODULE_DIR) / name;
      // A variant that was not built is skipped, so SampleModule can return the path of a file
      // that is not there.
      if (!std::filesystem::exists(source)) continue;
      const std::filesystem::path target = folder.Path() / name;
      std::filesystem::copy_file(source, target);
      std::filesystem::permissions(
          target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
    }
    return true;
  }();
  (void)copied;
  return folder.Path();
}

std::u16string SampleModule(const char* variant) {
  return Utf8ToUtf16((SampleModuleFolder() / (std::string("cvn_sample_module_") + variant + ".so")).string());
}

std::u16string TTempFolder::File(const std::string& name) const {
  return Utf8ToUtf16((FPath / name).string());
}

}  // namespace cvn::test
