/*
 * Opens a window on the BLOB content of one row value and settles the outcome when the stream
 * goes. The constructor checks the right to write, loads the content and sets FRowValue only once
 * that has worked; the calls that follow test that pointer and answer 0 or do nothing without it.
 * Changing calls set FModified after the engine has accepted them. The destructor turns FModified
 * into the row value's modified flag, unloads what need not stay, and only then notifies the data
 * set.
 */
#include "engine/components/cvnblobstream.h"

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndataset.h"
#include "engine/components/cvnfield.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/rows/cvnrowvalue.h"

namespace cvn {

namespace {

std::u16string CannotModify(const TCVNField& field) {
  return u"Field '" + field.DisplayName() + u"' cannot be modified";
}

// The filter and old-value states show another buffer than the edited one:
// the field's modified flag says nothing there.
bool ShowsOtherBuffer(TCVNDataSetState state) {
  return state == TCVNDataSetState::dsFilter || state == TCVNDataSetState::dsOldValue;
}

// The row value behind the field in the data set's current buffer; null
// without one.
TCVNRowValue* RowValueOf(TCVNDataSet& dataSet, const TCVNField& field) {
  // Null from here becomes a stream without data. With 5 values in the row, position 4 yields the
  // last one, while 5 and -1 yield null.
  TCVNDataSet::TRecordBuffer* buffer = dataSet.GetActiveRecordBuffer();
  if (buffer == nullptr) return nullptr;
  TCVNCursorRow* row = dataSet.RowOf(*buffer);
  // A calculated field has no row value.
  if (row == nullptr || field.ValuePosition() < 0 || field.ValuePosition() >= row->Values().Count())
    return nullptr;
  return &row->Values().Value(field.ValuePosition());
}

}  // namespace

TCVNBlobStream::TCVNBlobStream(TCVNField& field, TCVNBlobStreamMode mode)
    : FField(field), FDataSet(field.DataSet()), FCreateMode(mode) {
  TCVNRowValue* rowValue = RowValueOf(FDataSet, FField);
  if (rowValue == nullptr) return;
  const TCVNDataSetState state = FDataSet.State();
  // In the filter and old-value states this is false whatever the flag says, so a writing mode
  // there goes through both checks below and is refused by the state test. An earlier change to
  // the same value skips both checks.
  const bool alreadyModified = !ShowsOtherBuffer(state) && rowValue->Modified();
  if (!alreadyModified && mode != TCVNBlobStreamMode::bmRead) {
    if (FField.ReadOnly() && !FField.InternalCalc()) RaiseDatabaseError(CannotModify(FField));
    if (state != TCVNDataSetState::dsEdit && state != TCVNDataSetState::dsInsert &&
        state != TCVNDataSetState::dsSetKey)
      RaiseDatabaseError(u"Dataset not in edit or insert mode");
  }
  try {
    TCVNMemoryStream* content = rowValue->GetBlobStream();
    if (content == nullptr) return;
    content->SetPosition(0);
    if (mode == TCVNBlobStreamMode::bmWrite) {
      content->Truncate();
      // Truncating removes the bytes, but null is a separate mark on the row value, so both are
      // set.
      rowValue->SetNull(true);
    }
    FRowValue = rowValue;
  } catch (const ECVNAbortException&) {
    return;
  } catch (...) {
    RaiseEngineError();
  }
  // Set even if nothing is written afterwards: emptying the field is itself a change that the
  // destructor must report.
  if (mode == TCVNBlobStreamMode::bmWrite) FModified = true;
}

TCVNBlobStream::~TCVNBlobStream() {
  if (FRowValue != nullptr) {
    try {
      // The flag must be set before the next line reads it; otherwise newly written content would
      // be unloaded. An untouched bmReadWrite stream on an unmodified value is unloaded, a written
      // one stays loaded unless the state shows another buffer.
      if (FModified || FCreateMode == TCVNBlobStreamMode::bmWrite) FRowValue->SetModified(true);
      if (ShowsOtherBuffer(FDataSet.State()) || !FRowValue->Modified()) FRowValue->UnloadBlobStream();
    } catch (...) {
      // Nothing may leave a destructor; the content stays loaded.
    }
    FRowValue = nullptr;
  }
  if (FModified) {
    try {
      FDataSet.FieldChanged(FField);
    } catch (...) {
      if (FDataSet.HandleException) {
        try {
          FDataSet.HandleException(std::current_exception());
        } catch (...) {
        }
      }
    }
  }
}

// Asks the row value for the stream on each call instead of keeping a pointer; callers test
// FRowValue first.
TCVNMemoryStream& TCVNBlobStream::Content() const { return *FRowValue->GetBlobStream(); }

void TCVNBlobStream::CheckWritable() const {
  if (FCreateMode == TCVNBlobStreamMode::bmRead) RaiseDatabaseError(CannotModify(FField));
}

int64_t TCVNBlobStream::Position() const { return FRowValue == nullptr ? 0 : Content().Position(); }

void TCVNBlobStream::SetPosition(int64_t value) { Seek(value, orBeginning); }

int64_t TCVNBlobStream::Size() const { return FRowValue == nullptr ? 0 : Content().Size(); }

void TCVNBlobStream::SetSize(int64_t value) {
  if (FRowValue == nullptr) return;
  CallEngine([&] { Content().SetSize(value); });
  FModified = true;
}

int64_t TCVNBlobStream::Seek(int64_t offset, TCVNStreamOrigin origin) {
  if (FRowValue == nullptr) return 0;
  switch (origin) {
    case orBeginning:
    case orCurrent:
    case orEnd:
      return Content().Seek(offset, origin);
    default:
      return 0;
  }
}

int32_t TCVNBlobStream::Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (FRowValue == nullptr) return 0;
  return Content().Read(buffer, offset, count);
}

int32_t TCVNBlobStream::Read(void* buffer, int32_t count) {
  if (FRowValue == nullptr) return 0;
  return Content().Read(buffer, count);
}

int32_t TCVNBlobStream::Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (FRowValue == nullptr) return 0;
  CheckWritable();
  // If the engine throws, the next line is skipped and FModified keeps its former value. A write
  // that returns 0 still counts as a change.
  const int32_t written = CallEngine([&] { return Content().Write(buffer, offset, count); });
  FModified = true;
  return written;
}

int32_t TCVNBlobStream::Write(const void* buffer, int32_t count) {
  if (FRowValue == nullptr) return 0;
  CheckWritable();
  const int32_t written = CallEngine([&] { return Content().Write(buffer, count); });
  FModified = true;
  return written;
}

void TCVNBlobStream::Truncate() {
  if (FRowValue == nullptr) return;
  CheckWritable();
  CallEngine([&] { Content().Truncate(); });
  FModified = true;
}

}  // namespace cvn
