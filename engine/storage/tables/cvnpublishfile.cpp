#include "engine/storage/tables/cvnpublishfile.h"

#include <algorithm>

namespace cvn {

TCVNPublishedUpdatesManager::TCVNPublishedUpdatesManager(TCVNTableFileHost& owner)
    : TCVNChainFileManager(owner, TCVNTableFileKind::PublishedUpdates) {}

void TCVNPublishedUpdatesManager::SetLastTimeStamp(int64_t value) noexcept {
  if (value == FLastTimeStamp) return;
  FLastTimeStamp = value;
  SetModified(true);
}

std::u16string TCVNPublishedUpdatesManager::GetFileExtension() const {
  return TableManager().FileExtension(TCVNTableFileKind::PublishedUpdates);
}

int32_t TCVNPublishedUpdatesManager::GetAvailableHeaderSize() const {
  return TableManager().TableSystemObject() ? 1024 : 16384;
}

int32_t TCVNPublishedUpdatesManager::GetMaxBufferCount() const {
  return std::max(TableManager().FileSizes(TCVNTableFileKind::PublishedUpdates).MaxBufferSize / BufferSize(),
                  128);
}

void TCVNPublishedUpdatesManager::InitializeHeader() {
  TCVNChainFileManager::InitializeHeader();
  FLastTimeStamp = 0;
}

void TCVNPublishedUpdatesManager::LoadHeader() {
  TCVNChainFileManager::LoadHeader();
  FLastTimeStamp = HeaderStream().ReadLargeInt();
  TableManager().SetEngineTimeStamp(FLastTimeStamp);
}

void TCVNPublishedUpdatesManager::SaveHeader(bool incUpdateCounter) {
  TCVNChainFileManager::SaveHeader(incUpdateCounter);
  HeaderStream().WriteLargeInt(FLastTimeStamp);
}

void TCVNPublishedUpdatesManager::CopyHeader(TCVNTableFileManager& fromManager) {
  if (auto* from = dynamic_cast<TCVNPublishedUpdatesManager*>(&fromManager)) {
    FLastTimeStamp = from->FLastTimeStamp;
    SetModified(true);
  }
}

void TCVNPublishedUpdatesManager::RaiseChainPastEnd(TCVNMemoryStream& stream) {
  stream.SetSize(0);
  RaiseCorrupt(BlockTypeError());
}

void TCVNPublishedUpdatesManager::WriteStream(TCVNMemoryStream& publishedUpdatesStream) {
  int32_t blockNumber = 0;
  WriteChain(blockNumber, publishedUpdatesStream, 0);
}

void TCVNPublishedUpdatesManager::ReadStream(int32_t& blockNumber, TCVNMemoryStream& publishedUpdatesStream) {
  blockNumber = ReadChain(blockNumber, publishedUpdatesStream, nullptr) + 1;
}

bool TCVNPublishedUpdatesManager::VerifyBuffers(bool& foundErrors, bool repairErrors) {
  return VerifyChains(foundErrors, repairErrors, u"Verifying published updates (structure-only)", false);
}

}  // namespace cvn
