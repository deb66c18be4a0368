#include <algorithm>
#include <charconv>
#include <memory>
#include <string>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetimeformat.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/transfer/cvntransfer.h"

namespace cvn {

namespace {

constexpr std::u16string_view LineEnd = u"\r\n";

std::u16string OpeningTag(std::u16string_view name) { return u"<" + std::u16string(name) + u">"; }
std::u16string ClosingTag(std::u16string_view name) { return u"</" + std::u16string(name) + u">"; }

// One export: the text waiting to be written and the rows it writes.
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
  std::u16string Quoted(std::u16string_view text) const {
    return FOptions.QuoteChar != 0 ? QuoteSQLName(text, FOptions.QuoteChar) : std::u16string(text);
  }
  std::u16string ValueText(TCVNCursorColumn& column);
  // Appends the text of a column's value to FText; integers and delimited
  // text are written in place, other values through ValueText.
  void AppendValue(TCVNCursorColumn& column);

  TCVNLocalCursor& FCursor;
  TCVNStream& FStream;
  std::u16string FFileName;
  const TCVNTransferOptions& FOptions;
  TCVNDateFormat FDateFormat;
  TCVNTimeFormat FTimeFormat;
  std::unique_ptr<TCVNCursorRow> FRow;
  std::u16string FText;
  // The bytes of a flush, kept between flushes.
  std::string FBytes;
  int32_t FCharSize = 1;
};

void TExporter::Flush() {
  if (FText.empty()) return;
  if (FCharSize == 1) {
    // Text of the lower 128 characters is the same in every ANSI code page.
    // Both loops run without an early exit so that they vectorize.
    char16_t all = 0;
    for (const char16_t c : FText) all |= c;
    if (all < 0x80) {
      FBytes.resize(FText.size());
      std::transform(FText.begin(), FText.end(), FBytes.begin(),
                     [](char16_t c) { return static_cast<char>(c); });
    } else {
      FBytes = UnicodeToAnsi(FText, 0);
    }
  } else {
    FBytes.resize(FText.size() * 2);
    for (size_t i = 0; i < FText.size(); ++i) {
      FBytes[2 * i] = static_cast<char>(FText[i] & 0xFF);
      FBytes[2 * i + 1] = static_cast<char>(FText[i] >> 8);
    }
  }
  WriteBytes(FBytes.data(), static_cast<int32_t>(FBytes.size()));
  FText.clear();
}

std::u16string TExporter::ValueText(TCVNCursorColumn& column) {
  TCVNColumn* source = column.SourceColumn();
  if (source == nullptr) return {};
  TCVNRowValue& value = FRow->Values().Value(source->Position());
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
  TCVNRowValue& value = FRow->Values().Value(source->Position());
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
        char16_t wide[sizeof(digits)];
        for (size_t i = 0; i < count; ++i) wide[i] = static_cast<char16_t>(digits[i]);
        FText.append(wide, count);
        return;
      }
      break;
    case CVN_TYPE_CHAR:
      if (source->DataType() == CVN_TYPE_CHAR && FOptions.Format != 1 && value.CharacterSet() == csUnicode) {
        const std::u16string_view text = value.GetRawUnicodeBuffer();
        if (FOptions.QuoteChar == 0) {
          FText += text;
          return;
        }
        const char16_t quote = FOptions.QuoteChar;
        FText.push_back(quote);
        // Runs between quotes go in whole; each quote inside is doubled.
        for (size_t from = 0;;) {
          const size_t at = text.find(quote, from);
          if (at == std::u16string_view::npos) {
            FText.append(text.substr(from));
            break;
          }
          FText.append(text.substr(from, at + 1 - from));
          FText.push_back(quote);
          from = at + 1;
        }
        FText.push_back(quote);
        return;
      }
      break;
    default:
      break;
  }
  FText += ValueText(column);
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

  const int32_t encoding = FOptions.Encoding == -1 ? FCursor.CharacterSet() : FOptions.Encoding;
  FCharSize = encoding == 1 ? 2 : 1;
  if (FCharSize == 2) WriteBytes("\xFF\xFE", 2);
  const bool tagged = FOptions.Format == 1;
  if (tagged) FText += OpeningTag(u"table") + std::u16string(LineEnd);
  if (FOptions.Headers) {
    if (tagged) {
      FText += OpeningTag(u"columns") + std::u16string(LineEnd);
      for (TCVNCursorColumn* column : columns)
        FText +=
            OpeningTag(u"column") + Quoted(column->Name()) + ClosingTag(u"column") + std::u16string(LineEnd);
      FText += ClosingTag(u"columns") + std::u16string(LineEnd);
    } else {
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) FText.push_back(FOptions.DelimiterChar);
        FText += Quoted(columns[i]->Name());
      }
      FText += LineEnd;
    }
  }

  const int32_t rowsToWrite = FOptions.MaxRows != -1 ? FOptions.MaxRows : FCursor.RowCount();
  int32_t written = 0;
  bool goOn = true;
  table.LockReadObject();
  try {
    FCursor.First();
    while (goOn && !FCursor.EoF() && FCursor.RowNumber() != 0) {
      FCursor.GetCurrentRow(*FRow, false);
      if (FRow->Status() != 1) {
        if (tagged) {
          FText += OpeningTag(u"row") + std::u16string(LineEnd);
          for (TCVNCursorColumn* column : columns)
            FText += OpeningTag(column->Name()) + ValueText(*column) + ClosingTag(column->Name()) +
                     std::u16string(LineEnd);
          FText += ClosingTag(u"row") + std::u16string(LineEnd);
        } else {
          for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) FText.push_back(FOptions.DelimiterChar);
            AppendValue(*columns[i]);
          }
          FText += LineEnd;
        }
        if (static_cast<int64_t>(FCharSize) * static_cast<int64_t>(FText.size()) >
            CVN_TRANSFER_BLOCK_SIZE - 1)
          Flush();
        if (++written >= rowsToWrite) break;
      }
      const int32_t percent =
          rowsToWrite <= 0 ? 0 : static_cast<int32_t>(int64_t{written} * 100 / rowsToWrite);
      goOn = table.Progress().CheckProgressInterval(percent);
      if (!goOn) break;
      const int32_t before = FCursor.RowNumber();
      FCursor.Next();
      if (FCursor.EoF() && FCursor.RowNumber() == before) break;
    }
  } catch (...) {
    try {
      table.UnlockReadObject();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  table.UnlockReadObject();
  if (tagged) FText += ClosingTag(u"table") + std::u16string(LineEnd);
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
