// OPTIMIZE and ALTER TABLE on the table manager: the rows of the existing
// files are copied into a second manager's new files (in maintenance), which
// the caller swaps in once the new catalog and checksums are written, or
// drops. The existing files are only read, so a failure or cancel at any
// point leaves the table as it was.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/local/tables/cvntablemgr.h"

namespace cvn {

namespace {

constexpr std::u16string_view AlterRowError =
    u"The alteration could not complete due to an error with the row %s (%s)";
constexpr std::u16string_view OptimizeRowError =
    u"The optimization could not complete due to an error with the row %s (%s)";

}  // namespace

// Fills a row of the new layout from one of the old. With old columns A, B, C and B dropped, the
// new column 1 is C with OldPosition 2, so new value 1 takes old value 2. A column whose old
// position is out of range keeps what Clear left.
void TCVNTableManager::CopyColumnValues(TCVNRowValues& oldValues, TCVNRowValues& newValues,
                                        TCVNTableManager& newTable) {
  TCVNColumns& columns = *newTable.FDefinition.Columns;
  newValues.Clear();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const int32_t oldPosition = columns.GetColumn(i).OldPosition();
    if (oldPosition < 0 || oldPosition >= oldValues.Count()) continue;
    TCVNRowValue& value = newValues.Value(i);
    TCVNRowValue& old = oldValues.Value(oldPosition);
    if (old.Null()) continue;
    try {
      // Asked of the old column, as it is the old value whose BLOB must be in memory before Assign
      // can copy it; the new column may be of another type.
      if (FDefinition.Columns->GetColumn(oldPosition).IsBlobColumn()) old.LoadBlobStream();
      value.Assign(old);
    } catch (const ECVNException& error) {
      // A value that does not fit the new type does not stop the alteration.
      value.SetNull(true);
      FSession.LogMessage(
          FormatStr(u"The value for the %s column has been set to NULL for the row %s due to an error (%s)",
                    {columns.GetColumn(i).Name(), RowKeyText(oldValues), error.ErrorMsg()}));
    }
  }
}

// Walks the index indexToUse and inserts the rows in that order, so the new file is laid out by
// that key. Returns false when stopped; an error is logged with its row and raised again. The
// caller needs a valid index number, as at() throws for any other.
bool TCVNTableManager::Optimize(TCVNTableManager& newTable, int32_t indexToUse) {
  FSession.LogMessage(FormatStr(u"Optimization of the %s %s started at %s",
                                {TableTypeName(), TableName(), TimeStampToString(Clock().Now(false))}));
  // Called on the normal and the error path alike. On both, the inner block has been left by then,
  // so the progress has ended before this message is logged.
  auto ended = [&] {
    FSession.LogMessage(FormatStr(u"Optimization of the %s %s ended at %s",
                                  {TableTypeName(), TableName(), TimeStampToString(Clock().Now(false))}));
  };
  try {
    bool result = true;
    {
      FSession.StartProgress();
      const TCVNFinally endProgress([this] { FSession.EndProgress(); });
      TCVNIndexNavigator& navigator = *FIndexNavigators.at(static_cast<size_t>(indexToUse));
      // The last row number also counts deleted rows, so progress may finish early: with 1000
      // numbers and 800 live rows it ends at 800 of 1000. The lower bound of 1 keeps the total
      // from being zero for an empty table.
      const int32_t total = std::max(FRows->LastNumber(), 1);
      auto oldValues = CreateNewRow();
      auto newValues = newTable.CreateNewRow();
      int32_t copied = 0;
      bool changes = false;
      for (bool more = navigator.First(changes); more && !navigator.EoF(); more = navigator.Next(changes)) {
        const int32_t rowNumber = navigator.GetRowNumber();
        if (!ReadRowByNumber(rowNumber, *oldValues)) continue;
        try {
          newValues->Clear();
          // Values are matched by position, without OldPosition: both tables are expected to have
          // the same columns in the same order.
          for (int32_t i = 0; i < oldValues->Count() && i < newValues->Count(); ++i) {
            if (FDefinition.Columns->GetColumn(i).IsBlobColumn()) oldValues->Value(i).LoadBlobStream();
            newValues->Value(i).Assign(oldValues->Value(i));
          }
          int32_t number = 0;
          int32_t version = 0;
          int32_t counter = 0;
          newTable.InsertRow(*newValues, number, version, counter, true);
        } catch (const ECVNException& error) {
          FSession.LogMessage(FormatStr(OptimizeRowError, {RowKeyText(*oldValues), error.ErrorMsg()}));
          throw;
        }
        if (!CheckProgress(++copied, total)) {
          result = false;
          break;
        }
      }
    }
    // The headers are taken over only after a full copy; a stopped one is left for the caller to
    // drop.
    if (result) newTable.AssignFileHeaders(*this);
    ended();
    return result;
  } catch (...) {
    ended();
    throw;
  }
}

// Goes through the row numbers from 1 up and inserts each readable row by way of InsertRow. Unlike
// AlterRows, it does not check that a row keeps its number. Returns false when stopped, before any
// header is copied.
bool TCVNTableManager::Alter(TCVNTableManager& newTable) {
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  FSession.SessionStatusMessage(FormatStr(u"%s the %s %s...", {u"Altering", TableTypeName(), TableName()}));
  const int32_t last = FRows->LastNumber();
  auto oldValues = CreateNewRow();
  auto newValues = newTable.CreateNewRow();
  for (int32_t rowNumber = 1; rowNumber <= last; ++rowNumber) {
    if (ReadRowByNumber(rowNumber, *oldValues)) {
      try {
        CopyColumnValues(*oldValues, *newValues, newTable);
        // Value 0 is carried over in any case, whatever CopyColumnValues did with its column.
        newValues->Value(0).SetAsInteger(oldValues->Value(0).AsInteger());
        int32_t number = 0;
        int32_t version = 0;
        int32_t counter = 0;
        newTable.InsertRow(*newValues, number, version, counter, true);
      } catch (const ECVNException& error) {
        FSession.LogMessage(FormatStr(AlterRowError, {RowKeyText(*oldValues), error.ErrorMsg()}));
        throw;
      }
    }
    // Reached for numbers without a readable row too, so a long run of deleted rows can still be
    // stopped.
    if (!CheckProgress(rowNumber, last)) return false;
  }
  newTable.AssignFileHeaders(*this);
  return true;
}

// Rebuilds the row file block by block, deleted rows included, so that every row keeps its number.
// Indexes are not touched here; AlterIndexes deals with them and depends on the numbers being
// unchanged.
bool TCVNTableManager::AlterRows(TCVNTableManager& newTable) {
  FSession.SessionStatusMessage(
      FormatStr(u"%s the %s %s...", {u"Altering", TableTypeName(), TableName() + u" - Altering rows"}));
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  TCVNRowsetManager& newRows = *newTable.FRows;
  // GetNextFreeRow must hand out 1, 2, 3 and so on in step with the loop, which it can do only
  // from an empty file.
  if (newRows.LastNumber() != 0) throw std::logic_error("AlterRows needs an empty new row file");
  const int32_t last = FRows->LastNumber();
  TCVNRowsetRowValues oldValues(*FRows, FSession.CharacterSet(), true);
  TCVNRowsetRowValues newValues(newRows, FSession.CharacterSet(), true);
  std::vector<int32_t> deleted;
  for (int32_t rowNumber = 1; rowNumber <= last; ++rowNumber) {
    {
      TCVNRowsetRow* oldRow =
          FRows->GetRow(rowNumber, true, CVN_DIRECTION_FORWARD, FRows->MaxReadAheadBufferCount());
      // The clean-up below captures this pointer by reference because it is set later; if getting
      // the new row throws, it is still null and nothing is given back.
      TCVNRowsetRow* newRow = nullptr;
      // Unbound first, then given back, the new row before the old one.
      const TCVNFinally putOld([this, oldRow] { FRows->PutRow(oldRow); });
      const TCVNFinally putNew([&newRows, &newRow] {
        if (newRow != nullptr) newRows.PutRow(newRow);
      });
      const TCVNFinally unbind([&oldValues, &newValues] {
        oldValues.SetRow(nullptr);
        newValues.SetRow(nullptr);
      });
      // Blocks are appended in order: the new row gets the old one's number.
      newRow = newRows.GetNextFreeRow();
      // Index entries refer to rows by number, and AlterIndexes may copy the old index file as it
      // is, so a shifted row would leave the copied keys pointing at the wrong rows.
      if (newRow->Number() != rowNumber)
        throw ECVNException(CVN_ERROR_CORRUPT,
                            FormatStr(u"The row %s of the %s %s could not keep its number",
                                      {IntToStr16(rowNumber), TableTypeName(), TableName()}));
      newRow->SetVersion(oldRow->Version());
      newRow->SetUpdateCounter(oldRow->UpdateCounter());
      // A deleted row still takes its place: with rows 1, 2 (deleted) and 3, skipping row 2 would
      // turn row 3 into row 2. Its values are not copied.
      if (oldRow->Status() == TCVNRowsetRow::StatusDeleted) {
        newRow->SetStatus(TCVNRowsetRow::StatusDeleted);
        deleted.push_back(rowNumber);
      } else {
        oldValues.SetRow(oldRow);
        newValues.SetRow(newRow);
        try {
          CopyColumnValues(oldValues, newValues, newTable);
          newValues.Value(0).SetAsInteger(oldValues.Value(0).AsInteger());
          // The order matters: identity values first, then the generated and default values, and
          // only then the check, which must see the row as it will be stored.
          newTable.ApplyIdentityValues(newValues);
          newRows.UpdateLastIdentityValues(newValues);
          newTable.ApplyGeneratedValues(newValues, true);
          newTable.ApplyDefaultValues(newValues);
          CheckAlteredRow(newTable.FDefinition, newValues);
          // After the check, so a row that is refused has saved no BLOBs. They are saved under the
          // version carried over from the old row.
          newValues.SaveBlobStreams(newRow->Version());
        } catch (const ECVNException& error) {
          FSession.LogMessage(FormatStr(AlterRowError, {RowKeyText(oldValues), error.ErrorMsg()}));
          throw;
        }
      }
      newRow->SetModified(true);
    }
    // Every 64th row (64, 128, 192...) is often enough to look at the cache. It stands outside the
    // block above, when both rows have been given back.
    if ((rowNumber & 63) == 0) WriteTableFilesWhenFull(newTable.Files());
    if (!CheckProgress(rowNumber, last)) return false;
  }
  // The deleted rows go on the new file's free list only now: taken from
  // it during the copy, they would have shifted every later row's number.
  for (int32_t rowNumber : deleted) {
    TCVNRowsetRow* row = newRows.GetRow(rowNumber, false, CVN_DIRECTION_NONE, 0);
    newRows.SetNextFreeRow(*row);
    newRows.PutRow(row);
  }
  newRows.CopyHeader(*FRows);
  // The live row count is the same as before, since deleted rows stayed deleted and no other row
  // was left out.
  newRows.SetRowCount(FRows->RowCount());
  for (TCVNTableFileManager* file : newTable.Files()) file->SetModified(true);
  WriteTableFiles(newTable.Files(), true);
  return true;
}

// Raises for the first rule of the new definition that the row breaks, and returns quietly
// otherwise. Value i is tested against the new column i, so the row must already be in the new
// column order.
void TCVNTableManager::CheckAlteredRow(TCVNTableDefinition& newTable, TCVNRowValues& values) {
  TCVNColumns& columns = *newTable.Columns;
  for (int32_t i = 0; i < columns.Count() && i < values.Count(); ++i) {
    TCVNColumn& column = columns.GetColumn(i);
    if (!column.Required() || !values.Value(i).Null()) continue;
    // The column's own message and code take precedence over the general NOT NULL error.
    if (!column.ErrorMessage().empty()) throw ECVNException(column.ErrorCode(), column.ErrorMessage());
    throw ECVNException(TCVNErrorTemplate::NotNull, {u"column", column.Name(), TableTypeName(), TableName()});
  }
  const TCVNAlterStates states = newTable.AlterState;
  // Check conditions are evaluated only when a check was added or altered; the rows met the
  // unchanged ones before. Once that is so, all visible checks with a condition are run, not just
  // the new one.
  if (!states.Contains(asConstraintsAltered) ||
      !(states.Contains(asCheckConstraintAdded) || states.Contains(asCheckConstraintAltered)))
    return;
  for (const TCVNRowConstraint& constraint : newTable.Constraints) {
    if (constraint.ConstraintType != CVN_CONSTRAINT_TYPE_CHECK || constraint.Hidden || !constraint.Condition)
      continue;
    const std::optional<bool> result = FEvaluator.EvaluateCheck(*constraint.Condition, values);
    // A check fails only on a definite False. A result without a value, as SQL has for a
    // comparison with NULL, lets the row pass.
    if (result.has_value() && !*result) {
      if (!constraint.ErrorMessage.empty())
        throw ECVNException(constraint.ErrorCode, constraint.ErrorMessage);
      throw ECVNException(TCVNErrorTemplate::ConstraintViolated,
                          {ConstraintTypeName(constraint.ConstraintType), constraint.Name, TableTypeName(),
                           TableName(), u"Check expression evaluated to False"});
    }
  }
}

// Tests the existing rows against the new definition without copying them. The rows are read in
// the present layout, so it fits only an alteration that leaves the column positions as they are.
bool TCVNTableManager::AlterCheckConstraints(TCVNTableDefinition& newTable) {
  FSession.SessionStatusMessage(FormatStr(
      u"%s the %s %s...", {u"Altering", TableTypeName(), TableName() + u" - Altering check constraints"}));
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  const int32_t last = FRows->LastNumber();
  auto values = CreateNewRow();
  for (int32_t rowNumber = 1; rowNumber <= last; ++rowNumber) {
    if (!ReadRowByNumber(rowNumber, *values)) continue;
    try {
      CheckAlteredRow(newTable, *values);
    } catch (const ECVNException& error) {
      FSession.LogMessage(FormatStr(AlterRowError, {RowKeyText(*values), error.ErrorMsg()}));
      throw;
    }
    // No percentage: the work is a read, but it can still be stopped.
    if (!CheckProgress(0, 0)) return false;
  }
  return true;
}

// Changes this table's own row file, not a copy: each identity column marked for a restart gets
// its seed as the last value. The files are written once after the loop, and only if some column
// was restarted.
bool TCVNTableManager::AlterIdentityColumns(TCVNTableDefinition& newTable) {
  TCVNColumns& columns = *newTable.Columns;
  bool changed = false;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TCVNColumn& column = columns.GetColumn(i);
    if (!column.Identity() || !column.AlterRestartIdentity()) continue;
    FRows->SetLastValue(i, column.SeedValue());
    changed = true;
  }
  if (changed) WriteTableFiles(Files(), true);
  return true;
}

// Copies the index file byte by byte into the new table's, so indexes that did not change need no
// rebuilding. A stop returns false with the target partly written, for the caller to drop.
bool TCVNTableManager::CopyIndexFile(TCVNTableManager& newTable) {
  FSession.SessionStatusMessage(
      FormatStr(u"%s the %s %s...",
                {u"Altering", TableTypeName(), TableName() + u" - Backing up indexes used for constraints"}));
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  // What waits in the cache is part of the file to copy.
  WriteTableFiles(Files(), false);
  TCVNFileStream& source = *FIndexes->FileStream();
  TCVNFileStream& target = *newTable.FIndexes->FileStream();
  const int64_t size = source.Size();
  std::vector<uint8_t> piece(static_cast<size_t>(TCVNTableFileManager::BackupChunkSize));
  int64_t copied = 0;
  source.Seek(0, orBeginning);
  target.Seek(0, orBeginning);
  while (copied < size) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(piece.size(), size - copied));
    const int32_t got = source.Read(piece.data(), count);
    if (got <= 0) break;
    if (target.Write(piece.data(), got) != got)
      throw ECVNException(CVN_ERROR_CORRUPT, FormatStr(u"Error copying the file %s", {source.FileName()}));
    copied += got;
    if (!CheckProgress(copied, size)) return false;
  }
  // The target may have been longer than the copy, and what lies beyond it would be left over from
  // its earlier content.
  if (target.Size() > copied) target.SetSize(copied);
  target.FlushToDisk();
  // The bytes were written past the index manager, whose header in memory is still that of the
  // file before the copy.
  newTable.FIndexes->ReloadHeader();
  return true;
}

// Checks a row's key against each visible primary key or unique constraint on this index; an index
// without one gets no test. Must run before the row's own key is inserted, or the row would be
// found as its own duplicate.
void TCVNTableManager::CheckNewKey(TCVNRowValues& values, int32_t indexNumber) {
  for (const TCVNRowConstraint& constraint : FDefinition.Constraints) {
    if (constraint.IndexNumber != indexNumber || constraint.Hidden) continue;
    if (constraint.ConstraintType != CVN_CONSTRAINT_TYPE_PRIMARY_KEY &&
        constraint.ConstraintType != CVN_CONSTRAINT_TYPE_UNIQUE)
      continue;
    // The keys of the rows before this one are in the index already.
    TCVNIndexKeyValues& key = BuildKey(values, indexNumber, false);
    bool anyNull = false;
    bool allNull = true;
    for (int32_t c = 0; c < key.Count(); ++c) {
      if (key[c].Null())
        anyNull = true;
      else
        allNull = false;
    }
    if (constraint.ConstraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY) {
      // One NULL part is enough to refuse a primary key. For a unique constraint on (a, b), the
      // key (NULL, NULL) is exempt and may repeat, but (1, NULL) is still looked up below.
      if (anyNull)
        ConstraintViolationError(constraint, FormatError(TCVNErrorTemplate::ReasonNullPrimaryKey, {}));
    } else if (allNull) {
      continue;
    }
    if (KeyExists(key, indexNumber, 0))
      ConstraintViolationError(constraint,
                               FormatError(TCVNErrorTemplate::ReasonDuplicateKey, {KeyText(key)}));
  }
}

// Builds one index of this table from the given rows, which may belong to another table manager:
// AlterIndexes passes the old row file when the rows were not rebuilt.
bool TCVNTableManager::BuildIndexFromRows(TCVNRowsetManager& rows, int32_t indexNumber) {
  TCVNIndex& index = FDefinition.Indexes->GetIndex(indexNumber);
  FSession.SessionStatusMessage(
      FormatStr(u"%s the %s %s...",
                {u"Altering", TableTypeName(), TableName() + u" - Altering index " + index.Name()}));
  FSession.StartProgress();
  const TCVNFinally endProgress([this] { FSession.EndProgress(); });
  const int32_t last = rows.LastNumber();
  TCVNRowsetRowValues values(rows, FSession.CharacterSet(), true);
  for (int32_t rowNumber = 1; rowNumber <= last; ++rowNumber) {
    {
      TCVNRowsetRow* row =
          rows.GetRow(rowNumber, true, CVN_DIRECTION_FORWARD, rows.MaxReadAheadBufferCount());
      const TCVNFinally put([&rows, row] { rows.PutRow(row); });
      // Declared after the row's release, so it runs first: the values let go of the row before
      // its buffer is given back.
      const TCVNFinally unbind([&values] { values.SetRow(nullptr); });
      // Deleted rows keep their place in the file but have no key in an index.
      if (row->Status() != TCVNRowsetRow::StatusDeleted) {
        values.SetRow(row);
        try {
          CheckNewKey(values, indexNumber);
          InsertIndexKey(values, rowNumber, indexNumber);
        } catch (const ECVNException& error) {
          FSession.LogMessage(FormatStr(AlterRowError, {RowKeyText(values), error.ErrorMsg()}));
          throw;
        }
      }
    }
    // After the block, so the row is no longer held when the cache is written out.
    WriteTableFilesWhenFull(Files());
    if (!CheckProgress(rowNumber, last)) return false;
  }
  return true;
}

// Called on the old table, with the new one as argument. Either all indexes are built from the
// rows, or the old file is copied and just the altered plain and text indexes are built again.
// Returns false as soon as a step is stopped, without the final write.
bool TCVNTableManager::AlterIndexes(TCVNTableManager& newTable) {
  const TCVNAlterStates states = newTable.FDefinition.AlterState;
  TCVNIndexes& newIndexes = *newTable.FDefinition.Indexes;
  if (!newTable.FIndexes) throw std::logic_error("AlterIndexes needs the new table's index file");
  // A copy of this file holds a record per old index: with indexes dropped
  // the records would no longer line up, so every index is built instead.
  const bool buildAll = states.Contains(asRebuildAllIndexes) || states.Contains(asIndexesDropped);
  // Rebuilt rows are in the new table's file; otherwise the old row file still holds the data and
  // the keys are read from there.
  TCVNRowsetManager& rows = states.Contains(asRebuildRows) ? *newTable.FRows : *FRows;
  if (buildAll) {
    for (int32_t i = 0; i < newIndexes.Count(); ++i)
      if (!newTable.BuildIndexFromRows(rows, i)) return false;
  } else {
    // The copied file is addressed by index position, so both lists must have the same length.
    if (newIndexes.Count() != FDefinition.Indexes->Count())
      throw std::logic_error("AlterIndexes: a copied index file needs the same index list");
    if (!CopyIndexFile(newTable)) return false;
    for (int32_t i = 0; i < newIndexes.Count(); ++i) {
      TCVNIndex& index = newIndexes.GetIndex(i);
      if (!index.Altered() || (index.IndexType() != CVN_INDEX_PLAIN && index.IndexType() != CVN_INDEX_TEXT))
        continue;
      TCVNIndex* old = nullptr;
      // Matched by ID, which does not depend on the name or place of the index.
      for (int32_t k = 0; k < FDefinition.Indexes->Count() && old == nullptr; ++k)
        if (FDefinition.Indexes->GetIndex(k).ID() == index.ID()) old = &FDefinition.Indexes->GetIndex(k);
      if (old == nullptr) continue;
      // The copied pages are of the old key size: they are freed as such.
      TCVNIndexColumns& keyColumns = index.IndexColumns();
      const int32_t keySize = keyColumns.KeySize();
      // Set for the time of AlterIndex only. If the key grows from 20 to 40 bytes, the old pages
      // are freed with 20, and the build below works with 40. The new size is put back on the
      // error path as well.
      keyColumns.SetKeySize(old->IndexColumns().KeySize());
      try {
        newTable.FIndexes->AlterIndex(i);
      } catch (...) {
        keyColumns.SetKeySize(keySize);
        throw;
      }
      keyColumns.SetKeySize(keySize);
      // Replaced after the index was reset and the key size restored, so the build does not go on
      // with a navigator made for the old state.
      newTable.FIndexNavigators.at(static_cast<size_t>(i)) =
          std::make_unique<TCVNIndexNavigator>(*newTable.FIndexes, i);
      if (!newTable.BuildIndexFromRows(rows, i)) return false;
    }
  }
  for (TCVNTableFileManager* file : newTable.Files()) file->SetModified(true);
  WriteTableFiles(newTable.Files(), true);
  return true;
}

// Called on the table that receives the headers. Index and BLOB files are optional, and each is
// copied only when both tables have one.
void TCVNTableManager::AssignFileHeaders(TCVNTableManager& fromTable) {
  FRows->CopyHeader(*fromTable.FRows);
  if (FIndexes && fromTable.FIndexes) FIndexes->CopyHeader(*fromTable.FIndexes);
  if (FBlobs && fromTable.FBlobs) FBlobs->CopyHeader(*fromTable.FBlobs);
  for (TCVNTableFileManager* file : Files()) file->SetModified(true);
  WriteTableFiles(Files(), true);
}

void TCVNTableManager::AssignCheckSum(uint32_t checkSum) {
  FDefinition.CheckSum = checkSum;
  // Marks every file, including those with no other change, so that the write below covers them
  // all and none is left with the earlier checksum.
  for (TCVNTableFileManager* file : Files()) file->SetModified(true);
  WriteTableFiles(Files(), true);
}

}  // namespace cvn
