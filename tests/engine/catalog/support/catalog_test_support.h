#pragma once
// Helpers shared by the catalog tests.

#include <filesystem>
#include <string>

namespace cvn::testing {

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

}  // namespace cvn::testing
