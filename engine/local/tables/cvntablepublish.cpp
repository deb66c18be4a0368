// Publishing and update streams of a table manager.
//
// Update record (one published row change; little-endian, strings as the
// memory stream writes them: an i32 character count, then the characters in
// the session's character set):
//
//   i32  PublishIDCount (at least 1)
//        PublishIDs: the publish IDs of the tables the change has passed
//        through, oldest first, ending with that of the table that wrote it
//   i32  Operation: 1 insert, 2 update, 3 delete
//   i64  TimeStamp: the engine time stamp of the change
//        KeyColumns (update and delete): the primary-key columns of the
//        stored row before the change
//        Columns (insert and update): the new values
//
// A column list is an i32 count, then per column its name (string), data
// type (i32), sub type (i32) and the value as TCVNValue::Save writes it: a
// null byte (1 = NULL), then for a value that is not NULL an i32 length and
// the bytes for Char (length x character size), Byte and BLOB (length), else
// the type's fixed size (Boolean 1, SmallInt 2, Integer, Date, Time and
// year-month interval 4, BigInt, Float, Decimal, Timestamp and day-time
// interval 8). A reader skips a column it does not know by this rule.
//
// Records come from other databases: every count and size is checked against
// the bytes that are there before it is used, and a damaged record is error
// 1305 ("Error reading ... from the update file").

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/tables/cvntablemgr.h"

namespace cvn {

namespace {

// These are the numbers stored in a record. Inside the table manager the same operations count
// from 0, so LogPublishedUpdate writes operation + 1 and the loading side subtracts 1 again for
// the triggers: a delete is 2 in memory and 3 in the record.
constexpr int32_t OperationInsert = 1;
constexpr int32_t OperationUpdate = 2;
constexpr int32_t OperationDelete = 3;

// The updates buffer of an update file's section is written out at this size.
constexpr int32_t SaveBufferSize = 65536;

// The option's value is a bit number, not a mask: an option with the value 2 is tested against the
// bit 1 << 2 = 4.
bool HasOption(TCVNLoadUpdatesOptions options, TCVNLoadUpdatesOption option) {
  return (options & (1u << static_cast<uint32_t>(option))) != 0;
}

// Deflate expands at most about 1032 to 1: a damaged or hostile record can
// make no more of its bytes than real data could.
int64_t MaxInflatedSize(int64_t compressedSize) {
  // The product is taken in 64 bits and capped at the int32 maximum, as record sizes are 32-bit. A
  // record of 100 compressed bytes may grow to 100 x 1032 + 1024 = 104224 bytes; the added 1024
  // leaves room for very short input.
  return std::min<int64_t>(compressedSize * 1032 + 1024, std::numeric_limits<int32_t>::max());
}

// The text is for the exception itself. On the loading side WrapLoadErrors replaces it with the
// general message about reading the update file, and ApplyUpdate passes this exception type on
// without asking the ERROR triggers.
[[noreturn]] void Damaged(std::u16string_view what) { throw ECVNCorruptData(std::u16string(what)); }

int32_t ReadCheckedInteger(TCVNMemoryStream& stream) {
  if (stream.Available() < 4) Damaged(u"record ends early");
  return stream.ReadInteger();
}

int64_t ReadCheckedLargeInt(TCVNMemoryStream& stream) {
  if (stream.Available() < 8) Damaged(u"record ends early");
  return stream.ReadLargeInt();
}

int32_t CharacterSize(const TCVNMemoryStream& stream) { return stream.CharacterSet() == csUnicode ? 2 : 1; }

// The character count is widened to 64 bits before it is multiplied, since a count near the int32
// maximum times 2 bytes would overflow and could pass the test.
std::u16string ReadCheckedString(TCVNMemoryStream& stream) {
  const int32_t count = ReadCheckedInteger(stream);
  if (count < 0 || int64_t{count} * CharacterSize(stream) > stream.Available())
    Damaged(u"invalid text length");
  // ReadString reads the count itself, so the position goes back over the 4 bytes that were read
  // here for the check.
  stream.SetPosition(stream.Position() - 4);
  return stream.ReadString();
}

// The bytes of the saved value at the stream's position (the null byte
// included); the position stays.
int32_t SavedValueSize(TCVNMemoryStream& stream, int32_t dataType) {
  const int64_t start = stream.Position();
  if (stream.Available() < 1) Damaged(u"record ends early");
  if (stream.ReadBoolean()) {
    stream.SetPosition(start);
    return 1;
  }
  int64_t size = 1;
  switch (dataType) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB: {
      const int32_t length = ReadCheckedInteger(stream);
      if (length < 0) Damaged(u"invalid value length");
      // The leading 1 is the null byte and the 4 is the length field. A Char value of 5 characters
      // in a Unicode session takes 1 + 4 + 5 x 2 = 15 bytes, a Byte value of length 5 takes 10.
      size += 4 + int64_t{length} * (dataType == CVN_TYPE_CHAR ? CharacterSize(stream) : 1);
      break;
    }
    case CVN_TYPE_BOOLEAN:
      size += 1;
      break;
    case CVN_TYPE_SMALLINT:
      size += 2;
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      size += 4;
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      size += 8;
      break;
    default:
      // Without a known type there is no size to skip by, so the rest of the record could not be
      // read either.
      Damaged(u"unknown data type");
  }
  stream.SetPosition(start);
  // The position is back at the null byte here, so the bytes available are compared with the whole
  // size including that byte. The test has to come before the cast: a Char length near the int32
  // maximum gives a size that fits in 64 bits only.
  if (size > stream.Available()) Damaged(u"value ends past the record");
  return static_cast<int32_t>(size);
}

// ReadUpdateColumns and DescribeUpdateColumns read these four parts in the same order. The name
// and type travel with the value so that a reader whose table lacks the column can still work out
// how far to skip.
void WriteUpdateColumn(TCVNMemoryStream& stream, const TCVNColumn& column, const TCVNValue& value) {
  stream.WriteString(column.Name());
  stream.WriteInteger(column.DataType());
  stream.WriteInteger(column.SubType());
  value.Save(stream);
}

// The values a record gave (marked modified) copied into row, marked there too.
void CopyGivenValues(const TCVNRowValues& from, TCVNRowValues& row) {
  for (int32_t i = 0; i < from.Count() && i < row.Count(); ++i) {
    const TCVNRowValue& value = from.Value(i);
    // Values the record did not give stay as they are in the target row. That is what lets a merge
    // keep the stored values of columns the record does not mention.
    if (!value.Modified() || value.Column().Computed()) continue;
    row.Value(i).Assign(value);
    row.Value(i).SetModified(true);
  }
}

// Whether a value marked modified differs from the stored row's (NULLs equal).
bool ChangesStoredValues(const TCVNRowValues& values, const TCVNRowValues& stored) {
  for (int32_t i = 0; i < values.Count() && i < stored.Count(); ++i) {
    const TCVNRowValue& value = values.Value(i);
    if (!value.Modified() || value.Column().Computed()) continue;
    const TCVNRowValue& old = stored.Value(i);
    // Two NULLs get past both tests and count as equal; Compare is reached only when neither side
    // is NULL.
    if (value.Null() != old.Null()) return true;
    if (!value.Null() && value.Compare(old) != 0) return true;
  }
  return false;
}

// Switching off stores each trigger's own state first, so that a trigger that was disabled before
// the load is still disabled after it. The callers guard the switch with FLoadTriggersOff, which
// keeps a second switch-off from saving the already disabled state over the real one.
void SwitchTriggers(TCVNTriggers* triggers, bool off) {
  if (triggers == nullptr) return;
  for (int32_t i = 0; i < triggers->Count(); ++i) {
    TCVNTrigger& trigger = triggers->GetTrigger(i);
    if (off) {
      trigger.SaveEnabled();
      trigger.SetEnabled(false);
    } else {
      trigger.RestoreEnabled();
    }
  }
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------------

void TCVNTableManager::SaveUpdatesError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::SaveUpdates, {u"database", FSession.DatabaseName(), text});
}

// This does not return. Callers depend on that: FindUpdateRow, for one, goes on to use the index
// number right after the check that may end here.
void TCVNTableManager::LoadUpdatesError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::LoadUpdates, {u"database", FSession.DatabaseName(), text});
}

// Runs a loading step and turns what it throws into a load error naming this table. The order of
// the handlers matters: damaged data gets the fixed reading message, an error that is already a
// load error passes unchanged so that its text is not wrapped a second time, and other errors are
// quoted inside a new one.
template <typename TStep>
void TCVNTableManager::WrapLoadErrors(TStep step) {
  try {
    step();
  } catch (const ECVNCorruptData&) {
    LoadUpdatesError(
        FormatStr(u"Error reading the %s %s from the update file", {TableTypeName(), TableName()}));
  } catch (const ECVNException& error) {
    if (error.ErrorCode() == CVN_ERROR_LOAD_UPDATES) throw;
    LoadUpdatesError(FormatStr(u"Unknown error occurred with the %s %s (%s)",
                               {TableTypeName(), TableName(), error.ErrorMsg()}));
  } catch (const std::exception& error) {
    LoadUpdatesError(FormatStr(u"Unknown error occurred with the %s %s (%s)",
                               {TableTypeName(), TableName(), Utf8ToUtf16(error.what())}));
  }
}

// ---- Publishing on and off ---------------------------------------------------------------

void TCVNTableManager::SetTablePublished(bool published, int32_t publishBy) {
  // For a catalog table the schema object is changed first and its checksum worked out from the
  // new state; the definition then copies the results, so that both agree. The publish type is set
  // when publishing and left alone when unpublishing. A cast that fails, also for a null schema
  // object, leads to the branch below that edits the definition directly.
  if (auto* table = dynamic_cast<TCVNBaseTable*>(FDefinition.SchemaObject)) {
    table->SetIsPublished(published);
    if (published) table->SetPublishType(publishBy);
    table->SetCheckSum();
    FDefinition.Published = table->IsPublished();
    FDefinition.PublishID = table->PublishID();
    FDefinition.PublishType = table->PublishType();
    FDefinition.PublishCompression = table->PublishCompression();
    FDefinition.PublishBlockSize = table->PublishBlockSize();
    FDefinition.PublishBufferSize = table->MaxPublishBufferSize();
    FDefinition.CheckSum = table->CheckSum();
    return;
  }
  // A table outside any catalog keeps its checksum.
  if (published && !FDefinition.Published) FDefinition.PublishID = NewGUIDString();
  // Publishing a table that is already published keeps its ID, while unpublishing drops it, so the
  // next publish starts with a new one. The ID is how ApplyUpdate recognises changes that have
  // passed through this table; records written under an earlier ID no longer match.
  if (!published) FDefinition.PublishID.clear();
  FDefinition.Published = published;
  if (published) FDefinition.PublishType = publishBy;
}

void TCVNTableManager::WriteAllHeaders() {
  // The files are marked as modified even when no row has changed, because the publish settings
  // and the checksum have.
  for (TCVNTableFileManager* file : Files()) file->SetModified(true);
  // Inside a transaction or batch its commit writes them.
  if (FInTransaction || FInBatchUpdate) return;
  // The transaction lock is taken before the write lock and the two are given back in reverse. If
  // the write lock is refused, the exception leaves from the outer block, so only the transaction
  // lock is released; a failed write releases both.
  if (!FSession.LockTable(*this, TCVNTableLock::Transaction))
    throw ECVNException(TCVNErrorTemplate::LockRow, {TableTypeName(), TableName()});
  try {
    if (!FSession.LockTable(*this, TCVNTableLock::Write))
      throw ECVNException(TCVNErrorTemplate::LockRow, {TableTypeName(), TableName()});
    try {
      WriteTableFiles(Files(), FSession.FlushWrites());
    } catch (...) {
      FSession.UnlockTable(*this, TCVNTableLock::Write);
      throw;
    }
    FSession.UnlockTable(*this, TCVNTableLock::Write);
  } catch (...) {
    FSession.UnlockTable(*this, TCVNTableLock::Transaction);
    throw;
  }
  FSession.UnlockTable(*this, TCVNTableLock::Transaction);
}

void TCVNTableManager::Publish(int32_t publishBy) {
  const bool wasOpen = FilesOpen();
  // The files on disk carry the old checksum until they are written.
  FUpdatingCheckSum = true;
  try {
    // The definition has to say published before OpenObject runs, so that a closed table is opened
    // in its new state. A table that is open already gets its updates file created here instead,
    // unless it has one.
    SetTablePublished(true, publishBy);
    if (!wasOpen) {
      OpenObject();
    } else if (!FPublished) {
      FPublished = std::make_unique<TCVNPublishedUpdatesManager>(*this);
      FPublished->CreateAndOpen();
    }
    WriteAllHeaders();
  } catch (...) {
    FUpdatingCheckSum = false;
    // The other methods take a non-null FPublished for a usable file, so one that was created but
    // could not be opened must not stay behind.
    if (FPublished && !FPublished->Opened()) FPublished.reset();
    if (!wasOpen) {
      // The publish's own error is the one to report.
      Quietly([&] { CloseObject(); });
    }
    throw;
  }
  FUpdatingCheckSum = false;
  // A table that was closed before the call is closed again; one that was open stays open.
  if (!wasOpen) CloseObject();
}

void TCVNTableManager::Unpublish() {
  if (!FDefinition.Published) return;
  const bool wasOpen = FilesOpen();
  FUpdatingCheckSum = true;
  try {
    if (!wasOpen) OpenObject();
    if (FPublished) {
      // What waits for the file is written with the others first.
      if (!FInTransaction && !FInBatchUpdate) WriteTableFiles(Files(), FSession.FlushWrites());
      // The updates file is closed before its backup copy is made, and the manager is dropped
      // after that because the copy is made through it. From the reset on, LogPublishedUpdate
      // finds no FPublished and writes nothing.
      FPublished->Close();
      FPublished->CreateBackupCopy(true);
      FPublished.reset();
    }
    // The current type is passed only to fill the parameter: SetTablePublished ignores it when
    // switching off.
    SetTablePublished(false, FDefinition.PublishType);
    WriteAllHeaders();
  } catch (...) {
    FUpdatingCheckSum = false;
    if (!wasOpen) {
      // The unpublish's own error is the one to report.
      Quietly([&] { CloseObject(); });
    }
    throw;
  }
  FUpdatingCheckSum = false;
  if (!wasOpen) CloseObject();
}

int64_t TCVNTableManager::PublishedUpdatesSize() const {
  // Measures the blocks of the file, not the bytes of the records: 3 blocks of 4096 bytes give
  // 12288, however full they are. SaveUpdates advances its currentSize in the same unit, which
  // makes the two fit together for a progress share. The product is formed in 64 bits.
  if (!FPublished) return 0;
  return int64_t{FPublished->BufferSize()} * FPublished->LastNumber();
}

// ---- Writing records ---------------------------------------------------------------------

int32_t TCVNTableManager::PrimaryKeyIndexNumber() const {
  // Gives -1 when the table has no primary key. A writer can live with that and records an empty
  // key list, while loading refuses it, as rows are found by that key.
  TCVNIndexes& indexes = *FDefinition.Indexes;
  for (int32_t i = 0; i < indexes.Count(); ++i)
    if (indexes.GetIndex(i).IndexType() == CVN_INDEX_PRIMARY_KEY) return i;
  return -1;
}

// Operation counts from 0 here: 0 insert, 1 update, 2 delete. For an update or delete the row
// navigator must still stand on the stored row with its old values, since the key columns and the
// comparison are taken from it.
void TCVNTableManager::LogPublishedUpdate(int32_t /*rowNumber*/, TCVNRowValues& rowValues,
                                          int32_t operation) {
  // A cache table loading its cursor's rows logs only the changes made after.
  if (!FPublished || FDefinition.LoadingCache) return;
  // The row steps stand on the stored row of an update or delete.
  TCVNRowValues* stored = operation != 0 ? &FRowNavigator->RowValues() : nullptr;
  // An update that sets columns to the values they already have leaves no record and draws no time
  // stamp.
  if (operation == 1 && !ChangesStoredValues(rowValues, *stored)) return;
  // The record is built in a stream of its own, because during a load FPublishedUpdatesStream
  // still holds the incoming record, which a retry reads again.
  TCVNMemoryStream& record = FLoggedRowStream;
  record.SetSize(0);
  try {
    // A change that is being loaded keeps the IDs it arrived with and gets this table's ID added
    // at the end. A record that came with two IDs is written with the count 3. ApplyUpdate relies
    // on this chain to stop a change that comes back to a table it has been through.
    if (FLoadingUpdates) {
      record.WriteInteger(static_cast<int32_t>(FUpdatePublishIDs.size()) + 1);
      for (const std::u16string& id : FUpdatePublishIDs) record.WriteString(id);
    } else {
      record.WriteInteger(1);
    }
    record.WriteString(FDefinition.PublishID);
    record.WriteInteger(operation + 1);
    const int64_t timeStamp = FSession.NextTimeStamp();
    FPublished->SetLastTimeStamp(timeStamp);
    record.WriteLargeInt(timeStamp);
    TCVNColumns& columns = *FDefinition.Columns;
    // The key comes from the stored row, not from the new values: when an update changes the
    // primary key itself, the receiving table still has the row under the old key and must find it
    // there.
    if (operation != 0) {
      const int32_t keyIndex = PrimaryKeyIndexNumber();
      if (keyIndex < 0) {
        // The list must be there even when it is empty, as the reader expects a count before the
        // new values.
        record.WriteInteger(0);
      } else {
        const TCVNIndexColumns& keyColumns = FDefinition.Indexes->GetIndex(keyIndex).IndexColumns();
        record.WriteInteger(keyColumns.Count());
        for (int32_t c = 0; c < keyColumns.Count(); ++c) {
          TCVNColumn& column = *keyColumns.GetIndexColumn(c).FindSourceColumn();
          WriteUpdateColumn(record, column, stored->Value(column.Position()));
        }
      }
    }
    if (operation != 2) {
      const int64_t countPosition = record.Position();
      // How many columns will be written is not known yet, since hidden, computed and perhaps
      // unchanged ones are left out. A zero holds the place; the real count is written over it
      // below and the position goes back to the end.
      record.WriteInteger(0);
      int32_t count = 0;
      const bool byRow = FDefinition.PublishType == CVN_PUBLISH_BY_ROW;
      for (int32_t i = 0; i < columns.Count() && i < rowValues.Count(); ++i) {
        TCVNColumn& column = columns.GetColumn(i);
        // A computed column is worked out again wherever the row goes.
        if (column.Hidden() || column.Computed()) continue;
        const bool modified = rowValues.Value(i).Modified();
        // Publishing by row writes unchanged columns too, otherwise just the modified ones go in.
        // For an update of one column in a table of five plain columns that means five columns
        // against one.
        if (!byRow && !modified) continue;
        // An unchanged value of an update is the stored one: a BLOB of a
        // copied row is read from the row file's own row, whose version its
        // chain carries.
        WriteUpdateColumn(record, column,
                          modified || stored == nullptr ? rowValues.Value(i) : stored->Value(i));
        ++count;
      }
      const int64_t end = record.Position();
      record.SetPosition(countPosition);
      record.WriteInteger(count);
      record.SetPosition(end);
    }
    WritePublishedUpdatesStream(record, FDefinition.PublishCompression);
  } catch (...) {
    record.SetSize(0);
    throw;
  }
  record.SetSize(0);
}

// Nothing in a stored record says whether it is compressed: SaveUpdates and SaveUpdatesToStream go
// by whether PublishCompression is above 0. Records in one updates file therefore have to agree
// with that setting. An empty stream is written as it is, and the reader in turn skips
// decompression for an empty one.
void TCVNTableManager::WritePublishedUpdatesStream(TCVNMemoryStream& publishedUpdatesStream,
                                                   int32_t publishedUpdatesCompression) {
  if (!FPublished) return;
  if (publishedUpdatesStream.Size() == 0 || publishedUpdatesCompression <= 0) {
    FPublished->WriteStream(publishedUpdatesStream);
    return;
  }
  try {
    FPublishedUpdatesCompressStream.SetSize(0);
    // The record was just written, so its position is at the end; compression has to start from
    // the beginning.
    publishedUpdatesStream.SetPosition(0);
    CompressionManager().SetCompressionLevel(publishedUpdatesCompression);
    CompressionManager().Compress(publishedUpdatesStream, FPublishedUpdatesCompressStream);
    FPublished->WriteStream(FPublishedUpdatesCompressStream);
  } catch (...) {
    FPublishedUpdatesCompressStream.SetSize(0);
    throw;
  }
  FPublishedUpdatesCompressStream.SetSize(0);
}

// ---- Reading records ---------------------------------------------------------------------

void TCVNTableManager::ReadPublishedUpdatesStream(int32_t& blockNumber,
                                                  TCVNMemoryStream& publishedUpdatesStream, bool decompress) {
  // The block number is passed on by reference, and ForEachPublishedUpdate depends on it coming
  // back as the start of the next record. The read lock is given back on success and on failure
  // alike, so a caller that wants to keep it must take it again.
  if (!FPublished) return;
  try {
    if (!decompress) {
      FPublished->ReadStream(blockNumber, publishedUpdatesStream);
    } else {
      FPublishedUpdatesCompressStream.SetSize(0);
      FPublished->ReadStream(blockNumber, FPublishedUpdatesCompressStream);
      publishedUpdatesStream.SetSize(0);
      if (FPublishedUpdatesCompressStream.Size() > 0) {
        FPublishedUpdatesCompressStream.SetPosition(0);
        CompressionManager().Decompress(FPublishedUpdatesCompressStream, publishedUpdatesStream,
                                        MaxInflatedSize(FPublishedUpdatesCompressStream.Size()));
      }
      FPublishedUpdatesCompressStream.SetSize(0);
    }
  } catch (...) {
    FPublishedUpdatesCompressStream.SetSize(0);
    UnlockReadObject();
    throw;
  }
  UnlockReadObject();
}

// Walks the records in file order and calls visit with each one in FPublishedUpdatesStream, where
// it stays until the next read. Visit is told how many blocks the record took: one that starts at
// block 5 with the next at block 8 gives 3. Callers must have checked that FPublished is there.
template <typename TVisit>
void TCVNTableManager::ForEachPublishedUpdate(bool decompress, TVisit visit) {
  if (!FilesOpen())
    throw ECVNException(TCVNErrorTemplate::NotOpen, {TableTypeName(), TableName(), u"SAVE UPDATES"});
  // Other sessions' records are taken in first.
  if (!FInTransaction && !FInBatchUpdate) {
    LockReadObject();
    try {
      FPublished->CheckForChanges();
    } catch (...) {
      UnlockReadObject();
      throw;
    }
  }
  int32_t blockNumber = 1;
  try {
    while (blockNumber <= FPublished->LastNumber()) {
      const int32_t first = blockNumber;
      // Whether the lock was held has to be noted before the read, which releases it. Within a
      // transaction or batch the walk takes no lock of its own, and the flag keeps it from adding
      // one.
      const bool locked = FReadLocked;
      ReadPublishedUpdatesStream(blockNumber, FPublishedUpdatesStream, decompress);
      // The reader gives back the lock; the walk keeps it to its end.
      if (locked) LockReadObject();
      visit(blockNumber - first);
    }
  } catch (...) {
    FPublishedUpdatesStream.SetSize(0);
    UnlockReadObject();
    throw;
  }
  FPublishedUpdatesStream.SetSize(0);
  UnlockReadObject();
}

bool TCVNTableManager::SaveUpdates(TCVNStream& targetFileStream, int64_t totalUpdatesSize,
                                   int64_t& currentSize, int64_t& lastTimeStamp, int32_t updatesCompression) {
  const auto writeError = [this] {
    SaveUpdatesError(
        FormatStr(u"Error writing the %s %s to the update file", {TableTypeName(), TableName()}));
  };
  bool result = true;
  try {
    if (!FDefinition.Published)
      SaveUpdatesError(FormatStr(u"The %s %s is not published", {TableTypeName(), TableName()}));
    // A published table without records is a success that writes nothing to the target.
    if (!FPublished || FPublished->LastNumber() == 0) return true;
    TCVNMemoryStream buffer(-1);
    buffer.SetSize(SaveBufferSize);
    buffer.SetSize(0);
    const auto flush = [&] {
      const auto size = static_cast<int32_t>(buffer.Size());
      if (size > 0 && targetFileStream.Write(buffer.Memory(), size) != size) writeError();
      buffer.SetSize(0);
    };
    ForEachPublishedUpdate(FDefinition.PublishCompression > 0, [&](int32_t blocks) {
      // Overwritten for every record, so the caller ends up with the stamp of the last one. The
      // call moves the record's position, which is why the compressing branch rewinds; the plain
      // branch copies from the start of the memory and does not depend on it.
      lastTimeStamp = GetNextUpdateTimestamp();
      TCVNMemoryStream& record = FPublishedUpdatesStream;
      if (updatesCompression < 1) {
        buffer.WriteInteger(static_cast<int32_t>(record.Size()));
        buffer.Write(record.Memory(), static_cast<int32_t>(record.Size()));
      } else {
        try {
          // The walk used this same stream to read the record but has emptied it by now, so it is
          // free for compressing with the level of the update file, which may differ from the
          // table's own.
          FPublishedUpdatesCompressStream.SetSize(0);
          record.SetPosition(0);
          CompressionManager().SetCompressionLevel(updatesCompression);
          CompressionManager().Compress(record, FPublishedUpdatesCompressStream);
          // The size written ahead is that of the compressed bytes, the number LoadNextUpdate has
          // to read from the file.
          buffer.WriteInteger(static_cast<int32_t>(FPublishedUpdatesCompressStream.Size()));
          buffer.Write(FPublishedUpdatesCompressStream.Memory(),
                       static_cast<int32_t>(FPublishedUpdatesCompressStream.Size()));
        } catch (...) {
          FPublishedUpdatesCompressStream.SetSize(0);
          throw;
        }
        FPublishedUpdatesCompressStream.SetSize(0);
      }
      // The test follows the write, so the buffer can pass 65536 bytes by up to one record before
      // it goes out. What is left after the last record is written by the flush behind the walk.
      if (buffer.Size() >= SaveBufferSize) flush();
      currentSize += int64_t{FPublished->BufferSize()} * blocks;
      // With currentSize at 12288 and a total of 49152 the share is 0.25 and 25 is reported. An
      // empty total counts as finished, and the limit of 1.0 covers records that were added after
      // the total was taken.
      const double share = totalUpdatesSize > 0 ? static_cast<double>(currentSize) / totalUpdatesSize : 1.0;
      // A stop does not end the section: the file needs it whole.
      if (!CheckProgressInterval(static_cast<int32_t>(std::trunc(std::min(share, 1.0) * 100))))
        result = false;
    });
    flush();
  } catch (const ECVNException& error) {
    if (error.ErrorCode() == CVN_ERROR_SAVE_UPDATES) throw;
    SaveUpdatesError(FormatStr(u"Unknown error occurred with the %s %s (%s)",
                               {TableTypeName(), TableName(), error.ErrorMsg()}));
  } catch (const std::exception& error) {
    SaveUpdatesError(FormatStr(u"Unknown error occurred with the %s %s (%s)",
                               {TableTypeName(), TableName(), Utf8ToUtf16(error.what())}));
  }
  return result;
}

void TCVNTableManager::SaveUpdatesToStream(TCVNStream& targetStream, bool writeSize) {
  const auto writeError = [this] {
    SaveUpdatesError(
        FormatStr(u"Error writing the %s %s to the update file", {TableTypeName(), TableName()}));
  };
  int64_t sizePosition = -1;
  int64_t total = 0;
  // The count placeholder gets what was written, also when a failure travels.
  const auto writeTotal = [&] {
    // Without a requested size there is no placeholder and nothing to fill in. Otherwise the
    // position returns to the end afterwards, so that the caller can go on writing behind the
    // records.
    if (sizePosition < 0) return;
    const int64_t end = targetStream.Position();
    targetStream.SetPosition(sizePosition);
    targetStream.WriteInteger(
        static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max())));
    targetStream.SetPosition(end);
  };
  try {
    if (!FDefinition.Published)
      SaveUpdatesError(FormatStr(u"The %s %s is not published", {TableTypeName(), TableName()}));
    if (writeSize) {
      sizePosition = targetStream.Position();
      if (targetStream.WriteInteger(0) != 4) writeError();
    }
    if (FPublished) {
      // Records go out uncompressed whatever the table's setting, each behind its size, which is
      // the form LoadUpdatesFromStream reads.
      ForEachPublishedUpdate(FDefinition.PublishCompression > 0, [&](int32_t /*blocks*/) {
        const auto size = static_cast<int32_t>(FPublishedUpdatesStream.Size());
        // The total is stored as an i32, so a record that would push it past the maximum is
        // refused before any of it is written.
        if (writeSize && total + size + 4 > std::numeric_limits<int32_t>::max()) writeError();
        if (targetStream.WriteInteger(size) != 4) writeError();
        if (size > 0 && targetStream.Write(FPublishedUpdatesStream.Memory(), size) != size) writeError();
        // Added only after the whole record is written, so that after a failure the total covers
        // complete records. Records of 100 and 60 bytes give 104 + 64 = 168; the 4 bytes of the
        // total itself are not counted.
        total += int64_t{size} + 4;
      });
    }
  } catch (const ECVNException& error) {
    // The total has to be written before the error is thrown on, because the code after the
    // handlers is not reached then.
    writeTotal();
    if (error.ErrorCode() == CVN_ERROR_SAVE_UPDATES) throw;
    SaveUpdatesError(FormatStr(u"Unknown error occurred with the %s %s (%s)",
                               {TableTypeName(), TableName(), error.ErrorMsg()}));
  } catch (const std::exception& error) {
    writeTotal();
    SaveUpdatesError(FormatStr(u"Unknown error occurred with the %s %s (%s)",
                               {TableTypeName(), TableName(), Utf8ToUtf16(error.what())}));
  }
  writeTotal();
}

void TCVNTableManager::EmptyUpdates() {
  if (!FPublished) return;
  FPublished->Empty();
  FPublished->SetLastTimeStamp(0);
  // Within a transaction or batch the emptied file is not written here; the method stops at the
  // change in memory.
  if (FInTransaction || FInBatchUpdate) return;
  WriteTableFiles({FPublished.get()}, true);
}

// Reads the head of the record in FPublishedUpdatesStream, stepping over the IDs and the operation
// because their length varies, and leaves the position right behind the time stamp.
int64_t TCVNTableManager::GetNextUpdateTimestamp() {
  TCVNMemoryStream& record = FPublishedUpdatesStream;
  record.SetPosition(0);
  const int32_t count = ReadCheckedInteger(record);
  // An ID takes at least the 4 bytes of its character count, so 40 remaining bytes can hold no
  // more than 10 IDs. This keeps a damaged count from driving the loop.
  if (count < 1 || count > record.Available() / 4) Damaged(u"invalid publish ID count");
  for (int32_t i = 0; i < count; ++i) ReadCheckedString(record);
  ReadCheckedInteger(record);
  return ReadCheckedLargeInt(record);
}

// ---- Loading records ---------------------------------------------------------------------

void TCVNTableManager::BeginLoadUpdates(bool noTriggers) {
  // The index is remembered so that FindUpdateRow need not look it up for each record. The check
  // comes before the triggers are touched, so a table without a primary key is refused with its
  // triggers as they were.
  FPublishedUpdatesIndexNumber = PrimaryKeyIndexNumber();
  if (FPublishedUpdatesIndexNumber < 0)
    LoadUpdatesError(
        FormatStr(u"No primary key constraint present in the %s %s", {TableTypeName(), TableName()}));
  if (noTriggers && !FLoadTriggersOff) {
    SwitchTriggers(TableTriggers(), true);
    FLoadTriggersOff = true;
  }
}

void TCVNTableManager::EndLoadUpdates(bool noTriggers) {
  FPublishedUpdatesStream.SetSize(0);
  // The same noTriggers value as in BeginLoadUpdates is needed here: with false the triggers that
  // were switched off stay off. A second call finds the flag cleared and changes nothing.
  if (noTriggers && FLoadTriggersOff) {
    SwitchTriggers(TableTriggers(), false);
    FLoadTriggersOff = false;
  }
}

// Reads one record into FPublishedUpdatesStream without applying it; LoadUpdate does that next.
// The result is the number of file bytes used, size field included, so a record stored in 60
// compressed bytes gives 64 however large it is when unpacked.
int32_t TCVNTableManager::LoadNextUpdate(TCVNStream& sourceFileStream, int64_t /*totalUpdatesSize*/,
                                         int64_t& currentSize, int32_t updatesCompression) {
  int32_t consumed = 0;
  WrapLoadErrors([&] {
    const auto readError = [this] {
      LoadUpdatesError(
          FormatStr(u"Error reading the %s %s from the update file", {TableTypeName(), TableName()}));
    };
    int32_t size = 0;
    if (sourceFileStream.ReadInteger(size) != 4) readError();
    // A negative size would move the caller backwards.
    if (size < 0) readError();
    FPublishedUpdatesStream.SetSize(0);
    if (size > 0) {
      // Checked against what the file holds before anything is allocated.
      if (size > sourceFileStream.Size() - sourceFileStream.Position()) readError();
      // Compressed bytes go to the helper stream first and are unpacked from there; plain bytes
      // land in the record stream directly.
      TCVNMemoryStream& target =
          updatesCompression > 0 ? FPublishedUpdatesCompressStream : FPublishedUpdatesStream;
      try {
        target.SetSize(size);
        target.SetPosition(0);
        if (target.CopyFromStream(sourceFileStream, size) != size) readError();
        if (updatesCompression > 0) {
          target.SetPosition(0);
          CompressionManager().Decompress(target, FPublishedUpdatesStream, MaxInflatedSize(size));
        }
      } catch (...) {
        FPublishedUpdatesCompressStream.SetSize(0);
        FPublishedUpdatesStream.SetSize(0);
        throw;
      }
      FPublishedUpdatesCompressStream.SetSize(0);
    }
    consumed = size + 4;
  });
  currentSize += consumed;
  return consumed;
}

void TCVNTableManager::LoadUpdate(TCVNLoadUpdatesOptions loadOptions) {
  // Works on the record that is in FPublishedUpdatesStream. ApplyUpdate starts by going back to
  // position 0, so it does not matter where an earlier reader, such as GetNextUpdateTimestamp,
  // stopped.
  WrapLoadErrors([&] { ApplyUpdate(loadOptions); });
}

void TCVNTableManager::LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) {
  if (updatesSize <= 0) return;
  // True only if this call is the one that switches the triggers off. When BeginLoadUpdates has
  // done so already, they stay off at the end here and EndLoadUpdates restores them.
  const bool switchOff = HasOption(loadOptions, loDisableTriggers) && !FLoadTriggersOff;
  if (switchOff) {
    SwitchTriggers(TableTriggers(), true);
    FLoadTriggersOff = true;
  }
  try {
    WrapLoadErrors([&] {
      const auto readError = [this] {
        LoadUpdatesError(
            FormatStr(u"Error reading the %s %s from the update file", {TableTypeName(), TableName()}));
      };
      int64_t consumed = 0;
      try {
        while (consumed < updatesSize) {
          int32_t size = 0;
          if (stream.ReadInteger(size) != 4) readError();
          // With updatesSize 168, a first record of 100 bytes is measured against 168 - 0 - 4 =
          // 164. That brings consumed to 104, and the second record may have at most 60 bytes,
          // which ends the loop at exactly 168. An empty record counts for its 4 size bytes and is
          // not applied.
          if (size >= 1) {
            // A record lies within the table's bytes, and within the stream.
            if (size > updatesSize - consumed - 4 || size > stream.Size() - stream.Position()) readError();
            FPublishedUpdatesStream.SetSize(size);
            FPublishedUpdatesStream.SetPosition(0);
            if (FPublishedUpdatesStream.CopyFromStream(stream, size) != size) readError();
            ApplyUpdate(loadOptions);
            consumed += size;
          }
          consumed += 4;
        }
      } catch (...) {
        FPublishedUpdatesStream.SetSize(0);
        throw;
      }
      FPublishedUpdatesStream.SetSize(0);
    });
  } catch (...) {
    if (switchOff) {
      SwitchTriggers(TableTriggers(), false);
      FLoadTriggersOff = false;
    }
    throw;
  }
  if (switchOff) {
    SwitchTriggers(TableTriggers(), false);
    FLoadTriggersOff = false;
  }
}

// The row is created at first use and then kept for later records. It still holds the values and
// marks of the record before, so callers clear it or overwrite it entirely.
std::unique_ptr<TCVNRowValues>& TCVNTableManager::LoadRow(std::unique_ptr<TCVNRowValues>& row) {
  if (!row) row = CreateNewRow();
  return row;
}

// Reads the column list at the current position and stops right behind it. An update record holds
// two lists, so a second call picks up the new values where the first one left the key. Values go
// into the row by the column's position in this table, which may differ from that in the sending
// one.
void TCVNTableManager::ReadUpdateColumns(TCVNRowValues& row) {
  TCVNMemoryStream& record = FPublishedUpdatesStream;
  const int32_t count = ReadCheckedInteger(record);
  // Each column takes at least its name's count, two types and a null byte.
  if (count < 0 || count > record.Available() / 13) Damaged(u"invalid column count");
  TCVNColumns& columns = *FDefinition.Columns;
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string name = ReadCheckedString(record);
    const int32_t dataType = ReadCheckedInteger(record);
    ReadCheckedInteger(record);  // the sub type
    const int32_t size = SavedValueSize(record, dataType);
    // The end is worked out before the value is loaded and set after it, so that skipped and
    // loaded columns alike leave the position at the next column.
    const int64_t end = record.Position() + size;
    TCVNColumn* column = columns.FindColumn(name);
    if (column != nullptr && !column->Computed()) {
      // The data type must match, as the stored bytes are laid out by it. The sub type is read
      // past and not compared.
      if (column->DataType() != dataType)
        LoadUpdatesError(
            FormatStr(u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
                      {column->GetTypeName(), column->Name(), TableTypeName(), TableName()}));
      TCVNRowValue& value = row.Value(column->Position());
      value.Load(record);
      // The mark tells later steps which values the record really gave: CopyGivenValues copies
      // just those.
      value.SetModified(true);
    }
    record.SetPosition(end);
  }
}

std::u16string TCVNTableManager::DescribeUpdateColumns() {
  TCVNRowValues& row = *LoadRow(FUpdateKeyRow);
  row.Clear();
  // The list is read twice: first into the row, which checks the types and decodes the values,
  // then again for names and order. The update key row serves as scratch space, so its earlier
  // content is lost.
  const int64_t start = FPublishedUpdatesStream.Position();
  ReadUpdateColumns(row);
  const int64_t end = FPublishedUpdatesStream.Position();
  // Again for the order of the record, which the row does not keep.
  FPublishedUpdatesStream.SetPosition(start);
  std::u16string text;
  const int32_t count = ReadCheckedInteger(FPublishedUpdatesStream);
  TCVNColumns& columns = *FDefinition.Columns;
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string name = ReadCheckedString(FPublishedUpdatesStream);
    const int32_t dataType = ReadCheckedInteger(FPublishedUpdatesStream);
    ReadCheckedInteger(FPublishedUpdatesStream);
    // SavedValueSize puts the position back to where it found it, so the two halves of the sum may
    // be evaluated in either order.
    FPublishedUpdatesStream.SetPosition(FPublishedUpdatesStream.Position() +
                                        SavedValueSize(FPublishedUpdatesStream, dataType));
    TCVNColumn* column = columns.FindColumn(name);
    if (column == nullptr || column->Computed()) continue;
    text += column->Name() + u": " + row.Value(column->Position()).AsString() + u"\r\n";
  }
  FPublishedUpdatesStream.SetPosition(end);
  return text;
}

// Shows the record as one row of the target table instead of applying it to this one. Text goes
// into the columns at positions 1 to 6: table name, operation, time stamp, publish IDs, key values
// and new values. Position 0 is not set here.
void TCVNTableManager::LoadUpdatesIntoTable(TCVNTableManager& targetTableManager) {
  WrapLoadErrors([&] {
    TCVNMemoryStream& record = FPublishedUpdatesStream;
    record.SetPosition(0);
    const int32_t idCount = ReadCheckedInteger(record);
    if (idCount < 1 || idCount > record.Available() / 4) Damaged(u"invalid publish ID count");
    FUpdatePublishIDs.clear();
    std::u16string ids;
    for (int32_t i = 0; i < idCount; ++i) {
      FUpdatePublishIDs.push_back(ReadCheckedString(record));
      if (i > 0) ids += u"\r\n";
      ids += FUpdatePublishIDs.back();
    }
    const int32_t operation = ReadCheckedInteger(record);
    if (operation < OperationInsert || operation > OperationDelete) Damaged(u"invalid operation");
    const int64_t timeStamp = ReadCheckedLargeInt(record);
    std::unique_ptr<TCVNRowValues> row = targetTableManager.CreateNewRow();
    // A target table with fewer columns just gets the parts it has room for.
    const auto set = [&](int32_t position, std::u16string_view text) {
      if (position < row->Count()) {
        row->Value(position).SetAsString(text);
        row->Value(position).SetModified(true);
      }
    };
    set(1, TableName());
    set(2, operation == OperationInsert ? u"Insert" : operation == OperationUpdate ? u"Update" : u"Delete");
    if (row->Count() > 3) {
      row->Value(3).SetAsLargeInt(timeStamp);
      row->Value(3).SetModified(true);
    }
    set(4, ids);
    // DescribeUpdateColumns moves through the record, so the calls must follow its order: an
    // insert has the new values alone, a delete the key alone, an update the key and then the new
    // values.
    if (operation == OperationInsert) {
      set(6, DescribeUpdateColumns());
    } else {
      set(5, DescribeUpdateColumns());
      if (operation == OperationUpdate) set(6, DescribeUpdateColumns());
    }
    int32_t number = 0;
    int32_t version = 0;
    int32_t counter = 0;
    targetTableManager.Insert(*row, number, version, counter, false);
  });
}

bool TCVNTableManager::FindUpdateRow(TCVNRowValues& keyRow, TCVNRowValues& foundRow, int32_t& rowNumber,
                                     int32_t& rowVersion, int32_t& rowUpdateCounter) {
  int32_t indexNumber = FPublishedUpdatesIndexNumber;
  // LoadUpdatesFromStream does not set the remembered index, so it is looked up here when there is
  // none.
  if (indexNumber < 0) indexNumber = PrimaryKeyIndexNumber();
  if (indexNumber < 0)
    LoadUpdatesError(
        FormatStr(u"No primary key constraint present in the %s %s", {TableTypeName(), TableName()}));
  TCVNIndexKeyValues& key = BuildKey(keyRow, indexNumber, false);
  // A lock is handled here only if the caller has none and no transaction or batch is running.
  // Both ways out release it on the same condition, so a lock the caller holds is kept.
  const bool lockHere = !FInTransaction && !FInBatchUpdate && !FReadLocked;
  if (lockHere) CheckForChanges(false);
  bool found = false;
  try {
    TCVNIndexNavigator& navigator = *FIndexNavigators.at(static_cast<size_t>(indexNumber));
    bool changes = false;
    // Search alone does not settle it: the navigator must also stand on an entry, neither before
    // the first nor behind the last, and its key must equal the one looked for. Otherwise a
    // neighbouring row could be changed.
    if (navigator.Search(key, 0, false, changes) == 0 && !navigator.EoF() && !navigator.BoF() &&
        navigator.Key().Compare(key) == 0) {
      rowNumber = navigator.GetRowNumber();
      if (GotoRow(rowNumber)) {
        // The row is copied out, along with its version and update counter, which ApplyUpdateOnce
        // hands to Update and Delete with it.
        foundRow.Assign(FRowNavigator->RowValues());
        rowVersion = FRowNavigator->Row().Version();
        rowUpdateCounter = FRowNavigator->Row().UpdateCounter();
        found = true;
      }
    }
  } catch (...) {
    if (lockHere) UnlockReadObject();
    throw;
  }
  if (lockHere) UnlockReadObject();
  return found;
}

void TCVNTableManager::ApplyUpdate(TCVNLoadUpdatesOptions loadOptions) {
  // While this is set, LogPublishedUpdate passes on the IDs collected below. Each way out has to
  // clear it, or later local changes would be published with the IDs of a foreign record.
  FLoadingUpdates = true;
  try {
    TCVNMemoryStream& record = FPublishedUpdatesStream;
    record.SetPosition(0);
    const int32_t idCount = ReadCheckedInteger(record);
    if (idCount < 1 || idCount > record.Available() / 4) Damaged(u"invalid publish ID count");
    FUpdatePublishIDs.clear();
    for (int32_t i = 0; i < idCount; ++i) FUpdatePublishIDs.push_back(ReadCheckedString(record));
    // A change that came from this table (or passed through it) goes no
    // further: tables that publish to each other would pass it round for ever.
    if (!FDefinition.PublishID.empty() && std::find(FUpdatePublishIDs.begin(), FUpdatePublishIDs.end(),
                                                    FDefinition.PublishID) != FUpdatePublishIDs.end()) {
      FLoadingUpdates = false;
      return;
    }
    const int32_t operation = ReadCheckedInteger(record);
    if (operation < OperationInsert || operation > OperationDelete) Damaged(u"invalid operation");
    // The stamp is read to get past it and is not used: if this table publishes the change in
    // turn, the new record gets a stamp of its own.
    ReadCheckedLargeInt(record);
    TCVNRowValues& keyRow = *LoadRow(FUpdateKeyRow);
    keyRow.Clear();
    // This first list is the key for an update or delete and the new values for an insert.
    ReadUpdateColumns(keyRow);
    // The position behind the first list. An update reads its second list from here, and every
    // retry has to come back to it because the run before has moved on.
    const int64_t position = record.Position();
    for (int32_t run = 1;; ++run) {
      record.SetPosition(position);
      try {
        ApplyUpdateOnce(operation, loadOptions);
        break;
      } catch (const ECVNCorruptData&) {
        throw;
      } catch (const ECVNException& error) {
        bool aborted = false;
        bool retry = false;
        if (!FireErrorTriggers(error, nullptr, &keyRow, aborted, retry, operation - 1, toLoadRow)) throw;
        // A trigger that handles the error without asking for a retry gives up this one change;
        // the method then ends normally and the load can go on.
        if (aborted || !retry) break;
        // An ERROR LOAD trigger that keeps asking to retry a change that
        // keeps failing would never end: after the last run the failure travels.
        if (run >= CVN_TRIGGER_RETRY_LIMIT) throw;
      }
    }
  } catch (...) {
    FLoadingUpdates = false;
    throw;
  }
  FLoadingUpdates = false;
}

void TCVNTableManager::ApplyUpdateOnce(int32_t operation, TCVNLoadUpdatesOptions loadOptions) {
  TCVNRowValues& keyRow = *FUpdateKeyRow;
  TCVNRowValues& row = *LoadRow(FUpdateNewRow);
  const int32_t tableOperation = operation - 1;
  bool aborted = false;
  FireBeforeTriggers(nullptr, &keyRow, aborted, tableOperation, toLoadRow);
  // A BEFORE trigger that aborts skips the change without an error, and the AFTER triggers do not
  // fire.
  if (aborted) return;
  int32_t number = 0;
  int32_t version = 0;
  int32_t counter = 0;
  switch (operation) {
    case OperationInsert:
      row.Clear();
      CopyGivenValues(keyRow, row);
      try {
        Insert(row, number, version, counter, false);
      } catch (const ECVNConstraintViolation& error) {
        // A duplicate primary key merges into the stored row when asked.
        if (error.ConstraintType() != CVN_CONSTRAINT_TYPE_PRIMARY_KEY ||
            !HasOption(loadOptions, loMergeDuplicateInserts))
          throw;
        // The stored row replaces what was in row, and the record's values are then laid over it,
        // so columns the record lacks keep their stored values. If the row cannot be found after
        // all, the original constraint violation goes on.
        if (!FindUpdateRow(keyRow, row, number, version, counter)) throw;
        CopyGivenValues(keyRow, row);
        Update(&FLoadOwner, row, number, version, counter);
      }
      break;
    case OperationUpdate:
      if (FindUpdateRow(keyRow, row, number, version, counter)) {
        // The second list goes on top of the stored row and marks the columns it sets as modified;
        // the others keep what is stored.
        ReadUpdateColumns(row);
        Update(&FLoadOwner, row, number, version, counter);
      } else if (HasOption(loadOptions, loInsertMissingUpdates)) {
        // The key values go in first and the new values over them. A record published with changed
        // columns only may hold the key 7 and just a new name: the key then comes from the first
        // list, and a changed key in the second list still wins. This option is tested before the
        // one that ignores missing rows, so it decides when both are set.
        row.Clear();
        CopyGivenValues(keyRow, row);
        ReadUpdateColumns(row);
        Insert(row, number, version, counter, false);
      } else if (!HasOption(loadOptions, loIgnoreMissingUpdates)) {
        LoadUpdatesError(
            FormatStr(u"No row found in the %s %s with the primary key values of %s",
                      {TableTypeName(), TableName(),
                       KeyText(BuildKey(keyRow,
                                        FPublishedUpdatesIndexNumber >= 0 ? FPublishedUpdatesIndexNumber
                                                                          : PrimaryKeyIndexNumber(),
                                        false))}));
      } else {
        // Skipped: the row is not here.
        return;
      }
      break;
    case OperationDelete:
      // A row that is gone already is what the record asks for.
      if (!FindUpdateRow(keyRow, row, number, version, counter)) return;
      Delete(&FLoadOwner, row, number, version, counter);
      break;
    default:
      break;
  }
  // Reached only when the table was really changed, since skipped updates and deletes of missing
  // rows return earlier. A delete hands over the removed row as the old one, an insert or update
  // the resulting row as the new one.
  FireAfterTriggers(operation == OperationDelete ? &row : nullptr,
                    operation == OperationDelete ? nullptr : &row, aborted, tableOperation, toLoadRow);
}

}  // namespace cvn
