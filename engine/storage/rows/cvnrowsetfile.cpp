#include "engine/storage/rows/cvnrowsetfile.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/cursors/cvnnavigator.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/rows/cvnrowheaderbytes.h"

namespace cvn {

namespace {

// The "__RowID" slot: its presence byte, then the ID.
constexpr int32_t kRowIDOffset = TCVNRowsetRow::RowHeaderSize;
constexpr int32_t kRowIDEnd = kRowIDOffset + 1 + 4;

std::u16string Str(int64_t value) { return IntToStr16(value); }

// The row blocks of row files closed on this thread, kept whole for the next
// row file with blocks of their size and character set: a result table's
// file is made, filled with one block per row and closed for every query,
// and making and freeing each block object was a large part of its cost.
// Their bytes count within the block memory's bound (TCVNBlockMemoryPool::
// CountHeld), so the thread keeps no more than it did with the memory alone.
// Blocks of one size and character set are kept at a time: the newest
// closed file's.
class TRowRecycler {
 public:
  TRowRecycler() noexcept { TCVNBlockMemoryPool::SetTrimHook(&TrimHook); }
  ~TRowRecycler();
  TRowRecycler(const TRowRecycler&) = delete;
  TRowRecycler& operator=(const TRowRecycler&) = delete;

  // How many blocks of the size would be kept now.
  int32_t Room(int32_t streamSize, int32_t characterSet) const noexcept {
    size_t room = TCVNBlockMemoryPool::HeldRoom();
    if (streamSize != FStreamSize || characterSet != FCharacterSet) room += FBytes;
    return static_cast<int32_t>(std::min<size_t>(room / BlockBytes(streamSize), INT32_MAX));
  }
  void Keep(std::vector<std::unique_ptr<TCVNTableFileBuffer>>& blocks, int32_t streamSize,
            int32_t characterSet) noexcept;
  std::unique_ptr<TCVNTableFileBuffer> Take(int32_t streamSize, int32_t characterSet) noexcept {
    if (FRows.empty() || streamSize != FStreamSize || characterSet != FCharacterSet) return nullptr;
    std::unique_ptr<TCVNTableFileBuffer> row = std::move(FRows.back());
    FRows.pop_back();
    const size_t bytes = BlockBytes(streamSize);
    FBytes -= bytes;
    TCVNBlockMemoryPool::CountHeld(-static_cast<std::ptrdiff_t>(bytes));
    return row;
  }
  void Clear() noexcept {
    TCVNBlockMemoryPool::CountHeld(-static_cast<std::ptrdiff_t>(FBytes));
    FBytes = 0;
    FRows.clear();
  }

 private:
  // The memory of a block object and its bytes, as the block memory cuts it.
  static size_t BlockBytes(int32_t streamSize) noexcept {
    return ((sizeof(TCVNRowsetRow) + 15) & ~size_t{15}) +
           ((static_cast<size_t>(streamSize) + 15) & ~size_t{15});
  }
  static void TrimHook() noexcept;

  std::vector<std::unique_ptr<TCVNTableFileBuffer>> FRows;
  int32_t FStreamSize = -1;
  int32_t FCharacterSet = -1;
  size_t FBytes = 0;
};

// Set once the thread's recycler is gone (a row file closed by a
// thread-local object destroyed later frees its blocks).
thread_local bool tRecyclerGone = false;

TRowRecycler* Recycler() noexcept {
  if (tRecyclerGone) return nullptr;
  thread_local TRowRecycler recycler;
  return &recycler;
}

TRowRecycler::~TRowRecycler() {
  TCVNBlockMemoryPool::SetTrimHook(nullptr);
  tRecyclerGone = true;
  Clear();
}

void TRowRecycler::TrimHook() noexcept {
  if (TRowRecycler* recycler = Recycler()) recycler->Clear();
}

void TRowRecycler::Keep(std::vector<std::unique_ptr<TCVNTableFileBuffer>>& blocks, int32_t streamSize,
                        int32_t characterSet) noexcept {
  if (streamSize != FStreamSize || characterSet != FCharacterSet) {
    Clear();
    FStreamSize = streamSize;
    FCharacterSet = characterSet;
  }
  // Those of another size or character set (none, from a file that kept
  // its sizes while open) and those beyond the room are freed.
  const size_t bytes = BlockBytes(streamSize);
  const size_t room = TCVNBlockMemoryPool::HeldRoom() / bytes;
  std::erase_if(blocks, [&](const std::unique_ptr<TCVNTableFileBuffer>& block) {
    const TCVNMemoryStream& stream = block->BufferStream();
    return stream.Size() != streamSize || stream.CharacterSet() != characterSet;
  });
  if (blocks.size() > room) blocks.resize(room);
  if (blocks.empty()) return;
  const size_t kept = FRows.size();
  if (FRows.empty()) {
    FRows.swap(blocks);
  } else {
    try {
      FRows.insert(FRows.end(), std::make_move_iterator(blocks.begin()),
                   std::make_move_iterator(blocks.end()));
    } catch (const std::bad_alloc&) {
      return;  // freed after all
    }
    blocks.clear();
  }
  const size_t added = bytes * (FRows.size() - kept);
  FBytes += added;
  TCVNBlockMemoryPool::CountHeld(static_cast<std::ptrdiff_t>(added));
}

}  // namespace

// ---- TCVNRowsetRow ----------------------------------------------------------------------

TCVNRowsetRow::TCVNRowsetRow(TCVNRowsetManager& owner) : TCVNTableFileBuffer(owner) {}

int32_t TCVNRowsetRow::RowID() const {
  TCVNMemoryStream& bytes = const_cast<TCVNRowsetRow*>(this)->BufferStream();
  if (bytes.Size() < kRowIDEnd) return 0;
  int32_t id = 0;
  std::memcpy(&id, bytes.Memory() + kRowIDOffset + 1, sizeof(id));
  return id;
}

void TCVNRowsetRow::SetRowID(int32_t value) {
  TCVNMemoryStream& bytes = BufferStream();
  if (bytes.Size() < kRowIDEnd) throw std::logic_error("TCVNRowsetRow::SetRowID: block without a row ID");
  bytes.Memory()[kRowIDOffset] = 1;
  std::memcpy(bytes.Memory() + kRowIDOffset + 1, &value, sizeof(value));
  SetModified(true);
}

void TCVNRowsetRow::SetStatus(uint8_t value) noexcept {
  if (value == FStatus) return;
  FStatus = value;
  SetModified(true);
}

void TCVNRowsetRow::SetVersion(int32_t value) noexcept {
  if (value == FVersion) return;
  FVersion = value;
  SetModified(true);
}

void TCVNRowsetRow::SetUpdateCounter(int32_t value) noexcept {
  if (value == FUpdateCounter) return;
  FUpdateCounter = value;
  SetModified(true);
}

void TCVNRowsetRow::SetInternalCounter(int32_t value) noexcept {
  if (value == FInternalCounter) return;
  FInternalCounter = value;
  SetModified(true);
}

void TCVNRowsetRow::IncVersion() {
  if (FVersion >= std::numeric_limits<int32_t>::max()) RowsetManager().RaiseExhausted(u"Row versions");
  FVersion = std::max(FVersion, 0) + 1;
  SetModified(true);
}

void TCVNRowsetRow::IncUpdateCounter() noexcept {
  AddToCounter(FUpdateCounter, 1);
  SetModified(true);
}

void TCVNRowsetRow::Save(TCVNMemoryStream& stream) {
  // The header as the stream's writes lay it out (little-endian: next free
  // number, status, version, update counter, internal counter), stored at
  // once where the stream holds room for it (a block's own bytes always do):
  // every row written passes here.
  constexpr int32_t kHeaderBytes = RowHeaderSize;
  const int64_t at = stream.Position();
  if (at + kHeaderBytes > stream.Size()) {
    TCVNTableFileBuffer::Save(stream);
    stream.WriteByte(FStatus);
    stream.WriteInteger(FVersion);
    stream.WriteInteger(FUpdateCounter);
    stream.WriteInteger(FInternalCounter);
    return;
  }
  uint8_t* bytes = stream.Memory() + at;
  const auto store = [](uint8_t* to, int32_t value) {
    const auto word = static_cast<uint32_t>(value);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(to, &word, sizeof(word));
    } else {
      for (int32_t i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(word >> (8 * i));
    }
  };
  store(bytes, NextNumber());
  bytes[kRowHeaderStatus] = FStatus;
  store(bytes + kRowHeaderVersion, FVersion);
  store(bytes + kRowHeaderUpdateCounter, FUpdateCounter);
  store(bytes + kRowHeaderInternalCounter, FInternalCounter);
  stream.SetPosition(at + kHeaderBytes);
  SetModified(false);
}

void TCVNRowsetRow::Load(TCVNMemoryStream& stream) {
  TCVNTableFileBuffer::Load(stream);
  FStatus = stream.ReadByte();
  FVersion = stream.ReadInteger();
  FUpdateCounter = stream.ReadInteger();
  FInternalCounter = stream.ReadInteger();
}

void TCVNRowsetRow::Initialize() {
  // A freed block keeps its deleted row's bytes: they still name its BLOB
  // chains. A new block carries nothing of the row whose object it was before.
  if (FStatus == StatusDeleted)
    ResetRow(StatusReused, false);
  else
    ResetRow(StatusLive, true);
}

void TCVNRowsetRow::InitializeNew(bool bytesClear) { ResetRow(StatusLive, !bytesClear); }

void TCVNRowsetRow::Adopt(TCVNRowsetManager& owner) noexcept {
  RenewBufferFor(owner);
  FStatus = StatusLive;
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
}

void TCVNRowsetRow::ResetRow(uint8_t status, bool clearBytes) {
  TCVNTableFileBuffer::Initialize();
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  FStatus = status;
  TCVNMemoryStream& bytes = BufferStream();
  if (clearBytes && bytes.Size() > 0) std::memset(bytes.Memory(), 0, static_cast<size_t>(bytes.Size()));
}

void TCVNRowsetRow::Assign(const TCVNTableFileBuffer& fromBuffer) {
  if (const auto* row = dynamic_cast<const TCVNRowsetRow*>(&fromBuffer))
    AssignRow(*row);
  else
    TCVNTableFileBuffer::Assign(fromBuffer);
}

void TCVNRowsetRow::AssignBlockFields(const TCVNTableFileBuffer& fromBuffer) {
  TCVNTableFileBuffer::AssignBlockFields(fromBuffer);
  if (const auto* row = dynamic_cast<const TCVNRowsetRow*>(&fromBuffer)) AssignRowFields(*row);
}

void TCVNRowsetRow::AssignRow(const TCVNRowsetRow& fromRow) {
  TCVNTableFileBuffer::Assign(fromRow);
  AssignRowFields(fromRow);
}

void TCVNRowsetRow::AssignRowFields(const TCVNRowsetRow& fromRow) {
  FStatus = fromRow.FStatus;
  FVersion = fromRow.FVersion;
  FUpdateCounter = fromRow.FUpdateCounter;
  FInternalCounter = fromRow.FInternalCounter;
}

void TCVNRowsetRow::AssignStored(int32_t number, const uint8_t* bytes) {
  TCVNMemoryStream& stream = BufferStream();
  std::memcpy(stream.Memory(), bytes, static_cast<size_t>(std::min<int64_t>(BufferSize(), stream.Size())));
  LoadStored(number);
}

void TCVNRowsetRow::LoadStored(int32_t number) {
  TCVNMemoryStream& stream = BufferStream();
  stream.SetPosition(0);
  if (stream.Size() < RowHeaderSize) {
    Load(stream);
  } else {
    // The row fields read straight from the bytes (little-endian, see the
    // file banner), where Load reads them one stream call each: a walk
    // takes every row it visits this way.
    TCVNTableFileBuffer::Load(stream);
    const uint8_t* bytes = stream.Memory();
    FStatus = bytes[kRowHeaderStatus];
    FVersion = RowHeaderField(bytes, kRowHeaderVersion);
    FUpdateCounter = RowHeaderField(bytes, kRowHeaderUpdateCounter);
    FInternalCounter = RowHeaderField(bytes, kRowHeaderInternalCounter);
    stream.SetPosition(RowHeaderSize);
  }
  SetNumber(number);
}

bool TCVNRowsetRow::Compare(const TCVNTableFileBuffer& bufferToCompare) const {
  const auto* row = dynamic_cast<const TCVNRowsetRow*>(&bufferToCompare);
  return row != nullptr && TCVNTableFileBuffer::Compare(bufferToCompare) && FStatus == row->FStatus &&
         FVersion == row->FVersion && FUpdateCounter == row->FUpdateCounter &&
         FInternalCounter == row->FInternalCounter;
}

// ---- TCVNRowsetRowValues ----------------------------------------------------------------

TCVNRowsetRowValues::TCVNRowsetRowValues(TCVNRowsetManager& manager, int32_t characterSet,
                                         bool createComputed)
    : TCVNRowValues(characterSet, manager.Columns(), createComputed),
      FManager(manager),
      FUnbound(characterSet) {
  FUnbound.SetSize(manager.Columns().RowsetRowSize());
  SetBufferStream(FUnbound);
}

void TCVNRowsetRowValues::SetRow(TCVNRowsetRow* value) {
  FRow = value;
  SetBufferStream(value != nullptr ? value->BufferStream() : FUnbound);
}

void TCVNRowsetRowValues::ReadBlobStream(int32_t blockNumber, TCVNMemoryStream& blobStream, bool decompress) {
  FManager.Table().ReadBlobStream(FRow != nullptr ? FRow->Version() : 0, blockNumber, blobStream, decompress);
}

void TCVNRowsetRowValues::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, int32_t& compressedSize,
                                          int32_t blobCompression, TCVNMemoryStream& blobStream) {
  FManager.Table().WriteBlobStream(rowVersion, blockNumber, blobStream, blobCompression, compressedSize);
}

void TCVNRowsetRowValues::EvaluateColumn(TCVNExprToken* tokens, TCVNValue* value) {
  FManager.Table().EvaluateColumn(tokens, *this, value);
}

// ---- TCVNRowsetManager: header --------------------------------------------------------------

TCVNRowsetManager::TCVNRowsetManager(TCVNTableFileHost& owner, TCVNRowsetHost& table)
    : TCVNTableFileManager(owner), FTable(table), FSizes(owner.FileSizes(TCVNTableFileKind::Rows)) {
  TCVNColumns& columns = table.TableColumns();
  if (FSizes.BlockSize < std::max(columns.RowsetRowSize(), kRowIDEnd))
    RaiseMetadataError(u"The row size does not match the structure in the catalog");
  if (GetActualHeaderSize() > GetAvailableHeaderSize())
    RaiseMetadataError(u"The row file header cannot hold the columns of the table");
  FLastValues.assign(static_cast<size_t>(columns.Count()), 0);
}

std::u16string TCVNRowsetManager::GetFileExtension() const {
  return TableManager().FileExtension(TCVNTableFileKind::Rows);
}

int32_t TCVNRowsetManager::GetAvailableHeaderSize() const {
  return TableManager().TableSystemObject() ? 1024 : 16384;
}

int32_t TCVNRowsetManager::GetActualHeaderSize() const {
  const int32_t size = RowHeaderFieldsSize + 4 * FTable.TableColumns().Count();
  return (size + 7) / 8 * 8;
}

int32_t TCVNRowsetManager::GetMaxBufferCount() const {
  return std::max(FSizes.MaxBufferSize / FSizes.BlockSize, 64);
}

void TCVNRowsetManager::CheckFileFull() {
  if (!BlockFits(NextNumber()))
    throw ECVNException(TCVNErrorTemplate::Full,
                        {TableManager().TableTypeName(), TableManager().TableName(), FullFileName()});
}

bool TCVNRowsetManager::BlockFits(int64_t number) const {
  // The block's end stays below the bytes that lock the rows, and a number
  // remains for the block after it.
  const int64_t end = int64_t{AvailableHeaderSize()} + number * FSizes.BlockSize;
  return end <= TableManager().FileManager().MaximumLockedFileSize() &&
         number < std::numeric_limits<int32_t>::max();
}

void TCVNRowsetManager::InitializeHeader() {
  TCVNTableFileManager::InitializeHeader();
  FRowCount = 0;
  FLastRowID = 0;
  FLastVersion = 0;
  FStatus = 0;
  // Stamped when the header is saved: a header reset reads no clock (a
  // query's memory result is reset on every run and seldom saved).
  FUpdated = 0;
  ResetLastValues();
}

void TCVNRowsetManager::ResetLastValues() {
  TCVNColumns& columns = Columns();
  const auto count = static_cast<size_t>(columns.Count());
  if (FLastValues.size() != count) FLastValues.resize(count);
  for (size_t i = 0; i < count; ++i) FLastValues[i] = columns.GetColumn(static_cast<int32_t>(i)).SeedValue();
}

void TCVNRowsetManager::LoadHeader() {
  TCVNTableFileManager::LoadHeader();
  TCVNMemoryStream& h = HeaderStream();
  FRowCount = h.ReadInteger();
  FLastRowID = h.ReadInteger();
  FLastVersion = h.ReadInteger();
  FStatus = h.ReadByte();
  FUpdated = h.ReadLargeInt();
  for (int32_t& value : FLastValues) value = h.ReadInteger();
}

void TCVNRowsetManager::SaveHeader(bool incUpdateCounter) {
  TCVNTableFileManager::SaveHeader(incUpdateCounter);
  // The time of the save that goes to the file: a savepoint's fields are
  // never written, and every write saves them again (at every statement of
  // a transaction, the clock cost more than the fields).
  if (!SavingForSavepoint()) FUpdated = CurrentTimeStamp(false);
  THeaderWriter h(HeaderStream(), 21 + 4 * static_cast<int64_t>(FLastValues.size()));
  h.Integer(FRowCount);
  h.Integer(FLastRowID);
  h.Integer(FLastVersion);
  h.Byte(FStatus);
  h.LargeInt(FUpdated);
  for (int32_t value : FLastValues) h.Integer(value);
}

void TCVNRowsetManager::CopyHeader(TCVNTableFileManager& fromManager) {
  auto* from = dynamic_cast<TCVNRowsetManager*>(&fromManager);
  if (from == nullptr) return;
  FLastRowID = from->FLastRowID;
  FLastVersion = from->FLastVersion;
  FStatus = from->FStatus;
  TCVNColumns& columns = Columns();
  TCVNColumns& oldColumns = from->Columns();
  for (int32_t i = 0; i < columns.Count() && i < static_cast<int32_t>(FLastValues.size()); ++i) {
    const TCVNColumn& column = columns.GetColumn(i);
    const int32_t oldPosition = column.OldPosition();
    if (oldPosition < 0 || oldPosition >= oldColumns.Count() ||
        oldPosition >= static_cast<int32_t>(from->FLastValues.size()))
      continue;
    if (!column.Identity() || !oldColumns.GetColumn(oldPosition).Identity() || column.AlterRestartIdentity())
      continue;
    FLastValues[static_cast<size_t>(i)] = from->FLastValues[static_cast<size_t>(oldPosition)];
  }
  SetModified(true);
}

void TCVNRowsetManager::Empty() {
  const int32_t lastVersion = FLastVersion;
  TCVNTableFileManager::Empty();
  FLastVersion = lastVersion;
}

std::unique_ptr<TCVNTableFileBuffer> TCVNRowsetManager::CreateBuffer() {
  if (TRowRecycler* recycler = Recycler()) {
    const int32_t characterSet =
        FAppendCharacterSet ? *FAppendCharacterSet : TableManager().SessionCharacterSet();
    std::unique_ptr<TCVNTableFileBuffer> kept = recycler->Take(BufferStreamSize(), characterSet);
    if (kept) {
      static_cast<TCVNRowsetRow&>(*kept).Adopt(*this);
      return kept;
    }
  }
  return std::make_unique<TCVNRowsetRow>(*this);
}

int32_t TCVNRowsetManager::RecycleRoom() const noexcept {
  const TRowRecycler* recycler = Recycler();
  return recycler != nullptr ? recycler->Room(BufferStreamSize(), TableManager().SessionCharacterSet()) : 0;
}

void TCVNRowsetManager::RecycleBuffers(std::vector<std::unique_ptr<TCVNTableFileBuffer>>& blocks) noexcept {
  if (TRowRecycler* recycler = Recycler())
    recycler->Keep(blocks, BufferStreamSize(), TableManager().SessionCharacterSet());
}

// ---- Header fields and counters ---------------------------------------------------------------

void TCVNRowsetManager::SetRowCount(int32_t value) noexcept {
  if (value == FRowCount) return;
  FRowCount = value;
  SetModified(true);
}

void TCVNRowsetManager::IncRowCount() noexcept {
  if (FRowCount < std::numeric_limits<int32_t>::max()) ++FRowCount;
  SetModified(true);
}

void TCVNRowsetManager::DecRowCount() noexcept {
  if (FRowCount > 0) --FRowCount;
  SetModified(true);
}

void TCVNRowsetManager::SetLastRowID(int32_t value) noexcept {
  if (value == FLastRowID) return;
  FLastRowID = value;
  SetModified(true);
}

void TCVNRowsetManager::SetLastVersion(int32_t value) noexcept {
  if (value == FLastVersion) return;
  FLastVersion = value;
  SetModified(true);
}

void TCVNRowsetManager::SetStatus(uint8_t value) noexcept {
  if (value == FStatus) return;
  FStatus = value;
  SetModified(true);
}

void TCVNRowsetManager::RaiseExhausted(std::u16string_view what) const {
  throw ECVNException(TCVNErrorTemplate::Full, {TableManager().TableTypeName(), TableManager().TableName(),
                                                FormatStr(u"%s exhausted", {what})});
}

int32_t TCVNRowsetManager::GetLastRowID() {
  // Wrapping would hand out IDs that live rows still hold.
  if (FLastRowID >= std::numeric_limits<int32_t>::max()) RaiseExhausted(u"Row IDs");
  FLastRowID = std::max(FLastRowID, 0) + 1;
  return FLastRowID;
}

int32_t TCVNRowsetManager::GetLastVersion() {
  // A version given out again could make a row take another row's BLOB chains.
  if (FLastVersion >= std::numeric_limits<int32_t>::max()) RaiseExhausted(u"Row versions");
  FLastVersion = std::max(FLastVersion, 0) + 1;
  return FLastVersion;
}

int32_t TCVNRowsetManager::GetLastValue(int32_t index) {
  int32_t& last = FLastValues.at(static_cast<size_t>(index));
  const int64_t next = int64_t{last} + Columns().GetColumn(index).IncrementValue();
  if (next > std::numeric_limits<int32_t>::max() || next < std::numeric_limits<int32_t>::min())
    RaiseExhausted(FormatStr(u"Identity values of the column %s", {Columns().GetColumn(index).Name()}));
  last = static_cast<int32_t>(next);
  return last;
}

void TCVNRowsetManager::SetLastValue(int32_t index, int32_t value) {
  int32_t& last = FLastValues.at(static_cast<size_t>(index));
  if (last == value) return;
  last = value;
  SetModified(true);
}

void TCVNRowsetManager::UpdateLastIdentityValues(const TCVNRowValues& rowValues) {
  TCVNColumns& columns = Columns();
  if (!columns.HasIdentityColumns()) return;
  TCVNSelectedColumns& identity = columns.IdentityColumns();
  for (int32_t i = 0; i < identity.Count(); ++i) {
    const int32_t position = identity.GetColumn(i).Position();
    if (position < 0 || position >= rowValues.Count() || position >= static_cast<int32_t>(FLastValues.size()))
      continue;
    const TCVNRowValue& value = rowValues.Value(position);
    if (value.Null()) continue;
    const int32_t given = value.AsInteger();
    if (given > FLastValues[static_cast<size_t>(position)]) {
      FLastValues[static_cast<size_t>(position)] = given;
      SetModified(true);
    }
  }
}

// ---- Row locks --------------------------------------------------------------------------------

bool TCVNRowsetManager::LockRow(int32_t rowNumber) {
  if (rowNumber < 1) return false;
  if (!Opened()) throw std::logic_error("TCVNRowsetManager::LockRow: the file is not open");
  TCVNFileManager& files = TableManager().FileManager();
  if (files.ExclusiveFileAccess()) return FileStream()->ExclusiveLockRow(rowNumber);
  return FileStream()->LockRegion(files.MaximumLockedFileSize() + rowNumber, 1);
}

bool TCVNRowsetManager::UnlockRow(int32_t rowNumber) {
  if (rowNumber < 1) return false;
  if (!Opened()) throw std::logic_error("TCVNRowsetManager::UnlockRow: the file is not open");
  TCVNFileManager& files = TableManager().FileManager();
  if (files.ExclusiveFileAccess()) return FileStream()->ExclusiveUnlockRow(rowNumber);
  return FileStream()->UnlockRegion(files.MaximumLockedFileSize() + rowNumber, 1);
}

bool TCVNRowsetManager::LockRows(int32_t firstRow, int32_t count) {
  if (firstRow < 1 || count < 1 || count > std::numeric_limits<int32_t>::max() - firstRow + 1) return false;
  if (!Opened()) throw std::logic_error("TCVNRowsetManager::LockRows: the file is not open");
  TCVNFileManager& files = TableManager().FileManager();
  if (!files.ExclusiveFileAccess())
    return FileStream()->LockRegionRun(files.MaximumLockedFileSize() + firstRow, count);
  return FileStream()->ExclusiveLockRows(firstRow, count);
}

bool TCVNRowsetManager::UnlockRows(int32_t firstRow, int32_t count) {
  if (firstRow < 1 || count < 1) return false;
  if (!Opened()) throw std::logic_error("TCVNRowsetManager::UnlockRows: the file is not open");
  TCVNFileManager& files = TableManager().FileManager();
  if (!files.ExclusiveFileAccess() &&
      FileStream()->UnlockRegionRun(files.MaximumLockedFileSize() + firstRow, count))
    return true;
  bool unlocked = true;
  for (int32_t i = 0; i < count; ++i)
    if (!UnlockRow(firstRow + i)) unlocked = false;
  return unlocked;
}

bool TCVNRowsetManager::UnlockAllRows(const TCVNSparseBitmap& rows) {
  if (!Opened()) throw std::logic_error("TCVNRowsetManager::UnlockAllRows: the file is not open");
  return TableManager().FileManager().ExclusiveFileAccess() && FileStream()->ExclusiveUnlockAllRows(rows);
}

bool TCVNRowsetManager::UnlockRowRuns(const std::vector<std::pair<int32_t, int32_t>>& runs) {
  if (!Opened()) throw std::logic_error("TCVNRowsetManager::UnlockRowRuns: the file is not open");
  TCVNFileManager& files = TableManager().FileManager();
  if (files.ExclusiveFileAccess()) {
    if (FileStream()->ExclusiveUnlockRowRuns(runs)) return true;
  } else {
    std::vector<TCVNByteRun> bytes;
    bytes.reserve(runs.size());
    bool valid = true;
    for (const auto& [firstRow, count] : runs) {
      if (firstRow < 1 || count < 1) valid = false;
      bytes.push_back({files.MaximumLockedFileSize() + firstRow, count});
    }
    if (valid && FileStream()->UnlockRegionRuns(bytes)) return true;
  }
  // Row by row, so that every row that is held goes back.
  bool unlocked = true;
  for (const auto& [firstRow, count] : runs)
    if (!UnlockRows(firstRow, count)) unlocked = false;
  return unlocked;
}

// ---- Row blocks -------------------------------------------------------------------------------

std::unique_ptr<TCVNRowsetRow> TCVNRowsetManager::CreateNewRow() {
  auto row = std::make_unique<TCVNRowsetRow>(*this);
  row->Initialize();
  return row;
}

TCVNRowsetRow* TCVNRowsetManager::GetRow(int32_t rowNumber, bool readAhead, int32_t direction,
                                         int32_t readAheadRows, bool& foundChanges) {
  // GetBuffer would append a block for the number past the end.
  if (rowNumber < 1 || rowNumber > LastNumber())
    RaiseBufferCorrupt(u"Invalid %s number specified for retrieval from cache");
  return static_cast<TCVNRowsetRow*>(
      GetBuffer(rowNumber, readAhead, direction, readAheadRows, &foundChanges));
}

TCVNRowsetRow* TCVNRowsetManager::GetRow(int32_t rowNumber, bool readAhead, int32_t direction,
                                         int32_t readAheadRows) {
  bool foundChanges = false;
  TCVNRowsetRow* row = GetRow(rowNumber, readAhead, direction, readAheadRows, foundChanges);
  if (row != nullptr) return row;
  // The cache was dropped for another session's change: read the row afresh.
  return GetRow(rowNumber, readAhead, direction, readAheadRows, foundChanges);
}

TCVNRowsetRow* TCVNRowsetManager::GetNextFreeRow() {
  const int32_t head = FreeListHead();
  if (head != 0) {
    // A live row on the list would be overwritten by the new one.
    TCVNRowsetRow* first = GetRow(head, false, 0, 0);
    const bool deleted = first->Status() == TCVNRowsetRow::StatusDeleted;
    PutRow(first);
    if (!deleted) RaiseBufferCorrupt(u"Invalid next free %s pointer (%s)", {Str(head)});
  }
  auto* row = static_cast<TCVNRowsetRow*>(TakeFreeBuffer());
  return row;
}

void TCVNRowsetManager::SetNextFreeRow(TCVNRowsetRow& freeRow) { ReturnFreeBuffer(freeRow); }

void TCVNRowsetManager::AppendRows(std::span<const uint8_t* const> rows) {
  TCVNColumns& columns = Columns();
  if (FreeListHead() != 0 || columns.HasIdentityColumns() || columns.HasBlobColumns())
    throw std::logic_error(
        "TCVNRowsetManager::AppendRows needs an empty free list and no identity or BLOB column");
  const int64_t area = std::min<int64_t>(FSizes.BlockSize, columns.RowsetRowSize()) - CVN_ROW_HEADER_SIZE;
  const size_t count = static_cast<size_t>(std::max<int64_t>(area, 0));
  // Each block made asked the session for it, through several objects.
  const TCVNFinally scope([this] { FAppendCharacterSet.reset(); });
  FAppendCharacterSet = TableManager().SessionCharacterSet();
  // When the last block fits the file, every block before it does: the
  // file is checked once instead of at each block.
  const bool fits = rows.empty() || BlockFits(int64_t{NextNumber()} + static_cast<int64_t>(rows.size()) - 1);
  if (fits && HoldRows(rows, count)) return;
  if (fits && CanWriteAppendedBlocks()) {
    AppendRowsAtOnce(rows, count);
    return;
  }
  for (const uint8_t* bytes : rows) PutRow(AppendRow(bytes, count, fits));
}

TCVNRowsetRow* TCVNRowsetManager::AppendRow(const uint8_t* bytes, size_t count, bool fits) {
  const int32_t version = GetLastVersion();
  const int32_t id = GetLastRowID();
  // The free list is empty: a block appended to the file, fresh.
  auto* row = static_cast<TCVNRowsetRow*>(fits ? AppendCheckedBuffer() : TakeFreeBuffer());
  row->SetVersion(version);
  row->IncUpdateCounter();
  if (count > 0) std::memcpy(row->BufferStream().Memory() + CVN_ROW_HEADER_SIZE, bytes, count);
  row->SetRowID(id);
  SetLastRowID(std::max(FLastRowID, id));
  SetLastVersion(version);
  IncRowCount();
  return row;
}

bool TCVNRowsetManager::HoldRows(std::span<const uint8_t* const> rows, size_t count) {
  const int64_t n = static_cast<int64_t>(rows.size());
  // Every row ID and version the rows take must be there: none is asked
  // for after the blocks are held.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (n == 0 || n > kMax || int64_t{std::max(FLastVersion, 0)} + n > kMax ||
      int64_t{std::max(FLastRowID, 0)} + n > kMax || BufferSize() < kRowIDEnd)
    return false;
  uint8_t* block = HoldAppendedBlocks(static_cast<int32_t>(n), kMaxHeldBytes);
  if (block == nullptr) return false;
  const size_t blockSize = static_cast<size_t>(BufferSize());
  // Each block as AppendRow leaves a fresh block and its write lays it out
  // (see the file banner): next free number 0, live, the next version, an
  // update counter of 1, internal counter 0, then the row's bytes with its
  // row ID.
  const auto put = [](uint8_t* at, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    at[0] = static_cast<uint8_t>(bits);
    at[1] = static_cast<uint8_t>(bits >> 8);
    at[2] = static_cast<uint8_t>(bits >> 16);
    at[3] = static_cast<uint8_t>(bits >> 24);
  };
  // The held bytes are not cleared: every byte of a block is set here, the
  // zeros of the fields and of the room past the row's bytes included.
  constexpr auto kHeader = static_cast<size_t>(CVN_ROW_HEADER_SIZE);
  const size_t filled = std::min(blockSize, kHeader + count);
  for (const uint8_t* bytes : rows) {
    const int32_t version = GetLastVersion();
    const int32_t id = GetLastRowID();
    std::memset(block, 0, 5);
    put(block + 5, version);
    put(block + 9, 1);
    std::memset(block + 13, 0, kHeader - 13);
    if (filled > kHeader) std::memcpy(block + kHeader, bytes, filled - kHeader);
    if (filled < blockSize) std::memset(block + filled, 0, blockSize - filled);
    block[kRowIDOffset] = 1;
    put(block + kRowIDOffset + 1, id);
    SetLastRowID(std::max(FLastRowID, id));
    SetLastVersion(version);
    IncRowCount();
    block += blockSize;
  }
  return true;
}

void TCVNRowsetManager::AppendRowsAtOnce(std::span<const uint8_t* const> rows, size_t count) {
  // Blocks are written in runs of this many bytes, each run one write.
  constexpr int64_t kRunBytes = 256 * 1024;
  const size_t perRun = static_cast<size_t>(std::max<int64_t>(kRunBytes / BufferSize(), 1));
  std::vector<TCVNTableFileBuffer*> run;
  run.reserve(std::min(perRun, rows.size()));
  size_t next = 0;
  while (next < rows.size()) {
    const size_t end = std::min(rows.size(), next + perRun);
    run.clear();
    try {
      for (size_t i = next; i < end; ++i) run.push_back(AppendRow(rows[i], count, true));
    } catch (...) {
      // The rows before the one that failed are stored.
      PutAppendedBlocks(run);
      throw;
    }
    PutAppendedBlocks(run);
    next = end;
  }
}

bool TCVNRowsetManager::RefillLoneRow(TCVNRowValues& values, int32_t& newVersion, int32_t& newNumber,
                                      int32_t& newUpdateCounter) {
  TCVNColumns& columns = Columns();
  if (columns.HasIdentityColumns() || columns.HasBlobColumns()) return false;
  // The emptying keeps the last version: the next one is checked before
  // anything changes, as the insert asks for it first.
  if (FLastVersion >= std::numeric_limits<int32_t>::max()) RaiseExhausted(u"Row versions");
  auto* row = static_cast<TCVNRowsetRow*>(RenewLoneBlock());
  if (row == nullptr) return false;
  // The header's own fields as the emptying leaves them (the version
  // kept), then as the insert of one row leaves them.
  ResetLastValues();
  FStatus = 0;
  FUpdated = 0;
  FRowCount = 0;
  IncRowCount();
  FLastRowID = 1;
  FLastVersion = std::max(FLastVersion, 0) + 1;
  if (TCVNRowValue& id = values.Value(0); id.Stored())
    static_cast<TCVNStaticRowValue&>(id).SetAsIntegerInPlace(FLastRowID);
  else
    id.SetAsInteger(FLastRowID);
  // The block as the append hands it out (fields as new, every byte zero),
  // then the insert's fields and the column area from the values.
  row->InitializeNew(true);
  row->SetVersion(FLastVersion);
  row->IncUpdateCounter();
  TCVNMemoryStream& bytes = row->BufferStream();
  if (bytes.Size() > 0) std::memset(bytes.Memory(), 0, static_cast<size_t>(bytes.Size()));
  values.CopyRowBytesTo(bytes, columns);
  row->SetModified(true);
  newVersion = FLastVersion;
  newNumber = row->Number();
  newUpdateCounter = row->UpdateCounter();
  PutRow(row);
  return true;
}

// ---- Verification -----------------------------------------------------------------------------

bool TCVNRowsetManager::VerifyBuffers(bool& foundErrors, bool repairErrors) {
  foundErrors = false;
  TCVNTableFileHost& host = TableManager();
  const std::u16string name = GetBufferName();
  auto finding = [&](std::u16string_view tmpl, std::initializer_list<std::u16string_view> args) {
    foundErrors = true;
    std::vector<std::u16string> values{name};
    for (auto arg : args) values.emplace_back(arg);
    LogVerifyError(FormatStr(tmpl, values), u"", u"", repairErrors);
  };
  host.ReportVerifyStatus(u"Verifying rows (structure-only)");
  host.StartProgress();
  const TCVNFinally progressEnd([&host] { host.EndProgress(); });

  // Blocks the file holds: a damaged header may claim more.
  const int32_t last = std::min(LastNumber(), PhysicalLastNumber());
  const int32_t maxReadAhead = MaxReadAheadBufferCount();
  bool stopped = false;

  // The free list: every block on it is a deleted row, and the walk ends.
  bool listCut = false;
  {
    TCVNBitmap visited;
    visited.SetBitCount(std::max(last, 0));
    int32_t number = FreeListHead();
    while (number >= 1 && number <= last) {
      TCVNRowsetRow* row = GetRow(number, true, CVN_DIRECTION_FORWARD, maxReadAhead);
      const int32_t next = row->NextNumber();
      bool bad = true;
      if (row->Status() != TCVNRowsetRow::StatusDeleted)
        finding(u"Invalid next free %s pointer (%s)", {Str(number)});
      else if (next < 0 || next > LastNumber() + 1)
        finding(u"Invalid next free %s pointer (%s)", {Str(next)});
      else if (next != 0 && visited.BitSet(next))
        finding(u"Recursive next %s pointer (%s)", {Str(next)});
      else
        bad = false;
      if (bad && repairErrors) {
        row->SetNextNumber(0);
        SetNextFreeNumber(0);
        listCut = true;
      }
      visited.SetBit(number);
      PutRow(row);
      if (!host.CheckProgressInterval(0)) {
        stopped = true;
        break;
      }
      number = bad ? 0 : next;
    }
  }

  // Every block.
  TCVNSparseBitmap seenIDs;
  int32_t largestID = 0;
  int32_t largestVersion = 0;
  int32_t liveCount = 0;
  TCVNColumns& columns = Columns();
  std::vector<int32_t> identityPositions;
  if (columns.HasIdentityColumns()) {
    TCVNSelectedColumns& identity = columns.IdentityColumns();
    for (int32_t i = 0; i < identity.Count(); ++i)
      identityPositions.push_back(identity.GetColumn(i).Position());
  }
  std::vector<int32_t> identityLargest(identityPositions.size(), std::numeric_limits<int32_t>::min());
  TCVNRowsetRowValues values(*this, CharacterSet(), false);
  for (int32_t number = 1; number <= last && !stopped; ++number) {
    TCVNRowsetRow* row = GetRow(number, true, CVN_DIRECTION_FORWARD, maxReadAhead);
    const TCVNFinally release([this, &values, row] {
      values.SetRow(nullptr);
      PutRow(row);
    });
    if (row->Status() == TCVNRowsetRow::StatusLive) {
      const std::u16string rowNumber = Str(number);
      if (row->NextNumber() != 0) {
        finding(u"Invalid next %s pointer (%s)", {rowNumber});
        if (repairErrors) row->SetNextNumber(0);
      }
      if (row->Version() < 0) {
        finding(u"Invalid %s %s version (%s)", {rowNumber, Str(row->Version())});
        if (repairErrors) {
          row->SetVersion(GetLastVersion());
          SetModified(true);
        }
      }
      if (row->UpdateCounter() < 0) {
        finding(u"Invalid %s %s update counter (%s)", {rowNumber, Str(row->UpdateCounter())});
        if (repairErrors) row->SetUpdateCounter(1);
      }
      const int32_t id = row->RowID();
      if (id <= 0 || seenIDs.BitSet(id)) {
        finding(u"Invalid %s %s ID (%s)", {rowNumber, Str(id)});
        if (repairErrors) {
          row->SetRowID(GetLastRowID());
          SetModified(true);
        }
      }
      if (row->RowID() > 0) {
        seenIDs.SetBit(row->RowID());
        largestID = std::max(largestID, row->RowID());
      }
      if (!identityPositions.empty()) {
        values.SetRow(row);
        for (size_t i = 0; i < identityPositions.size(); ++i) {
          const TCVNRowValue& value = values.Value(identityPositions[i]);
          if (!value.Null()) identityLargest[i] = std::max(identityLargest[i], value.AsInteger());
        }
      }
      ++liveCount;
    } else if (repairErrors && listCut) {
      // The list is made again from the deleted rows found.
      row->SetStatus(TCVNRowsetRow::StatusDeleted);
      SetNextFreeRow(*row);
    }
    largestVersion = std::max(largestVersion, row->Version());
    if (!host.CheckProgressInterval(static_cast<int32_t>(int64_t{number} * 100 / last))) stopped = true;
  }
  if (stopped) return false;

  if (FRowCount != liveCount) {
    finding(u"Invalid %s count (%s)", {Str(FRowCount)});
    if (repairErrors) SetRowCount(liveCount);
  }
  if (FLastRowID < largestID) {
    finding(u"Invalid last %s ID (%s)", {Str(FLastRowID)});
    if (repairErrors) SetLastRowID(largestID);
  }
  if (FLastVersion < largestVersion) {
    finding(u"Invalid last %s version (%s)", {Str(FLastVersion)});
    if (repairErrors) SetLastVersion(largestVersion);
  }
  for (size_t i = 0; i < identityPositions.size(); ++i) {
    const auto position = static_cast<size_t>(identityPositions[i]);
    if (position >= FLastValues.size() || FLastValues[position] >= identityLargest[i]) continue;
    finding(u"Invalid last %s identity value (%s)", {Str(FLastValues[position])});
    if (repairErrors) SetLastValue(identityPositions[i], identityLargest[i]);
  }
  return true;
}

}  // namespace cvn
