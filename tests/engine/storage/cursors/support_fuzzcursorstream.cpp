/*
 * Checks a cursor stream reader against arbitrary bytes and builds well-formed streams to start
 * from. CursorStreamFuzzInput turns its input into a stream, lets the reader find the columns and
 * the row ends, then loads the rows' values itself and compares where they stop. SeedStream writes
 * the same layout through the stream writer, with the character-set byte in front. Both sides take
 * their column types from TypeFor, so a seed's values are read back as the types they were saved
 * with.
 */
#include "tests/engine/storage/cursors/support_fuzzcursorstream.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/cursors/cvncursorstream.h"

namespace cvn::test {

namespace {

// Aborting instead of throwing ends the process once the rule is printed, so no caller can catch
// and lose a broken rule.
[[noreturn]] void Fail(const char* rule) {
  std::fprintf(stderr, "cursor-stream fuzz rule broken: %s\n", rule);
  std::abort();
}

// Names can come from fuzzed bytes, so an empty one needs an answer too. The unsigned subtraction
// keeps the remainder in 0..13 even for characters below 'A'; 'F' gives 5, and 'O', 14 places
// after 'A', wraps to 0.
int32_t TypeFor(const std::u16string& name) {
  if (name.empty()) return CVN_TYPE_CHAR;
  return CVN_TYPE_CHAR + static_cast<int32_t>((static_cast<uint32_t>(name[0]) - u'A') % 14u);
}

// One value of each seed column: the name's first character is its type.
void SetSeedValue(TCVNValue& value, int32_t row) {
  switch (value.DataType()) {
    case CVN_TYPE_CHAR:
      value.SetAsString(row == 0 ? u"Ann" : u"Zo\u00eb");
      break;
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB: {
      const uint8_t bytes[] = {1, 2, 3, static_cast<uint8_t>(row)};
      value.SetAsBytes(bytes);
      break;
    }
    case CVN_TYPE_BOOLEAN:
      value.SetAsBoolean(row % 2 == 0);
      break;
    case CVN_TYPE_SMALLINT:
      value.SetAsSmallInt(static_cast<int16_t>(-7 * row));
      break;
    case CVN_TYPE_INTEGER:
      value.SetAsInteger(100000 + row);
      break;
    case CVN_TYPE_BIGINT:
      value.SetAsLargeInt(int64_t(1) << (40 + row));
      break;
    case CVN_TYPE_FLOAT:
      value.SetAsDouble(1.5 * row);
      break;
    case CVN_TYPE_DECIMAL:
      value.SetAsCurrency(125000 + row);
      break;
    case CVN_TYPE_DATE:
      value.SetAsDate(738000 + row);
      break;
    default:
      // Times, timestamps and intervals end up here, so their seed columns hold only NULL.
      value.SetNull(true);
      break;
  }
}

std::vector<uint8_t> SeedStream(int32_t characterSet, const std::vector<std::u16string>& names,
                                int32_t rows) {
  TCVNMemoryStream stream(characterSet);
  TCVNCursorStreamWriter writer(stream, characterSet);
  TCVNMemoryStream& buffer = writer.Buffer();
  TCVNDigest digest;
  digest.SetAsString(u"seed");
  digest.Save(buffer);
  buffer.WriteCurrency(CVN_CURSOR_STREAM_VERSION);
  writer.WriteChunk();
  buffer.WriteInteger(static_cast<int32_t>(names.size()));
  for (const std::u16string& name : names) buffer.WriteString(name);
  writer.WriteChunk();
  for (int32_t row = 0; row < rows; ++row) {
    for (size_t i = 0; i < names.size(); ++i) {
      TCVNContainedValue value(characterSet);
      value.SetDataType(TypeFor(names[i]));
      // Spreads the NULLs diagonally: with 14 columns, row 0 has them at columns 4 and 9, row 1 at
      // 3, 8 and 13.
      if ((row + static_cast<int32_t>(i)) % 5 == 4)
        value.SetNull(true);
      else
        SetSeedValue(value, row);
      value.Save(buffer);
    }
    // Two rows to a chunk.
    if (row % 2 == 1) writer.WriteChunk();
  }
  // An odd row count leaves one row in the buffer: 3 rows make chunks of 2 and 1. With no rows the
  // stream ends after the two header chunks.
  if (buffer.Size() > 0) writer.WriteChunk();
  std::vector<uint8_t> input{static_cast<uint8_t>(characterSet)};
  input.insert(input.end(), stream.Memory(), stream.Memory() + stream.Size());
  return input;
}

}  // namespace

void CursorStreamFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const int32_t characterSet = (data[0] & 1) != 0 ? csUnicode : csAnsi;
  TCVNMemoryStream source(characterSet);
  if (size > 1) source.Write(data + 1, static_cast<int32_t>(size - 1));
  source.SetPosition(0);
  try {
    TCVNCursorStreamReader reader(source, 0, characterSet);
    reader.ReadHeader([](const TCVNDigest&) { return true; });
    std::vector<int32_t> types;
    std::vector<std::unique_ptr<TCVNContainedValue>> values;
    for (const std::u16string& name : reader.ColumnNames()) {
      types.push_back(TypeFor(name));
      values.push_back(std::make_unique<TCVNContainedValue>(characterSet));
      values.back()->SetDataType(types.back());
    }
    reader.ReadRows(types);
    for (int32_t row = 0; row < reader.RowCount(); ++row) {
      TCVNMemoryStream& stream = reader.RowValues(row);
      try {
        // The same value objects, one per column, are reused for each row and must be loaded in
        // column order.
        for (auto& value : values) value->Load(stream);
      } catch (const ECVNException&) {
        // A value the engine refuses (out of range); the row ends elsewhere.
        continue;
      }
      // Compared only when the whole row loaded: the reader's scan and the values' own Load must
      // agree on each stored length.
      if (stream.Position() != reader.RowEnd(row)) Fail("a row loads to the end the reader found");
    }
  } catch (const ECVNException& error) {
    if (error.ErrorCode() != 1003) Fail("a bad stream raises 1003");
  }
}

std::vector<std::vector<uint8_t>> CursorStreamFuzzSeeds() {
  const std::vector<std::u16string> every = {u"Aname", u"Bbytes", u"Cblob",  u"Dflag",  u"Esmall",
                                             u"Fint",  u"Gbig",   u"Hfloat", u"Iprice", u"Jdate",
                                             u"Ktime", u"Lstamp", u"Mym",    u"Ndt"};
  std::vector<std::vector<uint8_t>> seeds;
  for (int32_t characterSet : {csAnsi, csUnicode}) {
    // Three rows of every type, then five rows that need three data chunks, then a stream without
    // rows.
    seeds.push_back(SeedStream(characterSet, every, 3));
    seeds.push_back(SeedStream(characterSet, {u"Aname", u"Fnights"}, 5));
    seeds.push_back(SeedStream(characterSet, {u"Aname"}, 0));
  }
  return seeds;
}

}  // namespace cvn::test
