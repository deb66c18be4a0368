/*
 * Stores byte streams as chains of fixed-size blocks. A first block, type 1, carries the total
 * size and in BLOB files a row version; continuation blocks have type 0, and both kinds hold a
 * next pointer, a size and data. Each walk keeps its blocks in a TBlockHolder, so that an
 * exception gives them back too. Reading ends by byte count and starts over when the file changed
 * meanwhile, writing reuses the old chain before it takes free blocks, and verifying visits each
 * block once and can repair what it finds.
 */
#include "engine/storage/tables/cvnchainfile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/containers/cvnbitmap.h"

namespace cvn {

namespace {

constexpr int32_t kContinuationHeader = 9;

std::u16string Str(int64_t value) { return IntToStr16(value); }

// Releases the blocks a chain walk holds, on every way out.
class TBlockHolder {
 public:
  explicit TBlockHolder(TCVNChainFileManager& owner) : FOwner(owner) {}
  ~TBlockHolder() {
    FOwner.PutBlock(FFirst);
    // On the first block of a walk, First and Current are the same pointer, which must be given
    // back once, not twice.
    if (FCurrent != FFirst) FOwner.PutBlock(FCurrent);
    FOwner.PutBlock(FNext);
  }
  TBlockHolder(const TBlockHolder&) = delete;
  TBlockHolder& operator=(const TBlockHolder&) = delete;

  TCVNChainBlock*& First() noexcept { return FFirst; }
  TCVNChainBlock*& Current() noexcept { return FCurrent; }
  TCVNChainBlock*& Next() noexcept { return FNext; }
  // The next block becomes the current one; the current one is released
  // unless it is the first.
  void Advance() noexcept {
    if (FCurrent != FFirst) FOwner.PutBlock(FCurrent);
    FCurrent = FNext;
    // The block now belongs to Current; left in Next as well, it would be given back twice.
    FNext = nullptr;
  }
  void Release() noexcept {
    FOwner.PutBlock(FFirst);
    if (FCurrent != FFirst) FOwner.PutBlock(FCurrent);
    FOwner.PutBlock(FNext);
    // With the slots empty, the destructor that still runs later has no block to give back a
    // second time.
    FFirst = FCurrent = FNext = nullptr;
  }

 private:
  TCVNChainFileManager& FOwner;
  TCVNChainBlock* FFirst = nullptr;
  TCVNChainBlock* FCurrent = nullptr;
  TCVNChainBlock* FNext = nullptr;
};

}  // namespace

// ---- TCVNChainBlock ------------------------------------------------------------------

TCVNChainBlock::TCVNChainBlock(TCVNTableFileManager& owner, bool hasVersion)
    : TCVNTableFileBuffer(owner), FHasVersion(hasVersion) {}

// Like the setters below, marks the block modified only when the value really changes. Writing
// through Data() bypasses them, so such code must call SetModified itself.
void TCVNChainBlock::SetBlockType(uint8_t value) noexcept {
  if (value == FBlockType) return;
  FBlockType = value;
  SetModified(true);
}

void TCVNChainBlock::SetVersion(int32_t value) noexcept {
  if (value == FVersion) return;
  FVersion = value;
  SetModified(true);
}

void TCVNChainBlock::SetTotalSize(int32_t value) noexcept {
  if (value == FTotalSize) return;
  FTotalSize = value;
  SetModified(true);
}

void TCVNChainBlock::SetSize(int32_t value) noexcept {
  if (value == FSize) return;
  FSize = value;
  SetModified(true);
}

// The size follows the type, so a block's type must be set before its capacity is used or data is
// copied into it.
int32_t TCVNChainBlock::GetHeaderSize() const {
  if (FBlockType != 1) return kContinuationHeader;
  return FHasVersion ? 17 : 13;
}

void TCVNChainBlock::Assign(const TCVNTableFileBuffer& fromBuffer) {
  TCVNTableFileBuffer::Assign(fromBuffer);
  AssignChainFields(fromBuffer);
}

void TCVNChainBlock::AssignBlockFields(const TCVNTableFileBuffer& fromBuffer) {
  TCVNTableFileBuffer::AssignBlockFields(fromBuffer);
  AssignChainFields(fromBuffer);
}

void TCVNChainBlock::AssignChainFields(const TCVNTableFileBuffer& fromBuffer) {
  // A buffer of another class leaves the chain fields as they were. FHasVersion is not copied, as
  // it belongs to the kind of file.
  if (const auto* from = dynamic_cast<const TCVNChainBlock*>(&fromBuffer)) {
    FBlockType = from->FBlockType;
    FVersion = from->FVersion;
    FTotalSize = from->FTotalSize;
    FSize = from->FSize;
  }
}

bool TCVNChainBlock::Compare(const TCVNTableFileBuffer& bufferToCompare) const {
  const auto* other = dynamic_cast<const TCVNChainBlock*>(&bufferToCompare);
  return TCVNTableFileBuffer::Compare(bufferToCompare) && other != nullptr &&
         other->FHasVersion == FHasVersion && other->FBlockType == FBlockType &&
         other->FVersion == FVersion && other->FTotalSize == FTotalSize && other->FSize == FSize;
}

// The field order is the file format and must match Load. Version and total size are written for
// type 1 only, which is why a continuation header is 8 bytes shorter than a BLOB's first header (9
// against 17).
void TCVNChainBlock::Save(TCVNMemoryStream& stream) {
  TCVNTableFileBuffer::Save(stream);
  stream.WriteByte(FBlockType);
  if (FBlockType == 1) {
    if (FHasVersion) stream.WriteInteger(FVersion);
    stream.WriteInteger(FTotalSize);
  }
  stream.WriteInteger(FSize);
}

void TCVNChainBlock::Load(TCVNMemoryStream& stream) {
  TCVNTableFileBuffer::Load(stream);
  FBlockType = stream.ReadByte();
  // The type decides which fields follow. After loading a continuation block, FVersion and
  // FTotalSize still hold their earlier values and mean nothing.
  if (FBlockType == 1) {
    if (FHasVersion) FVersion = stream.ReadInteger();
    FTotalSize = stream.ReadInteger();
  }
  FSize = stream.ReadInteger();
}

void TCVNChainBlock::Initialize() {
  TCVNTableFileBuffer::Initialize();
  // A fresh block counts as a first block; WriteChain turns the ones it appends into type 0.
  FBlockType = 1;
  FVersion = 0;
  FTotalSize = 0;
  FSize = 0;
}

// ---- TCVNChainFileManager ------------------------------------------------------------

TCVNChainFileManager::TCVNChainFileManager(TCVNTableFileHost& owner, TCVNTableFileKind kind)
    : TCVNTableFileManager(owner), FKind(kind), FSizes(owner.FileSizes(kind)) {
  // The catalog keeps block sizes multiples of 8 with room for a first block.
  if (FSizes.BlockSize < 24 || FSizes.BlockSize % 8 != 0)
    throw std::invalid_argument("A chain file's block size must be a multiple of 8 of at least 24");
}

std::unique_ptr<TCVNTableFileBuffer> TCVNChainFileManager::CreateBuffer() {
  return std::make_unique<TCVNChainBlock>(*this, FKind == TCVNTableFileKind::Blobs);
}

std::unique_ptr<TCVNChainBlock> TCVNChainFileManager::CreateNewBlock() {
  return std::make_unique<TCVNChainBlock>(*this, FKind == TCVNTableFileKind::Blobs);
}

TCVNChainBlock* TCVNChainFileManager::GetBlock(int32_t blockNumber, bool readAhead, int32_t readAheadBlocks,
                                               bool* foundChanges) {
  return static_cast<TCVNChainBlock*>(GetBuffer(blockNumber, readAhead, 1, readAheadBlocks, foundChanges));
}

TCVNChainBlock* TCVNChainFileManager::GetNextFreeBlock() {
  return static_cast<TCVNChainBlock*>(TakeFreeBuffer());
}

void TCVNChainFileManager::SetNextFreeBlock(TCVNChainBlock& freeBlock) { ReturnFreeBuffer(freeBlock); }

int32_t TCVNChainFileManager::ReadAheadFor(int64_t bytesLeft, const TCVNChainBlock& current) const {
  // Rounds down, then keeps the result between 1 and the file's maximum: with 4096-byte blocks and
  // a continuation block as current, 10000 bytes left give 10000 / 4087 = 2 blocks, and 100 bytes
  // left give 1.
  const int64_t blocks = bytesLeft / (BufferSize() - current.HeaderSize());
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(1, blocks), MaxChainReadAhead()));
}

// The most one chain could hold if it used every block of the file, an upper bound for a
// believable total size. A BLOB file of three 4096-byte blocks gives 4079 + 2 * 4087 = 12253.
int64_t TCVNChainFileManager::MaxChainBytes() const {
  const int64_t blockSize = BufferSize();
  const int64_t firstHeader = Kind() == TCVNTableFileKind::Blobs ? 17 : 13;
  return (blockSize - firstHeader) +
         int64_t{std::max(LastNumber() - 1, 0)} * (blockSize - kContinuationHeader);
}

// Returns the number of the last block the value needed. A null rowVersion skips the version
// check. On any exception the stream is emptied, so a caller does not see half a value.
int32_t TCVNChainFileManager::ReadChain(int32_t blockNumber, TCVNMemoryStream& stream,
                                        const int32_t* rowVersion) {
  try {
    return ReadChainOnce(blockNumber, stream, rowVersion);
  } catch (...) {
    stream.SetSize(0);
    throw;
  }
}

int32_t TCVNChainFileManager::ReadChainOnce(int32_t blockNumber, TCVNMemoryStream& stream,
                                            const int32_t* rowVersion) {
  const std::u16string name = GetBufferName();
  for (;;) {
    // Checked again on each pass, because a restart means that the file has changed and its last
    // number may have too.
    if (blockNumber > LastNumber()) RaiseChainPastEnd(stream);
    TBlockHolder held(*this);
    bool foundChanges = false;
    held.First() = GetBlock(blockNumber, false, 0, &foundChanges);
    if (foundChanges) continue;
    held.Current() = held.First();
    TCVNChainBlock& first = *held.First();
    // (A block of another type carries no version to compare.)
    if (first.BlockType() != 1) RaiseCorrupt(BlockTypeError());
    if (rowVersion != nullptr && first.Version() != *rowVersion) {
      // The slot has gone to another row since the caller read it.
      held.Release();
      TableManager().RaiseRowDeletedError();
      throw std::logic_error("TCVNTableFileHost::RaiseRowDeletedError returned");
    }
    const int32_t total = first.TotalSize();
    const std::u16string totalError =
        FormatStr(u"Invalid total size (%s) for start %s %s", {Str(total), name, Str(blockNumber)});
    // Must come before SetSize: the total is read from the file, and a damaged one could otherwise
    // ask for far more memory than the file can fill.
    if (total < 0 || total > MaxChainBytes()) RaiseMetadataError(totalError);
    stream.SetSize(total);
    stream.SetPosition(0);
    int64_t left = total;
    int32_t walked = 1;
    bool restart = false;
    // A total of 0 skips the loop, and the first block is also the last.
    while (left > 0) {
      TCVNChainBlock& current = *held.Current();
      const int32_t size = current.Size();
      if (size < 0 || size > current.Capacity()) {
        RaiseBufferCorrupt(u"Invalid %s %s size (%s) for start %s %s",
                           {Str(current.Number()), Str(size), name, Str(blockNumber)});
      }
      const int32_t count = static_cast<int32_t>(std::min<int64_t>(size, left));
      stream.Write(current.Data(), count);
      left -= count;
      // The byte count ends the walk, not the pointer, so blocks still linked behind a value that
      // shrank are not read.
      if (left == 0) break;
      const int32_t next = current.NextNumber();
      if (next < 1) break;
      // A walk that needs more blocks than the file has must be going in a circle. With three
      // blocks, following a third pointer makes walked 4 and raises; this also stops a circle of
      // blocks of size 0, which would never lower left.
      if (next > LastNumber() || ++walked > LastNumber())
        RaiseBufferCorrupt(u"Invalid next %s pointer (%s)", {Str(next)});
      held.Next() = GetBlock(next, true, ReadAheadFor(left, current), &foundChanges);
      if (foundChanges) {
        // A plain continue here would only repeat the inner loop. The flag leads to the outer one,
        // which gives the blocks back and fills the stream again from position 0.
        restart = true;
        break;
      }
      if (held.Next()->BlockType() != 0) RaiseCorrupt(BlockTypeError());
      held.Advance();
    }
    if (restart) continue;
    // Taken before Release, which sets Current to null.
    const int32_t last = held.Current()->Number();
    held.Release();
    // A chain that ends before its total size cannot hold it.
    if (left > 0) RaiseMetadataError(totalError);
    return last;
  }
}

// Writes the whole stream over the chain at blockNumber, or into a new chain when that is below 1,
// and hands the first block's number back through blockNumber.
void TCVNChainFileManager::WriteChain(int32_t& blockNumber, TCVNMemoryStream& stream, int32_t rowVersion) {
  TBlockHolder held(*this);
  if (blockNumber < 1) {
    held.First() = GetNextFreeBlock();
  } else {
    if (blockNumber > LastNumber())
      RaiseBufferCorrupt(u"Invalid %s number specified for retrieval from cache");
    held.First() = GetBlock(blockNumber, false, 0);
    if (held.First()->BlockType() != 1) RaiseCorrupt(BlockTypeError());
  }
  held.Current() = held.First();
  TCVNChainBlock& first = *held.First();
  const int32_t start = first.Number();
  first.SetBlockType(1);
  if (first.HasVersion()) first.SetVersion(rowVersion);
  first.SetTotalSize(static_cast<int32_t>(stream.Size()));
  // An empty stream skips the loop below, so the old size has to be cleared here.
  first.SetSize(0);
  // Needed for an empty value in a new block, where the setters may have found nothing to change
  // and the block would not count as modified.
  first.SetModified(true);
  blockNumber = start;
  // Only a chain being rewritten follows next pointers read from the file,
  // and only those can lead back into the chain: a new chain and the blocks
  // appended to an old one come off the free list, each with no next block.
  // The blocks followed are all met before the first appended one, so the
  // bitmap of them is made with the first pointer followed.
  std::optional<TCVNSparseBitmap> visited;
  const uint8_t* source = stream.Memory();
  int64_t left = stream.Size();
  while (left > 0) {
    TCVNChainBlock& current = *held.Current();
    // Fills each block before going on: 10000 bytes in 4096-byte BLOB blocks become 4079, 4087 and
    // 1834.
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(current.Capacity(), left));
    std::memcpy(current.Data(), source, static_cast<size_t>(count));
    source += count;
    left -= count;
    current.SetSize(count);
    // The memcpy does not mark the block, and SetSize does nothing when the new piece is as long
    // as the old one.
    current.SetModified(true);
    const int32_t next = current.NextNumber();
    if (next < 1) {
      if (left == 0) break;
      held.Next() = GetNextFreeBlock();
      // Set before the next pass asks for the capacity, which is larger for a continuation block
      // than for a first one.
      held.Next()->SetBlockType(0);
      current.SetNextNumber(held.Next()->Number());
    } else {
      if (next > LastNumber()) RaiseBufferCorrupt(u"Invalid next %s pointer (%s)", {Str(next)});
      if (!visited) {
        visited.emplace();
        visited->SetBit(start);
      }
      // Without this check a pointer back into the chain would make the write overwrite bytes it
      // has just stored.
      if (visited->BitSet(next)) RaiseBufferCorrupt(u"Recursive next %s pointer (%s)", {Str(next)});
      visited->SetBit(next);
      held.Next() = GetBlock(next, true, ReadAheadFor(left, current));
      if (held.Next()->BlockType() != 0) RaiseCorrupt(BlockTypeError());
    }
    held.Advance();
  }
  held.Release();
  if (left > 0) RaiseBufferCorrupt(u"Cannot find %s during retrieval from cache");
}

// Returns false only when the progress check asks to stop; damage is told through foundErrors.
// Repairs change the blocks in the cache through their setters, which mark them modified.
bool TCVNChainFileManager::VerifyChains(bool& foundErrors, bool repairErrors, std::u16string_view statusText,
                                        bool checkTotals) {
  foundErrors = false;
  const std::u16string name = GetBufferName();
  TCVNTableFileHost& table = TableManager();
  table.ReportVerifyStatus(statusText);
  table.StartProgress();
  const TCVNFinally progress([&table] { table.EndProgress(); });
  auto finding = [&](const std::u16string& text) {
    foundErrors = true;
    LogVerifyError(text, u"", u"", repairErrors);
  };
  const int32_t last = PhysicalLastNumber();
  TCVNSparseBitmap visited;
  // Checks one block of the chain that starts at Start; false when its next
  // pointer leads nowhere (after the finding and its repair).
  auto check = [&](TCVNChainBlock& block, int32_t start, uint8_t type) {
    bool linked = true;
    const int32_t next = block.NextNumber();
    if (next < 0 || next > last) {
      finding(FormatStr(u"Invalid next %s pointer (%s)", {name, Str(next)}));
      if (repairErrors) block.SetNextNumber(0);
      // Keeps the caller from following the pointer, which still holds its bad value when nothing
      // is repaired.
      linked = false;
    }
    if (block.BlockType() != type) {
      finding(FormatStr(u"Invalid %s %s type (%s) for start %s %s",
                        {name, Str(block.Number()), Str(block.BlockType()), name, Str(start)}));
      if (repairErrors) block.SetBlockType(type);
    }
    // Comes after the type check because the capacity follows the type, so a repaired type is
    // already counted here.
    if (block.Size() < 0 || block.Size() > block.Capacity()) {
      finding(FormatStr(u"Invalid %s %s size (%s) for start %s %s",
                        {name, Str(block.Number()), Str(block.Size()), name, Str(start)}));
      if (repairErrors) block.SetSize(block.Size() < 0 ? 0 : block.Capacity());
    }
    return linked;
  };
  const int32_t readAhead = MaxChainReadAhead();
  for (int32_t start = 1; start <= last; ++start) {
    // Blocks reached from an earlier start were checked as part of that chain; one not reached yet
    // is checked as a first block.
    if (visited.BitSet(start)) continue;
    TBlockHolder held(*this);
    held.First() = GetBlock(start, true, readAhead);
    held.Current() = held.First();
    visited.SetBit(start);
    bool linked = check(*held.First(), start, 1);
    // A negative size left unrepaired counts as 0, so it cannot lower the sum.
    int64_t sum = std::max(held.First()->Size(), 0);
    while (linked && held.Current()->NextNumber() != 0) {
      TCVNChainBlock& current = *held.Current();
      const int32_t next = current.NextNumber();
      // The bitmap covers all the chains walked so far, so this finds a circle and also a link
      // into another chain. The repair cuts the link in the chain that arrives second.
      if (visited.BitSet(next)) {
        finding(FormatStr(u"Recursive next %s pointer (%s)", {name, Str(next)}));
        if (repairErrors) current.SetNextNumber(0);
        break;
      }
      held.Next() = GetBlock(next, true, readAhead);
      visited.SetBit(next);
      linked = check(*held.Next(), start, 0);
      sum += std::max(held.Next()->Size(), 0);
      held.Advance();
    }
    TCVNChainBlock& first = *held.First();
    // Only too few bytes are an error. A larger sum is normal, since a value that shrank leaves
    // old blocks with their sizes linked behind it.
    if (checkTotals && sum < first.TotalSize()) {
      finding(
          FormatStr(u"Invalid total size (%s) for start %s %s", {Str(first.TotalSize()), name, Str(start)}));
      if (repairErrors) first.SetTotalSize(static_cast<int32_t>(sum));
    }
    held.Release();
    // Widened to 64 bits because start * 100 would overflow an int32_t from block 21474837 on. The
    // division is sound, as last is at least 1 inside the loop.
    if (!table.CheckProgressInterval(static_cast<int32_t>(int64_t{start} * 100 / last))) return false;
  }
  return true;
}

}  // namespace cvn
