#include "engine/storage/tables/cvnblobfile.h"

#include <algorithm>
#include <stdexcept>

namespace cvn {

TCVNBlobManager::TCVNBlobManager(TCVNTableFileHost& owner)
    : TCVNChainFileManager(owner, TCVNTableFileKind::Blobs) {}

std::u16string TCVNBlobManager::GetFileExtension() const {
  return TableManager().FileExtension(TCVNTableFileKind::Blobs);
}

int32_t TCVNBlobManager::GetAvailableHeaderSize() const {
  return TableManager().TableSystemObject() ? 1024 : 4096;
}

int32_t TCVNBlobManager::GetMaxBufferCount() const {
  return std::max(TableManager().FileSizes(TCVNTableFileKind::Blobs).MaxBufferSize / BufferSize(), 32);
}

void TCVNBlobManager::RaiseChainPastEnd(TCVNMemoryStream& stream) {
  stream.SetSize(0);
  TableManager().RaiseRowDeletedError();
  throw std::logic_error("TCVNTableFileHost::RaiseRowDeletedError returned");
}

void TCVNBlobManager::ReadStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream) {
  ReadChain(blockNumber, blobStream, &rowVersion);
}

void TCVNBlobManager::WriteStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream) {
  WriteChain(blockNumber, blobStream, rowVersion);
}

bool TCVNBlobManager::VerifyBuffers(bool& foundErrors, bool repairErrors) {
  return VerifyChains(foundErrors, repairErrors, u"Verifying BLOBs (structure-only)", true);
}

}  // namespace cvn
