#pragma once
// The operating-system calls of the file back-ends, in one place: POSIX
// open/pread/pwrite/fdatasync, sizes and times, open-file-description (OFD)
// byte-range locks and the sharing lock that stands for an exclusive open.
// Each call answers 0 or an errno value and raises nothing.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn::osfile {

// errno of an open refused because another open of the file shuts it out.
inline constexpr int kSharingViolation = -1;

// The UTF-8 path of an engine file name.
std::string NativePath(std::u16string_view fileName);
// The system's text for an error (our own text for kSharingViolation).
std::u16string ErrorText(int error);

struct TFileFacts {
  bool Directory = false;
  // No write permission for anybody: the file's read-only attribute.
  bool ReadOnly = false;
  int64_t Size = 0;
  int64_t Created = 0;   // local engine timestamp; 0 when the file system keeps none
  int64_t Modified = 0;  // local engine timestamp
};

// Facts of a named file (Handle < 0) or of an open handle.
int Facts(int handle, const std::string& path, TFileFacts& result);

// Opens Path for reading only or for reading and writing, creating it when
// Create (readable and writable by the owner only), and takes the sharing lock: Exclusive shuts out every
// other open, any other open only exclusive ones (answering kSharingViolation). A file made by Create is
// emptied only once the sharing lock is held.
int OpenFile(const std::string& path, bool readOnly, bool exclusive, bool create, int& handle);
// Creates Path only when no file of that name exists (EEXIST otherwise, and
// nothing is opened), for reading and writing, and takes the sharing lock as
// OpenFile does. Two processes creating the same name at once: one creates
// it, the other learns that it exists.
int CreateNewFile(const std::string& path, bool exclusive, int& handle);
void CloseFile(int& handle) noexcept;
// Byte count moved (the whole count unless the file ends first), or -1 with errno set.
int32_t ReadAt(int handle, int64_t offset, int32_t count, void* buffer) noexcept;
// ReadAt of Count blocks of BlockSize bytes from Offset, block i into
// Blocks[i], in one system call where the system moves it all at once.
int32_t ReadBlocksAt(int handle, int64_t offset, int32_t blockSize, uint8_t* const* blocks,
                     int32_t count) noexcept;
int32_t WriteAt(int handle, int64_t offset, int32_t count, const void* buffer) noexcept;
// WriteAt of Count pieces one after another from Offset, piece i Sizes[i]
// bytes from Pieces[i], in one system call where the system takes it all at
// once: the bytes written, or -1 with errno set.
int32_t WritePiecesAt(int handle, int64_t offset, const uint8_t* const* pieces, const int32_t* sizes,
                      int32_t count) noexcept;
int SetSize(int handle, int64_t size) noexcept;
// Maps Length bytes of a regular file from its start for reading, shared
// with the system's cache of the file (what a write of the handle puts there
// shows in the mapping at once): 0 with Address set, or an errno value (also
// EINVAL for a handle that is no regular file). Bytes of the mapping past the
// file's end must never be touched: that raises SIGBUS.
int MapFile(int handle, int64_t length, const uint8_t*& address) noexcept;
// Ends a mapping MapFile made (nothing for nullptr); Address becomes nullptr.
void UnmapFile(const uint8_t*& address, int64_t length) noexcept;
int Sync(int handle) noexcept;
// Asks the system to start writing the range to disk without waiting; only a
// hint, so a failure is left to the next sync to report.
void StartWriteBack(int handle, int64_t offset, int64_t length) noexcept;
// The folder of a file path ("." for a bare name).
std::string FolderOf(const std::string& path);
// Waits until the folder's entries (files made, renamed or removed in it)
// are on disk. A file system that cannot sync a folder answers 0.
int SyncFolder(const std::string& folder) noexcept;

// Exclusive byte-range locks that belong to the open file description:
// another open (in this process or another) is refused; EAGAIN when held
// elsewhere. The handle must be open for writing (EBADF otherwise).
int LockRange(int handle, int64_t offset, int64_t length) noexcept;
int UnlockRange(int handle, int64_t offset, int64_t length) noexcept;
// Every byte-range lock of the handle.
int UnlockAll(int handle) noexcept;

// Renames without replacing an existing file (EEXIST).
int RenameNoReplace(const std::string& from, const std::string& to) noexcept;
// Renames, replacing an existing file in one step.
int RenameReplace(const std::string& from, const std::string& to) noexcept;
int RemoveFile(const std::string& path) noexcept;
// Makes a folder only its owner may enter.
int MakeDirectory(const std::string& path) noexcept;
int RemoveDirectory(const std::string& path) noexcept;

}  // namespace cvn::osfile
