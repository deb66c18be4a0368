/*
 * Converts an update file's header between its fields and its bytes. Building lays the fields out
 * in a scratch stream first, because the size that leads the file is known only once they are
 * written. Reading loads the announced number of bytes into memory and parses them through a
 * bounds-checked cursor, in the order the builder wrote them. The signature is compared before any
 * field is parsed, and the first broken rule raises an error, so a caller gets either a complete
 * header or an exception.
 */
#include "engine/local/database/cvnupdatefile.h"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncodepage.h"

namespace cvn {

namespace {

// The largest header a file may announce: every text at its longest for the
// most tables, with room to spare. A larger count is not a header's, and is
// never allocated.
constexpr int64_t kMaxHeaderSize =
    16 + 4 * (4 + 2 * int64_t{CVN_MAX_UPDATE_FILE_TEXT}) + 8 + 4 + 4 +
    int64_t{CVN_MAX_UPDATE_FILE_TABLES} * (4 + 2 * int64_t{CVN_MAX_UPDATE_FILE_TEXT} + 16);

[[noreturn]] void Refuse(std::u16string_view databaseName, std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::LoadUpdates, {u"database", databaseName, text});
}

// Reads the header's bytes from memory, never past their end.
class THeaderBytes {
 public:
  THeaderBytes(const std::vector<uint8_t>& bytes, int32_t characterSet)
      : FBytes(bytes), FCharSize(characterSet == 0 ? 1 : 2) {}

  bool Bytes(void* buffer, size_t count) {
    // Compares with the bytes left instead of adding to FPosition, so a huge count cannot wrap;
    // FPosition never passes the size, so the subtraction cannot wrap either. On failure neither
    // buffer nor position changes.
    if (count > FBytes.size() - FPosition) return false;
    std::copy_n(FBytes.begin() + static_cast<std::ptrdiff_t>(FPosition), count,
                static_cast<uint8_t*>(buffer));
    FPosition += count;
    return true;
  }
  bool Int32(int32_t& value) {
    std::array<uint8_t, 4> bytes{};
    if (!Bytes(bytes.data(), 4)) return false;
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
    // overflow a signed int. Bytes 10 27 00 00 give 0x2710, or 10000.
    value = static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                 uint32_t{bytes[3]} << 24);
    return true;
  }
  bool Int64(int64_t& value) {
    std::array<uint8_t, 8> bytes{};
    if (!Bytes(bytes.data(), 8)) return false;
    uint64_t result = 0;
    for (int i = 7; i >= 0; --i) result = result << 8 | bytes[static_cast<size_t>(i)];
    value = static_cast<int64_t>(result);
    return true;
  }
  // False for a negative or too long count, or one past the header's end.
  bool String(std::u16string& value) {
    int32_t count = 0;
    if (!Int32(count) || count < 0 || count > CVN_MAX_UPDATE_FILE_TEXT) return false;
    const size_t size = static_cast<size_t>(count) * FCharSize;
    if (size > FBytes.size() - FPosition) return false;
    const uint8_t* text = FBytes.data() + FPosition;
    if (FCharSize == 1) {
      value = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(text), size), 0);
    } else {
      value.resize(static_cast<size_t>(count));
      for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8);
    }
    FPosition += size;
    return true;
  }
  bool AtEnd() const noexcept { return FPosition == FBytes.size(); }

 private:
  const std::vector<uint8_t>& FBytes;
  size_t FPosition = 0;
  const size_t FCharSize;
};

}  // namespace

// A header meant to load again must keep to the limits that ReadUpdateFileHeader enforces.
void BuildUpdateFileHeader(TCVNMemoryStream& target, const TCVNUpdateFileHeader& header,
                           const TCVNDigest& signatureDigest, int32_t characterSet) {
  TCVNMemoryStream block(characterSet == 0 ? 0 : 1);
  signatureDigest.Save(block);
  block.WriteString(header.Description);
  block.WriteString(header.DatabaseName);
  block.WriteString(header.DatabasePath);
  block.WriteLargeInt(header.TimeStamp);
  block.WriteString(header.UserName);
  block.WriteInteger(header.Compression);
  block.WriteInteger(static_cast<int32_t>(header.Tables.size()));
  for (const TCVNUpdateFileTable& table : header.Tables) {
    block.WriteString(table.TableName);
    block.WriteLargeInt(table.DataOffset);
    block.WriteLargeInt(table.DataSize);
  }
  target.SetSize(0);
  // The size leaves out its own four bytes. In Unicode, empty texts and one table named T1 make 16
  // + 4 * 4 + 8 + 4 + 4 + (4 + 4 + 16) = 72 bytes, so the sections can start at 76.
  target.WriteInteger(static_cast<int32_t>(block.Size()));
  target.Write(block.Memory(), static_cast<int32_t>(block.Size()));
  target.SetPosition(0);
}

TCVNUpdateFileHeader ReadUpdateFileHeader(TCVNStream& stream, const TCVNDigest& signatureDigest,
                                          int32_t characterSet, std::u16string_view databaseName) {
  constexpr std::u16string_view shortHeader = u"Error reading the header from the update file";
  constexpr std::u16string_view invalidHeader = u"Invalid update file header";
  const int64_t fileSize = stream.Size();
  stream.SetPosition(0);
  int32_t headerSize = 0;
  // At least the 16 digest bytes, and no more than the file holds after the size field: a 100-byte
  // file allows 96.
  if (stream.ReadInteger(headerSize) != 4 || headerSize < 16 || headerSize > fileSize - 4)
    Refuse(databaseName, shortHeader);
  // Must come before the allocation below; the limit works out at 537468968 bytes.
  if (headerSize > kMaxHeaderSize) Refuse(databaseName, invalidHeader);
  std::vector<uint8_t> bytes(static_cast<size_t>(headerSize));
  if (stream.Read(bytes.data(), headerSize) != headerSize) Refuse(databaseName, shortHeader);

  THeaderBytes reader(bytes, characterSet);
  std::array<uint8_t, 16> digest{};
  // Cannot fail, as headerSize is at least 16.
  reader.Bytes(digest.data(), digest.size());
  const std::vector<uint8_t> expected = signatureDigest.AsBytes();
  // The four-iterator form compares lengths too, so a digest of another length is a mismatch and
  // not an overrun.
  if (!std::equal(digest.begin(), digest.end(), expected.begin(), expected.end()))
    Refuse(databaseName, u"Invalid update file header signature");

  TCVNUpdateFileHeader header;
  int32_t tableCount = 0;
  // The chain reads in file order and stops at the first field that fails.
  if (!reader.String(header.Description) || !reader.String(header.DatabaseName) ||
      !reader.String(header.DatabasePath) || !reader.Int64(header.TimeStamp) ||
      !reader.String(header.UserName) || !reader.Int32(header.Compression) || !reader.Int32(tableCount))
    Refuse(databaseName, shortHeader);
  if (header.Compression > CVN_MAX_UPDATE_FILE_COMPRESSION || tableCount < 0 ||
      tableCount > CVN_MAX_UPDATE_FILE_TABLES)
    Refuse(databaseName, invalidHeader);
  // Compression levels below 1 all mean plain records.
  header.Compression = std::max(header.Compression, 0);
  const int64_t sectionsStart = 4 + int64_t{headerSize};
  header.Tables.reserve(static_cast<size_t>(tableCount));
  for (int32_t i = 0; i < tableCount; ++i) {
    // In a 1000-byte file with a 72-byte header, sectionsStart is 76: a section at 76 may hold 924
    // bytes, and 925 is refused. The offset is tested against fileSize first and the size by
    // subtraction, so no sum of two file values can overflow.
    TCVNUpdateFileTable table;
    if (!reader.String(table.TableName) || !reader.Int64(table.DataOffset) || !reader.Int64(table.DataSize))
      Refuse(databaseName, shortHeader);
    // A section lies after the header and within the file (an empty one
    // anywhere: it is never read).
    if (table.DataSize < 0 ||
        (table.DataSize > 0 && (table.DataOffset < sectionsStart || table.DataOffset > fileSize ||
                                table.DataSize > fileSize - table.DataOffset)))
      Refuse(databaseName, invalidHeader);
    header.Tables.push_back(std::move(table));
  }
  // Bytes left over mean that the announced size and the contents disagree.
  if (!reader.AtEnd()) Refuse(databaseName, invalidHeader);
  return header;
}

}  // namespace cvn
