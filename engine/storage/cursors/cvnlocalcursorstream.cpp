// The cursor stream and cached updates of the local cursor.

#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/storage/cursors/cvncursorstream.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/rows/cvnrowsetfile.h"

namespace cvn {

namespace {

// Writes the cursor's rows to a stream, inserts rows read from one, and moves cached updates into
// the table. A saved stream holds a header chunk, a chunk of column names, then row chunks, and
// loading reads them in that order. Both loading paths make their changes between BeginUpdate and
// EndUpdate, with a guard that aborts the update if anything throws. The public methods do their
// work inside Run, and those that load then call SkipFilteredRows once it has returned.
constexpr std::u16string_view kNotWritten = u"The stream data could not be written";

}  // namespace

void TCVNLocalCursor::SaveToStream(TCVNStream& destinationStream, bool writeSize) {
  Run(fcSaveToStream, [&] {
    int64_t sizePosition = -1;
    // The total is known only at the end, so a zero holds its four bytes here and is overwritten
    // after the last chunk.
    if (writeSize) {
      sizePosition = destinationStream.Position();
      if (destinationStream.WriteInteger(0) != 4) RaiseStreamError(kNotWritten);
    }
    TCVNCursorStreamWriter writer(destinationStream, CharacterSet());
    TCVNMemoryStream& buffer = writer.Buffer();
    FTableManager.SignatureDigest().Save(buffer);
    buffer.WriteCurrency(CVN_CURSOR_STREAM_VERSION);
    writer.WriteChunk();
    // Column 0 is left out: with 4 columns the count is 3 and columns 1 to 3 are saved.
    const int32_t count = Columns().Count() - 1;
    buffer.WriteInteger(count);
    for (int32_t i = 1; i <= count; ++i) buffer.WriteString(Columns().GetColumn(i).Name());
    writer.WriteChunk();
    std::unique_ptr<TCVNCursorRow> row = CreateRow(false);
    First();
    while (!EoF()) {
      // The size is tested before a row is added, so a row is never split and a chunk may exceed
      // the limit by part of its last row.
      while (buffer.Size() <= CVN_CURSOR_STREAM_CHUNK && !EoF()) {
        GetCurrentRow(*row, false);
        if (row->Status() != TCVNRowsetRow::StatusDeleted)
          for (int32_t i = 1; i <= count; ++i) row->Values().Value(i).Save(buffer);
        Next();
      }
      // Nothing is buffered when the remaining rows were all deleted, and no empty chunk is
      // written.
      if (buffer.Size() > 0) writer.WriteChunk();
    }
    if (writeSize) {
      const int64_t end = destinationStream.Position();
      destinationStream.SetPosition(sizePosition);
      if (destinationStream.WriteInteger(static_cast<int32_t>(writer.Total())) != 4)
        RaiseStreamError(kNotWritten);
      // Back to the end, so that whatever the caller writes next follows the data.
      destinationStream.SetPosition(end);
    }
  });
}

void TCVNLocalCursor::LoadFromStream(TCVNStream& sourceStream, int32_t bytesToLoad) {
  Run(fcLoadFromStream, [&] {
    CheckReadOnly();
    // The whole stream is read and checked before anything is inserted.
    TCVNCursorStreamReader reader(sourceStream, bytesToLoad, CharacterSet());
    reader.ReadHeader([&](const TCVNDigest& digest) { return FTableManager.ValidateSignature(digest); });
    // Values are matched by column name, not by place: a stream naming B, A, read where A is 1 and
    // B is 2, gives positions 2, 1.
    std::vector<int32_t> positions;
    std::vector<int32_t> dataTypes;
    for (const std::u16string& name : reader.ColumnNames()) {
      auto& column = static_cast<TCVNColumn&>(*Columns().FindByName(name, true));
      positions.push_back(column.Position());
      dataTypes.push_back(column.DataType());
    }
    reader.ReadRows(dataTypes);
    BeginUpdate();
    // The load's failure is the one to report, not the abort's.
    TCVNFinally abort([this] { AbortUpdate(); });
    std::unique_ptr<TCVNCursorRow> row = CreateRow(false);
    for (int32_t i = 0; i < reader.RowCount(); ++i) {
      // One row object serves every insert, and only the columns named in the stream are loaded
      // below, so it is initialized each time.
      row->Initialize();
      TCVNMemoryStream& values = reader.RowValues(i);
      for (int32_t position : positions) row->Values().Value(position).Load(values);
      Insert(*row);
    }
    CheckForTableChanges(false);
    Resynchronize();
    EndUpdate();
    // Dismissed only after EndUpdate returns, so a failure in EndUpdate also aborts.
    abort.Dismiss();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

// ---- Cached updates ---------------------------------------------------------------------------

TCVNCursor* TCVNLocalCursor::StartCachedUpdates() {
  return Run(fcStartCachedUpdates, [&]() -> TCVNCursor* {
    return &FTableManager.CachedUpdatesManager().StartCachedUpdates(*this, FCachedUpdatesCursor);
  });
}

// Does not enter Run or skip filtered rows itself; its callers do both.
void TCVNLocalCursor::LoadUpdates(TCVNStream& sourceStream, int32_t updatesSize,
                                  TCVNLoadUpdatesOptions loadOptions) {
  BeginUpdate();
  // The load's failure is the one to report, not the abort's.
  TCVNFinally abort([this] { AbortUpdate(); });
  {
    FTableManager.BeginLoadUpdates();
    // Ends the load before the table is checked for changes, and on failure before the outer guard
    // aborts the update.
    const TCVNFinally endLoad([this] { FTableManager.EndLoadUpdates(); });
    FTableManager.LoadUpdatesFromStream(sourceStream, updatesSize, loadOptions);
  }
  CheckForTableChanges(false);
  Resynchronize();
  EndUpdate();
  abort.Dismiss();
}

void TCVNLocalCursor::ApplyCachedUpdates(TCVNApplyUpdatesOptions applyOptions) {
  Run(fcApplyCachedUpdates, [&] {
    // Leaves only the lambda: SkipFilteredRows still runs.
    if (!FCachedUpdatesCursor) return;
    TCVNCachedUpdatesManager& manager = FTableManager.CachedUpdatesManager();
    TCVNMemoryStream stream(CharacterSet());
    stream.SetBlockSize(CVN_CURSOR_STREAM_CHUNK);
    manager.SaveUpdates(*FCachedUpdatesCursor, stream);
    // Saving leaves the position at the end, and LoadUpdates is to read from the start.
    stream.SetPosition(0);
    LoadUpdates(stream, static_cast<int32_t>(stream.Size()), applyOptions);
    // Kept until the table has them: a failure above leaves them in place.
    manager.DiscardUpdates(*FCachedUpdatesCursor);
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNLocalCursor::LoadCachedUpdates(TCVNStream& sourceStream, int32_t updatesSize,
                                        TCVNLoadUpdatesOptions loadOptions) {
  Run(fcApplyCachedUpdates, [&] { LoadUpdates(sourceStream, updatesSize, loadOptions); });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNLocalCursor::CancelCachedUpdates() {
  Run(fcCancelCachedUpdates, [&] {
    if (FCachedUpdatesCursor) FTableManager.CachedUpdatesManager().DiscardUpdates(*FCachedUpdatesCursor);
  });
}

}  // namespace cvn
