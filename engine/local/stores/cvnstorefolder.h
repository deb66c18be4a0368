#pragma once
// TCVNStoreFolder: the folder of a local store, held open, and the files in it
// reached by plain names only. A name with a path separator, ".", "..", an
// empty name or a NUL is refused before the file system sees it, and a file
// is opened beneath the folder without following a symbolic link (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or O_NOFOLLOW on the plain name
// where that call is missing), so no name handed to a store reaches outside
// its folder. Not shared between threads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/cvnstream.h"

namespace cvn {

// Raises error 1306 "Error with the store <StoreName> (...)" when FileName is
// not a plain file name.
void CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName);

// A file of a store, read and written at its position through its handle.
class TCVNStoreFileStream : public TCVNStream {
 public:
  // Takes over Handle; FileName is for error texts.
  TCVNStoreFileStream(int handle, std::u16string fileName);
  ~TCVNStoreFileStream() override;

  const std::u16string& FileName() const noexcept { return FFileName; }
  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t value) override { FPosition = value < 0 ? 0 : value; }
  int64_t Size() const override;
  void SetSize(int64_t value) override;
  int64_t Seek(int64_t offset, TCVNStreamOrigin origin) override;
  int32_t Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Hands what was written to the disk (fdatasync).
  void FlushToDisk();
  // From now on, after every Bytes written the disk starts writing them
  // without waiting (0: never), so that a long file's FlushToDisk has little
  // left to wait for.
  void SetWriteBehind(int64_t bytes) noexcept {
    FWriteBehind = bytes;
    FWriteBehindStart = FPosition;
  }
  // The file's modification and creation times (engine timestamps, local; the
  // creation time is the modification time where the file system keeps none).
  void Times(int64_t& modifiedOn, int64_t& createdOn) const;
  // Waits until what was written is on the disk (a file about to be renamed
  // into place).
  void Flush();

 private:
  [[noreturn]] void RaiseError(std::u16string_view action) const;

  int FHandle;
  std::u16string FFileName;
  int64_t FPosition = 0;
  int64_t FWriteBehind = 0;
  int64_t FWriteBehindStart = 0;
};

class TCVNStoreFolder {
 public:
  // Opens the folder (following links in its own path, which the
  // configuration names). Raises 1306 when it cannot be opened.
  TCVNStoreFolder(std::u16string storeName, std::u16string path);
  ~TCVNStoreFolder();
  TCVNStoreFolder(const TCVNStoreFolder&) = delete;
  TCVNStoreFolder& operator=(const TCVNStoreFolder&) = delete;

  const std::u16string& Path() const noexcept { return FPath; }
  // The names of the regular files whose names match Mask ("*" and "?",
  // letter case ignored), sorted.
  std::vector<std::u16string> List(std::u16string_view mask) const;
  bool Exists(std::u16string_view fileName) const;
  std::unique_ptr<TCVNStoreFileStream> OpenRead(std::u16string_view fileName) const;
  // Creates the file, or empties an existing one, private to the engine (0600).
  std::unique_ptr<TCVNStoreFileStream> Create(std::u16string_view fileName) const;
  // Raises 1306 when a file of the new name exists.
  void Rename(std::u16string_view fileName, std::u16string_view newFileName) const;
  // Renames fileName over newFileName in one step: a file of the new name is
  // replaced, and there is no moment without one of the two. The folder is
  // synced after, so that the new name survives a crash.
  void Replace(std::u16string_view fileName, std::u16string_view newFileName) const;
  // True when both names lead to one file (the same name, or hard links).
  bool SameFile(std::u16string_view fileName, std::u16string_view otherFileName) const;
  // Nothing when the file does not exist.
  void Delete(std::u16string_view fileName) const;

 private:
  int Open(std::u16string_view fileName, int flags) const;
  [[noreturn]] void RaiseError(std::u16string_view fileName, std::u16string_view action, int error) const;

  std::u16string FStoreName;
  std::u16string FPath;
  int FHandle = -1;
};

}  // namespace cvn
