/*
 * Sets up what imports and exports are tested against: a five-column guest table with a local
 * cursor over it, and a store that keeps its files in memory. The columns are defined before the
 * table opens, and the cursor maps them after that. Rows go in through the table and come back
 * through the cursor as joined text, so a test can compare a whole table with a list of strings.
 */
#include "tests/engine/storage/transfer/support_transfer.h"

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/time/cvndatetimeformat.h"

namespace cvn::test {

TGuestTable::TGuestTable() {
  Files.Initialize();
  Table = std::make_unique<TCursorTable>(Files, u"");
  Table->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
  Table->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  Table->Definition.AddColumn(u"Arrival", CVN_TYPE_DATE);
  Table->Definition.AddColumn(u"Rate", CVN_TYPE_FLOAT);
  Table->Definition.AddColumn(u"Vip", CVN_TYPE_BOOLEAN);
  Table->OpenTable();
  Cursor = std::make_unique<TCVNLocalCursor>(*Table, u"Guests", false, false);
  Cursor->MapDefaultTableColumns();
}

// The cursor was built over *Table, so it has to go before the table; resetting it here keeps that
// order even if the members are rearranged.
TGuestTable::~TGuestTable() { Cursor.reset(); }

void TGuestTable::AddSampleRows() {
  TCVNDateFormat dates;
  ParseDateFormat(u"yyyy-mm-dd", dates);
  const auto dateOf = [&](std::u16string_view text) {
    int32_t date = 0;
    FormattedStrToDate(text, dates, date);
    return date;
  };
  Table->AddRow([&](TCVNRowValues& v) {
    v.Value(1).SetAsString(u"Ann");
    v.Value(2).SetAsInteger(3);
    v.Value(3).SetAsDate(dateOf(u"2026-12-24"));
    v.Value(4).SetAsDouble(120.5);
    v.Value(5).SetAsBoolean(true);
  });
  Table->AddRow([&](TCVNRowValues& v) {
    v.Value(1).SetAsString(u"O\"Hara, Bo & Co");
    v.Value(2).SetAsInteger(1);
    v.Value(3).SetAsDate(dateOf(u"2027-01-02"));
    v.Value(4).SetAsDouble(99.25);
    v.Value(5).SetAsBoolean(false);
  });
  // Only the name is set, so the other four columns stay NULL.
  Table->AddRow([&](TCVNRowValues& v) { v.Value(1).SetAsString(u"Line\r\nbreak <b>"); });
}

std::vector<std::u16string> TGuestTable::Rows() {
  std::vector<std::u16string> rows;
  auto row = Cursor->CreateRow(false);
  Cursor->First();
  // Row number 0 stands for no current row, so an empty table gives an empty list.
  while (Cursor->RowNumber() != 0) {
    Cursor->GetCurrentRow(*row, false);
    if (row->Status() == 0) {
      std::u16string text;
      for (int32_t i = 1; i <= 5; ++i) {
        if (i > 1) text += u"|";
        const TCVNRowValue& value = row->Values().Value(i);
        text += value.Null() ? u"~" : value.AsString();
      }
      rows.push_back(text);
    }
    const int32_t before = Cursor->RowNumber();
    Cursor->Next();
    // An unchanged row number after Next is taken as the end; without this check the loop would
    // repeat the last row for ever.
    if (Cursor->RowNumber() == before) break;
  }
  return rows;
}

std::string Encode(std::u16string_view text, int32_t encoding) {
  std::string bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    // Low byte first: U+00EB becomes EB 00 here and the single byte EB in encoding 0, which drops
    // the high byte and so suits only characters up to U+00FF.
    if (encoding == 1) bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TCVNStream& TMemoryStore::BeginReadFile(std::u16string_view fileName) {
  Calls.push_back("begin-read");
  const auto found = Files.find(std::u16string(fileName));
  if (found == Files.end()) throw ECVNException(600, u"no such file");
  // The stream stays in the map between calls, so it is rewound to let a file just written, or
  // read before, be read from its start.
  found->second->SetPosition(0);
  return *found->second;
}

TCVNStream& TMemoryStore::BeginWriteFile(std::u16string_view fileName) {
  Calls.push_back("begin-write");
  auto& file = Files[std::u16string(fileName)];
  // Writing to a name again replaces its stream, which ends the life of any reference handed out
  // for it earlier.
  file = std::make_unique<TCVNMemoryStream>(-1);
  return *file;
}

}  // namespace cvn::test
