/*
 * Fits the shared chain-file code to BLOB blocks: it supplies sizes, names and errors, while the
 * base class walks the chains.
 */
#include "engine/storage/tables/cvnblobfile.h"

#include <algorithm>
#include <stdexcept>

namespace cvn {

TCVNBlobManager::TCVNBlobManager(TCVNTableFileHost& Owner)
    : TCVNChainFileManager(Owner, TCVNTableFileKind::Blobs) {}

std::u16string TCVNBlobManager::GetFileExtension() const {
  return TableManager().FileExtension(TCVNTableFileKind::Blobs);
}

int32_t TCVNBlobManager::GetAvailableHeaderSize() const {
  return TableManager().TableSystemObject() ? 1024 : 4096;
}

int32_t TCVNBlobManager::GetMaxBufferCount() const {
  // However small the configured size, 32 blocks are allowed, as many as one chain read-ahead may
  // ask for: 65536 / 4096 = 16 becomes 32.
  return std::max(TableManager().FileSizes(TCVNTableFileKind::Blobs).MaxBufferSize / BufferSize(), 32);
}

void TCVNBlobManager::RaiseChainPastEnd(TCVNMemoryStream& Stream) {
  Stream.SetSize(0);
  TableManager().RaiseRowDeletedError();
  // Reached only if the host's raise returns; the read must not go on with this block number.
  throw std::logic_error("TCVNTableFileHost::RaiseRowDeletedError returned");
}

void TCVNBlobManager::ReadStream(int32_t RowVersion, int32_t BlockNumber, TCVNMemoryStream& BlobStream) {
  // Passing the version's address turns on the row version check.
  ReadChain(BlockNumber, BlobStream, &RowVersion);
}

void TCVNBlobManager::WriteStream(int32_t RowVersion, int32_t& BlockNumber, TCVNMemoryStream& BlobStream) {
  WriteChain(BlockNumber, BlobStream, RowVersion);
}

bool TCVNBlobManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  return VerifyChains(FoundErrors, RepairErrors, u"Verifying BLOBs (structure-only)", true);
}

}  // namespace cvn
