/*
 * Checks table import and export by the bytes written, the rows read and the errors raised, for
 * delimited and tagged files in ANSI and UTF-16. Most tests pass byte strings through the Import
 * and Export helpers, which wrap them in memory streams, and compare the outcome with the text
 * from TGuestTable::Rows. A new guest table for most cases keeps rows, status lines and progress
 * steps of one case out of the next. Expected files for the round trip lie beside the tests in the
 * source tree, and the last test goes through a file store instead of bare streams.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/storage/transfer/cvntransfer.h"
#include "tests/engine/storage/transfer/support_transfer.h"

namespace cvn::test {
namespace {

// Copies straight from the stream's memory, so the position the export left does not matter. The
// length comes from Size, which keeps the zero bytes of UTF-16 text.
std::string Bytes(const TCVNMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Writing leaves the position behind the last byte, so the stream is rewound before an import
// reads it.
std::unique_ptr<TCVNMemoryStream> StreamOf(const std::string& bytes) {
  auto stream = std::make_unique<TCVNMemoryStream>(-1);
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// An empty column list exports every mapped column in table order. The result is false only when
// the table stops the export, so the helper expects true.
std::string Export(TGuestTable& guests, const TCVNTransferOptions& options,
                   const std::vector<std::u16string>& columns = {}) {
  TCVNMemoryStream stream(-1);
  EXPECT_TRUE(ExportToStream(*guests.Cursor, stream, u"guests.txt", columns, options));
  return Bytes(stream);
}

// Returns false when the table stops the import part way; bad input arrives as an ECVNException
// instead. The name guests.txt appears in the error messages, and
// BadLinesRaise904WithLineAndColumn compares it there.
bool Import(TGuestTable& guests, const std::string& bytes, const TCVNTransferOptions& options,
            const std::vector<std::u16string>& columns = {}) {
  auto stream = StreamOf(bytes);
  return ImportFromStream(*guests.Cursor, *stream, u"guests.txt", columns, options);
}

// Format is 0 for delimited and 1 for tagged; encoding is 0 for ANSI, 1 for UTF-16 and -1 to let
// the import find it.
TCVNTransferOptions Options(int32_t format, int32_t encoding, bool headers) {
  TCVNTransferOptions options;
  options.Format = format;
  options.Encoding = encoding;
  options.Headers = headers;
  return options;
}

TEST(TableTransfer, ExportMatchesTheGoldensAndImportsBackToTheSameRows) {
  const std::filesystem::path folder =
      std::filesystem::path(CVN_SOURCE_DIR) / "tests" / "engine" / "storage" / "transfer";
  // Two formats, two encodings and headers on or off make eight goldens, for example
  // tagged_utf16_headers.golden.
  for (const int32_t format : {0, 1}) {
    for (const int32_t encoding : {0, 1}) {
      for (const bool headers : {false, true}) {
        const std::string name = std::string(format == 0 ? "delimited" : "tagged") +
                                 (encoding == 0 ? "_ansi" : "_utf16") + (headers ? "_headers" : "") +
                                 ".golden";
        SCOPED_TRACE(name);
        TGuestTable source;
        source.AddSampleRows();
        const TCVNTransferOptions options = Options(format, encoding, headers);
        const std::string exported = Export(source, options);
        // With CVN_UPDATE_GOLDEN set, the golden is rewritten before it is read, so the comparison
        // below then holds by itself and only the import back still tests anything. Binary mode
        // keeps the CRLF pairs and the UTF-16 bytes as they are.
        if (std::getenv("CVN_UPDATE_GOLDEN") != nullptr)
          std::ofstream(folder / name, std::ios::binary) << exported;
        std::ifstream in(folder / name, std::ios::binary);
        ASSERT_TRUE(in);
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(exported, golden.str());

        // The golden imports back into the same rows, with the encoding
        // given and found by itself.
        for (const int32_t readEncoding : {encoding, -1}) {
          TGuestTable target;
          EXPECT_TRUE(Import(target, golden.str(), Options(format, readEncoding, headers)));
          EXPECT_EQ(target.Rows(), source.Rows());
          // Exporting the imported table again must give the same bytes, which also covers the
          // path from imported values back to file text.
          EXPECT_EQ(Export(target, options), exported);
        }
      }
    }
  }
}

TEST(TableTransfer, TextIsQuotedWithInnerQuotesDoubledNumbersNever) {
  TGuestTable guests;
  guests.AddSampleRows();
  TCVNTransferOptions options;
  options.Encoding = 0;
  const std::string quoted = Export(guests, options, {u"Name", u"Nights"});
  // The third name holds a line end of its own, so the text is cut at the CRLF that comes before
  // its opening quote rather than at the last CRLF.
  EXPECT_EQ(quoted.substr(0, quoted.find("\r\n\"Line")), "\"Ann\",3\r\n\"O\"\"Hara, Bo & Co\",1");
  options.QuoteChar = 0;
  options.DelimiterChar = u';';
  options.MaxRows = 1;
  EXPECT_EQ(Export(guests, options, {u"Name", u"Nights"}), "Ann;3\r\n");
  // A limit of 0 still exports one row, as a limit of 1 does. The options set above stay in force,
  // so there is still no quote character.
  options.MaxRows = 0;
  EXPECT_EQ(Export(guests, options, {u"Nights"}), "3\r\n");
}

// A delimited ANSI file takes stored integers and text from the row's bytes:
// the same text as the value's own, for every integer size and its limits,
// NULL, fixed and counted text, quotes at the ends and inside, and text
// outside the lower 128 characters (through the code page). The UTF-16 file,
// written from the values, converted to ANSI is the reference.
TEST(TableTransfer, AnsiFieldsFromTheRowsBytesMatchTheValuesText) {
  TCVNMemoryFileManager files;
  files.Initialize();
  TCursorTable table(files, u"");
  table.Definition.AddColumn(u"S", CVN_TYPE_SMALLINT);
  table.Definition.AddColumn(u"I", CVN_TYPE_INTEGER);
  table.Definition.AddColumn(u"B", CVN_TYPE_BIGINT);
  table.Definition.AddColumn(u"V", CVN_TYPE_CHAR, 8);
  table.Definition.AddColumn(u"F", CVN_TYPE_CHAR, 3, CVN_SUBTYPE_FIXED);
  table.OpenTable();
  TCVNLocalCursor cursor(table, u"T", false, false);
  cursor.MapDefaultTableColumns();
  struct TRow {
    int16_t S;
    int32_t I;
    int64_t B;
    std::u16string V;
    std::u16string F;
  };
  // The first two rows hold the lowest and highest value of each integer size. The second row's
  // texts consist of quotes alone, and the last row has characters above 127, one of them, U+20AC,
  // outside Latin-1.
  const TRow rows[] = {
      {-32768, INT32_MIN, INT64_MIN, u"say \"hi\"", u"ab"},
      {32767, INT32_MAX, INT64_MAX, u"\"", u"\"\"\""},
      {0, -1, 1, u"", u"x"},
      {7, 10, -10, u"caf\u00e9 \u20ac", u"\u00fc"},
  };
  for (const TRow& row : rows)
    table.AddRow([&](TCVNRowValues& v) {
      v.Value(1).SetAsSmallInt(row.S);
      v.Value(2).SetAsInteger(row.I);
      v.Value(3).SetAsLargeInt(row.B);
      v.Value(4).SetAsString(row.V);
      v.Value(5).SetAsString(row.F);
    });
  // No value is set here, which gives a row of NULLs.
  table.AddRow([](TCVNRowValues&) {});
  const auto exported = [&](const TCVNTransferOptions& options) {
    TCVNMemoryStream stream(-1);
    EXPECT_TRUE(ExportToStream(cursor, stream, u"t.txt", {}, options));
    return Bytes(stream);
  };
  TCVNTransferOptions options;
  options.Encoding = 0;
  const std::string first = exported(options);
  // Spells out the first record by hand, so that the comparison of the two encodings below does
  // not stand alone. The fixed column of width 3 pads "ab" to "ab " and the inner quotes of the
  // text before it are doubled.
  EXPECT_EQ(first.substr(0, first.find("\r\n") + 2),
            "-32768,-2147483648,-9223372036854775808,\"say \"\"hi\"\"\",\"ab \"\r\n");
  // The quote characters are the usual one, none at all, a letter that occurs in the texts and so
  // must be doubled there, and one above 127. The second delimiter is above 127 as well, so both
  // can need converting to the code page.
  for (const char16_t quote : {u'"', u'\0', u'a', u'\u00ab'}) {
    for (const char16_t delimiter : {u',', u'\u00a7'}) {
      // Packs both characters into one number: a double quote (34) with a comma (44) gives 34044,
      // and no quote with a comma gives 44.
      SCOPED_TRACE(static_cast<int>(quote) * 1000 + delimiter);
      options.QuoteChar = quote;
      options.DelimiterChar = delimiter;
      options.Encoding = 1;
      // Drops the two bytes of the byte order mark, which the ANSI file does not have.
      const std::string wide = exported(options).substr(2);
      std::u16string text(wide.size() / 2, u' ');
      // Joins two bytes into one character, low byte first. The casts to uint8_t matter where char
      // is signed: the low byte AC of U+20AC would otherwise be extended with ones and spoil the
      // high byte.
      for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<uint8_t>(wide[2 * i]) |
                                        static_cast<uint8_t>(wide[2 * i + 1]) << 8);
      options.Encoding = 0;
      EXPECT_EQ(exported(options), UnicodeToAnsi(text, 0));
    }
  }
}

TEST(TableTransfer, ExportPassesOverDeletedRowsAndNamesUnknownColumns) {
  TGuestTable guests;
  guests.AddSampleRows();
  guests.Table->DeleteRow(1);
  guests.Table->WriteRows();
  TCVNTransferOptions options;
  options.QuoteChar = 0;
  options.Encoding = 0;
  // Ann's row is gone. What is left is Bo's 1 and the third guest's NULL, which is written as an
  // empty line.
  EXPECT_EQ(Export(guests, options, {u"Nights"}), "1\r\n\r\n");
  TCVNMemoryStream stream(-1);
  try {
    ExportToStream(*guests.Cursor, stream, u"x", {u"Nope"}, options);
    FAIL() << "exported";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 401);
  }
}

TEST(TableTransfer, DelimitedEdgeCases) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool Headers;
    int32_t MaxRows;
    std::vector<std::u16string> Rows;
  };
  // Without headers, fields fill the columns in table order, and columns beyond the last field
  // stay NULL. A header row can reorder them: "Nights,Name" followed by "4,Cy" gives Cy with 4
  // nights. In the expected rows "~" is NULL, so "|1|~|~|~" begins with an empty but present name,
  // the result of a quoted empty field. MaxRows -1 sets no limit.
  const TCase cases[] = {
      {"empty file", "", false, -1, {}},
      {"last row without a line end", "Ann,2\r\nBob,3", false, -1, {u"Ann|2|~|~|~", u"Bob|3|~|~|~"}},
      {"header and one row without a line end", "Nights,Name\n4,Cy", true, -1, {u"Cy|4|~|~|~"}},
      {"empty line imports nothing", "Ann,1\n\n\r\nBob,2\n", false, -1, {u"Ann|1|~|~|~", u"Bob|2|~|~|~"}},
      {"only delimiters: initial values", ",,\n", false, -1, {u"~|~|~|~|~"}},
      {"empty header entry skips its field", "Name,,Nights\nAnn,zzz,3\n", true, -1, {u"Ann|3|~|~|~"}},
      {"unknown header name drops its values", "Name,Room,Nights\nAnn,12,3\n", true, -1, {u"Ann|3|~|~|~"}},
      {"quoted field with delimiter, quote and line end",
       "\"a,\"\"b\"\"\r\nc\",5\n",
       false,
       -1,
       {u"a,\"b\"\r\nc|5|~|~|~"}},
      {"quoted empty text is a value", "\"\",1\n", false, -1, {u"|1|~|~|~"}},
      {"MaxRows 1", "A,1\nB,2\nC,3\n", false, 1, {u"A|1|~|~|~"}},
      {"MaxRows 0 imports one row", "A,1\nB,2\n", false, 0, {u"A|1|~|~|~"}},
      {"lone CR ends rows", "A,1\rB,2\r", false, -1, {u"A|1|~|~|~", u"B|2|~|~|~"}},
      {"dates, floats, Booleans", "X,1,2026-02-03,1.5,false\n", false, -1, {u"X|1|2026-02-03|1.5|FALSE"}},
  };
  for (const TCase& c : cases) {
    TGuestTable guests;
    TCVNTransferOptions options;
    options.Headers = c.Headers;
    options.MaxRows = c.MaxRows;
    EXPECT_TRUE(Import(guests, c.Text, options)) << c.Name;
    EXPECT_EQ(guests.Rows(), c.Rows) << c.Name;
  }
}

// Integer fields: plain digits are read at once, anything else as any text is
// converted; both give the same values and the same errors.
TEST(TableTransfer, IntegerFieldsReadAsTheirText) {
  // The limits of a 32-bit integer are tried from both sides: 2147483647 and -2147483648 must be
  // read here, while the numbers one beyond them are in the failing list below. Leading zeros and
  // a minus before zero are accepted and vanish from the value.
  const std::pair<const char*, const char16_t*> values[] = {
      {"0", u"0"},
      {"-5", u"-5"},
      {"007", u"7"},
      {"-0", u"0"},
      {"999999999", u"999999999"},
      {"2147483647", u"2147483647"},
      {"-2147483648", u"-2147483648"},
      {"\"12\"", u"12"},
  };
  for (const auto& [text, expected] : values) {
    TGuestTable guests;
    EXPECT_TRUE(Import(guests, std::string("Ann,") + text + "\n", TCVNTransferOptions{})) << text;
    EXPECT_EQ(guests.Rows(), (std::vector<std::u16string>{u"Ann|" + std::u16string(expected) + u"|~|~|~"}))
        << text;
  }
  for (const char* text : {"+5", "2147483648", "-2147483649", "12x", "1 2", "-", "--1", "1.5"}) {
    TGuestTable guests;
    try {
      Import(guests, std::string("Ann,") + text + "\n", TCVNTransferOptions{});
      ADD_FAILURE() << text << ": imported";
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), 904) << text;
      // "Ann," takes four characters, so the field starts at column 5. The error points at the
      // start of the field and not at the character that spoils it, as "12x" shows.
      EXPECT_NE(error.ErrorMsg().find(u"at line 1 and column 5 ("), std::u16string::npos)
          << text << ": " << Utf16ToUtf8(error.ErrorMsg());
    }
    EXPECT_TRUE(guests.Rows().empty()) << text;
  }
}

TEST(TableTransfer, AnUnquotedEmptyFieldLeavesTheDefaultAQuotedOneIsAValue) {
  TGuestTable guests;
  // Defaults fills a new row before the fields are applied, so the 7 survives unless the file
  // supplies a value.
  guests.Table->Defaults = [](TCVNRowValues& values) { values.Value(2).SetAsInteger(7); };
  EXPECT_TRUE(Import(guests, "Ann,\n", TCVNTransferOptions{}, {u"Name", u"Nights"}));
  EXPECT_EQ(guests.Rows(), (std::vector<std::u16string>{u"Ann|7|~|~|~"}));
  try {
    // A quoted empty field counts as a value, and empty text is no integer, so the import fails
    // instead of falling back to the default 7.
    Import(guests, "Bob,\"\"\n", TCVNTransferOptions{}, {u"Name", u"Nights"});
    FAIL() << "imported";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 904);
    EXPECT_NE(error.ErrorMsg().find(u"at line 1 and column 5 ("), std::u16string::npos);
  }
}

TEST(TableTransfer, BadLinesRaise904WithLineAndColumn) {
  struct TCase {
    const char* Name;
    int32_t Format;
    std::string Text;
    const char16_t* Expected;
  };
  const TCase cases[] = {
      {"quoted empty date", 0, "Ann,1,\"\"\n", u"at line 1 and column 7 (Improperly-formatted date value)"},
      {"bad date after a quoted line break", 0, "\"a\nb\",1,2026-01-01\nCy,  2,2026-13-01\n",
       u"at line 3 and column 8 (Improperly-formatted date value)"},
      {"bad Boolean", 0, "A,1,,,maybe\n", u"at line 1 and column 7 (Improperly-formatted boolean value)"},
      {"bad float", 0, "A,1,,x1\n", u"at line 1 and column 6 (Improperly-formatted float value)"},
      {"unterminated quote", 0, "A,1\n\"open",
       u"at line 2 and column 1 (The import file is truncated or incomplete)"},
      {"file ends inside a tag", 1, "<table>\n<row", u"at line 2 and column 2 (Invalid tag character)"},
      {"tag without its end", 1, "<table\n>", u"at line 1 and column 2 (Invalid tag character)"},
      {"ending column tag of another name", 1, "<table><row><Name>x</Nights></row></table>",
       u"at line 1 and column 22 (Invalid ending column tag)"},
      {"element inside a value element", 1, "<table><row><Name><Nights>",
       u"at line 1 and column 20 (Invalid starting column tag)"},
      {"ending row tag outside a row", 1, "<table>\r\n</row>",
       u"at line 2 and column 3 (Invalid ending table tag)"},
      {"ending tag outside the table", 1, "</row>", u"at line 1 and column 3 (Invalid ending row tag)"},
      {"ending tag of another name in a row", 1, "<table><row></table>",
       u"at line 1 and column 15 (Invalid ending row tag)"},
      {"header block without headers", 1, "<table><columns>",
       u"at line 1 and column 9 (Invalid starting header columns tag)"},
  };
  for (const TCase& c : cases) {
    TGuestTable guests;
    TCVNTransferOptions options;
    options.Format = c.Format;
    try {
      Import(guests, c.Text, options);
      ADD_FAILURE() << c.Name << ": imported";
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), 904) << c.Name;
      const std::u16string message = error.ErrorMsg();
      // The first 59 characters end with the "a" of "at line", so this checks the fixed part of
      // the message with the file and table names. The position and reason are searched for
      // separately.
      EXPECT_EQ(message.substr(0, 59), u"Error importing the file guests.txt into the table Guests a")
          << c.Name;
      EXPECT_NE(message.find(c.Expected), std::u16string::npos) << c.Name << ": " << Utf16ToUtf8(message);
    }
    // In the second case a good record comes before the bad one, and it must be gone as well. A
    // stop by the table is different: it keeps the rows read so far.
    EXPECT_TRUE(guests.Rows().empty()) << c.Name << ": the batch is rolled back";
  }
}

// Files of several read blocks, in both encodings: quoted and bare fields,
// doubled quotes, line feeds inside quotes and characters above 127 fall on
// the blocks' edges, and still read back whole and count their lines.
TEST(TableTransfer, FieldsAcrossReadBlocksKeepTheirTextAndLines) {
  constexpr int32_t kRows = 9000;
  // Row i takes its name from this text, starting at character i * 7 modulo its length of 22 and
  // wrapping round, with 1 to 20 characters to fit the Name column. Row 1 starts at index 7 and
  // takes two characters, "e,", so its line in the file is "e,",1000,,, with the quotes included.
  const std::u16string pieces = u"ab\"c\nd e,fgh\u00e9ijklmnopq";
  std::u16string file;
  std::vector<std::u16string> rows;
  // Counts line feeds inside quotes as well as record ends. As it starts at 1, after the loop it
  // is the number of the line that would follow the file.
  int32_t lines = 1;
  for (int32_t i = 0; i < kRows; ++i) {
    std::u16string name;
    for (int32_t k = 0; k < 1 + i % 20; ++k) {
      const char16_t c = pieces[static_cast<size_t>((i * 7 + k) % static_cast<int32_t>(pieces.size()))];
      // Only the first third has a character above 127: the rest reads as plain ASCII.
      name.push_back(c == u'\u00e9' && i > kRows / 3 ? u'x' : c);
    }
    // Every third row has a negative number and the others run up to 8999000, so the fields differ
    // in length and shift against the block edges.
    const std::u16string nights = IntToStr16(i % 3 == 0 ? -i : i * 1000);
    file += u"\"";
    for (char16_t c : name) {
      file.push_back(c);
      if (c == u'"') file.push_back(c);
      if (c == u'\n') ++lines;
    }
    file += u"\"," + nights + u",,,\r\n";
    ++lines;
    rows.push_back(name + u"|" + nights + u"|~|~|~");
  }
  for (const int32_t encoding : {0, 1}) {
    SCOPED_TRACE(encoding);
    const TCVNTransferOptions options = Options(0, encoding, false);
    TGuestTable guests;
    EXPECT_TRUE(Import(guests, Encode(file, encoding), options));
    EXPECT_EQ(guests.Rows(), rows);
    const std::string exported = Export(guests, options);
    // The generated file quotes its text, doubles inner quotes, leaves NULLs empty and ends lines
    // with CRLF, just as the export does, so the bytes must match. Only the byte order mark has to
    // be added, since Encode writes none.
    EXPECT_EQ(exported, (encoding == 1 ? std::string("\xFF\xFE") : std::string()) + Encode(file, encoding));

    TGuestTable bad;
    try {
      // The bad record goes at the very end, so its line number is right only if each line end
      // before it was counted once, also where a CRLF is split between blocks. "X,1," takes four
      // characters, which puts the date at column 5.
      Import(bad, Encode(file + u"X,1,bad\r\n", encoding), options);
      ADD_FAILURE() << "imported";
    } catch (const ECVNException& error) {
      const std::u16string expected = u"at line " + IntToStr16(lines) + u" and column 5 (";
      EXPECT_NE(error.ErrorMsg().find(expected), std::u16string::npos) << Utf16ToUtf8(error.ErrorMsg());
    }
  }
}

TEST(TableTransfer, TaggedEdgeCases) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool Headers;
    std::vector<std::u16string> Rows;
  };
  // With headers on, the columns block decides what is imported: a block naming Nights drops the
  // Name values, and a missing block drops every value but still inserts the row. In the last case
  // the line ends and the spaces leading the line are dropped, while the two spaces behind Ann
  // stay.
  const TCase cases[] = {
      {"unknown value element and unknown element outside rows",
       "<table>\r\n<note>skip "
       "<b>me</b>\r\n<row><Name>Ann</Name><Room>12</Room><Nights>2</Nights></row></table>",
       false,
       {u"Ann|2|~|~|~"}},
      {"names of any case; empty element",
       "<TABLE><Row><NAME>Bo</NAME><Nights/></Row></TABLE>",
       false,
       {u"Bo|~|~|~|~"}},
      {"slashes in content",
       "<table><row><Arrival>2026/03/04</Arrival></row></table>",
       false,
       {u"~|~|2026-03-04|~|~"}},
      {"header block picks the columns",
       "<table><columns><column>Nights</column></columns><row><Nights>5</Nights><Name>x</Name></row></table>",
       true,
       {u"~|5|~|~|~"}},
      {"headers without a header block: initial values",
       "<table><row><Name>x</Name></row></table>",
       true,
       {u"~|~|~|~|~"}},
      {"a value over line ends keeps its last piece",
       "<table><row><Name>\r\n  Ann  \r\n</Name></row></table>",
       false,
       {u"Ann  |~|~|~|~"}},
  };
  for (const TCase& c : cases) {
    TGuestTable guests;
    TCVNTransferOptions options;
    options.Format = 1;
    options.Headers = c.Headers;
    // Matched by the case's name, so renaming the case means changing this line too; otherwise the
    // date would be read with the default format. The slashes check that "/" within content is not
    // taken for the end of an element.
    if (std::string(c.Name) == "slashes in content") options.DateFormatStr = u"yyyy/mm/dd";
    EXPECT_TRUE(Import(guests, c.Text, options)) << c.Name;
    EXPECT_EQ(guests.Rows(), c.Rows) << c.Name;
  }
}

// A field ends at the first delimiter, line end or (quoted) closing quote,
// wherever that falls among the characters compared together; in UTF-16 a
// character one of whose bytes is a stop character's is no stop.
TEST(TableTransfer, FieldsOfEveryLengthEndAtTheirStop) {
  const std::u16string pattern = u"Abcdefghijklmnopqrstuvwxyz";
  // These characters contain stop bytes in one half or both: U+0D2C has those of CR and comma,
  // U+0A3B of LF and semicolon, U+2209 of a quote and tab, and U+0D0A of CR and LF. A reader
  // comparing bytes instead of whole characters would end the field there.
  const std::u16string unicode = u"\u0d2c\u0a3b\u2209\u220a\u0d0a\u2c22x";
  for (const int32_t encoding : {0, 1}) {
    for (const char16_t delimiter : {u',', u';', u'\t'}) {
      SCOPED_TRACE(std::to_string(encoding) + " " + std::to_string(delimiter));
      TCVNTransferOptions options = Options(0, encoding, false);
      options.DelimiterChar = delimiter;
      const std::u16string lineEnds[] = {u"\r\n", u"\n", u"\r"};
      std::u16string file;
      std::vector<std::u16string> rows;
      // Names of up to 18 characters, so that the quoted ones fit the column.
      for (int32_t length = 0; length <= 18; ++length) {
        // Used only for odd lengths in UTF-16. In ANSI, Encode would keep just the low byte and
        // turn U+2C22 into a real quote.
        const std::u16string& source = encoding == 1 && length % 2 == 1 ? unicode : pattern;
        std::u16string name;
        for (int32_t k = 0; k < length; ++k) name.push_back(source[static_cast<size_t>(k) % source.size()]);
        const std::u16string nights = IntToStr16(length);
        // Lengths 0, 1 and 2 end in CRLF, LF and CR, and the pattern repeats from there, so all
        // three line ends are mixed in one file.
        const std::u16string& lineEnd = lineEnds[length % 3];
        // Unquoted (empty: no value), then quoted with the delimiter and a
        // CR in the middle.
        file += name + delimiter + nights + lineEnd;
        rows.push_back((name.empty() ? u"~" : name) + u"|" + nights + u"|~|~|~");
        const size_t half = name.size() / 2;
        // Splits the name in half around the delimiter and a CR. "Abcde" with a comma becomes
        // "Ab", comma, CR, "cde". The two added characters bring the longest name to 20, the width
        // of the column.
        const std::u16string quoted = name.substr(0, half) + delimiter + u"\r" + name.substr(half);
        file += u"\"" + quoted + u"\"" + delimiter + nights + lineEnd;
        rows.push_back(quoted + u"|" + nights + u"|~|~|~");
      }
      TGuestTable guests;
      EXPECT_TRUE(Import(guests, Encode(file, encoding), options));
      EXPECT_EQ(guests.Rows(), rows);
    }
  }
}

// After every field and line end the table hears the share of the file read
// so far, in whole percents rounded down.
TEST(TableTransfer, ProgressIsTheShareOfTheFileReadAfterEveryField) {
  std::string text;
  std::vector<size_t> ends;
  // Each turn records three ends: behind the delimiter, behind the number and behind the line end.
  // The first record is "G13,7" with its line feed, which gives 4, 5 and 6.
  for (int32_t i = 1; i <= 70; ++i) {
    text += "G" + std::to_string(i * 13) + ",";
    ends.push_back(text.size());
    text += std::to_string(i * 7);
    ends.push_back(text.size());
    text += "\n";
    ends.push_back(text.size());
  }
  std::vector<int32_t> expected;
  // The whole text has 608 bytes, so the ends 4, 5 and 6 all give 0 percent, 10 gives 1 and the
  // last gives 100. Repeated percentages stay in the list, since the table must be told after
  // every step and not only when the number changes.
  for (const size_t end : ends) expected.push_back(static_cast<int32_t>(end * 100 / text.size()));
  TGuestTable guests;
  EXPECT_TRUE(Import(guests, text, TCVNTransferOptions{}));
  EXPECT_EQ(guests.Table->ProgressSteps, expected);
}

TEST(TableTransfer, UnicodeIsFoundWithoutAMarkAndAnOddLastByteIsDropped) {
  TGuestTable guests;
  // Seven characters give 14 bytes, and the added one makes 15. It is half a character and must
  // not turn up as a second row.
  std::string bytes = Encode(u"Zo\u00eb,2\r\n", 1) + "\x41";
  EXPECT_TRUE(Import(guests, bytes, TCVNTransferOptions{}));
  EXPECT_EQ(guests.Rows(), (std::vector<std::u16string>{u"Zo\u00eb|2|~|~|~"}));
}

TEST(TableTransfer, AStopPartWayKeepsTheRowsInsertedSoFar) {
  TGuestTable guests;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Guest" + std::to_string(i) + "," + std::to_string(i) + "\n";
  // The text has 420 bytes: ten records of 9 and thirty of 11. Twenty records take 200 bytes, and
  // 50 percent is reached at byte 210, within the 21st record, so the bounds below allow for a few
  // rows around that point.
  guests.Table->StopAtPercent = 50;
  EXPECT_FALSE(Import(guests, text, TCVNTransferOptions{}));
  const size_t kept = guests.Rows().size();
  EXPECT_GE(kept, 18u);
  EXPECT_LE(kept, 21u);
  EXPECT_GT(guests.Table->BatchFlushes, 0) << "inserted rows reach the files in batches";

  guests.Table->StopAtPercent = 50;
  TCVNMemoryStream stream(-1);
  // An export that the table stops also returns false and does not throw.
  EXPECT_FALSE(ExportToStream(*guests.Cursor, stream, u"x", {u"Nights"}, TCVNTransferOptions{}));
}

TEST(TableTransfer, ImportAndExportFilesOfAStore) {
  TGuestTable guests;
  guests.AddSampleRows();
  TMemoryStore store;
  EXPECT_TRUE(ExportFile(*guests.Cursor, store, u"out.txt", {}, TCVNTransferOptions{}));
  EXPECT_EQ(store.Calls, (std::vector<std::string>{"begin-write", "end-write", "close"}));

  TGuestTable target;
  // Cleared before each checked operation, so that the list compared holds the calls of that
  // operation alone.
  store.Calls.clear();
  EXPECT_TRUE(ImportFile(*target.Cursor, store, u"out.txt", {}, TCVNTransferOptions{}));
  EXPECT_EQ(store.Calls, (std::vector<std::string>{"begin-read", "end-read", "close"}));
  EXPECT_EQ(target.Rows(), guests.Rows());
  EXPECT_EQ(guests.Table->StatusLines,
            (std::vector<std::u16string>{u"Exporting the table Guests...",
                                         u"The table Guests was exported successfully"}));
  EXPECT_EQ(target.Table->StatusLines,
            (std::vector<std::u16string>{u"Importing the table Guests...",
                                         u"The table Guests was imported successfully"}));

  // A stop keeps the rows, cancels the file and says the import did not complete.
  TGuestTable stopped;
  stopped.Table->StopAtPercent = 50;
  store.Calls.clear();
  EXPECT_FALSE(ImportFile(*stopped.Cursor, store, u"out.txt", {}, TCVNTransferOptions{}));
  // A stop is not an error, yet the file is cancelled rather than ended, and it is closed in
  // either case.
  EXPECT_EQ(store.Calls, (std::vector<std::string>{"begin-read", "cancel-read", "close"}));
  EXPECT_EQ(stopped.Table->StatusLines.back(), u"The import of the table Guests did not complete");

  // A system table is refused unless the user is the System user.
  TGuestTable system;
  system.Table->SystemObject = true;
  EXPECT_THROW(ImportFile(*system.Cursor, store, u"out.txt", {}, TCVNTransferOptions{}), ECVNException);
  // The entry joins the function code and the error code, so this is an import refused with error
  // 200.
  EXPECT_EQ(system.Table->LoggedFailures.back(), "245:200");
  system.Table->SystemUser = true;
  // The table is still a system table here; only the user has changed, and that is enough for the
  // same import to pass.
  EXPECT_TRUE(ImportFile(*system.Cursor, store, u"out.txt", {}, TCVNTransferOptions{}));

  // A read-only table refuses the import (403), the file is cancelled and
  // the failure recorded under function code 245.
  store.Calls.clear();
  target.Table->ReadOnly = true;
  EXPECT_THROW(ImportFile(*target.Cursor, store, u"out.txt", {}, TCVNTransferOptions{}), ECVNException);
  // The list starts with begin-read, so the refusal comes after the file was opened, and the
  // failed import still has to cancel and close it.
  EXPECT_EQ(store.Calls, (std::vector<std::string>{"begin-read", "cancel-read", "close"}));
  EXPECT_EQ(target.Table->LoggedFailures.back(), "245:403");
}

}  // namespace
}  // namespace cvn::test
