#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetimeformat.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/transfer/cvntransfer.h"

namespace cvn {

namespace {

constexpr char16_t LF = 10;
constexpr char16_t CR = 13;

bool IsLineEnd(char16_t c) { return c == LF || c == CR; }
bool IsTagChar(char16_t c) { return c == u'<' || c == u'>' || c == u'/'; }
bool IsBlank(char16_t c) { return c <= 32; }

// The first of [begin, end) that is a, b or c (end if none). Fields are
// short runs between stops: eight characters are compared at a time.
const char16_t* FindStop(const char16_t* begin, const char16_t* end, char16_t a, char16_t b, char16_t c) {
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i wantA = _mm_set1_epi16(static_cast<short>(a));
  const __m128i wantB = _mm_set1_epi16(static_cast<short>(b));
  const __m128i wantC = _mm_set1_epi16(static_cast<short>(c));
  for (; end - begin >= 8; begin += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, wantA), _mm_cmpeq_epi16(units, wantB)),
                     _mm_cmpeq_epi16(units, wantC));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return begin + __builtin_ctz(mask) / 2;
  }
#endif
  for (; begin != end; ++begin)
    if (*begin == a || *begin == b || *begin == c) return begin;
  return end;
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

// What a token reads up to when it is not quoted.
enum class TTokenKind { Field, TagName, Content };

// One import: the reading state over the file and the rows it inserts.
class TImporter {
 public:
  TImporter(TCVNLocalCursor& cursor, TCVNStream& stream, std::u16string_view fileName,
            const TCVNTransferOptions& options)
      : FCursor(cursor), FStream(stream), FFileName(fileName), FOptions(options) {}

  bool Run(const std::vector<std::u16string>& columnsToImport);

 private:
  [[noreturn]] void RaiseError(std::u16string_view message, int32_t column, int32_t line) {
    throw ECVNException(TCVNErrorTemplate::Import,
                        {FFileName, FCursor.TableManager().TableTypeName(),
                         FCursor.TableManager().TableName(), IntToStr16(line), IntToStr16(column), message});
  }
  [[noreturn]] void RaiseAtToken(std::u16string_view message) { RaiseError(message, TokenColumn(), FLine); }
  int32_t TokenColumn() const { return static_cast<int32_t>(FTokenStart - FLineStart + 1); }

  // ---- Characters ----
  bool AtEnd() const { return FConsumed >= FTotal; }
  char16_t Current() const { return FBuffer[FPosition]; }
  void ReadBlock();
  void Consume();
  void ConsumeCounting();
  // The position in the block of the first character, from the current one,
  // that is a, b or c (the block's end if none); a line feed is one of them,
  // so the characters before it hold none.
  size_t RunEnd(char16_t a, char16_t b, char16_t c) const {
    return static_cast<size_t>(
        FindStop(FBuffer.data() + FPosition, FBuffer.data() + FBuffer.size(), a, b, c) - FBuffer.data());
  }
  // Appends the characters of the block from the current one up to runEnd
  // (at least one, none a line feed) to text and consumes them.
  void AppendRun(std::u16string& text, size_t runEnd);
  void NewLine() {
    ++FLine;
    FLineStart = FCharIndex;
  }
  // CR, with an LF right after it, or LF: one line end.
  void ConsumeLineEnd();
  void SkipBlanks();
  // The next token: the characters in the block where the token lies whole
  // in it and needs no change (no doubled quote), else FToken. Valid until
  // the next character is consumed.
  std::u16string_view ReadToken(TTokenKind kind);
  // Consumes count characters of the block that hold no line feed, leaving
  // at least one of the block unread.
  void Skip(size_t count) {
    FPosition += count;
    FCharIndex += static_cast<int64_t>(count);
    FConsumed += static_cast<int64_t>(count) * FCharSize;
  }

  // ---- Rows ----
  // Where a column's text goes: its value in the row and the value's type
  // (no value: the column has no source column).
  struct TTarget {
    TCVNRowValue* Value = nullptr;
    int32_t DataType = 0;
    bool Resolved = false;
  };
  TTarget TargetOf(TCVNCursorColumn* column);
  void SetColumnValue(TCVNCursorColumn* column, std::u16string_view token);
  // SetColumnValue for the field'th of FColumns, its target looked up once.
  void SetFieldValue(size_t field, std::u16string_view token);
  void SetValue(TCVNRowValue& value, int32_t dataType, std::u16string_view token);
  // False when the row limit was reached.
  bool InsertRow(int32_t line);
  TCVNCursorColumn* FindCursorColumn(std::u16string_view name);
  // Asked after every field: the percent is worked out again only when the
  // characters consumed reach its next step.
  void Progress() {
    if (FConsumed >= FNextPercentAt) {
      FPercent = FTotal <= 0 ? 0 : static_cast<int32_t>(FConsumed * 100 / FTotal);
      // The least count c with c * 100 / FTotal above the percent.
      FNextPercentAt =
          FTotal <= 0 ? std::numeric_limits<int64_t>::max() : ((FPercent + 1) * FTotal + 99) / 100;
    }
    FContinue = FProgress->CheckProgressInterval(FPercent);
  }
  void DelimitedLoop();
  void TaggedLoop();
  void ExpectTagEnd();

  TCVNLocalCursor& FCursor;
  // The table's progress, asked after every field.
  TCVNProgressReporter* FProgress = nullptr;
  TCVNStream& FStream;
  std::u16string FFileName;
  const TCVNTransferOptions& FOptions;
  TCVNDateFormat FDateFormat;
  TCVNTimeFormat FTimeFormat;
  std::unique_ptr<TCVNCursorRow> FRow;
  std::vector<TCVNCursorColumn*> FColumns;
  // The targets of FColumns, each looked up at its first non-empty field.
  std::vector<TTarget> FTargets;

  std::u16string FBuffer;
  std::string FBytes;
  std::u16string FToken;
  size_t FPosition = 0;
  int32_t FCharSize = 1;
  int64_t FConsumed = 0;
  int64_t FTotal = 0;
  int64_t FRead = 0;
  int64_t FCharIndex = 1;
  int32_t FLine = 1;
  int64_t FLineStart = 1;
  int64_t FTokenStart = 1;
  int32_t FPercent = 0;
  int64_t FNextPercentAt = 0;
  bool FQuoted = false;
  int32_t FInserted = 0;
  bool FLimitReached = false;
  bool FContinue = true;
};

void TImporter::ReadBlock() {
  FBuffer.clear();
  FPosition = 0;
  const int64_t left = FTotal - FRead;
  if (left <= 0) return;
  const int32_t size = static_cast<int32_t>(std::min<int64_t>(left, CVN_TRANSFER_BLOCK_SIZE));
  FBytes.resize(static_cast<size_t>(size));
  std::string& bytes = FBytes;
  if (FStream.Read(bytes.data(), size) != size)
    RaiseError(u"The import file is truncated or incomplete", 0, FLine);
  FRead += size;
  if (FCharSize == 1) {
    // Bytes below 128 are the same characters in every ANSI code page. The
    // test and the copy run over the whole block without an early exit, so
    // the compiler does them many bytes at a time.
    uint8_t highBits = 0;
    for (const char b : bytes) highBits |= static_cast<uint8_t>(b);
    if ((highBits & 0x80) == 0) {
      FBuffer.resize(bytes.size());
      const auto* from = reinterpret_cast<const uint8_t*>(bytes.data());
      char16_t* to = FBuffer.data();
      for (size_t i = 0; i < bytes.size(); ++i) to[i] = from[i];
    } else {
      FBuffer = AnsiToUnicode(bytes, 0);
      // One character a byte, whatever the code page makes of the byte.
      if (FBuffer.size() != bytes.size()) FBuffer.resize(bytes.size(), u'?');
    }
  } else {
    FBuffer.resize(bytes.size() / 2);
    for (size_t i = 0; i < FBuffer.size(); ++i)
      FBuffer[i] =
          static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                (static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i + 1])) << 8));
  }
}

void TImporter::Consume() {
  ++FPosition;
  ++FCharIndex;
  FConsumed += FCharSize;
  if (FPosition >= FBuffer.size() && !AtEnd()) ReadBlock();
}

void TImporter::AppendRun(std::u16string& text, size_t runEnd) {
  const size_t count = runEnd - FPosition;
  text.append(FBuffer, FPosition, count);
  // The last character goes through Consume, which reads the next block.
  FPosition += count - 1;
  FCharIndex += static_cast<int64_t>(count - 1);
  FConsumed += static_cast<int64_t>(count - 1) * FCharSize;
  Consume();
}

void TImporter::ConsumeCounting() {
  const bool lineFeed = Current() == LF;
  Consume();
  if (lineFeed) NewLine();
}

void TImporter::ConsumeLineEnd() {
  if (Current() == CR) {
    Consume();
    if (!AtEnd() && Current() == LF)
      ConsumeCounting();
    else
      NewLine();
    return;
  }
  ConsumeCounting();
}

void TImporter::SkipBlanks() {
  if (FOptions.Format == 0) {
    while (!AtEnd() && IsBlank(Current()) && Current() != FOptions.DelimiterChar && !IsLineEnd(Current()))
      ConsumeCounting();
    return;
  }
  while (!AtEnd() && IsBlank(Current()) && !IsTagChar(Current())) {
    if (Current() == CR)
      ConsumeLineEnd();
    else
      ConsumeCounting();
  }
}

std::u16string_view TImporter::ReadToken(TTokenKind kind) {
  // Only a blank starts a run of blanks to skip.
  if (!AtEnd() && IsBlank(Current())) SkipBlanks();
  FTokenStart = FCharIndex;
  FQuoted = false;
  std::u16string& token = FToken;
  token.clear();
  if (AtEnd()) return token;
  const char16_t quote = FOptions.QuoteChar;
  const size_t blockEnd = FBuffer.size();
  if (quote != 0 && Current() == quote) {
    FQuoted = true;
    // Text up to a closing quote that is not doubled, all within the block.
    const char16_t* begin = FBuffer.data() + FPosition + 1;
    const char16_t* close = FindStop(begin, FBuffer.data() + blockEnd, quote, LF, LF);
    const auto at = static_cast<size_t>(close - FBuffer.data());
    if (at + 1 < blockEnd && *close == quote && FBuffer[at + 1] != quote) {
      const std::u16string_view text(begin, static_cast<size_t>(close - begin));
      Skip(at + 1 - FPosition);
      return text;
    }
    Consume();
    while (true) {
      if (AtEnd()) RaiseAtToken(u"The import file is truncated or incomplete");
      if (Current() == quote) {
        Consume();
        if (AtEnd() || Current() != quote) break;
        token.push_back(quote);
        Consume();
        continue;
      }
      if (Current() == LF) {
        token.push_back(LF);
        ConsumeCounting();
        continue;
      }
      // The run of plain characters within the block goes in at once.
      const size_t runEnd = RunEnd(quote, LF, LF);
      AppendRun(token, runEnd);
    }
    return token;
  }
  if (kind == TTokenKind::Field) {
    // A field that ends within the block.
    const size_t runEnd = RunEnd(LF, CR, FOptions.DelimiterChar);
    if (runEnd < blockEnd) {
      const std::u16string_view text(FBuffer.data() + FPosition, runEnd - FPosition);
      Skip(runEnd - FPosition);
      return text;
    }
  }
  while (!AtEnd()) {
    if (kind == TTokenKind::Field) {
      const size_t runEnd = RunEnd(LF, CR, FOptions.DelimiterChar);
      if (runEnd > FPosition) {
        AppendRun(token, runEnd);
        continue;
      }
    }
    const char16_t c = Current();
    if (IsLineEnd(c)) break;
    if (kind == TTokenKind::Field && c == FOptions.DelimiterChar) break;
    if (kind == TTokenKind::TagName && IsTagChar(c)) break;
    if (kind == TTokenKind::Content && c == u'<') break;
    token.push_back(c);
    Consume();
  }
  return token;
}

TCVNCursorColumn* TImporter::FindCursorColumn(std::u16string_view name) {
  return static_cast<TCVNCursorColumn*>(FCursor.CursorColumns().FindByName(std::u16string(name), false));
}

TImporter::TTarget TImporter::TargetOf(TCVNCursorColumn* column) {
  TTarget target;
  target.Resolved = true;
  if (column == nullptr) return target;
  TCVNColumn* source = column->SourceColumn();
  if (source == nullptr) return target;
  // The row's values stay the same objects for the whole import.
  target.Value = &FRow->Values().Value(source->Position());
  target.DataType = source->DataType();
  return target;
}

void TImporter::SetColumnValue(TCVNCursorColumn* column, std::u16string_view token) {
  if (column == nullptr || (token.empty() && !FQuoted)) return;
  const TTarget target = TargetOf(column);
  if (target.Value != nullptr) SetValue(*target.Value, target.DataType, token);
}

void TImporter::SetFieldValue(size_t field, std::u16string_view token) {
  if (token.empty() && !FQuoted) return;
  // The columns change only while a header line is read.
  if (FTargets.size() != FColumns.size()) FTargets.assign(FColumns.size(), TTarget{});
  TTarget& target = FTargets[field];
  if (!target.Resolved) target = TargetOf(FColumns[field]);
  if (target.Value != nullptr) SetValue(*target.Value, target.DataType, token);
}

void TImporter::SetValue(TCVNRowValue& value, int32_t dataType, std::u16string_view token) {
  const auto fail = [&](std::u16string_view message) { RaiseAtToken(message); };
  switch (dataType) {
    case CVN_TYPE_BOOLEAN: {
      bool result = false;
      if (!FormattedStrToBoolean(token, FOptions.TrueStr, FOptions.FalseStr, result))
        fail(u"Improperly-formatted boolean value");
      value.SetAsBoolean(result);
      return;
    }
    case CVN_TYPE_FLOAT: {
      double result = 0;
      if (!FormattedStrToFloat(token, FOptions.DecimalChar, result))
        fail(u"Improperly-formatted float value");
      value.SetAsDouble(result);
      return;
    }
    case CVN_TYPE_DECIMAL: {
      int64_t result = 0;
      if (!FormattedStrToCurrency(token, FOptions.DecimalChar, result))
        fail(u"Improperly-formatted decimal value");
      value.SetAsCurrency(result);
      return;
    }
    case CVN_TYPE_DATE: {
      int32_t result = 0;
      if (!FormattedStrToDate(token, FDateFormat, result)) fail(u"Improperly-formatted date value");
      value.SetAsDate(result);
      return;
    }
    case CVN_TYPE_TIME: {
      int32_t result = 0;
      if (!FormattedStrToTime(token, FTimeFormat, result)) fail(u"Improperly-formatted time value");
      value.SetAsTime(result);
      return;
    }
    case CVN_TYPE_TIMESTAMP: {
      int64_t result = 0;
      if (!FormattedStrToTimeStamp(token, FDateFormat, FTimeFormat, result))
        fail(u"Improperly-formatted date/time value");
      value.SetAsTimeStamp(result);
      return;
    }
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT: {
      // Plain digits, too few to leave the type's range, are read at once;
      // anything else goes through the text conversion below.
      const size_t maxDigits = dataType == CVN_TYPE_SMALLINT ? 4 : dataType == CVN_TYPE_INTEGER ? 9 : 18;
      const size_t first = !token.empty() && token[0] == u'-' ? 1 : 0;
      const size_t digits = token.size() - first;
      int64_t number = 0;
      bool plain = digits > 0 && digits <= maxDigits;
      for (size_t i = first; plain && i < token.size(); ++i) {
        const char16_t c = token[i];
        plain = c >= u'0' && c <= u'9';
        number = number * 10 + (c - u'0');
      }
      if (plain) {
        if (first != 0) number = -number;
        if (dataType == CVN_TYPE_SMALLINT)
          value.SetAsSmallInt(static_cast<int16_t>(number));
        else if (dataType == CVN_TYPE_INTEGER)
          value.SetAsInteger(static_cast<int32_t>(number));
        else
          value.SetAsLargeInt(number);
        return;
      }
      break;
    }
    default:
      break;
  }
  try {
    if (FOptions.Format == 1)
      value.SetAsString(XMLUnescape(token));
    else
      value.SetAsString(token);
  } catch (const ECVNException& error) {
    fail(error.ErrorMsg());
  }
}

bool TImporter::InsertRow(int32_t line) {
  try {
    // Nothing reads the cursor's position between the rows of an import.
    FCursor.InsertWithoutMoving(*FRow);
  } catch (const ECVNException& error) {
    RaiseError(error.ErrorMsg(), 0, line);
  }
  ++FInserted;
  if (FOptions.MaxRows != -1 && FInserted >= FOptions.MaxRows) {
    FLimitReached = true;
    return false;
  }
  const int32_t batch = FCursor.TableManager().BatchSize();
  if (batch > 0 && FInserted % batch == 0) FCursor.FlushUpdate();
  return true;
}

void TImporter::DelimitedLoop() {
  bool headerLine = FOptions.Headers;
  size_t field = 0;
  bool anyField = false;
  const auto endRow = [&](int32_t line) {
    if (headerLine)
      headerLine = false;
    else if (anyField && !InsertRow(line))
      return false;
    FCursor.InitializeRow(*FRow);
    field = 0;
    anyField = false;
    return true;
  };
  while (FContinue && !AtEnd()) {
    const char16_t c = Current();
    if (IsLineEnd(c)) {
      const int32_t line = FLine;
      ConsumeLineEnd();
      if (!endRow(line)) return;
    } else if (c == FOptions.DelimiterChar) {
      Consume();
      if (headerLine) FColumns.push_back(nullptr);
      ++field;
      anyField = true;
    } else {
      const std::u16string_view token = ReadToken(TTokenKind::Field);
      if (!token.empty() || FQuoted) anyField = true;
      if (headerLine) {
        FColumns.push_back(FindCursorColumn(token));
      } else {
        if (field < FColumns.size()) SetFieldValue(field, token);
      }
      if (!AtEnd() && Current() == FOptions.DelimiterChar) {
        Consume();
        anyField = true;
      }
      ++field;
    }
    Progress();
  }
  // A last row without a line end is ended as a line end would end it.
  if (FContinue && AtEnd() && (anyField || headerLine)) endRow(FLine);
}

void TImporter::ExpectTagEnd() {
  if (AtEnd() || Current() != u'>') RaiseAtToken(u"Invalid tag character");
  Consume();
}

void TImporter::TaggedLoop() {
  bool inTable = false;
  bool inBlock = false;
  bool inHeader = false;
  bool skipping = false;
  std::optional<std::u16string> valueName;
  while (FContinue && !AtEnd()) {
    const char16_t c = Current();
    if (IsLineEnd(c)) {
      ConsumeLineEnd();
    } else if (c == u'<') {
      Consume();
      if (!AtEnd() && Current() == u'/') {
        Consume();
        const std::u16string name(ReadToken(TTokenKind::TagName));
        ExpectTagEnd();
        if (skipping) {
          skipping = false;
        } else if (valueName) {
          if (!SameName(name, *valueName)) RaiseAtToken(u"Invalid ending column tag");
          valueName.reset();
        } else if (inBlock && SameName(name, u"columns")) {
          if (!FOptions.Headers) RaiseAtToken(u"Invalid ending header columns tag");
          inHeader = false;
          inBlock = false;
        } else if (inBlock && SameName(name, u"row")) {
          inBlock = false;
          if (!InsertRow(FLine)) return;
        } else if (inBlock) {
          RaiseAtToken(u"Invalid ending row tag");
        } else if (inTable) {
          if (!SameName(name, u"table")) RaiseAtToken(u"Invalid ending table tag");
          inTable = false;
        } else {
          RaiseAtToken(u"Invalid ending row tag");
        }
      } else {
        const std::u16string name(ReadToken(TTokenKind::TagName));
        if (inBlock) {
          if (valueName) RaiseAtToken(u"Invalid starting column tag");
          if (inHeader && !SameName(name, u"column")) RaiseAtToken(u"Invalid starting header column tag");
          if (!AtEnd() && Current() == u'/') {
            Consume();
            ExpectTagEnd();
          } else {
            ExpectTagEnd();
            valueName = name;
          }
        } else {
          ExpectTagEnd();
          if (SameName(name, u"table")) {
            inTable = true;
          } else if (SameName(name, u"columns")) {
            if (!FOptions.Headers) RaiseAtToken(u"Invalid starting header columns tag");
            inHeader = true;
            inBlock = true;
            FColumns.clear();
          } else if (SameName(name, u"row")) {
            FCursor.InitializeRow(*FRow);
            inBlock = true;
          } else {
            skipping = true;
          }
        }
      }
    } else {
      const std::u16string token(ReadToken(TTokenKind::Content));
      if (skipping) {
        // Content of an unknown element.
      } else if (inHeader) {
        if (TCVNCursorColumn* column = FindCursorColumn(token)) FColumns.push_back(column);
      } else {
        TCVNCursorColumn* column = nullptr;
        if (valueName) {
          for (TCVNCursorColumn* candidate : FColumns)
            if (candidate != nullptr && SameName(candidate->Name(), *valueName)) {
              column = candidate;
              break;
            }
        }
        SetColumnValue(column, token);
      }
    }
    Progress();
  }
}

bool TImporter::Run(const std::vector<std::u16string>& columnsToImport) {
  FColumns.clear();
  if (!FOptions.Headers) {
    if (columnsToImport.empty()) {
      for (int32_t i = 0; i < FCursor.CursorColumns().Count(); ++i) {
        TCVNCursorColumn& column = FCursor.CursorColumns().GetCursorColumn(i);
        if (!column.Hidden()) FColumns.push_back(&column);
      }
    } else {
      for (const std::u16string& name : columnsToImport)
        FColumns.push_back(static_cast<TCVNCursorColumn*>(FCursor.CursorColumns().FindByName(name, true)));
    }
  }
  ParseDateFormat(FOptions.DateFormatStr, FDateFormat);
  ParseTimeFormat(FOptions.TimeFormatStr, FOptions.AMStr, FOptions.PMStr, FTimeFormat);
  FRow = FCursor.CreateRow(true);
  FProgress = &FCursor.TableManager().Progress();
  TCVNProgressScope progress(*FProgress);
  if (FStream.Size() - FStream.Position() <= 0) return true;

  FCursor.BeginUpdate();
  try {
    // The encoding.
    const int64_t start = FStream.Position();
    if (FOptions.Encoding == -1 || FOptions.Encoding == 1) {
      char mark[2] = {1, 1};
      const int32_t got = FStream.Read(mark, 2);
      const std::string_view bytes(mark, static_cast<size_t>(std::max(got, 0)));
      if (HasUnicodeBOM(bytes)) {
        FCharSize = 2;
      } else {
        FStream.SetPosition(start);
        FCharSize = FOptions.Encoding == 1 || LooksLikeUnicode(bytes) ? 2 : 1;
      }
    }
    FTotal = FStream.Size() - FStream.Position();
    // A Unicode file never yields half a character: an odd last byte is dropped.
    FTotal -= FTotal % FCharSize;
    FCursor.InitializeRow(*FRow);
    ReadBlock();
    if (FOptions.Format == 1)
      TaggedLoop();
    else
      DelimitedLoop();
  } catch (...) {
    FCursor.AbortUpdate();
    throw;
  }
  FCursor.EndUpdate();
  return FContinue;
}

}  // namespace

bool ImportFromStream(TCVNLocalCursor& cursor, TCVNStream& stream, std::u16string_view fileName,
                      const std::vector<std::u16string>& columnsToImport,
                      const TCVNTransferOptions& options) {
  TImporter importer(cursor, stream, fileName, options);
  return importer.Run(columnsToImport);
}

}  // namespace cvn
