/*
 * Stores each logged change as a chain of blocks and keeps the time stamp of the last one in the
 * file header. Chain reading, writing and verifying come from the base class; the code here
 * supplies sizes, the extra header field and error handling. A reader walks the log by passing the
 * block number ReadStream leaves back into it.
 */
#include "engine/storage/tables/cvnpublishfile.h"

#include <algorithm>

namespace cvn {

TCVNPublishedUpdatesManager::TCVNPublishedUpdatesManager(TCVNTableFileHost& Owner)
    : TCVNChainFileManager(Owner, TCVNTableFileKind::PublishedUpdates) {}

void TCVNPublishedUpdatesManager::SetLastTimeStamp(int64_t Value) noexcept {
  if (Value == FLastTimeStamp) return;
  FLastTimeStamp = Value;
  SetModified(true);
}

std::u16string TCVNPublishedUpdatesManager::GetFileExtension() const {
  return TableManager().FileExtension(TCVNTableFileKind::PublishedUpdates);
}

int32_t TCVNPublishedUpdatesManager::GetAvailableHeaderSize() const {
  return TableManager().TableSystemObject() ? 1024 : 16384;
}

int32_t TCVNPublishedUpdatesManager::GetMaxBufferCount() const {
  // At least 128 blocks, as many as MaxChainReadAhead: 1048576 bytes of 16384-byte blocks would
  // give only 64.
  return std::max(TableManager().FileSizes(TCVNTableFileKind::PublishedUpdates).MaxBufferSize / BufferSize(),
                  128);
}

void TCVNPublishedUpdatesManager::InitializeHeader() {
  TCVNChainFileManager::InitializeHeader();
  FLastTimeStamp = 0;
}

void TCVNPublishedUpdatesManager::LoadHeader() {
  TCVNChainFileManager::LoadHeader();
  // Read from where the base class left the stream, so SaveHeader must write in this same order.
  FLastTimeStamp = HeaderStream().ReadLargeInt();
  TableManager().SetEngineTimeStamp(FLastTimeStamp);
}

void TCVNPublishedUpdatesManager::SaveHeader(bool IncUpdateCounter) {
  TCVNChainFileManager::SaveHeader(IncUpdateCounter);
  HeaderStream().WriteLargeInt(FLastTimeStamp);
}

void TCVNPublishedUpdatesManager::CopyHeader(TCVNTableFileManager& FromManager) {
  // A manager of another kind changes nothing here.
  if (auto* from = dynamic_cast<TCVNPublishedUpdatesManager*>(&FromManager)) {
    FLastTimeStamp = from->FLastTimeStamp;
    SetModified(true);
  }
}

void TCVNPublishedUpdatesManager::RaiseChainPastEnd(TCVNMemoryStream& Stream) {
  // Emptied before the raise, so no part of a record is left to the caller.
  Stream.SetSize(0);
  RaiseCorrupt(BlockTypeError());
}

void TCVNPublishedUpdatesManager::WriteStream(TCVNMemoryStream& PublishedUpdatesStream) {
  int32_t blockNumber = 0;
  WriteChain(blockNumber, PublishedUpdatesStream, 0);
}

void TCVNPublishedUpdatesManager::ReadStream(int32_t& BlockNumber, TCVNMemoryStream& PublishedUpdatesStream) {
  // A chain ending at block 7 leaves 8; if ReadChain throws, BlockNumber keeps its old value.
  BlockNumber = ReadChain(BlockNumber, PublishedUpdatesStream, nullptr) + 1;
}

bool TCVNPublishedUpdatesManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  return VerifyChains(FoundErrors, RepairErrors, u"Verifying published updates (structure-only)", false);
}

}  // namespace cvn
