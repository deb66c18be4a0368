#pragma once
// File managers for the catalog tests: one that keeps its files in memory, one
// over plain POSIX files, and a wrapper that makes writes fail on demand (the
// fault injection of the configuration file tests). Each belongs to one test
// thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/io/cvnfileapi.h"

namespace cvn::test {

// Files held in memory by name. VirtualOnly is a setting so that tests can have
// backup copies made of memory files too.
class TMemoryFileManager : public TCVNCustomFileManager {
 public:
  struct TFile {
    std::vector<uint8_t> Bytes;
    bool ReadOnly = false;
    TCVNFileOptions LastOptions;
    int32_t Flushes = 0;
    // Reads through any stream.
    int32_t Reads = 0;
    // The content stamp its streams show, new after each write through one
    // of them; 0 (the default): a file whose bytes may change past them.
    uint64_t Stamp = 0;
  };

  explicit TMemoryFileManager(bool virtualOnly = false) : FVirtualOnly(virtualOnly) {}

  bool FileExists(std::u16string_view fileName, TCVNFileOptions options) override;
  std::unique_ptr<TCVNCustomFileStream> CreateFile(std::u16string_view fileName,
                                                   TCVNFileOptions options) override;
  std::unique_ptr<TCVNCustomFileStream> OpenFile(std::u16string_view fileName,
                                                 TCVNFileOptions options) override;
  void DeleteFile(std::u16string_view fileName) override;
  bool VirtualOnly() const override { return FVirtualOnly; }

  // The file of that name; nullptr when there is none.
  std::shared_ptr<TFile> Find(std::u16string_view fileName) const;
  // Replaces or creates a file with these bytes.
  void Put(std::u16string_view fileName, std::vector<uint8_t> bytes, bool readOnly = false);

 private:
  bool FVirtualOnly;
  std::map<std::u16string, std::shared_ptr<TFile>, std::less<>> FFiles;
};

// Files on disk by full path (open, pread, pwrite, ftruncate, fdatasync, unlink).
class TPosixFileManager : public TCVNCustomFileManager {
 public:
  bool FileExists(std::u16string_view fileName, TCVNFileOptions options) override;
  std::unique_ptr<TCVNCustomFileStream> CreateFile(std::u16string_view fileName,
                                                   TCVNFileOptions options) override;
  std::unique_ptr<TCVNCustomFileStream> OpenFile(std::u16string_view fileName,
                                                 TCVNFileOptions options) override;
  void DeleteFile(std::u16string_view fileName) override;
  bool VirtualOnly() const override { return false; }
};

// Passes everything to another manager; once armed, lets a number of writes
// (resizes and flushes count as writes) through and then fails the next one
// with error 600, or every following one, as a full disk would, until disarmed.
class TFaultyFileManager : public TCVNCustomFileManager {
 public:
  explicit TFaultyFileManager(TCVNCustomFileManager& inner) : FInner(inner) {}

  void FailAfterWrites(int32_t writes, bool persistent = false) {
    FWritesLeft = writes;
    FPersistent = persistent;
  }
  void Disarm() { FWritesLeft = -1; }
  void FailDeletes(bool value) { FFailDeletes = value; }
  // Writes seen since the last call.
  int32_t TakeWriteCount() { return std::exchange(FWrites, 0); }
  // Called by the streams: throws when the write must fail.
  void BeforeWrite();
  int32_t Failures() const { return FFailures; }
  std::vector<std::u16string>& Deleted() { return FDeleted; }

  bool FileExists(std::u16string_view fileName, TCVNFileOptions options) override {
    return FInner.FileExists(fileName, options);
  }
  std::unique_ptr<TCVNCustomFileStream> CreateFile(std::u16string_view fileName,
                                                   TCVNFileOptions options) override;
  std::unique_ptr<TCVNCustomFileStream> OpenFile(std::u16string_view fileName,
                                                 TCVNFileOptions options) override;
  void DeleteFile(std::u16string_view fileName) override;
  bool VirtualOnly() const override { return FInner.VirtualOnly(); }

 private:
  TCVNCustomFileManager& FInner;
  int32_t FWritesLeft = -1;  // -1: not armed
  bool FPersistent = false;
  bool FFailDeletes = false;
  int32_t FWrites = 0;
  int32_t FFailures = 0;
  std::vector<std::u16string> FDeleted;
};

}  // namespace cvn::test
