#pragma once
// Table files that store byte strings as chains of blocks: the BLOB file (one
// chain per stored value) and the published-updates file (one chain per
// logged change). Block layout (little-endian; these bytes must not change,
// other engines read the same files):
//
//   first block (BlockType 1)            continuation block (BlockType 0)
//   0  i32 NextNumber                    0  i32 NextNumber
//   4  u8  BlockType                     4  u8  BlockType
//   5  i32 Version   (BLOB file only)    5  i32 Size
//   .. i32 TotalSize                     9  data
//   .. i32 Size
//   17 (BLOB) or 13 (log): data
//
// NextNumber is the next block of the chain, 0 at its end. TotalSize is the
// byte count of the whole string, Size the bytes of it in this block; the
// bytes after a block's data are unused. Everything read from a chain is
// checked before use: types, sizes within the block, links within the file,
// a walk no longer than the file has blocks, and a total size the file could
// hold; a bad chain raises an engine error, never reads past a block.
//
// Not shared between threads (see TCVNTableFileManager).

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/tables/cvntablefile.h"

namespace cvn {

// One block of a chain file.
class TCVNChainBlock : public TCVNTableFileBuffer {
 public:
  // HasVersion: first blocks carry the row version (the BLOB file's).
  TCVNChainBlock(TCVNTableFileManager& owner, bool hasVersion);

  bool HasVersion() const noexcept { return FHasVersion; }
  // Each setter stores a different value and marks the block modified.
  uint8_t BlockType() const noexcept { return FBlockType; }
  void SetBlockType(uint8_t value) noexcept;
  int32_t Version() const noexcept { return FVersion; }
  void SetVersion(int32_t value) noexcept;
  int32_t TotalSize() const noexcept { return FTotalSize; }
  void SetTotalSize(int32_t value) noexcept;
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t value) noexcept;
  // Bytes of string this block can carry, and where they lie.
  int32_t Capacity() const { return BufferSize() - HeaderSize(); }
  uint8_t* Data() { return BufferStream().Memory() + HeaderSize(); }

  // 17 (with a version) or 13 for a first block, 9 for a continuation block.
  int32_t GetHeaderSize() const override;
  void Assign(const TCVNTableFileBuffer& fromBuffer) override;
  void AssignBlockFields(const TCVNTableFileBuffer& fromBuffer) override;
  bool Compare(const TCVNTableFileBuffer& bufferToCompare) const override;
  void Save(TCVNMemoryStream& stream) override;
  void Load(TCVNMemoryStream& stream) override;
  // A first block holding nothing: type 1, version, total size and size 0.
  void Initialize() override;

 private:
  // The chain block's own fields of FromBuffer, when it is one.
  void AssignChainFields(const TCVNTableFileBuffer& fromBuffer);

  bool FHasVersion;
  uint8_t FBlockType = 1;
  int32_t FVersion = 0;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

// The chain operations both chain files share.
class TCVNChainFileManager : public TCVNTableFileManager {
 public:
  explicit TCVNChainFileManager(TCVNTableFileHost& owner, TCVNTableFileKind kind);

  TCVNTableFileKind Kind() const noexcept { return FKind; }

  // A new block object outside the cache.
  std::unique_ptr<TCVNChainBlock> CreateNewBlock();
  // The cached block (forward read-ahead), held until PutBlock; with
  // FoundChanges, nullptr and *FoundChanges true when another session
  // changed the table.
  TCVNChainBlock* GetBlock(int32_t blockNumber, bool readAhead, int32_t readAheadBlocks,
                           bool* foundChanges = nullptr);
  // A block off the free list or appended, initialized (a first block) and held.
  TCVNChainBlock* GetNextFreeBlock();
  // Puts a held block at the head of the free list.
  void SetNextFreeBlock(TCVNChainBlock& freeBlock);
  void PutBlock(TCVNChainBlock* block) noexcept { PutBuffer(block); }

 protected:
  // The chain that starts at BlockNumber into Stream (exactly its TotalSize
  // bytes, position at the end); with RowVersion, its first block must carry
  // that version. Answers the chain's last block. A reader that another
  // session overtakes starts again. Failures empty Stream.
  int32_t ReadChain(int32_t blockNumber, TCVNMemoryStream& stream, const int32_t* rowVersion);
  // Stores the whole of Stream (from position 0) as the chain of BlockNumber,
  // reusing its blocks, or as a new chain when BlockNumber is below 1;
  // BlockNumber becomes the chain's first block.
  void WriteChain(int32_t& blockNumber, TCVNMemoryStream& stream, int32_t rowVersion);
  // The structural check of every chain, with the status text shown first;
  // CheckTotals compares each chain's bytes with its first block's TotalSize.
  bool VerifyChains(bool& foundErrors, bool repairErrors, std::u16string_view statusText, bool checkTotals);

  // A first block number past the end of the file; never returns.
  virtual void RaiseChainPastEnd(TCVNMemoryStream& stream) = 0;
  // The corruption text of a block of the wrong type.
  virtual std::u16string BlockTypeError() const = 0;
  // The most blocks one read-ahead along a chain covers.
  virtual int32_t MaxChainReadAhead() const = 0;

  int32_t GetBufferSize() const override { return FSizes.BlockSize; }
  int32_t GetBufferStreamSize() const override { return FSizes.BlockSize; }
  int32_t GetMaxReadAheadBufferCount() const override { return MaxChainReadAhead(); }
  std::unique_ptr<TCVNTableFileBuffer> CreateBuffer() override;

 private:
  int32_t ReadChainOnce(int32_t blockNumber, TCVNMemoryStream& stream, const int32_t* rowVersion);
  // Read-ahead along a chain, from the bytes still to move.
  int32_t ReadAheadFor(int64_t bytesLeft, const TCVNChainBlock& current) const;
  // The most bytes a chain starting at First can hold in this file.
  int64_t MaxChainBytes() const;

  TCVNTableFileKind FKind;
  TCVNTableFileSizes FSizes;
};

}  // namespace cvn
