#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetimeformat.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/rows/cvnrowslot.h"
#include "engine/storage/rows/cvnrowvalue.h"
#include "engine/storage/transfer/cvntransfer.h"

namespace cvn {

namespace {

constexpr std::u16string_view LineEnd = u"\r\n";

std::u16string OpeningTag(std::u16string_view name) { return u"<" + std::u16string(name) + u">"; }
std::u16string ClosingTag(std::u16string_view name) { return u"</" + std::u16string(name) + u">"; }

// One export: the text waiting to be written and the rows it writes. An
// ANSI file's text is kept as its bytes from the start (characters below 128
// as they are, any other text through the code page), a Unicode file's as
// UTF-16 characters, written as their bytes at each flush.
class TExporter {
 public:
  TExporter(TCVNLocalCursor& cursor, TCVNStream& stream, std::u16string_view fileName,
            const TCVNTransferOptions& options)
      : FCursor(cursor), FStream(stream), FFileName(fileName), FOptions(options) {}

  bool Run(const std::vector<std::u16string>& columnsToExport);

 private:
  void Flush();
  void WriteBytes(const void* bytes, int32_t count) {
    if (FStream.Write(bytes, count) != count)
      throw ECVNException(TCVNErrorTemplate::Export,
                          {FCursor.TableManager().TableTypeName(), FCursor.TableManager().TableName(),
                           FFileName, u"Error writing to the file"});
  }
  // The bytes waiting, counted as the file counts them.
  int64_t Pending() const {
    return FCharSize == 1 ? static_cast<int64_t>(FUsed) : 2 * static_cast<int64_t>(FText.size());
  }
  // Room for count more bytes of ANSI text: where they go. The caller adds
  // what it wrote to FUsed.
  char* Room(size_t count) {
    if (FBytes.size() - FUsed < count) FBytes.resize(std::max(FBytes.size() * 2, FUsed + count));
    return FBytes.data() + FUsed;
  }
  void Put(std::u16string_view text);
  void Put(char16_t c);
  // Characters below 128.
  void PutAscii(const char* text, size_t count);
  std::u16string Quoted(std::u16string_view text) const {
    return FOptions.QuoteChar != 0 ? QuoteSQLName(text, FOptions.QuoteChar) : std::u16string(text);
  }
  std::u16string ValueText(TCVNCursorColumn& column);
  // Appends the text of a column's value; integers and delimited text are
  // written in place, other values through ValueText.
  void AppendValue(TCVNCursorColumn& column);
  // How a column of a delimited ANSI file is written from its row's bytes.
  enum class TFieldKind : uint8_t { Value, Integer, Text };
  struct TField {
    TCVNCursorColumn* Column = nullptr;
    int32_t Position = 0;
    int32_t DataType = 0;
    TFieldKind Kind = TFieldKind::Value;
  };
  static TField PlanField(TCVNCursorColumn& column, const TCVNTransferOptions& options);
  // A field of a delimited ANSI file. Stored integers and stored Unicode
  // text of the lower 128 characters are read from the row's slot and
  // written in place; anything else goes through AppendValue, which gives
  // the same text.
  void AppendField(const TField& field);

  TCVNLocalCursor& FCursor;
  TCVNStream& FStream;
  std::u16string FFileName;
  const TCVNTransferOptions& FOptions;
  TCVNDateFormat FDateFormat;
  TCVNTimeFormat FTimeFormat;
  std::unique_ptr<TCVNCursorRow> FRow;
  // The values of the row being written: the cursor's row navigator's own
  // (the current row as read, without a copy) unless a row-filter event may
  // move the cursor while the row is read, then FRow's.
  TCVNRowValues* FValues = nullptr;
  // The text waiting: FText (Unicode) or FBytes (ANSI), and the bytes of a
  // Unicode flush, kept between flushes.
  std::u16string FText;
  // An ANSI file's bytes: the first FUsed of FBytes (sized ahead, so that
  // small pieces are stored without a size check each).
  std::string FBytes;
  size_t FUsed = 0;
  int32_t FCharSize = 1;
};

void TExporter::Put(std::u16string_view text) {
  if (FCharSize != 1) {
    FText += text;
    return;
  }
  // Text of the lower 128 characters is the same in every ANSI code page.
  // The test runs without an early exit so that it vectorizes.
  char16_t all = 0;
  for (const char16_t c : text) all |= c;
  if (all < 0x80) {
    char* to = Room(text.size());
    std::transform(text.begin(), text.end(), to, [](char16_t c) { return static_cast<char>(c); });
    FUsed += text.size();
  } else {
    const std::string bytes = UnicodeToAnsi(text, 0);
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    FUsed += bytes.size();
  }
}

void TExporter::Put(char16_t c) {
  if (FCharSize == 1 && c < 0x80) {
    *Room(1) = static_cast<char>(c);
    ++FUsed;
  } else {
    Put(std::u16string_view(&c, 1));
  }
}

void TExporter::PutAscii(const char* text, size_t count) {
  if (FCharSize == 1) {
    std::memcpy(Room(count), text, count);
    FUsed += count;
    return;
  }
  const size_t at = FText.size();
  FText.resize(at + count);
  for (size_t i = 0; i < count; ++i) FText[at + i] = static_cast<char16_t>(text[i]);
}

void TExporter::Flush() {
  if (FCharSize == 1) {
    if (FUsed == 0) return;
    WriteBytes(FBytes.data(), static_cast<int32_t>(FUsed));
    FUsed = 0;
    return;
  }
  if (FText.empty()) return;
  FBytes.resize(FText.size() * 2);
  for (size_t i = 0; i < FText.size(); ++i) {
    FBytes[2 * i] = static_cast<char>(FText[i] & 0xFF);
    FBytes[2 * i + 1] = static_cast<char>(FText[i] >> 8);
  }
  WriteBytes(FBytes.data(), static_cast<int32_t>(FBytes.size()));
  FText.clear();
}

std::u16string TExporter::ValueText(TCVNCursorColumn& column) {
  TCVNColumn* source = column.SourceColumn();
  if (source == nullptr) return {};
  TCVNRowValue& value = FValues->Value(source->Position());
  if (value.Null()) return {};
  switch (source->DataType()) {
    case CVN_TYPE_BOOLEAN:
      return BooleanToFormattedStr(value.AsBoolean(), FOptions.TrueStr, FOptions.FalseStr);
    case CVN_TYPE_FLOAT:
      return FloatToFormattedStr(value.AsDouble(), FOptions.DecimalChar);
    case CVN_TYPE_DECIMAL:
      return CurrencyToFormattedStr(value.AsCurrency(), FOptions.DecimalChar);
    case CVN_TYPE_DATE:
      return DateToFormattedStr(value.AsDate(), FDateFormat);
    case CVN_TYPE_TIME:
      return TimeToFormattedStr(value.AsTime(), FTimeFormat);
    case CVN_TYPE_TIMESTAMP:
      return TimeStampToFormattedStr(value.AsTimeStamp(), FDateFormat, FTimeFormat);
    default: {
      std::u16string text = value.AsString();
      if (FOptions.Format == 1) text = XMLEscape(text);
      const bool textual = source->DataType() == CVN_TYPE_CHAR ||
                           (source->DataType() == CVN_TYPE_BLOB && source->SubType() == CVN_SUBTYPE_CLOB);
      return textual ? Quoted(text) : text;
    }
  }
}

void TExporter::AppendValue(TCVNCursorColumn& column) {
  TCVNColumn* source = column.SourceColumn();
  if (source == nullptr) return;
  TCVNRowValue& value = FValues->Value(source->Position());
  if (value.Null()) return;
  switch (value.DataType()) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      if (source->DataType() == value.DataType()) {
        const int64_t number = value.DataType() == CVN_TYPE_SMALLINT  ? value.GetRawSmallInt()
                               : value.DataType() == CVN_TYPE_INTEGER ? value.GetRawInteger()
                                                                      : value.GetRawLargeInt();
        char digits[24];
        const auto count =
            static_cast<size_t>(std::to_chars(digits, digits + sizeof(digits), number).ptr - digits);
        PutAscii(digits, count);
        return;
      }
      break;
    case CVN_TYPE_CHAR:
      if (source->DataType() == CVN_TYPE_CHAR && FOptions.Format != 1 && value.CharacterSet() == csUnicode) {
        const std::u16string_view text = value.GetRawUnicodeBuffer();
        if (FOptions.QuoteChar == 0) {
          Put(text);
          return;
        }
        const char16_t quote = FOptions.QuoteChar;
        Put(quote);
        // Runs between quotes go in whole; each quote inside is doubled.
        for (size_t from = 0;;) {
          const size_t at = text.find(quote, from);
          if (at == std::u16string_view::npos) {
            Put(text.substr(from));
            break;
          }
          Put(text.substr(from, at + 1 - from));
          Put(quote);
          from = at + 1;
        }
        Put(quote);
        return;
      }
      break;
    default:
      break;
  }
  Put(ValueText(column));
}

TExporter::TField TExporter::PlanField(TCVNCursorColumn& column, const TCVNTransferOptions& options) {
  TField field;
  field.Column = &column;
  TCVNColumn* source = column.SourceColumn();
  if (source == nullptr) return field;
  field.Position = source->Position();
  field.DataType = source->DataType();
  switch (field.DataType) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      field.Kind = TFieldKind::Integer;
      break;
    case CVN_TYPE_CHAR:
      // Quotes and text outside the lower 128 characters go through the code
      // page.
      if (options.Format != 1 && options.QuoteChar < 0x80) field.Kind = TFieldKind::Text;
      break;
    default:
      break;
  }
  return field;
}

void TExporter::AppendField(const TField& field) {
  if (field.Kind == TFieldKind::Value) return AppendValue(*field.Column);
  const TCVNRowValue& value = FValues->Value(field.Position);
  const TCVNMemoryStream* buffer = value.RowValues().BufferStream();
  // The row's slot, read as TCVNStaticRowValue reads it, for a stored value
  // of the column's own type and shape.
  if (!value.Stored() || buffer == nullptr || value.DataType() != field.DataType)
    return AppendValue(*field.Column);
  const TCVNColumn& column = value.Column();
  const uint8_t* slot = buffer->Memory() + column.RowOffset();
  if (field.Kind == TFieldKind::Integer) {
    if (column.Size() != SlotNumberSize(field.DataType)) return AppendValue(*field.Column);
    if (SlotNull(slot)) return;
    const int64_t number = field.DataType == CVN_TYPE_SMALLINT  ? ReadSlotScalar<int16_t>(slot)
                           : field.DataType == CVN_TYPE_INTEGER ? ReadSlotScalar<int32_t>(slot)
                                                                : ReadSlotScalar<int64_t>(slot);
    char* to = Room(24);
    FUsed += static_cast<size_t>(std::to_chars(to, to + 24, number).ptr - to);
    return;
  }
  if (value.CharacterSet() != csUnicode) return AppendValue(*field.Column);
  if (SlotNull(slot)) return;
  const TCVNSlotShape shape{CVN_TYPE_CHAR, value.SubType(), column.Length(), 2};
  const int32_t count = SlotUnitCount(slot, shape);
  const uint8_t* units = SlotUnits(slot, shape);
  // The units may sit at an odd offset: each is put together from its bytes.
  char16_t all = 0;
  for (int32_t i = 0; i < count; ++i) all |= static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8);
  if (all >= 0x80) return AppendValue(*field.Column);
  const char quote = static_cast<char>(FOptions.QuoteChar);
  // At worst every character a quote, doubled, and the two around.
  char* to = Room(2 * static_cast<size_t>(count) + 2);
  char* const start = to;
  if (quote != 0) *to++ = quote;
  for (int32_t i = 0; i < count; ++i) {
    const char c = static_cast<char>(units[2 * i]);
    *to++ = c;
    if (c == quote && quote != 0) *to++ = quote;
  }
  if (quote != 0) *to++ = quote;
  FUsed += static_cast<size_t>(to - start);
}

bool TExporter::Run(const std::vector<std::u16string>& columnsToExport) {
  std::vector<TCVNCursorColumn*> columns;
  if (columnsToExport.empty()) {
    for (int32_t i = 0; i < FCursor.CursorColumns().Count(); ++i) {
      TCVNCursorColumn& column = FCursor.CursorColumns().GetCursorColumn(i);
      if (!column.Hidden()) columns.push_back(&column);
    }
  } else {
    for (const std::u16string& name : columnsToExport)
      columns.push_back(static_cast<TCVNCursorColumn*>(FCursor.CursorColumns().FindByName(name, true)));
  }
  ParseDateFormat(FOptions.DateFormatStr, FDateFormat);
  ParseTimeFormat(FOptions.TimeFormatStr, FOptions.AMStr, FOptions.PMStr, FTimeFormat);
  TCVNCursorTableManager& table = FCursor.TableManager();
  TCVNProgressScope progress(table.Progress());
  FRow = FCursor.CreateRow(true);
  const bool direct = !FCursor.OnFilterRow();
  FValues = &FRow->Values();

  const int32_t encoding = FOptions.Encoding == -1 ? FCursor.CharacterSet() : FOptions.Encoding;
  FCharSize = encoding == 1 ? 2 : 1;
  if (FCharSize == 2) WriteBytes("\xFF\xFE", 2);
  const bool tagged = FOptions.Format == 1;
  // A delimited ANSI file whose delimiter is one of the lower 128
  // characters is written field by field from the row's bytes.
  std::vector<TField> fields;
  if (!tagged && FCharSize == 1 && FOptions.DelimiterChar < 0x80)
    for (TCVNCursorColumn* column : columns) fields.push_back(PlanField(*column, FOptions));
  if (tagged) Put(OpeningTag(u"table") + std::u16string(LineEnd));
  if (FOptions.Headers) {
    if (tagged) {
      Put(OpeningTag(u"columns") + std::u16string(LineEnd));
      for (TCVNCursorColumn* column : columns)
        Put(OpeningTag(u"column") + Quoted(column->Name()) + ClosingTag(u"column") + std::u16string(LineEnd));
      Put(ClosingTag(u"columns") + std::u16string(LineEnd));
    } else {
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) Put(FOptions.DelimiterChar);
        Put(Quoted(columns[i]->Name()));
      }
      Put(LineEnd);
    }
  }

  const int32_t rowsToWrite = FOptions.MaxRows != -1 ? FOptions.MaxRows : FCursor.RowCount();
  int32_t written = 0;
  bool goOn = true;
  table.LockReadObject();
  {
    // The first failure is the one to report, not the unlock's.
    const TCVNFinally unlock([&table] { table.UnlockReadObject(); });
    FCursor.First();
    // The row number read once a row: for the loop's test and, after the
    // step, for telling a step that went nowhere.
    int32_t number = FCursor.EoF() ? 0 : FCursor.RowNumber();
    while (goOn && !FCursor.EoF() && number != 0) {
      int32_t status = 0;
      if (direct && FCursor.RowsetNavigator().RowNumber() > 0) {
        FValues = &FCursor.RowsetNavigator().RowValues();
        status = FCursor.RowsetNavigator().Row().Status();
      } else {
        FCursor.GetCurrentRow(*FRow, false);
        // A row-filter event may have moved the cursor on.
        number = FCursor.RowNumber();
        FValues = &FRow->Values();
        status = FRow->Status();
      }
      if (status != TCVNRowsetRow::StatusDeleted) {
        if (tagged) {
          Put(OpeningTag(u"row") + std::u16string(LineEnd));
          for (TCVNCursorColumn* column : columns)
            Put(OpeningTag(column->Name()) + ValueText(*column) + ClosingTag(column->Name()) +
                std::u16string(LineEnd));
          Put(ClosingTag(u"row") + std::u16string(LineEnd));
        } else {
          for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) Put(FOptions.DelimiterChar);
            if (fields.empty())
              AppendValue(*columns[i]);
            else
              AppendField(fields[i]);
          }
          Put(LineEnd);
        }
        if (Pending() > CVN_TRANSFER_BLOCK_SIZE - 1) Flush();
        if (++written >= rowsToWrite) break;
      }
      const int32_t percent =
          rowsToWrite <= 0 ? 0 : static_cast<int32_t>(int64_t{written} * 100 / rowsToWrite);
      goOn = table.Progress().CheckProgressInterval(percent);
      if (!goOn) break;
      FCursor.Next();
      const int32_t after = FCursor.RowNumber();
      if (FCursor.EoF() && after == number) break;
      number = after;
    }
  }
  if (tagged) Put(ClosingTag(u"table") + std::u16string(LineEnd));
  Flush();
  return goOn;
}

}  // namespace

bool ExportToStream(TCVNLocalCursor& cursor, TCVNStream& stream, std::u16string_view fileName,
                    const std::vector<std::u16string>& columnsToExport, const TCVNTransferOptions& options) {
  TExporter exporter(cursor, stream, fileName, options);
  return exporter.Run(columnsToExport);
}

}  // namespace cvn
