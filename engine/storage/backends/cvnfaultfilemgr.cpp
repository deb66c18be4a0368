/*
 * Injects failures into in-memory files. Each physical read or write first asks the manager's
 * Take, under the manager's mutex, whether an armed fault is due; if not, the call goes on to the
 * memory file. Counters and countdowns live in the manager, so operations on different files
 * advance the same plan. Whether a file is buffered is fixed when it is created.
 */
#include "engine/storage/backends/cvnfaultfilemgr.h"

#include "engine/storage/cache/cvnosfilebuffer.h"

namespace cvn {

TCVNFaultFile::TCVNFaultFile(TCVNFaultFileManager& owner, std::u16string_view fileName,
                             TCVNFileOptions options, bool buffered)
    : TCVNMemoryFile(owner, fileName, options), FFaultManager(owner) {
  if (buffered) InstallBufferManager(std::make_unique<TCVNOSFileBufferManager>(*this));
}

int32_t TCVNFaultFile::PhysicalRead(int64_t offset, int32_t count, void* buffer) {
  TCVNFaultKind kind = TCVNFaultKind::Error;
  {
    // The normal path returns inside this scope, so the mutex stays held through the memory read;
    // the fault path releases it first.
    std::lock_guard<std::mutex> lock(FFaultManager.FLock);
    if (!FFaultManager.Take(FFaultManager.FReadFault, FFaultManager.FReadCount, kind)) {
      return TCVNMemoryFile::PhysicalRead(offset, count, buffer);
    }
  }
  if (kind == TCVNFaultKind::Error) return -1;
  // Integer halving: a request for 5 bytes moves at most 2, and a request for 1 byte moves none.
  return TCVNMemoryFile::PhysicalRead(offset, count / 2, buffer);
}

int32_t TCVNFaultFile::PhysicalWrite(int64_t offset, int32_t count, const void* buffer) {
  TCVNFaultKind kind = TCVNFaultKind::Error;
  {
    std::lock_guard<std::mutex> lock(FFaultManager.FLock);
    if (!FFaultManager.Take(FFaultManager.FWriteFault, FFaultManager.FWriteCount, kind)) {
      return TCVNMemoryFile::PhysicalWrite(offset, count, buffer);
    }
  }
  if (kind == TCVNFaultKind::Error) return -1;
  // Half the bytes reach the file before the write gives up.
  return TCVNMemoryFile::PhysicalWrite(offset, count / 2, buffer);
}

TCVNFaultFileManager::~TCVNFaultFileManager() {
  // Disarmed first so that no leftover fault hits I/O during ShutDown, which runs here while the
  // mutex and counters still exist.
  ClearFaults();
  ShutDown();
}

void TCVNFaultFileManager::SetBuffered(bool buffered, int32_t blockSize, int64_t maxBufferSize) {
  std::lock_guard<std::mutex> lock(FLock);
  FBuffered = buffered;
  FBlockSize = blockSize;
  FMaxBufferSize = maxBufferSize;
}

void TCVNFaultFileManager::FailRead(int32_t nth, TCVNFaultKind kind) {
  std::lock_guard<std::mutex> lock(FLock);
  // Replaces a fault still pending; a zero or negative nth disarms.
  FReadFault = TFault{nth > 0 ? nth : 0, kind};
}

void TCVNFaultFileManager::FailWrite(int32_t nth, TCVNFaultKind kind) {
  std::lock_guard<std::mutex> lock(FLock);
  FWriteFault = TFault{nth > 0 ? nth : 0, kind};
}

void TCVNFaultFileManager::ClearFaults() {
  std::lock_guard<std::mutex> lock(FLock);
  FReadFault = TFault();
  FWriteFault = TFault();
}

int64_t TCVNFaultFileManager::ReadCount() {
  std::lock_guard<std::mutex> lock(FLock);
  return FReadCount;
}

int64_t TCVNFaultFileManager::WriteCount() {
  std::lock_guard<std::mutex> lock(FLock);
  return FWriteCount;
}

int32_t TCVNFaultFileManager::FaultCount() {
  std::lock_guard<std::mutex> lock(FLock);
  return FFaultCount;
}

int32_t TCVNFaultFileManager::GetFileBufferBlockSize(std::u16string_view /*fileName*/) {
  std::lock_guard<std::mutex> lock(FLock);
  return FBlockSize;
}

int64_t TCVNFaultFileManager::GetMaximumFileBufferSize(std::u16string_view /*fileName*/) {
  std::lock_guard<std::mutex> lock(FLock);
  return FMaxBufferSize;
}

bool TCVNFaultFileManager::Take(TFault& fault, int64_t& counter, TCVNFaultKind& kind) {
  ++counter;
  // A countdown of 3 lets two operations pass and fires on the third. It then stays at 0, so a
  // fault fires once per arming.
  if (fault.Countdown == 0 || --fault.Countdown > 0) return false;
  kind = fault.Kind;
  ++FFaultCount;
  return true;
}

std::unique_ptr<TCVNFile> TCVNFaultFileManager::CreateFileObject(std::u16string_view fileName,
                                                                 TCVNFileOptions options) {
  bool buffered = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    buffered = FBuffered;
  }
  // FLock is free again here: std::mutex is not recursive, so a call from the constructor to the
  // size getters would otherwise deadlock.
  return std::make_unique<TCVNFaultFile>(*this, fileName, options, buffered);
}

}  // namespace cvn
