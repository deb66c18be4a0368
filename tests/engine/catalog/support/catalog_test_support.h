#pragma once
// Helpers shared by the catalog tests.

#include <filesystem>
#include <string>

namespace cvn::test {

// A private temporary folder, removed with everything in it at the end of the scope.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // Path / name, as engine text.
  std::u16string File(const std::string& name) const;

 private:
  std::filesystem::path FPath;
};

// A private folder holding the sample external modules built with the tests
// (cvn_sample_module_unicode.so, _ansi.so, _minimal.so), copied with mode 0755
// so that the module path policy accepts them whatever the build's umask.
// Made on first use, removed when the test program ends.
const std::filesystem::path& SampleModuleFolder();
std::u16string SampleModule(const char* variant);

}  // namespace cvn::test
