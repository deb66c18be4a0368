#pragma once
// The BLOB file of a table (default extension ".CVNBlb"): one chain of blocks
// (see cvnchainfile.h) per stored BLOB or CLOB value. The header is the
// common 54 bytes padded to 56; blocks start at byte 4096 (1024 for a system
// table). The row keeps the chain's first block number and the stored size;
// the chain belongs to the row slot for its whole life and is reused by every
// later write into the slot, so a value that shrinks leaves its old tail
// linked behind the last block written, and a value that grows again reuses
// it. The bytes are the value as stored (compressed or not is the table
// manager's business).
//
// Not shared between threads (see TCVNTableFileManager).

#include <cstdint>

#include "engine/storage/tables/cvnchainfile.h"

namespace cvn {

class TCVNBlobManager : public TCVNChainFileManager {
 public:
  explicit TCVNBlobManager(TCVNTableFileHost& Owner);

  // Fills BlobStream with exactly the TotalSize bytes of the chain starting
  // at BlockNumber (position at the end). A block number past the end, or a
  // chain written for another row version, raises 1007 through the table
  // manager; a damaged chain 601, or 100 when it cannot hold its total size.
  // BlobStream is empty after any failure.
  void ReadStream(int32_t RowVersion, int32_t BlockNumber, TCVNMemoryStream& BlobStream);
  // Stores the whole of BlobStream as the chain of BlockNumber (a new chain
  // when it is below 1); BlockNumber becomes the chain's first block. The
  // blocks are queued, and written by the table's next write.
  void WriteStream(int32_t RowVersion, int32_t& BlockNumber, TCVNMemoryStream& BlobStream);

 protected:
  std::u16string GetFileExtension() const override;
  int32_t GetAvailableHeaderSize() const override;
  int32_t GetActualHeaderSize() const override { return 56; }
  std::u16string GetBufferName() const override { return u"BLOB block"; }
  int32_t GetMaxBufferCount() const override;
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  void RaiseChainPastEnd(TCVNMemoryStream& Stream) override;
  std::u16string BlockTypeError() const override { return u"Invalid BLOB block type found"; }
  int32_t MaxChainReadAhead() const override { return 32; }
};

}  // namespace cvn
