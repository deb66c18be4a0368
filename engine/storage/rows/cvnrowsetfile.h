#pragma once
// The row file of a table (default extension ".CVNTbl"): one fixed-size block
// per row, the row number being the block number. Layout (little-endian;
// these bytes must not change, other engines read the same files):
//
//   header   the 54 common bytes of every table file (cvntablefile.h), then
//            54 i32 RowCount     live rows
//            58 i32 LastRowID    highest row ID given out
//            62 i32 LastVersion  highest row version given out
//            66 u8  Status       0 for new files; kept as it is
//            67 i64 Updated      engine timestamp (ms) of the last header save
//            75 + 4 x i  i32 LastValues[i]  last value handed out for column i
//            padded to a multiple of 8 (ActualHeaderSize); blocks start at
//            16384 (1024 for a system table)
//   block N  at AvailableHeaderSize + (N - 1) x RowsetRowSize:
//            0  i32 NextNumber       next free block of a deleted row, else 0
//            4  u8  Status           0 live, 1 deleted (on the free list),
//                                    4 taken off the free list, not yet filled
//            5  i32 Version          row version (owner of the row's BLOB chains)
//            9  i32 UpdateCounter    raised by every change of the row; wraps to 1
//            13 i32 InternalCounter  kept and copied
//            17 the column slots (cvnrowvalues.h): "__RowID" first, its
//               presence byte at 17 and the ID at 18
//
// A deleted row keeps its bytes, the references to its BLOB chains included,
// so that the next row stored in the block overwrites those chains instead of
// leaving them behind. Row locks between sessions and processes are one-byte
// locks of the row file at MaximumLockedFileSize + row number (or the file's
// in-process row bitmap under exclusive file access); row data never reaches
// them.
//
// A row file manager belongs to one table manager and is used by one
// session's thread at a time, like every table file.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/rows/cvnrowvalues.h"
#include "engine/storage/tables/cvntablefile.h"

namespace cvn {

class TCVNColumns;
class TCVNRowsetManager;

// What the row file needs of its table beyond the file services: the
// columns, the BLOB file and the evaluator of computed columns. Implemented by
// the table manager; used by one session's thread at a time.
class TCVNRowsetHost {
 public:
  virtual ~TCVNRowsetHost() = default;

  // The table's columns, the hidden "__RowID" first.
  virtual TCVNColumns& TableColumns() = 0;
  // The BLOB chain at blockNumber into blobStream (decompressed when asked);
  // the chain must belong to rowVersion.
  virtual void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                              bool decompress) = 0;
  // blobStream as the chain at blockNumber (a new chain for 0), compressed at
  // blobCompression above 0; blockNumber and compressedSize come back.
  virtual void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                               int32_t blobCompression, int32_t& compressedSize) = 0;
  // Evaluates a computed column's tokens with rowValues as the current row
  // and assigns the result to value when one is given.
  virtual void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) = 0;
};

// One row block. The header fields live in the object and are written into
// the block's bytes when the block is written; the column slots live in the
// bytes.
class TCVNRowsetRow : public TCVNTableFileBuffer {
 public:
  static constexpr int32_t RowHeaderSize = 17;
  static constexpr uint8_t StatusLive = 0;
  static constexpr uint8_t StatusDeleted = 1;
  static constexpr uint8_t StatusReused = 4;

  explicit TCVNRowsetRow(TCVNRowsetManager& owner);

  // Its owner is a row file (the only maker of row blocks).
  TCVNRowsetManager& RowsetManager() const noexcept;
  // A row block of a closed row file made a new block of Owner, as its
  // CreateBuffer makes one (see TCVNRowsetManager::RecycleBuffers).
  void Adopt(TCVNRowsetManager& owner) noexcept;
  // The "__RowID" of the row's bytes; setting it writes the presence byte and
  // the ID and marks the block modified.
  int32_t RowID() const;
  void SetRowID(int32_t value);
  // Each setter marks the block modified when the value changes.
  uint8_t Status() const noexcept { return FStatus; }
  void SetStatus(uint8_t value) noexcept;
  int32_t Version() const noexcept { return FVersion; }
  void SetVersion(int32_t value) noexcept;
  int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
  void SetUpdateCounter(int32_t value) noexcept;
  int32_t InternalCounter() const noexcept { return FInternalCounter; }
  void SetInternalCounter(int32_t value) noexcept;
  // Advance by 1 and mark the block modified. The update counter wraps to 1
  // after 2,147,483,647; the version, which says whose BLOB chains are whose,
  // raises 407 there instead.
  void IncVersion();
  void IncUpdateCounter() noexcept;

  int32_t GetHeaderSize() const override { return RowHeaderSize; }
  void Save(TCVNMemoryStream& stream) override;
  void Load(TCVNMemoryStream& stream) override;
  // A fresh block: version and counters 0; a deleted row's block becomes
  // StatusReused (its bytes still name the old row's BLOB chains), any other
  // StatusLive with its row bytes zeroed.
  void Initialize() override;
  // Always StatusLive: an object's earlier row, even a deleted one, is no
  // row of the new block.
  void InitializeNew(bool bytesClear) override;
  // The block fields, the four row fields and the bytes.
  void Assign(const TCVNTableFileBuffer& fromBuffer) override;
  void AssignBlockFields(const TCVNTableFileBuffer& fromBuffer) override;
  // Assign from a row block known as one (no type test).
  void AssignRow(const TCVNRowsetRow& fromRow);
  // The row as stored in block Number: its BufferSize bytes copied from
  // Bytes, its fields loaded from them, not modified. For a row object of
  // its own (a walk's copy), not a cached block.
  void AssignStored(int32_t number, const uint8_t* bytes);
  // AssignStored of the bytes read into the row's own buffer already.
  void LoadStored(int32_t number);
  // Number, NextNumber and the four row fields equal.
  bool Compare(const TCVNTableFileBuffer& bufferToCompare) const override;

 private:
  // A fresh block's fields with that status; the bytes zeroed with clearBytes.
  void ResetRow(uint8_t status, bool clearBytes);
  // The four row fields of FromRow.
  void AssignRowFields(const TCVNRowsetRow& fromRow);

  uint8_t FStatus = StatusLive;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
};

// Row values over a row block (a cached block or a navigator's own copy).
// The BLOB and evaluation hooks go to the table, with the row's Version as
// the row version.
class TCVNRowsetRowValues : public TCVNRowValues {
 public:
  TCVNRowsetRowValues(TCVNRowsetManager& manager, int32_t characterSet, bool createComputed);

  TCVNRowsetRow* Row() const noexcept { return FRow; }
  // Binds the values to the row's bytes (and resets them); nullptr binds them
  // to an empty buffer of their own.
  void SetRow(TCVNRowsetRow* value);

  void ReadBlobStream(int32_t blockNumber, TCVNMemoryStream& blobStream, bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, int32_t& compressedSize,
                       int32_t blobCompression, TCVNMemoryStream& blobStream) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNValue* value) override;

 private:
  TCVNRowsetManager& FManager;
  TCVNRowsetRow* FRow = nullptr;
  TCVNMemoryStream FUnbound;
};

// The row file (see the file banner). Errors: those of every table file
// (601 corrupt, 100 metadata, 407 full), 407 also when the row IDs, an
// identity column's values or the row versions are exhausted.
class TCVNRowsetManager : public TCVNTableFileManager {
 public:
  // The first header field after the common bytes, and the size of the fixed
  // fields.
  static constexpr int32_t RowHeaderFieldsSize = 75;

  // Raises 100 (through the table) when the catalog's row size cannot hold
  // the columns' row or the header would not fit its area.
  TCVNRowsetManager(TCVNTableFileHost& owner, TCVNRowsetHost& table);

  TCVNRowsetHost& Table() const noexcept { return FTable; }
  TCVNColumns& Columns() const noexcept { return FTable.TableColumns(); }

  // ---- Header fields (setters mark the header modified when the value changes) ---------
  int32_t RowCount() const noexcept { return FRowCount; }
  void SetRowCount(int32_t value) noexcept;
  void IncRowCount() noexcept;
  void DecRowCount() noexcept;
  int32_t LastRowID() const noexcept { return FLastRowID; }
  void SetLastRowID(int32_t value) noexcept;
  int32_t LastVersion() const noexcept { return FLastVersion; }
  void SetLastVersion(int32_t value) noexcept;
  uint8_t Status() const noexcept { return FStatus; }
  void SetStatus(uint8_t value) noexcept;
  // The engine time stamp of the header as last saved or loaded; 0 for a
  // header made or reset and not saved since.
  int64_t Updated() const noexcept { return FUpdated; }
  // LastValues[index]. Requires: 0 <= index < column count (std::out_of_range).
  int32_t LastValue(int32_t index) const { return FLastValues.at(static_cast<size_t>(index)); }

  // ---- Counters (none marks the header modified: the insert that uses the value does) ---
  // The next row ID (LastRowID + 1). Raises 407 when the IDs are used up.
  int32_t GetLastRowID();
  // The next row version (LastVersion + 1). Raises 407 when the versions are
  // used up: a version given out again could own another row's BLOB chains.
  int32_t GetLastVersion();
  // The next value of the identity column at index (LastValues[index] + its
  // IncrementValue). Raises 407 when that leaves the Integer range.
  // Requires: 0 <= index < column count (std::out_of_range).
  int32_t GetLastValue(int32_t index);
  // Stores a value (an identity restarting). Requires as GetLastValue.
  void SetLastValue(int32_t index, int32_t value);
  // Every identity column's last value rises to the row's value, so that
  // explicitly given values are never handed out again.
  void UpdateLastIdentityValues(const TCVNRowValues& rowValues);

  // ---- Row locks (never wait, never raise for a lock held elsewhere) -------------------
  // False for a row number below 1 and for a row locked by anyone (this
  // session included). Without exclusive file access a file open for
  // reading only raises error 600 (see TCVNOSFile::Lock). Requires: the file
  // is open (std::logic_error).
  bool LockRow(int32_t rowNumber);
  bool UnlockRow(int32_t rowNumber);
  // Rows firstRow .. firstRow + count - 1 locked together, all or none: false
  // when any of them is locked by anyone (or firstRow is below 1).
  bool LockRows(int32_t firstRow, int32_t count);
  // Rows firstRow .. firstRow + count - 1 unlocked as by UnlockRow one by
  // one (a run held whole goes in one system call); false when any of them
  // was not locked.
  bool UnlockRows(int32_t firstRow, int32_t count);
  // Runs of rows (first row, count; ascending, not overlapping) unlocked as
  // by UnlockRows each, in as few system calls as the other sessions of the
  // process allow; false when any of their rows was not locked.
  bool UnlockRowRuns(const std::vector<std::pair<int32_t, int32_t>>& runs);
  // Every row lock of the file given back at once when the rows locked are
  // exactly those of Rows, and the process owns the file's locks: true then;
  // false, giving back none, otherwise (UnlockRowRuns is the way then).
  bool UnlockAllRows(const TCVNSparseBitmap& rows);

  // ---- Row blocks -----------------------------------------------------------------------
  // A new row block outside the cache (a navigator's own copy).
  std::unique_ptr<TCVNRowsetRow> CreateNewRow();
  // Row rowNumber (1 .. LastNumber), held until PutRow. direction and
  // readAheadRows as GetBuffer's. Another session's change found on the way
  // drops the cache, and the row is read again. A number outside the file
  // raises 601 (a row is never appended here).
  TCVNRowsetRow* GetRow(int32_t rowNumber, bool readAhead, int32_t direction, int32_t readAheadRows);
  // The same, but another session's change returns nullptr with foundChanges
  // set, for the caller to start its work again.
  TCVNRowsetRow* GetRow(int32_t rowNumber, bool readAhead, int32_t direction, int32_t readAheadRows,
                        bool& foundChanges);
  // A block off the free list (the most recently freed first) or appended,
  // initialized and held. Raises 407 when the file is full, 601 when the
  // list's head is not a deleted row (a live row is never handed out).
  TCVNRowsetRow* GetNextFreeRow();
  // Puts a held block at the head of the free list.
  void SetNextFreeRow(TCVNRowsetRow& freeRow);
  // Stores rows in order as new live rows in fresh blocks at the end of the
  // file, each exactly as a navigator's Insert stores a row whose values
  // hold its bytes with the next row ID (GetLastRowID) in "__RowID", as the
  // next version (GetLastVersion): every row is the bytes after the row
  // header, RowsetRowSize - 17 of them (its own row ID slot is not read).
  // The row count, last row ID and last version end as those inserts leave
  // them. An error (407) stops before the row it came at, the rows before it
  // stored. A file that takes blocks written at once (CanWriteAppendedBlocks)
  // gets them written in runs as they are filled. Requires: an empty free
  // list and no identity or BLOB column (std::logic_error): no block to take
  // over, no value to read back.
  void AppendRows(std::span<const uint8_t* const> rows);
  // EmptyKeepingSettings, then values stored as the one row of the emptied
  // file with the next version and the first row ID (1, written into
  // values' "__RowID" first), as a navigator's Insert stores them: in one
  // step that takes the file's lone block back in place (RenewLoneBlock),
  // for an owner that empties its file of one row and stores one again on
  // every use. Every field, count and byte ends as that emptying and insert
  // leave them; the new row's version, number (1) and update counter come
  // back. False, and nothing changed, when the file does not qualify or the
  // columns have an identity or BLOB column. Raises 407 (nothing changed)
  // when the versions are used up. Requires: values over a buffer of their
  // own, not a block of this file.
  bool RefillLoneRow(TCVNRowValues& values, int32_t& newVersion, int32_t& newNumber,
                     int32_t& newUpdateCounter);
  void PutRow(TCVNRowsetRow* row) noexcept { PutBuffer(row); }
  // Row rowNumber when it is cached, loaded and unchanged (or its change
  // queued for writing already), for a copy taken at once (nothing held,
  // see UseCachedBuffer); nullptr: GetRow serves.
  const TCVNRowsetRow* UseCachedRow(int32_t rowNumber, int32_t direction) noexcept {
    return static_cast<const TCVNRowsetRow*>(UseCachedBuffer(rowNumber, direction));
  }

  // Every row goes; the versions keep rising (LastVersion is kept).
  void Empty() override;
  // Takes over LastRowID, LastVersion, Status and the last values of the
  // identity columns kept from the old definition (by OldPosition, unless
  // restarted).
  void CopyHeader(TCVNTableFileManager& fromManager) override;

 protected:
  std::u16string GetFileExtension() const override;
  void CheckFileFull() override;
  int32_t GetAvailableHeaderSize() const override;
  int32_t GetActualHeaderSize() const override;
  void InitializeHeader() override;
  void LoadHeader() override;
  void SaveHeader(bool incUpdateCounter) override;
  std::u16string GetBufferName() const override { return u"row"; }
  // A row block kept whole from a closed row file of the thread when one of
  // this file's sizes is kept, else a new one.
  std::unique_ptr<TCVNTableFileBuffer> CreateBuffer() override;
  int32_t RecycleRoom() const noexcept override;
  void RecycleBuffers(std::vector<std::unique_ptr<TCVNTableFileBuffer>>& blocks) noexcept override;
  int32_t GetMaxBufferCount() const override;
  int32_t GetMaxReadAheadBufferCount() const override { return 64; }
  int32_t GetBufferSize() const override { return FSizes.BlockSize; }
  int32_t GetBufferStreamSize() const override { return FSizes.BlockSize; }
  bool VerifyBuffers(bool& foundErrors, bool repairErrors) override;

 private:
  friend class TCVNRowsetRow;

  // 407 naming what ran out.
  [[noreturn]] void RaiseExhausted(std::u16string_view what) const;
  // Whether block number fits the file (CheckFileFull's test).
  bool BlockFits(int64_t number) const;
  // One row of AppendRows: a fresh block past the end (checked against the
  // file's room unless fits says the run fits), its header and bytes set
  // and counted as an insert would; returned held.
  TCVNRowsetRow* AppendRow(const uint8_t* bytes, size_t count, bool fits);
  // AppendRows for a file that takes blocks written at once
  // (CanWriteAppendedBlocks) and has room for them all: the blocks filled in
  // runs, each run written in one write and left cached unmodified (no write
  // of them waits for the commit). count: the bytes copied from each row.
  void AppendRowsAtOnce(std::span<const uint8_t* const> rows, size_t count);
  // AppendRows with the blocks held back from the file (HoldAppendedBlocks)
  // where the file holds them and they take at most kMaxHeldBytes: every
  // block, field and count as AppendRowsAtOnce leaves them, the blocks
  // written only when something other than a walk's read needs them. False,
  // and nothing changed, otherwise. count: the bytes copied from each row.
  bool HoldRows(std::span<const uint8_t* const> rows, size_t count);
  // The most a row file holds back at a time: a sorted result of a few
  // hundred thousand rows, as one sort batch holds them.
  static constexpr int64_t kMaxHeldBytes = 16 * 1024 * 1024;
  // Every column's last value back to its seed (a header's reset).
  void ResetLastValues();

  TCVNRowsetHost& FTable;
  TCVNTableFileSizes FSizes;
  // The session's character set for the blocks made while AppendRows runs,
  // asked once for the call (nothing in it changes it); none outside one.
  std::optional<int32_t> FAppendCharacterSet;
  int32_t FRowCount = 0;
  int32_t FLastRowID = 0;
  int32_t FLastVersion = 0;
  uint8_t FStatus = 0;
  int64_t FUpdated = 0;
  std::vector<int32_t> FLastValues;
};

inline TCVNRowsetManager& TCVNRowsetRow::RowsetManager() const noexcept {
  return static_cast<TCVNRowsetManager&>(TableFileManager());
}

}  // namespace cvn
