// The whole-table maintenance of a table manager: index builds with a backup
// copy of the index file to fall back on, the check that an empty leaves no
// foreign key dangling, and verification with its repair.
//
// An index change runs from the backup copy to the caller's DropIndexBackup:
// a failed or cancelled build puts the copy back, so the index file is then
// byte for byte what it was. Rows that a repair or a rebuild with duplicate
// removal deletes are first written to an export file in the database's
// folder and logged one by one.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/local/tables/cvntablemgr.h"
#include "engine/storage/indexes/cvnindexbulk.h"
#include "engine/storage/indexes/cvnindexentries.h"

namespace cvn {

namespace {

// A row block held until the scope ends.
class TRowHold {
 public:
  TRowHold(TCVNRowsetManager& rows, TCVNRowsetRow* row) : FRows(rows), FRow(row) {}
  ~TRowHold() {
    if (FRow != nullptr) FRows.PutRow(FRow);
  }
  TRowHold(const TRowHold&) = delete;
  TRowHold& operator=(const TRowHold&) = delete;

 private:
  TCVNRowsetManager& FRows;
  TCVNRowsetRow* FRow;
};

std::u16string NowText() { return TimeStampToString(Clock().Now(false)); }

// A file-name part of the local time: YYYYMMDD-HHMMSS.
std::u16string NowFileText() {
  const TCVNTimeStampParts parts = TimeStampToParts(Clock().Now(false));
  char text[32];
  std::snprintf(text, sizeof(text), "%04d%02d%02d-%02d%02d%02d", parts.Year, parts.Month, parts.Day,
                parts.Hour, parts.Minute, parts.Second);
  return Utf8ToUtf16(text);
}

// A delimited field: quoted, inner quotes doubled.
std::u16string Quoted(std::u16string_view text) {
  std::u16string field = u"\"";
  for (char16_t c : text) {
    if (c == u'"') field += u'"';
    field += c;
  }
  field += u'"';
  return field;
}

bool IsVariableChar(const TCVNColumn& column) {
  return column.DataType() == CVN_TYPE_CHAR && column.SubType() == 0 && !column.Computed();
}

// A row's key in an index over one integer column.
struct TIntegerEntry {
  bool Present;  // not NULL (NULLs sort first)
  int64_t Value;
  int32_t RowID;
  int32_t RowNumber;
};

// Byte digit d of an entry's sort key (Present, Value, RowID, RowNumber),
// 0 the least significant; signed parts are biased to sort as unsigned.
uint8_t DigitOf(const TIntegerEntry& entry, int32_t d) {
  if (d < 4) return static_cast<uint8_t>(static_cast<uint32_t>(entry.RowNumber) >> (8 * d));
  if (d < 8) return static_cast<uint8_t>((static_cast<uint32_t>(entry.RowID) ^ 0x80000000U) >> (8 * (d - 4)));
  if (d < 16)
    return static_cast<uint8_t>((static_cast<uint64_t>(entry.Value) ^ (uint64_t{1} << 63)) >> (8 * (d - 8)));
  return entry.Present ? 1 : 0;
}

// Sorts by (Present, Value, RowID, RowNumber): a byte-wise radix sort, least
// significant digit first, that skips the digits all entries share (most of
// them, for the keys of a real table).
void SortIntegerEntries(std::vector<TIntegerEntry>& entries) {
  constexpr int32_t digits = 17;
  std::vector<std::array<size_t, 256>> counts(digits);
  for (auto& count : counts) count.fill(0);
  for (const TIntegerEntry& entry : entries)
    for (int32_t d = 0; d < digits; ++d) ++counts[static_cast<size_t>(d)][DigitOf(entry, d)];
  std::vector<TIntegerEntry> sorted(entries.size());
  for (int32_t d = 0; d < digits; ++d) {
    std::array<size_t, 256>& count = counts[static_cast<size_t>(d)];
    if (std::find(count.begin(), count.end(), entries.size()) != count.end()) continue;
    size_t start = 0;
    for (size_t& bucket : count) {
      const size_t size = bucket;
      bucket = start;
      start += size;
    }
    for (const TIntegerEntry& entry : entries) sorted[count[DigitOf(entry, d)]++] = entry;
    entries.swap(sorted);
  }
}

// Asks for progress every so many steps of a long job: a thousandth of it,
// at most every 4,096 steps, so that a cancel still comes soon.
class TProgressTicker {
 public:
  explicit TProgressTicker(int64_t total) : FStep(std::clamp<int64_t>(total / 1000, 1, 4096)) {}
  bool Due(int64_t done) {
    if (done < FNext) return false;
    FNext = done + FStep;
    return true;
  }

 private:
  int64_t FStep;
  int64_t FNext = 1;
};

// Reads rows 1 .. last of a row file for an index build, in row number order:
// runs of blocks come straight from the file, one read per run, and a row
// costs no look-up, entry or hold in the block cache. Only when blocks wait
// to be written (a build inside a transaction) can the cache hold a row
// newer than the file: then a row the cache holds is taken from it. Each
// live row is bound to values and handed to take(values, rowNumber); step
// (rowNumber) follows every row, and false from it stops the read (false).
template <typename Take, typename Step>
bool ReadBuildRows(TCVNRowsetManager& rows, TCVNRowsetRowValues& values, int32_t last, Take&& take,
                   Step&& step) {
  constexpr int64_t kRunBytes = 256 * 1024;
  // The runs are read past the file's own reads: blocks held back from the
  // file are written first.
  rows.WriteHeldBlocks();
  const int32_t blockSize = rows.BufferSize();
  const auto runBlocks = static_cast<int32_t>(std::max<int64_t>(kRunBytes / blockSize, 1));
  const bool cacheMayBeNewer = rows.WriteBufferCount() > 0;
  const bool encrypted = rows.Encrypted();
  TCVNMemoryStream run(rows.CharacterSet());
  if (encrypted) run.InitEncryption(rows.PasswordDigest());
  std::unique_ptr<TCVNRowsetRow> row = rows.CreateNewRow();
  TCVNMemoryStream& rowBytes = row->BufferStream();
  const TCVNFinally unbind([&values] { values.SetRow(nullptr); });
  for (int32_t first = 1; first <= last; first += runBlocks) {
    const int32_t count = std::min(runBlocks, last - first + 1);
    const int64_t size = int64_t{count} * blockSize;
    if (run.Size() < size) run.SetSize(size);
    TCVNFileStream& file = *rows.FileStream();
    file.Seek(rows.BlockOffset(first), orBeginning);
    const int32_t got = std::max(file.Read(run.Memory(), static_cast<int32_t>(size)), 0);
    const int32_t whole = got / blockSize;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t rowNumber = first + i;
      if (cacheMayBeNewer && rows.InCache(rowNumber)) {
        TCVNRowsetRow* cached = rows.GetRow(rowNumber, false, 0, 0);
        TRowHold hold(rows, cached);
        if (cached->Status() != TCVNRowsetRow::StatusDeleted) {
          values.SetRow(cached);
          take(values, rowNumber);
        }
        values.SetRow(nullptr);
      } else {
        if (i >= whole)
          rows.RaiseBufferCorrupt(u"Error reading %ss - Offset: %s Requested: %s Actual: %s",
                                  {IntToStr16(rows.BlockOffset(first)), IntToStr16(size), IntToStr16(got)});
        if (encrypted) {
          // The block is decrypted in place; its bytes are copied by offset.
          run.SetPosition(int64_t{i} * blockSize);
          run.Decrypt(blockSize);
        }
        std::memcpy(rowBytes.Memory(), run.Memory() + int64_t{i} * blockSize, static_cast<size_t>(blockSize));
        rowBytes.SetPosition(0);
        row->Load(rowBytes);
        if (row->Status() != TCVNRowsetRow::StatusDeleted) {
          values.SetRow(row.get());
          take(values, rowNumber);
        }
      }
      if (!step(rowNumber)) return false;
    }
  }
  return true;
}

}  // namespace

// ---- Progress ----------------------------------------------------------------------------

bool TCVNTableManager::CheckProgress(int64_t done, int64_t total) {
  const int32_t percent = total > 0 ? static_cast<int32_t>(done * 100 / total) : 100;
  bool continueWork = true;
  FSession.SetProgress(percent, continueWork);
  return continueWork || FIgnoreCancel;
}

// ---- Index files while one index changes -------------------------------------------------

void TCVNTableManager::BackupIndexFile() {
  if (FIndexes) {
    FIndexFileCreated = false;
    FIndexes->CreateBackupCopy(false);
    return;
  }
  // The table had no index: its index file is made now, and "restoring" it
  // means taking it away again.
  FIndexes = std::make_unique<TCVNIndexManager>(*this, *FDefinition.Indexes);
  FIndexes->SetFileExtension(FileExtension(TCVNTableFileKind::Indexes));
  FIndexFileCreated = true;
  try {
    FIndexes->CreateAndOpen();
  } catch (...) {
    FIndexes.reset();
    FIndexFileCreated = false;
    throw;
  }
}

void TCVNTableManager::RestoreIndexFile() {
  if (FIndexFileCreated) {
    FIndexFileCreated = false;
    FIndexNavigators.clear();
    FKeyValues.clear();
    // The file goes anyway.
    Quietly([&] { FIndexes->Close(); });
    FIndexes->Drop();
    FIndexes.reset();
    return;
  }
  FIndexes->RestoreBackupCopy(false);
  FIndexes->DropBackupCopy();
  for (TCVNTableFileManager* file : Files()) file->ReloadHeader();
}

void TCVNTableManager::DropIndexBackup() {
  if (FIndexes && !FIndexFileCreated) {
    // Dropping the copy starts the file's header afresh: the open file's own
    // header is read again.
    FIndexes->DropBackupCopy();
    FIndexes->ReloadHeader();
  }
  FIndexFileCreated = false;
}

void TCVNTableManager::CreateIndexNavigator(int32_t indexNumber) {
  const auto slot = static_cast<size_t>(indexNumber);
  if (FIndexNavigators.size() < slot) throw std::out_of_range("an index navigator out of order");
  FIndexNavigators.insert(FIndexNavigators.begin() + indexNumber,
                          std::make_unique<TCVNIndexNavigator>(*FIndexes, indexNumber));
  if (FKeyValues.size() >= slot) FKeyValues.insert(FKeyValues.begin() + indexNumber, nullptr);
  for (size_t i = slot + 1; i < FIndexNavigators.size(); ++i)
    FIndexNavigators[i]->SetIndexNumber(static_cast<int32_t>(i));
  if (FRequiresRebuild.size() > slot) FRequiresRebuild.insert(FRequiresRebuild.begin() + indexNumber, false);
}

void TCVNTableManager::RemoveIndexNavigator(int32_t indexNumber) {
  const auto slot = static_cast<size_t>(indexNumber);
  if (slot < FIndexNavigators.size()) FIndexNavigators.erase(FIndexNavigators.begin() + indexNumber);
  if (slot < FKeyValues.size()) FKeyValues.erase(FKeyValues.begin() + indexNumber);
  if (slot < FRequiresRebuild.size()) FRequiresRebuild.erase(FRequiresRebuild.begin() + indexNumber);
  // Every later navigator moves down one place.
  for (size_t i = slot; i < FIndexNavigators.size(); ++i)
    FIndexNavigators[i]->SetIndexNumber(static_cast<int32_t>(i));
}

bool TCVNTableManager::IndexRequiresRebuild(int32_t indexNumber) const {
  const auto slot = static_cast<size_t>(indexNumber);
  return slot < FRequiresRebuild.size() && FRequiresRebuild[slot];
}

bool TCVNTableManager::IndexUsesLocaleCollation(int32_t indexNumber) const {
  TCVNIndex& index = FDefinition.Indexes->GetIndex(indexNumber);
  const TCVNIndexColumns& columns = index.IndexColumns();
  for (int32_t c = 0; c < columns.Count(); ++c) {
    const TCVNIndexColumn& column = columns.GetIndexColumn(c);
    const TCVNColumn* source = column.FindSourceColumn();
    if (source != nullptr && source->DataType() == CVN_TYPE_CHAR &&
        (column.Collation() & CollationLocaleMask) != 0)
      return true;
  }
  return false;
}

bool TCVNTableManager::RebuildCollatedIndexes() {
  for (int32_t i = 0; i < static_cast<int32_t>(FIndexNavigators.size()); ++i) {
    if (!IndexUsesLocaleCollation(i)) continue;
    FSession.SessionStatusMessage(
        FormatStr(u"%s the %s %s...",
                  {u"Altering", TableTypeName(),
                   TableName() + u" - Rebuilding index " + FDefinition.Indexes->GetIndex(i).Name()}));
    BeginAlterIndex(i);
    const bool built = EndAlterIndex(i, false);
    DropIndexBackup();
    if (!built) return false;
  }
  return true;
}

// ---- Index changes -----------------------------------------------------------------------

bool TCVNTableManager::CreateIndex(int32_t indexNumber, bool createEmpty) {
  if (!FilesOpen()) throw std::logic_error("CreateIndex needs the open table");
  BackupIndexFile();
  bool navigator = false;
  bool result = false;
  try {
    FIndexes->CreateIndex(indexNumber);
    CreateIndexNavigator(indexNumber);
    navigator = true;
    result = createEmpty || BuildIndex(indexNumber, false);
    if (result) WriteTableFiles(Files(), true);
  } catch (...) {
    if (navigator) RemoveIndexNavigator(indexNumber);
    RestoreIndexFile();
    throw;
  }
  if (!result) {
    RemoveIndexNavigator(indexNumber);
    RestoreIndexFile();
  }
  return result;
}

void TCVNTableManager::BeginAlterIndex(int32_t indexNumber) {
  BackupIndexFile();
  try {
    FIndexes->AlterIndex(indexNumber);
    // The navigator's copy of a leaf belongs to the pages just freed.
    FIndexNavigators.at(static_cast<size_t>(indexNumber)) =
        std::make_unique<TCVNIndexNavigator>(*FIndexes, indexNumber);
  } catch (...) {
    RestoreIndexFile();
    throw;
  }
}

bool TCVNTableManager::EndAlterIndex(int32_t indexNumber, bool removeDuplicateRows) {
  bool result = false;
  try {
    FIndexNavigators.at(static_cast<size_t>(indexNumber)) =
        std::make_unique<TCVNIndexNavigator>(*FIndexes, indexNumber);
    result = BuildIndex(indexNumber, removeDuplicateRows);
    if (result) WriteTableFiles(Files(), true);
  } catch (...) {
    RestoreIndexFile();
    throw;
  }
  if (!result) {
    RestoreIndexFile();
    return false;
  }
  if (static_cast<size_t>(indexNumber) < FRequiresRebuild.size())
    FRequiresRebuild[static_cast<size_t>(indexNumber)] = false;
  return true;
}

void TCVNTableManager::CancelAlterIndex(int32_t indexNumber) {
  RestoreIndexFile();
  FIndexNavigators.at(static_cast<size_t>(indexNumber)) =
      std::make_unique<TCVNIndexNavigator>(*FIndexes, indexNumber);
}

bool TCVNTableManager::DropIndex(int32_t indexNumber, bool createBackup) {
  if (!FIndexes) throw std::logic_error("DropIndex needs an index file");
  if (createBackup) BackupIndexFile();
  bool result = false;
  try {
    result = FIndexes->DropIndex(indexNumber);
  } catch (...) {
    if (createBackup) RestoreIndexFile();
    throw;
  }
  if (result) {
    RemoveIndexNavigator(indexNumber);
  } else if (createBackup) {
    RestoreIndexFile();
  }
  return result;
}

void TCVNTableManager::InsertIndexKey(TCVNRowValues& values, int32_t rowNumber, int32_t indexNumber) {
  if (FDefinition.Indexes->GetIndex(indexNumber).IndexType() == CVN_INDEX_TEXT)
    ChangeTextIndexKeys(TextIndexWords(values, indexNumber), values.Value(0).AsInteger(), rowNumber,
                        indexNumber, true);
  else
    FIndexNavigators[static_cast<size_t>(indexNumber)]->Insert(BuildKey(values, indexNumber, true),
                                                               rowNumber);
}

bool TCVNTableManager::BuildIntegerIndex(int32_t indexNumber, bool& handled) {
  handled = false;
  TCVNIndex& index = FDefinition.Indexes->GetIndex(indexNumber);
  const TCVNIndexColumns& columns = index.IndexColumns();
  if (index.IndexType() == CVN_INDEX_TEXT || columns.Count() != 1) return false;
  const TCVNIndexColumn& keyColumn = columns.GetIndexColumn(0);
  const TCVNColumn* source = keyColumn.FindSourceColumn();
  if (source == nullptr || keyColumn.Descending() || source->Computed()) return false;
  const int32_t type = source->DataType();
  if (type != CVN_TYPE_SMALLINT && type != CVN_TYPE_INTEGER && type != CVN_TYPE_BIGINT) return false;
  // Each row's entry twice while it is sorted, then its key.
  const int64_t perRow = int64_t{2} * sizeof(TIntegerEntry) + IndexKeyStreamSize(index) + 16;
  if (int64_t{FRows->RowCount()} * perRow > FIndexBuildMemoryLimit) return false;
  handled = true;
  const int32_t position = source->Position();
  std::vector<TIntegerEntry> entries;
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  CheckFilesForChanges();
  const int32_t last = FRows->LastNumber();
  const int64_t total = int64_t{last} * 2;
  TProgressTicker ticker(total);
  entries.reserve(static_cast<size_t>(FRows->RowCount()));
  {
    TCVNRowsetRowValues values(*FRows, FSession.CharacterSet(), true);
    const bool read = ReadBuildRows(
        *FRows, values, last,
        [&](TCVNRowsetRowValues& row, int32_t rowNumber) {
          const TCVNRowValue& value = row.Value(position);
          entries.push_back(
              {!value.Null(), value.Null() ? 0 : value.AsLargeInt(), row.Value(0).AsInteger(), rowNumber});
        },
        [&](int32_t rowNumber) { return !ticker.Due(rowNumber) || CheckProgress(rowNumber, total); });
    if (!read) return false;
  }
  SortIntegerEntries(entries);
  // The keys' slots written as an insert assigns the values, then loaded
  // bottom-up, left to right, in this order.
  const int32_t keyCharacterSet = FIndexes->TableManager().SessionCharacterSet();
  TCVNIndexEntries keys(keyCharacterSet, index);
  keys.Reserve(entries.size());
  for (const TIntegerEntry& entry : entries) {
    uint8_t* slot = keys.AddEntry(entry.RowID, entry.RowNumber);
    if (!entry.Present) continue;
    SetSlotNull(slot, false);
    if (type == CVN_TYPE_SMALLINT)
      WriteSlotScalar(slot, static_cast<int16_t>(entry.Value));
    else if (type == CVN_TYPE_INTEGER)
      WriteSlotScalar(slot, static_cast<int32_t>(entry.Value));
    else
      WriteSlotScalar(slot, entry.Value);
  }
  entries = {};
  FIndexes->SetIndexNumber(indexNumber);
  TCVNIndexBulkLoader loader(*FIndexes, keyCharacterSet);
  int64_t done = last;
  for (size_t i = 0; i < keys.Count(); ++i) {
    const TCVNIndexKey& key = keys.Entry(i);
    loader.Add(key, key.Number());
    // The cache is held to its limit every so many keys, not at each one.
    if ((i & 63) == 0) WriteTableFilesWhenFull(Files());
    ++done;
    if (ticker.Due(done) && !CheckProgress(done, total)) return false;
  }
  return true;
}

bool TCVNTableManager::BuildSortedIndex(int32_t indexNumber, bool& handled) {
  handled = true;
  TCVNIndex& index = FDefinition.Indexes->GetIndex(indexNumber);
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  CheckFilesForChanges();
  const int32_t last = FRows->LastNumber();
  const int64_t total = int64_t{last} * 2;
  TProgressTicker ticker(total);
  // The keys as the index's own keys hold them.
  const int32_t keyCharacterSet = FIndexes->TableManager().SessionCharacterSet();
  TCVNIndexEntries entries(keyCharacterSet, index);
  entries.Reserve(static_cast<size_t>(std::max(FRows->RowCount(), 0)));
  {
    // A text index's key of each word, as ChangeTextIndexKeys makes it.
    const bool textIndex = index.IndexType() == CVN_INDEX_TEXT;
    TCVNContainedIndexKeyValues word(FSession.CharacterSet(), index);
    TCVNRowsetRowValues values(*FRows, FSession.CharacterSet(), true);
    const bool read = ReadBuildRows(
        *FRows, values, last,
        [&](TCVNRowsetRowValues& row, int32_t rowNumber) {
          if (!textIndex) {
            entries.Add(BuildKey(row, indexNumber, true), rowNumber);
            return;
          }
          const int32_t rowID = row.Value(0).AsInteger();
          for (const std::u16string& text : TextIndexWords(row, indexNumber)) {
            word[0].SetAsString(text);
            word.SetRowID(rowID);
            entries.Add(word, rowNumber);
          }
        },
        [&](int32_t rowNumber) {
          if (entries.MemoryUse() > FIndexBuildMemoryLimit) {
            handled = false;
            return false;
          }
          return !ticker.Due(rowNumber) || CheckProgress(rowNumber, total);
        });
    if (!read) return false;
  }
  entries.Sort();
  // The keys fill the empty index bottom-up, left to right, in this order.
  FIndexes->SetIndexNumber(indexNumber);
  TCVNIndexBulkLoader loader(*FIndexes, keyCharacterSet);
  int64_t done = last;
  for (size_t i = 0; i < entries.Count(); ++i) {
    const TCVNIndexKey& entry = entries.Entry(i);
    loader.Add(entry, entry.Number());
    // The cache is held to its limit every so many keys, not at each one.
    if ((i & 63) == 0) WriteTableFilesWhenFull(Files());
    ++done;
    if (ticker.Due(done) && !CheckProgress(done, total)) return false;
  }
  return true;
}

bool TCVNTableManager::BuildIndex(int32_t indexNumber, bool removeDuplicateRows) {
  if (!removeDuplicateRows) {
    bool handled = false;
    const bool built = BuildIntegerIndex(indexNumber, handled);
    if (handled) return built;
    // Every other kind gathers and sorts its keys too, while they fit the
    // memory limit; nothing is in the index yet when they do not.
    const bool sorted = BuildSortedIndex(indexNumber, handled);
    if (handled) return sorted;
  }
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  const int32_t last = FRows->LastNumber();
  const bool textIndex = FDefinition.Indexes->GetIndex(indexNumber).IndexType() == CVN_INDEX_TEXT;
  TCVNRowsetRowValues values(*FRows, FSession.CharacterSet(), true);
  for (int32_t rowNumber = 1; rowNumber <= last; ++rowNumber) {
    bool duplicate = false;
    {
      TCVNRowsetRow* row =
          FRows->GetRow(rowNumber, true, CVN_DIRECTION_FORWARD, FRows->MaxReadAheadBufferCount());
      TRowHold hold(*FRows, row);
      if (row->Status() != TCVNRowsetRow::StatusDeleted) {
        values.SetRow(row);
        try {
          InsertIndexKey(values, rowNumber, indexNumber);
        } catch (const ECVNException& error) {
          // A duplicate primary key: the later row goes, when asked; any
          // other failure stops the build (and the index file is restored).
          if (textIndex || !removeDuplicateRows || error.ErrorCode() != 601) {
            values.SetRow(nullptr);
            throw;
          }
          duplicate = true;
          ExportRemovedRow(values, error.ErrorMsg());
        }
        values.SetRow(nullptr);
      }
    }
    if (duplicate) {
      DeleteStoredRow(rowNumber);
      FIndexBuildDeletedRows = true;
    }
    if ((rowNumber & 63) == 0) WriteTableFilesWhenFull(Files());
    if (!CheckProgress(rowNumber, last)) return false;
  }
  return true;
}

void TCVNTableManager::DeleteStoredRow(int32_t rowNumber) {
  int32_t counter = 0;
  FRowNavigator->Delete(FRowNavigator->RowValues(), rowNumber, counter);
}

// ---- Removed rows ------------------------------------------------------------------------

std::u16string TCVNTableManager::RowKeyText(TCVNRowValues& values) {
  for (const TCVNRowConstraint& constraint : FDefinition.Constraints) {
    if (constraint.ConstraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY && constraint.IndexNumber >= 0)
      return KeyText(BuildKey(values, constraint.IndexNumber, false));
  }
  // Without a primary key the row ID names the row.
  return values.Value(0).AsString();
}

void TCVNTableManager::ExportRemovedRow(TCVNRowValues& values, std::u16string_view reason) {
  TCVNColumns& columns = *FDefinition.Columns;
  std::u16string line;
  if (!FRemovedRowsFile) {
    FRemovedRowsFileName =
        FSession.DatabaseDirectory() + FDefinition.Name + u"-Removed-" + NowFileText() + u".txt";
    // Made only when missing, in one step: a file of the same name (an
    // earlier repair in the same second, or another process's) keeps its
    // rows, and this repair's rows follow them.
    bool created = false;
    FRemovedRowsFile = FSession.FileManager().CreateOrOpenStream(FRemovedRowsFileName, {}, created);
    if (created) {
      for (int32_t i = 0; i < columns.Count(); ++i) {
        if (i > 0) line += u',';
        line += Quoted(columns.GetColumn(i).Name());
      }
      line += u"\r\n";
    }
  }
  for (int32_t i = 0; i < columns.Count(); ++i) {
    if (i > 0) line += u',';
    const TCVNColumn& column = columns.GetColumn(i);
    if (values.Value(i).Null()) continue;
    if (column.IsBlobColumn()) {
      // BLOB contents stay in the BLOB file's freed chain; the export names the chain.
      line += Quoted(u"BLOB block " + IntToStr16(values.Value(i).GetBlobBlockNumber()));
      continue;
    }
    line += Quoted(values.Value(i).AsString());
  }
  line += u"\r\n";
  const std::string bytes = Utf16ToUtf8(line);
  FRemovedRowsFile->Seek(0, orEnd);
  // The row is deleted only once its copy is whole.
  if (FRemovedRowsFile->Write(bytes.data(), static_cast<int32_t>(bytes.size())) !=
      static_cast<int32_t>(bytes.size()))
    throw ECVNException(CVN_ERROR_FILE_MANAGER,
                        FormatStr(u"Error writing the removed rows to the file %s", {FRemovedRowsFileName}));
  // On disk before the row's deletion can be.
  FRemovedRowsFile->FlushToDisk();
  FSession.LogMessage(
      FormatStr(u"The row %s of the %s %s was removed and exported to %s (%s)",
                {RowKeyText(values), TableTypeName(), TableName(), FRemovedRowsFileName, reason}));
}

// ---- Emptying ----------------------------------------------------------------------------

void TCVNTableManager::CheckEmptyReferences() {
  // Rows of this table that refer to it go with it; another table's row
  // with a complete foreign key refers to a row that the empty removes.
  for (const TCVNRowConstraint& key : FDefinition.Constraints) {
    for (const TCVNKeyReferrer& referrer : key.Referrers) {
      TCVNTableManager& source = *referrer.Table;
      if (&source == this) continue;
      const TCVNRowConstraint& foreignKey =
          source.FDefinition.Constraints.at(static_cast<size_t>(referrer.ConstraintNumber));
      if (!source.FilesOpen())
        throw ECVNException(TCVNErrorTemplate::NotOpen,
                            {source.TableTypeName(), source.TableName(), u"EMPTY"});
      source.CheckForChanges(false);
      std::u16string found;
      bool refers = false;
      try {
        TCVNIndexNavigator& navigator =
            *source.FIndexNavigators.at(static_cast<size_t>(foreignKey.IndexNumber));
        bool changes = false;
        for (bool more = navigator.First(changes); more && !navigator.EoF(); more = navigator.Next(changes)) {
          const TCVNIndexKey& stored = navigator.Key();
          bool complete = true;
          for (int32_t c = 0; c < stored.Count(); ++c)
            if (stored[c].Null()) complete = false;
          if (!complete) continue;
          refers = true;
          found = KeyText(stored);
          break;
        }
      } catch (...) {
        source.UnlockReadObject();
        throw;
      }
      source.UnlockReadObject();
      if (refers)
        source.ConstraintViolationError(foreignKey, FormatError(TCVNErrorTemplate::ReasonForeignKeysExist,
                                                                {found, TableTypeName(), TableName()}));
    }
  }
}

// ---- Verification ------------------------------------------------------------------------

void TCVNTableManager::LogVerifyError(std::u16string_view text, const std::u16string* objectTypeAndName,
                                      bool repairErrors) {
  const std::u16string fixed = repairErrors ? u"Fixed" : u"Not Fixed";
  if (objectTypeAndName != nullptr)
    FSession.LogMessage(FormatStr(u"Verification error for the %s in the %s %s (%s) - %s",
                                  {*objectTypeAndName, TableName(), TableTypeName(), text, fixed}));
  else
    FSession.LogMessage(FormatStr(u"Verification error for the %s %s (%s) - %s",
                                  {TableName(), TableTypeName(), text, fixed}));
}

void TCVNTableManager::VerifyRowConstraints(TCVNRowValues& values) {
  TCVNColumns& columns = *FDefinition.Columns;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TCVNColumn& column = columns.GetColumn(i);
    if (column.Required() && values.Value(i).Null())
      throw ECVNException(TCVNErrorTemplate::NotNull,
                          {u"column", column.Name(), TableTypeName(), TableName()});
  }
  for (const TCVNRowConstraint& constraint : FDefinition.Constraints) {
    if (constraint.Hidden) continue;
    switch (constraint.ConstraintType) {
      case CVN_CONSTRAINT_TYPE_PRIMARY_KEY: {
        const TCVNIndexKeyValues& key = BuildKey(values, constraint.IndexNumber, false);
        for (int32_t c = 0; c < key.Count(); ++c)
          if (key[c].Null())
            ConstraintViolationError(constraint, FormatError(TCVNErrorTemplate::ReasonNullPrimaryKey, {}));
        break;
      }
      case CVN_CONSTRAINT_TYPE_CHECK: {
        if (!constraint.Condition) break;
        const std::optional<bool> result = FEvaluator.EvaluateCheck(*constraint.Condition, values);
        if (result.has_value() && !*result)
          ConstraintViolationError(constraint, u"Check expression evaluated to False");
        break;
      }
      case CVN_CONSTRAINT_TYPE_FOREIGN_KEY: {
        TCVNTableManager& target = *constraint.TargetTable;
        TCVNIndexKeyValues& value = BuildKey(values, constraint.IndexNumber, false);
        bool complete = true;
        for (int32_t c = 0; c < value.Count(); ++c)
          if (value[c].Null()) complete = false;
        if (!complete) break;
        const TCVNValues& key = value;
        bool exists = false;
        if (&target == this) {
          exists = KeyExists(key, constraint.TargetIndexNumber, 0);
        } else if (target.FilesOpen()) {
          target.CheckForChanges(false);
          try {
            exists = target.KeyExists(key, constraint.TargetIndexNumber, 0);
          } catch (...) {
            target.UnlockReadObject();
            throw;
          }
          target.UnlockReadObject();
        } else {
          break;  // nothing to compare with: not this verification's finding
        }
        if (!exists)
          ConstraintViolationError(constraint,
                                   FormatError(TCVNErrorTemplate::ReasonForeignKeyNoMatch,
                                               {KeyText(key), target.TableTypeName(), target.TableName()}));
        break;
      }
      default:
        break;
    }
  }
}

bool TCVNTableManager::VerifyIndexKey(TCVNRowValues& values, int32_t rowNumber, int32_t indexNumber) {
  TCVNIndexNavigator& navigator = *FIndexNavigators[static_cast<size_t>(indexNumber)];
  try {
    if (FDefinition.Indexes->GetIndex(indexNumber).IndexType() == CVN_INDEX_TEXT) {
      TCVNContainedIndexKeyValues key(FSession.CharacterSet(), FDefinition.Indexes->GetIndex(indexNumber));
      for (const std::u16string& word : TextIndexWords(values, indexNumber)) {
        key[0].SetAsString(word);
        key.SetRowID(values.Value(0).AsInteger());
        if (!navigator.Verify(key, rowNumber)) return false;
      }
      return true;
    }
    return navigator.Verify(BuildKey(values, indexNumber, true), rowNumber);
  } catch (const ECVNException&) {
    // A damaged page on the way is a key that cannot be found.
    return false;
  }
}

bool TCVNTableManager::VerifyRows(bool& foundErrors, bool repairErrors) {
  const std::u16string status =
      FormatStr(u"%s the %s %s...",
                {u"Verifying", TableTypeName(), TableName() + u" - Verifying table contents (logical)"});
  FSession.SessionStatusMessage(status);
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  TCVNColumns& columns = *FDefinition.Columns;
  const int32_t indexCount = static_cast<int32_t>(FIndexNavigators.size());
  const int32_t last = FRows->LastNumber();
  const int32_t lastBlob = FBlobs ? FBlobs->LastNumber() : 0;
  std::vector<bool> blobsUsed(static_cast<size_t>(lastBlob) + 1, false);
  TCVNRowsetRowValues values(*FRows, FSession.CharacterSet(), true);
  for (int32_t rowNumber = 1; rowNumber <= last; ++rowNumber) {
    bool removeRow = false;
    {
      TCVNRowsetRow* row =
          FRows->GetRow(rowNumber, true, CVN_DIRECTION_FORWARD, FRows->MaxReadAheadBufferCount());
      TRowHold hold(*FRows, row);
      values.SetRow(row);
      const TCVNFinally unbind([&values] { values.SetRow(nullptr); });
      const bool deleted = row->Status() == TCVNRowsetRow::StatusDeleted;
      if (!deleted) {
        // Strings stored longer than their column.
        for (int32_t i = 0; i < columns.Count(); ++i) {
          TCVNColumn& column = columns.GetColumn(i);
          if (!IsVariableChar(column) || values.Value(i).Null()) continue;
          const std::u16string text = values.Value(i).AsString();
          if (static_cast<int32_t>(text.size()) <= column.Length()) continue;
          foundErrors = true;
          const std::u16string object = u"column " + column.Name();
          LogVerifyError(FormatStr(u"Invalid string column size in the row %s (%s)",
                                   {RowKeyText(values), IntToStr16(static_cast<int32_t>(text.size()))}),
                         &object, repairErrors);
          if (repairErrors) {
            values.Value(i).SetAsString(text.substr(0, static_cast<size_t>(column.Length())));
            row->SetModified(true);
          }
        }
        // BLOB references: each chain belongs to one row, starts with a first
        // block, and carries the row's version and the stored size.
        for (int32_t i = 0; FBlobs && i < columns.Count(); ++i) {
          TCVNColumn& column = columns.GetColumn(i);
          if (!column.IsBlobColumn()) continue;
          TCVNRowValue& value = values.Value(i);
          const int32_t first = value.GetBlobBlockNumber();
          if (first == 0) continue;
          const std::u16string object = u"column " + column.Name();
          auto report = [&](std::u16string_view text, std::u16string_view detail, bool clear) {
            foundErrors = true;
            LogVerifyError(FormatStr(text, {RowKeyText(values), detail}), &object, repairErrors);
            if (repairErrors && clear) {
              value.SetBlobBlockNumber(0);
              value.SetBlobSize(0);
              row->SetModified(true);
            }
          };
          if (first < 1 || first > lastBlob) {
            report(u"Invalid BLOB block number in the row %s (%s)", IntToStr16(first), true);
            continue;
          }
          if (blobsUsed[static_cast<size_t>(first)]) {
            report(u"Invalid BLOB block number in the row %s (%s)", IntToStr16(first), true);
            continue;
          }
          blobsUsed[static_cast<size_t>(first)] = true;
          TCVNChainBlock* block = FBlobs->GetBlock(first, false, 0);
          const TCVNFinally putBlock([this, block] { FBlobs->PutBlock(block); });
          if (block->BlockType() != 1) {
            report(u"Invalid BLOB block number in the row %s (%s)",
                   IntToStr16(static_cast<int32_t>(block->BlockType())), true);
            continue;
          }
          if (value.GetBlobSize() != 0) {
            if (block->Version() != row->Version()) {
              report(u"Invalid BLOB row version in the row %s (%s)", IntToStr16(block->Version()), false);
              if (repairErrors) {
                block->SetVersion(row->Version());
                block->SetModified(true);
              }
            } else if (block->TotalSize() != value.GetBlobSize()) {
              report(u"Invalid BLOB size in the row %s (%s)", IntToStr16(block->TotalSize()), false);
              if (repairErrors) {
                value.SetBlobSize(block->TotalSize());
                row->SetModified(true);
              }
            }
          } else if (block->Version() == 0 && row->Version() != 0) {
            report(u"Invalid BLOB row version in the row %s (%s)", IntToStr16(block->Version()), true);
          }
        }
        // Constraints: a row that breaks one is reported, and removed by a repair.
        try {
          VerifyRowConstraints(values);
        } catch (const ECVNException& error) {
          if (error.ErrorCode() == 1004 || error.ErrorCode() == 1003) {
            foundErrors = true;
            LogVerifyError(FormatStr(u"Row %s deleted (%s)", {RowKeyText(values), error.ErrorMsg()}), nullptr,
                           repairErrors);
            if (repairErrors) {
              ExportRemovedRow(values, error.ErrorMsg());
              removeRow = true;
              FConstraintsDeletedRows = true;
              std::fill(FRequiresRebuild.begin(), FRequiresRebuild.end(), true);
            }
          }
          // Any other failure of the check says nothing about this row.
        }
        // Index keys.
        for (int32_t i = 0; !removeRow && i < indexCount; ++i) {
          if (FRequiresRebuild[static_cast<size_t>(i)]) continue;
          if (VerifyIndexKey(values, rowNumber, i)) continue;
          foundErrors = true;
          TCVNIndex& index = FDefinition.Indexes->GetIndex(i);
          const std::u16string object = u"index " + index.Name();
          if (index.IndexType() == CVN_INDEX_TEXT)
            LogVerifyError(FormatStr(u"Invalid text index key value for row %s", {RowKeyText(values)}),
                           &object, repairErrors);
          else
            LogVerifyError(FormatStr(u"Invalid index key value for row %s (%s)",
                                     {RowKeyText(values), KeyText(BuildKey(values, i, false))}),
                           &object, repairErrors);
          FRequiresRebuild[static_cast<size_t>(i)] = true;
        }
      }
    }
    if (removeRow) DeleteStoredRow(rowNumber);
    if (!CheckProgress(rowNumber, last)) return false;
  }
  return true;
}

bool TCVNTableManager::RepairIndexes() {
  FIndexBuildDeletedRows = false;
  bool startedOver = false;
  for (int32_t i = 0; i < static_cast<int32_t>(FIndexNavigators.size()); ++i) {
    if (!FRequiresRebuild[static_cast<size_t>(i)]) continue;
    FSession.SessionStatusMessage(
        FormatStr(u"%s the %s %s...",
                  {u"Verifying", TableTypeName(),
                   TableName() + u" - Rebuilding index " + FDefinition.Indexes->GetIndex(i).Name()}));
    try {
      BeginAlterIndex(i);
      const bool built = EndAlterIndex(i, true);
      DropIndexBackup();
      if (!built) return false;
    } catch (const ECVNException&) {
      // One damaged index can spoil the pages of the others: all of them
      // are built again from an empty file, once.
      if (startedOver) throw;
      startedOver = true;
      FIndexes->Empty();
      for (int32_t k = 0; k < static_cast<int32_t>(FIndexNavigators.size()); ++k)
        FIndexNavigators[static_cast<size_t>(k)] = std::make_unique<TCVNIndexNavigator>(*FIndexes, k);
      WriteTableFiles(Files(), true);
      std::fill(FRequiresRebuild.begin(), FRequiresRebuild.end(), true);
      i = -1;
    }
  }
  return true;
}

bool TCVNTableManager::Verify(bool& foundErrors, bool repairErrors, bool structureOnly) {
  if (!FilesOpen()) throw std::logic_error("Verify needs the open table");
  FSession.LogMessage(
      FormatStr(u"Verification of the %s %s started at %s", {TableTypeName(), TableName(), NowText()}));
  FConstraintsDeletedRows = false;
  FIndexBuildDeletedRows = false;
  FRemovedRowsFile.reset();
  FRemovedRowsFileName.clear();
  FRequiresRebuild.assign(FIndexNavigators.size(), false);
  const std::u16string ended = u"Verification of the %s %s ended at %s";
  try {
    // The files' own structure first; the rows are read only when the row
    // file is sound.
    bool result = FRows->Verify(foundErrors, repairErrors);
    if (result) {
      if (FIndexes) {
        FIndexes->SetVerifyRowLimit(FRows->LastNumber());
        bool indexesFound = false;
        if (!FIndexes->Verify(indexesFound, repairErrors)) result = false;
        if (indexesFound) {
          foundErrors = true;
          // A damaged index file is rebuilt whole by a repair.
          std::fill(FRequiresRebuild.begin(), FRequiresRebuild.end(), true);
        }
      }
      if (result && FBlobs && !FBlobs->Verify(foundErrors, repairErrors)) result = false;
    }
    if (result && !structureOnly) result = VerifyRows(foundErrors, repairErrors);
    if (!result && repairErrors) {
      // Stopped before anything was written: the repairs made so far in
      // the cache are forgotten, and the table stays as it was.
      for (TCVNTableFileManager* file : Files()) file->CancelWrite();
    }
    if (result && repairErrors) {
      if (foundErrors) WriteTableFiles(Files(), true);
      // Rows removed on disk leave keys behind until every index is built
      // again: from here on the repair is not stopped half-way.
      const TCVNFinally noCancel([this, was = FIgnoreCancel] { FIgnoreCancel = was; });
      FIgnoreCancel = FConstraintsDeletedRows;
      result = RepairIndexes();
      if (result && (FConstraintsDeletedRows || FIndexBuildDeletedRows)) {
        bool countsFound = false;
        result = FRows->Verify(countsFound, true);
      }
      if (result && foundErrors) WriteTableFiles(Files(), true);
    }
    FRemovedRowsFile.reset();
    FSession.LogMessage(FormatStr(ended, {TableTypeName(), TableName(), NowText()}));
    return result;
  } catch (...) {
    if (repairErrors) {
      for (TCVNTableFileManager* file : Files()) {
        // The error that stopped the repair is the one to report.
        Quietly([&] { file->CancelWrite(); });
      }
    }
    FRemovedRowsFile.reset();
    FSession.LogMessage(FormatStr(ended, {TableTypeName(), TableName(), NowText()}));
    throw;
  }
}

}  // namespace cvn
