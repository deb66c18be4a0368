#include "engine/storage/backends/cvnfaultfilemgr.h"

#include "engine/storage/cache/cvnosfilebuffer.h"

namespace cvn {

TCVNFaultFile::TCVNFaultFile(TCVNFaultFileManager& Owner, std::u16string_view FileName,
                             TCVNFileOptions Options, bool Buffered)
    : TCVNMemoryFile(Owner, FileName, Options), FFaultManager(Owner) {
  if (Buffered) InstallBufferManager(std::make_unique<TCVNOSFileBufferManager>(*this));
}

int32_t TCVNFaultFile::PhysicalRead(int64_t Offset, int32_t Count, void* Buffer) {
  TCVNFaultKind kind = TCVNFaultKind::Error;
  {
    std::lock_guard<std::mutex> lock(FFaultManager.FLock);
    if (!FFaultManager.Take(FFaultManager.FReadFault, FFaultManager.FReadCount, kind)) {
      return TCVNMemoryFile::PhysicalRead(Offset, Count, Buffer);
    }
  }
  if (kind == TCVNFaultKind::Error) return -1;
  return TCVNMemoryFile::PhysicalRead(Offset, Count / 2, Buffer);
}

int32_t TCVNFaultFile::PhysicalWrite(int64_t Offset, int32_t Count, const void* Buffer) {
  TCVNFaultKind kind = TCVNFaultKind::Error;
  {
    std::lock_guard<std::mutex> lock(FFaultManager.FLock);
    if (!FFaultManager.Take(FFaultManager.FWriteFault, FFaultManager.FWriteCount, kind)) {
      return TCVNMemoryFile::PhysicalWrite(Offset, Count, Buffer);
    }
  }
  if (kind == TCVNFaultKind::Error) return -1;
  // Half the bytes reach the file before the write gives up.
  return TCVNMemoryFile::PhysicalWrite(Offset, Count / 2, Buffer);
}

TCVNFaultFileManager::~TCVNFaultFileManager() {
  ClearFaults();
  ShutDown();
}

void TCVNFaultFileManager::SetBuffered(bool Buffered, int32_t BlockSize, int64_t MaxBufferSize) {
  std::lock_guard<std::mutex> lock(FLock);
  FBuffered = Buffered;
  FBlockSize = BlockSize;
  FMaxBufferSize = MaxBufferSize;
}

void TCVNFaultFileManager::FailRead(int32_t Nth, TCVNFaultKind Kind) {
  std::lock_guard<std::mutex> lock(FLock);
  FReadFault = TFault{Nth > 0 ? Nth : 0, Kind};
}

void TCVNFaultFileManager::FailWrite(int32_t Nth, TCVNFaultKind Kind) {
  std::lock_guard<std::mutex> lock(FLock);
  FWriteFault = TFault{Nth > 0 ? Nth : 0, Kind};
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

int32_t TCVNFaultFileManager::GetFileBufferBlockSize(std::u16string_view /*FileName*/) {
  std::lock_guard<std::mutex> lock(FLock);
  return FBlockSize;
}

int64_t TCVNFaultFileManager::GetMaximumFileBufferSize(std::u16string_view /*FileName*/) {
  std::lock_guard<std::mutex> lock(FLock);
  return FMaxBufferSize;
}

bool TCVNFaultFileManager::Take(TFault& Fault, int64_t& Counter, TCVNFaultKind& Kind) {
  ++Counter;
  if (Fault.Countdown == 0 || --Fault.Countdown > 0) return false;
  Kind = Fault.Kind;
  ++FFaultCount;
  return true;
}

std::unique_ptr<TCVNFile> TCVNFaultFileManager::CreateFileObject(std::u16string_view FileName,
                                                                 TCVNFileOptions Options) {
  bool buffered = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    buffered = FBuffered;
  }
  return std::make_unique<TCVNFaultFile>(*this, FileName, Options, buffered);
}

}  // namespace cvn
