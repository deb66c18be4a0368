/*
 * Feeds byte strings to the engine's row, bookmark and column-map readers and checks how they
 * behave. RowStreamFuzzInput splits an input into a selector byte and a stream and picks the
 * reader; cursor rows also go through a save, load and save check in CursorRowInput.
 * RowStreamFuzzSeeds writes streams with the same selector layout. Both build their table with
 * MakeCursor, so a seed fits the table that reads it.
 */
#include "tests/engine/storage/support_fuzzrows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/foundation/base/cvnerror.h"
#include "tests/engine/storage/support_cursor.h"

namespace cvn::test {

namespace {

// Aborting makes a broken rule look like a crash, which a fuzzer records along with the input. The
// message goes out first, as nothing runs after abort.
[[noreturn]] void Broken(const char* rule) {
  std::fprintf(stderr, "row stream fuzz: %s\n", rule);
  std::abort();
}

// A cursor with a column of every kind and an active index on (Name, Code).
std::unique_ptr<TTestCursor> MakeCursor(int32_t characterSet) {
  auto cursor = std::make_unique<TTestCursor>(characterSet);
  // The order fixes the positions: the row ID is 0, Flag 1 and so on to Notes at 13.
  // RowStreamFuzzSeeds sets values by these numbers, so a column put in the middle shifts them
  // there too.
  cursor->AddColumn(u"Flag", CVN_TYPE_BOOLEAN);
  cursor->AddColumn(u"Small", CVN_TYPE_SMALLINT);
  cursor->AddColumn(u"Name", CVN_TYPE_CHAR, 5);
  cursor->AddColumn(u"Code", CVN_TYPE_CHAR, 3, CVN_SUBTYPE_FIXED);
  cursor->AddColumn(u"Amount", CVN_TYPE_DECIMAL).SetScale(2);
  cursor->AddColumn(u"Rate", CVN_TYPE_FLOAT);
  cursor->AddColumn(u"Day", CVN_TYPE_DATE);
  cursor->AddColumn(u"At", CVN_TYPE_TIMESTAMP);
  cursor->AddColumn(u"Big", CVN_TYPE_BIGINT);
  cursor->AddColumn(u"Data", CVN_TYPE_BYTE, 4);
  cursor->AddColumn(u"Raw", CVN_TYPE_BYTE, 2, CVN_SUBTYPE_FIXED);
  cursor->AddColumn(u"Photo", CVN_TYPE_BLOB);
  cursor->AddColumn(u"Notes", CVN_TYPE_BLOB, 0, CVN_SUBTYPE_CLOB);
  cursor->AddIndex(u"ByName", CVN_INDEX_PLAIN, {u"Name", u"Code"});
  cursor->MapDefaultTableColumns();
  cursor->SetActiveIndexName(u"ByName");
  return cursor;
}

// Reads every value as text; an engine error for a value is allowed.
void ReadAll(const TCVNValues& values) {
  for (int32_t i = 0; i < values.Count(); ++i) {
    // The try sits inside the loop, so an error for one value does not keep the later ones from
    // being read.
    try {
      (void)values[i].AsString();
      (void)values[i].Length();
    } catch (const ECVNException&) {
    }
  }
}

// Only ECVNException counts as a refusal. Another exception, such as std::bad_alloc, passes
// through and fails the run.
template <typename Load>
bool Loads(Load&& load) {
  try {
    load();
    return true;
  } catch (const ECVNException&) {
    return false;
  }
}

// Takes the whole stream from its start, wherever its position stands.
std::vector<uint8_t> Bytes(const TCVNMemoryStream& stream) {
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

void CursorRowInput(TTestCursor& cursor, TCVNMemoryStream& stream, bool rowValuesOnly, bool streamModified,
                    bool streamBlobs) {
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  const bool loaded = Loads([&] {
    if (rowValuesOnly)
      row->Values().Load(stream, streamModified);
    else
      row->Load(stream, streamModified, streamBlobs);
  });
  // A refused stream is a valid outcome; the row may be half filled, so its values are not read.
  if (!loaded) return;
  ReadAll(row->Values());
  ReadAll(row->BookmarkValues());
  if (rowValuesOnly) return;

  // The two saves are compared with each other and not with the input, which may carry extra bytes
  // after the row that a save would not write.
  TCVNMemoryStream first(cursor.CharacterSet());
  row->Save(first, streamModified, streamBlobs);
  std::unique_ptr<TCVNCursorRow> copy = cursor.CreateRow(false);
  // Saving leaves the position behind the written bytes, and the load has to begin at the first
  // one.
  first.SetPosition(0);
  if (!Loads([&] { copy->Load(first, streamModified, streamBlobs); })) Broken("a saved row does not load");
  TCVNMemoryStream second(cursor.CharacterSet());
  copy->Save(second, streamModified, streamBlobs);
  if (Bytes(first) != Bytes(second)) Broken("a row saved, loaded and saved again changed");
}

}  // namespace

void RowStreamFuzzInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector. A single byte is enough: the reader then gets an
  // empty stream.
  if (size == 0) return;
  const uint8_t selector = data[0];
  const int32_t characterSet = (selector & 1) != 0 ? csUnicode : csAnsi;
  std::unique_ptr<TTestCursor> cursor = MakeCursor(characterSet);
  TCVNMemoryStream stream(characterSet);
  if (size > 1) stream.Write(data + 1, static_cast<int32_t>(size - 1));
  stream.SetPosition(0);
  // Selector 11, for example, is 1 + 2 + 8: Unicode, reader 1 (row values), StreamModified on and
  // StreamBlobs off. Bits above 4 are ignored.
  switch ((selector >> 1) & 3) {
    case 0:
    case 1:
      CursorRowInput(*cursor, stream, ((selector >> 1) & 3) == 1, (selector & 8) != 0, (selector & 16) != 0);
      return;
    case 2: {
      TCVNContainedBookmarkValues bookmark(*cursor);
      if (Loads([&] { bookmark.Load(stream); })) ReadAll(bookmark);
      return;
    }
    default: {
      TCVNMappedCursorColumns columns(*cursor);
      if (Loads([&] { columns.Load(stream); }))
        for (int32_t i = 0; i < columns.Count(); ++i) (void)columns.GetCursorColumn(i).SourceColumn();
      return;
    }
  }
}

// Gives twelve seeds, six for each character set: three cursor rows, then one each of row values,
// bookmark and mapped columns.
std::vector<std::vector<uint8_t>> RowStreamFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (const int32_t characterSet : {csAnsi, csUnicode}) {
    std::unique_ptr<TTestCursor> cursor = MakeCursor(characterSet);
    std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
    TCVNRowValues& values = row->Values();
    values.Value(0).SetAsInteger(4);
    values.Value(1).SetAsBoolean(true);
    values.Value(2).SetAsSmallInt(-3);
    // Name is filled to its 5 characters, while Code and Raw get less than their fixed 3
    // characters and 2 bytes, so full and short values both occur.
    values.Value(3).SetAsString(u"Suite");
    values.Value(4).SetAsString(u"A1");
    values.Value(5).SetAsCurrency(1234500);
    values.Value(6).SetAsDouble(0.25);
    values.Value(7).SetAsDate(738000);
    values.Value(8).SetAsTimeStamp(63765000000000);
    values.Value(9).SetAsLargeInt(-1);
    values.Value(10).SetAsBytes(TCVNBytes{1, 2, 3});
    values.Value(11).SetAsBytes(TCVNBytes{9});
    values.Value(12).SetAsBytes(TCVNBytes{5, 6, 7, 8});
    values.Value(13).SetAsString(u"quiet room");
    row->SetNumber(4);
    row->SetVersion(2);
    const uint8_t unicode = characterSet == csUnicode ? 1 : 0;
    // Bits 1-2 stay 0, which selects the cursor row. 8 is StreamModified and 24 adds StreamBlobs;
    // the Save arguments come from the same bits, so the stream is read back as it was written.
    for (const uint8_t flags : {0, 8, 24}) {
      TCVNMemoryStream stream(characterSet);
      stream.WriteByte(static_cast<uint8_t>(unicode | flags));
      row->Save(stream, (flags & 8) != 0, (flags & 16) != 0);
      seeds.push_back(Bytes(stream));
    }
    TCVNMemoryStream rowValues(characterSet);
    // 2 selects reader 1, and 8 matches the true passed to Save below.
    rowValues.WriteByte(static_cast<uint8_t>(unicode | 2 | 8));
    row->Values().Save(rowValues, true);
    seeds.push_back(Bytes(rowValues));
    TCVNMemoryStream bookmark(characterSet);
    // 4 puts 2 into bits 1-2, the bookmark reader; the 6 further down puts 3 there, the mapped
    // columns.
    bookmark.WriteByte(static_cast<uint8_t>(unicode | 4));
    row->BookmarkValues().Save(bookmark);
    seeds.push_back(Bytes(bookmark));
    TCVNMemoryStream mapped(characterSet);
    mapped.WriteByte(static_cast<uint8_t>(unicode | 6));
    cursor->GetColumnsForNames(u"Name;Photo;Notes")->Save(mapped, false);
    seeds.push_back(Bytes(mapped));
  }
  return seeds;
}

}  // namespace cvn::test
