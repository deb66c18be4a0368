#pragma once
// TCVNTempFolder: the engine process's private folder for temporary files,
// made 0700 with mkdtemp under the temporary path as "cvn-<process ID>-XXXXXX"
// and removed with everything in it when the object goes. Several engines may
// share the temporary path: when a folder is made, only the folders of this
// naming whose process no longer runs (and which belong to this user) are
// removed; another live engine's folder is never touched. Not shared between
// threads while it is made or removed; its path may be read by any.

#include <string>

namespace cvn {

class TCVNTempFolder {
 public:
  // Removes the folders of dead engine processes under TempPath, then makes
  // this process's folder. Raises 600 when it cannot be made.
  explicit TCVNTempFolder(const std::u16string& tempPath);
  // Removes the folder and its contents; errors are dropped.
  ~TCVNTempFolder();
  TCVNTempFolder(const TCVNTempFolder&) = delete;
  TCVNTempFolder& operator=(const TCVNTempFolder&) = delete;

  const std::u16string& Path() const noexcept { return FPath; }

  // Removes the folders "cvn-<ID>-*" under TempPath whose process ID names
  // no running process, which are real folders (not links) of this user.
  // Answers how many were removed.
  static int RemoveFoldersOfDeadProcesses(const std::u16string& tempPath);

 private:
  std::u16string FPath;
};

}  // namespace cvn
