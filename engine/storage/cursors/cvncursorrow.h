#pragma once
// The row of a cursor and the value lists that refer to a cursor's columns or
// keys.
//
// TCVNCursorRow holds one row of the cursor's table in a buffer of its own
// (cvnrowvalues.h) with the row file's header fields. Its key values and
// bookmark values refer to its own values at the active index's columns, so
// they always show the row's current values. A bookmark is the row's values
// at the active index's columns followed by the row ID, which only tells rows
// apart when the active index is not the primary key.
//
// Cursor-row stream (TCVNCursorRow::Save / Load; travels between client and
// server; little-endian):
//   Number i32 | Status u8 (0 live, 1 deleted) | Version i32 |
//   UpdateCounter i32 | InternalCounter i32 | the row-values stream |
//   with StreamBlobs: i32 N = BLOB columns whose value is modified, then N
//   times: i32 column position, i32 byte count, that many content bytes
// Bookmark stream: the key-values form (i32 count, each value's Save, i32 row ID).
//
// Rows and value lists belong to one cursor and are used by its thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/rows/cvnheldvalues.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {

class TCVNCursor;
class TCVNCursorRow;
class TCVNCursorColumns;
class TCVNIndex;

// Row values whose BLOB and evaluation hooks go to the cursor.
class TCVNCursorRowValues : public TCVNRowValues {
 public:
  // Attached to the row's buffer.
  TCVNCursorRowValues(TCVNCursorRow& ownerRow, TCVNColumns& columnsToUse, bool createComputed);

  TCVNCursorRow& CursorRow() const noexcept { return FCursorRow; }

  // The cursor's hooks, with the row's Version as the row version.
  void ReadBlobStream(int32_t blockNumber, TCVNMemoryStream& blobStream, bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, int32_t& compressedSize,
                       int32_t blobCompression, TCVNMemoryStream& blobStream) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNValue* value) override;

 private:
  TCVNCursorRow& FCursorRow;
};

// The row's values at the columns of the cursor's active index (filled by the
// cursor); collation and direction from that index.
class TCVNCursorKeyValues : public TCVNKeyValues {
 public:
  explicit TCVNCursorKeyValues(TCVNCursorRow& ownerRow);

  TCVNCursorRow& CursorRow() const noexcept { return FCursorRow; }
  int32_t GetColumnCollation(int32_t index) const override;
  bool GetColumnDescending(int32_t index) const override;
  // The row's "__RowID" (value 0) for an active index of type 0, 2 or 3; 0 for
  // a primary-key or text index, or without an active index.
  int32_t RowID() const override;
  void SetRowID(int32_t /*value*/) override {}

 private:
  TCVNCursorRow& FCursorRow;
};

// The bookmark of a row: its key values.
class TCVNBookmarkValues : public TCVNCursorKeyValues {
 public:
  using TCVNCursorKeyValues::TCVNCursorKeyValues;
};

class TCVNCursorRow : public TCVNBaseObject {
 public:
  // A buffer of the cursor's RowsetRowSize bytes in its character set, values
  // over its columns, and the bookmark values of its active index.
  TCVNCursorRow(TCVNCursor& owner, bool createComputedColumns);
  ~TCVNCursorRow() override;
  TCVNCursorRow(const TCVNCursorRow&) = delete;
  TCVNCursorRow& operator=(const TCVNCursorRow&) = delete;
  // The same row with its buffer's bytes right behind it in one allocation
  // (a query's reader makes a row per result: one allocation instead of
  // two). Its buffer keeps the row's size for good.
  static std::unique_ptr<TCVNCursorRow> CreateWithBuffer(TCVNCursor& owner, bool createComputedColumns);
  // Rows made either way go by a plain delete. The row its cursor's
  // CreateRow made last goes back to that cursor instead, for its next
  // CreateRow (a query's reader makes a row per result and deletes it):
  // while the cursor lives (it lets go of the row when it goes) and keeps no
  // other.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* memory) noexcept { ::operator delete(memory); }
  static void operator delete(TCVNCursorRow* row, std::destroying_delete_t) noexcept;

  TCVNCursor& Cursor() const noexcept { return FCursor; }
  TCVNMemoryStream& BufferStream() const noexcept { return FBufferStream; }
  TCVNCursorRowValues& Values() const noexcept { return FValues; }
  TCVNBookmarkValues& BookmarkValues() const noexcept { return FBookmarkValues; }
  TCVNCursorKeyValues& KeyValues() const noexcept { return FKeyValues; }

  // 0 = no row.
  int32_t Number() const noexcept { return FNumber; }
  void SetNumber(int32_t value) noexcept { FNumber = value; }
  // 0 live, 1 deleted.
  uint8_t Status() const noexcept { return FStatus; }
  void SetStatus(uint8_t value) noexcept { FStatus = value; }
  int32_t Version() const noexcept { return FVersion; }
  void SetVersion(int32_t value) noexcept { FVersion = value; }
  int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
  void SetUpdateCounter(int32_t value) noexcept { FUpdateCounter = value; }
  int32_t InternalCounter() const noexcept { return FInternalCounter; }
  void SetInternalCounter(int32_t value) noexcept { FInternalCounter = value; }

  // The header fields and the values (byte copy of the column area).
  virtual void Assign(const TCVNCursorRow& fromRow);
  // The cursor-row stream without modified flags and BLOB contents.
  virtual void Save(TCVNMemoryStream& stream) const;
  virtual void Load(TCVNMemoryStream& stream);
  virtual void Save(TCVNMemoryStream& stream, bool streamModified, bool streamBlobs) const;
  // A BLOB entry that names no BLOB column of the row, or holds more bytes
  // than the stream has left, raises 1003; the values then stay as read so far.
  virtual void Load(TCVNMemoryStream& stream, bool streamModified, bool streamBlobs);

  // The bookmark values take the row's values at the cursor's bookmark columns.
  void ResetBookmarkValues();
  // Header fields equal and values equal (case-sensitive, whole texts).
  bool Compare(const TCVNCursorRow& rowToCompare) const;
  // Clears the values (zero-filled buffer).
  void Initialize();

 private:
  friend class TCVNCursor;
  // As made: header fields 0, values cleared (all flags of the last owner
  // gone), bookmark values of the cursor's bookmark columns, no key values.
  void Renew();

  // The bytes of a buffer asked for behind the row.
  struct TBufferRoom {
    std::size_t Bytes;
  };
  static void* operator new(std::size_t size, TBufferRoom room) { return ::operator new(size + room.Bytes); }
  static void operator delete(void* memory, TBufferRoom /*room*/) noexcept { ::operator delete(memory); }
  // Requires: made by the operator new above with room.Bytes = the
  // columns' RowsetRowSize, as exactly this class.
  TCVNCursorRow(TCVNCursor& owner, bool createComputedColumns, TBufferRoom room);
  // Binds the buffer to the room behind the row, zeroed.
  TCVNCursorRow& UseRoom(TBufferRoom room);

  TCVNCursor& FCursor;
  // The buffer and the value lists live in the row itself (one allocation
  // a row: a query's reader makes one per result); mutable because the
  // accessors have always handed them out from const rows.
  mutable TCVNMemoryStream FBufferStream;
  int32_t FNumber = 0;
  uint8_t FStatus = 0;
  // The cursor's last row made (TCVNCursor::FLastRowMade is this row).
  bool FFollowed = false;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
  mutable TCVNCursorRowValues FValues;
  mutable TCVNBookmarkValues FBookmarkValues;
  mutable TCVNCursorKeyValues FKeyValues;
};

// A key of the cursor's active index held in values of its own (for a key or
// bookmark received from elsewhere). It keeps one value per index column even
// while it holds fewer (a partial key).
class TCVNContainedCursorKeyValues : public TCVNKeyValues {
 public:
  // One value per column of the cursor's active index, typed like the source
  // column with the index column's collation. Requires: an active index
  // (std::logic_error otherwise).
  explicit TCVNContainedCursorKeyValues(TCVNCursor& ownerCursor);
  ~TCVNContainedCursorKeyValues() override;

  TCVNCursor& Cursor() const noexcept { return FCursor; }
  int32_t GetColumnCollation(int32_t index) const override;
  bool GetColumnDescending(int32_t index) const override;
  int32_t RowID() const override { return FRowID; }
  void SetRowID(int32_t value) override { FRowID = value; }
  // Holds the first min(count of fromValues, index columns) values, assigned
  // from fromValues, and its row ID when fromValues is a key.
  void Assign(const TCVNValues& fromValues) override;
  // A stored count above the index's column count raises 1003.
  void Load(TCVNMemoryStream& stream) override;

 private:
  TCVNCursor& FCursor;
  TCVNIndex* FIndex;
  int32_t FRowID = 0;
  TCVNHeldValues FHeld;
};

class TCVNContainedBookmarkValues : public TCVNContainedCursorKeyValues {
 public:
  using TCVNContainedCursorKeyValues::TCVNContainedCursorKeyValues;
};

// One value per cursor column, typed like the column's source column.
class TCVNContainedCursorColumnValues : public TCVNValues {
 public:
  explicit TCVNContainedCursorColumnValues(TCVNCursorColumns& ownerCursorColumns);

  TCVNCursorColumns& CursorColumns() const noexcept { return FCursorColumns; }

 private:
  TCVNCursorColumns& FCursorColumns;
};

}  // namespace cvn
