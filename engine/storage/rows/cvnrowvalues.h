#pragma once
// TCVNRowValues: the typed values of one row over a row buffer, one value per
// column of a column list, in column order. Every row the engine reads, builds
// or writes lives in such a buffer (little-endian):
//
//   bytes 0..16   row header (its fields belong to the row file)
//   from 17       one slot per stored column at the column's RowOffset
//                 (cvnrowslot.h); a computed column takes no bytes
//
// The buffer is the row file's block, the cursor row's own stream, or any
// stream of RowsetRowSize bytes; the values do not own it and are moved
// between buffers with SetBufferStream.
//
// Row-values stream (Save / Load; copies a row between a cursor and a table or
// across a connection; fixed by the protocol):
//   column area      the buffer bytes from offset 17 to RowsetRowSize
//   modified flags   only with StreamModified: one byte per column, 1 = Modified
//
// The concrete rows (the row file's rows, the cursor rows) supply the BLOB and
// evaluation hooks. A row and its values are used by one thread at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/rows/cvnrowvalue.h"

namespace cvn {

class TCVNRowValues : public TCVNValues {
 public:
  // One value per column: computed columns get computed values with
  // createComputed, and otherwise absent values (NULL, never reading the
  // buffer, which has no slot for them). Requires: columns outlives the
  // values.
  TCVNRowValues(int32_t characterSet, TCVNColumns& columns, bool createComputed);
  ~TCVNRowValues() override;

  TCVNColumns& Columns() const noexcept { return FColumns; }
  TCVNMemoryStream* BufferStream() const noexcept { return FBufferStream; }
  bool RaiseTruncationErrors() const noexcept { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool value) noexcept { FRaiseTruncationErrors = value; }
  bool CreateComputedColumns() const noexcept { return FCreateComputedColumns; }
  bool Modified() const noexcept { return FModified; }
  // The value of column Index. Requires: 0 <= Index < Count.
  TCVNRowValue& Value(int32_t index) const { return static_cast<TCVNRowValue&>(*Items(index)); }

  // Attaches the values to a row buffer, then Reset. Requires: the buffer holds
  // at least the columns' RowsetRowSize bytes (std::invalid_argument).
  void SetBufferStream(TCVNMemoryStream& stream);
  // Zero-fills the whole buffer, header included, then Reset. (Hides the
  // value-list Clear, which only nulls the values.)
  void Clear();
  // From another row: Reset, then the buffer bytes from offset 17 on (as many
  // as both buffers hold); from any other list: value by value.
  void Assign(const TCVNValues& fromValues) override;
  // Assign from a row known as one (no type test).
  void AssignRow(const TCVNRowValues& fromRow);
  // AssignRow for values Reset since they were last read or set (as
  // SetBufferStream leaves them): the bytes only.
  void AssignRowBytes(const TCVNRowValues& fromRow) noexcept;
  // AssignRow from a stored row's bytes (a row block's buffer, the row
  // header's 17 bytes first), without values bound to them.
  void AssignStoredRow(const TCVNMemoryStream& rowBytes);
  // The bytes AssignRowBytes(*this) would give values of `columns` over
  // `buffer`, written straight into the buffer (no values bound to it).
  void CopyRowBytesTo(TCVNMemoryStream& buffer, const TCVNColumns& columns) const noexcept;
  // The first min(own, other) values in order, hidden columns skipped. Char and
  // CLOB compare by their own collation, the last value of valuesToCompare with
  // partialLength and both with caseInsensitive; others plainly.
  int32_t Compare(const TCVNValues& valuesToCompare, int32_t partialLength = 0,
                  bool caseInsensitive = false) const override;
  // The same pairing the i-th column of columnsToCompare (by position) with the
  // i-th value of valuesToCompare; hidden columns are compared.
  int32_t Compare(const TCVNValues& valuesToCompare, int32_t partialLength, bool caseInsensitive,
                  const TCVNColumns& columnsToCompare) const;

  using TCVNValues::Load;
  using TCVNValues::Save;
  virtual void Save(TCVNMemoryStream& stream, bool streamModified) const;
  // Reset, then min(bytes left, RowsetRowSize - 17) bytes into the column
  // area; with streamModified one flag per column (dropped for computed and
  // generated columns).
  virtual void Load(TCVNMemoryStream& stream, bool streamModified);

  void LoadBlobStreams();
  // Nothing without a BLOB column (asked inline: every row stored asks).
  void SaveBlobStreams(int32_t rowVersion) {
    if (FColumns.HasBlobColumns()) SaveBlobStreamsOfColumns(rowVersion);
  }
  void UnloadBlobStreams();
  // Every value reset, then not modified.
  virtual void Reset();
  // Every value's flag (with its propagation), then the row's.
  void SetModified(bool value);
  // The row's own flag only (a value that changes marks its row).
  void MarkModified() noexcept { FModified = true; }
  // A value left the state Reset gives it (marked modified, or content
  // loaded): the next Reset visits the values again. Rows reset on every
  // move of a cursor mostly have nothing to undo.
  void MarkValuesTouched() noexcept { FValuesTouched = true; }
  // A new row taking over a deleted row's block keeps that row's BLOB chains,
  // so that its BLOBs overwrite them.
  void SetBlobBlockNumbers(const TCVNRowValues& newValues);
  void ClearBlobBlockNumbers() {
    if (FColumns.HasBlobColumns()) ClearBlobBlockNumbersOfColumns();
  }

  // ---- Hooks of the concrete rows ---------------------------------------------
  // Fills blobStream (from position 0) with the content of the chain at
  // blockNumber, decompressed when asked.
  virtual void ReadBlobStream(int32_t blockNumber, TCVNMemoryStream& blobStream, bool decompress) = 0;
  // Stores blobStream as a chain (reusing the one at blockNumber when not 0),
  // compressed at blobCompression when above 0; answers the first block and
  // the stored size.
  virtual void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, int32_t& compressedSize,
                               int32_t blobCompression, TCVNMemoryStream& blobStream) = 0;
  // Evaluates a computed column's tokens with this row as the current row and
  // assigns the result to value when one is given.
  virtual void EvaluateColumn(TCVNExprToken* tokens, TCVNValue* value) = 0;

  TCVNRowValues(const TCVNRowValues&) = delete;
  TCVNRowValues& operator=(const TCVNRowValues&) = delete;

 private:
  // SaveBlobStreams and ClearBlobBlockNumbers of a row with BLOB columns.
  void SaveBlobStreamsOfColumns(int32_t rowVersion);
  void ClearBlobBlockNumbersOfColumns();
  // Makes every column's value in one block (see FValueBlock).
  void CreateValues();
  // Destroys the values made so far, last first, and frees the block.
  void DestroyValues() noexcept;
  // Bytes of the column area both this row and the buffer hold.
  int32_t ColumnAreaSize() const noexcept;

  static constexpr size_t ValueAlignment =
      std::max({alignof(TCVNStaticRowValue), alignof(TCVNComputedRowValue), alignof(TCVNAbsentRowValue)});
  static_assert(ValueAlignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "a block is allocated at the default alignment");
  // Sizes rounded up to the alignment, so that each value in a block is aligned.
  static constexpr size_t StaticValueSize =
      (sizeof(TCVNStaticRowValue) + ValueAlignment - 1) / ValueAlignment * ValueAlignment;
  static constexpr size_t ComputedValueSize =
      (sizeof(TCVNComputedRowValue) + ValueAlignment - 1) / ValueAlignment * ValueAlignment;
  static constexpr size_t AbsentValueSize =
      (sizeof(TCVNAbsentRowValue) + ValueAlignment - 1) / ValueAlignment * ValueAlignment;
  static constexpr size_t AddressSize =
      (sizeof(TCVNRowValue*) + ValueAlignment - 1) / ValueAlignment * ValueAlignment;
  // The block of a row of up to two columns (a result's row ID and one
  // value, as an aggregate gives): their address table and values.
  static constexpr int32_t InlineValues = 2;
  static constexpr size_t InlineBlockSize =
      InlineValues * (AddressSize + std::max({StaticValueSize, ComputedValueSize, AbsentValueSize}));

  // The values are the row's own but the list only borrows them: they live
  // in one block, a table of their addresses (for destruction) followed by
  // the values at their kind's size, so a row takes one allocation however
  // many columns it has, and a row of at most InlineValues columns none: its
  // block is then FInlineBlock.
  void* FValueBlock = nullptr;
  int32_t FValuesMade = 0;
  TCVNMemoryStream* FBufferStream = nullptr;
  TCVNColumns& FColumns;
  bool FRaiseTruncationErrors = true;
  bool FCreateComputedColumns;
  bool FModified = false;
  // Some value may differ from its reset state; always so for a row with a
  // computed value, whose result a Reset drops.
  bool FValuesTouched = true;
  bool FHasComputedValues = false;
  alignas(ValueAlignment) std::byte FInlineBlock[InlineBlockSize];
};

}  // namespace cvn
