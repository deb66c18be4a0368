#pragma once
// Helpers of the storage tests: a private temporary folder, and file managers
// with the settings a test needs.

#include <string>

#include "engine/storage/backends/cvnosfilemgr.h"

namespace cvn::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // The folder's path with Name appended, as engine text.
  std::u16string Path(const std::string& Name = "") const;
  std::string NativePath(const std::string& Name = "") const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

// An operating-system manager as the engine runs it without buffered I/O:
// files are shared with other processes, byte-range locks go to the file
// system.
class TSharedOSFileManager : public TCVNOSFileManager {
 protected:
  bool GetExclusiveFileAccess() override { return false; }
};

// Reads a whole file with plain POSIX calls.
std::string ReadWholeFile(const std::string& Path);
void WriteWholeFile(const std::string& Path, const std::string& Content);

// The engine message of the exception a call raises ("" when it raises none),
// and its code.
template <typename Call>
std::u16string ErrorOf(Call&& call, int32_t* code = nullptr);

}  // namespace cvn::test

#include "engine/foundation/base/cvnerror.h"

template <typename Call>
std::u16string cvn::test::ErrorOf(Call&& call, int32_t* code) {
  try {
    call();
  } catch (const ECVNException& error) {
    if (code != nullptr) *code = error.ErrorCode();
    return error.ErrorMsg();
  }
  return u"";
}
