#pragma once
// The published-updates file of a table (default extension ".CVNPbl"): the
// log of the changes of a published table, one chain of blocks (see
// cvnchainfile.h) per logged change, appended in order from block 1. The
// header is the common 54 bytes, then LastTimeStamp (i64 at byte 54, the time
// stamp of the last change logged; 0 in a new or emptied file), padded to 64;
// blocks start at byte 16384 (1024 for a system table). Records are opaque
// byte strings built (and compressed) by the table manager.
//
// Not shared between threads (see TCVNTableFileManager).

#include <cstdint>

#include "engine/storage/tables/cvnchainfile.h"

namespace cvn {

class TCVNPublishedUpdatesManager : public TCVNChainFileManager {
 public:
  explicit TCVNPublishedUpdatesManager(TCVNTableFileHost& Owner);

  int64_t LastTimeStamp() const noexcept { return FLastTimeStamp; }
  // Marks the header modified when the value changes.
  void SetLastTimeStamp(int64_t Value) noexcept;

  // Appends the whole stream (from position 0) as one record; its blocks
  // are queued for the table's next write.
  void WriteStream(TCVNMemoryStream& PublishedUpdatesStream);
  // Reads the record whose first block is BlockNumber into the stream
  // (exactly its bytes) and moves BlockNumber to the block after the
  // record's last block, where the next record starts. A number past the
  // end or a damaged chain raises 601 (100 when the chain cannot hold its
  // total size); the stream is then empty.
  void ReadStream(int32_t& BlockNumber, TCVNMemoryStream& PublishedUpdatesStream);

  // LastTimeStamp of another published-updates manager.
  void CopyHeader(TCVNTableFileManager& FromManager) override;

 protected:
  std::u16string GetFileExtension() const override;
  int32_t GetAvailableHeaderSize() const override;
  int32_t GetActualHeaderSize() const override { return 64; }
  void InitializeHeader() override;
  // Reading the header also raises the engine's time stamp to LastTimeStamp.
  void LoadHeader() override;
  void SaveHeader(bool IncUpdateCounter) override;
  std::u16string GetBufferName() const override { return u"published updates log block"; }
  int32_t GetMaxBufferCount() const override;
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  void RaiseChainPastEnd(TCVNMemoryStream& Stream) override;
  std::u16string BlockTypeError() const override { return u"Invalid published updates log block type found"; }
  int32_t MaxChainReadAhead() const override { return 128; }

 private:
  int64_t FLastTimeStamp = 0;
};

}  // namespace cvn
