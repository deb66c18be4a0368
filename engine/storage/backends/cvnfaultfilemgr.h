#pragma once
// A memory file manager whose files fail on demand, for tests of the layers
// above the back-ends: once a fault is armed, the N-th physical read or write
// (counted over all files of the manager) answers -1 (an error) or moves only
// half the bytes asked for (a short count). Its files may carry a block cache
// of a chosen size, so that the cache runs over failing physical I/O.

#include <cstdint>
#include <mutex>

#include "engine/storage/backends/cvnmemfilemgr.h"

namespace cvn {

enum class TCVNFaultKind { Error, ShortCount };

class TCVNFaultFileManager;

// A memory file whose physical reads and writes ask its manager for faults.
class TCVNFaultFile : public TCVNMemoryFile {
 public:
  TCVNFaultFile(TCVNFaultFileManager& owner, std::u16string_view fileName, TCVNFileOptions options,
                bool buffered);

 protected:
  int32_t PhysicalRead(int64_t offset, int32_t count, void* buffer) override;
  int32_t PhysicalWrite(int64_t offset, int32_t count, const void* buffer) override;

 private:
  TCVNFaultFileManager& FFaultManager;
};

// Threads may share it; the fault plan is guarded by its own mutex.
class TCVNFaultFileManager : public TCVNMemoryFileManager {
 public:
  ~TCVNFaultFileManager() override;

  // Files created from now on carry a block cache of BlockSize-byte blocks
  // holding at most MaxBufferSize bytes (Buffered), or none.
  void SetBuffered(bool buffered, int32_t blockSize = 4096, int64_t maxBufferSize = 0x800000);

  // The Nth physical read (write) from now fails with Kind; 1 is the next.
  void FailRead(int32_t nth, TCVNFaultKind kind);
  void FailWrite(int32_t nth, TCVNFaultKind kind);
  // Disarms both faults.
  void ClearFaults();
  // Physical reads and writes so far, and the faults that fired.
  int64_t ReadCount();
  int64_t WriteCount();
  int32_t FaultCount();

  int32_t GetFileBufferBlockSize(std::u16string_view fileName) override;
  int64_t GetMaximumFileBufferSize(std::u16string_view fileName) override;

 protected:
  std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName, TCVNFileOptions options) override;

 private:
  friend class TCVNFaultFile;

  struct TFault {
    int32_t Countdown = 0;  // 0: disarmed
    TCVNFaultKind Kind = TCVNFaultKind::Error;
  };
  // Counts one physical operation; true (with the kind) when it must fail.
  bool Take(TFault& fault, int64_t& counter, TCVNFaultKind& kind);

  std::mutex FLock;
  bool FBuffered = false;
  int32_t FBlockSize = 4096;
  int64_t FMaxBufferSize = 0x800000;
  TFault FReadFault;
  TFault FWriteFault;
  int64_t FReadCount = 0;
  int64_t FWriteCount = 0;
  int32_t FFaultCount = 0;
};

}  // namespace cvn
