/*
 * Turns a backup's header into bytes and back. The fields carry no tags, so WriteBackupHeader and
 * ReadBackupHeader must name them in the same order and widths, and a change to one needs the same
 * change in the other. The writer gathers the body in memory to learn its length, which goes in
 * front; the reader loads that many bytes in one go and takes them apart through THeaderBytes,
 * which checks each step against the end. Headers that are short or carry another signature raise
 * the restore error, impossible values the corrupt-file error.
 */
#include "engine/local/database/cvnbackupfile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvncodepage.h"

namespace cvn {

namespace {

// The longest text of a header (names, paths, descriptions).
constexpr int32_t kMaxText = 65535;
// The largest header read into memory: the catalog image is most of it.
constexpr int32_t kMaxHeaderSize = 256 * 1024 * 1024;
// The largest sum of a table's file sizes (2^48 bytes): the sizes of 4096
// tables still add up without overflow.
constexpr int64_t kMaxDataSize = int64_t{1} << 48;

[[noreturn]] void RestoreError(std::u16string_view databaseName, std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::Restore, {u"database", databaseName, text});
}

[[noreturn]] void CorruptBackup(std::u16string_view backupName, std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::Corrupt, {u"backup", backupName, reason});
}

// The header's bytes, read field by field, never past their end.
class THeaderBytes {
 public:
  // The bytes and the name are only referred to and must outlive the reader. Character set 0 has
  // one byte to a character, any other two.
  THeaderBytes(const std::vector<uint8_t>& bytes, int32_t characterSet, std::u16string_view databaseName)
      : FBytes(bytes), FCharSize(characterSet == 0 ? 1 : 2), FDatabaseName(databaseName) {}

  const uint8_t* Take(size_t count) {
    // FPosition never passes the size, so the subtraction cannot wrap, whereas FPosition + count
    // could. With 100 bytes and position 96, Take(8) fails because 8 > 4.
    if (count > FBytes.size() - FPosition)
      RestoreError(FDatabaseName, u"Error reading the header from the backup");
    const uint8_t* bytes = FBytes.data() + FPosition;
    FPosition += count;
    return bytes;
  }
  int32_t Int32() {
    const uint8_t* b = Take(4);
    // Shifting gives the same value on any host: the bytes 10 01 00 00 (hex) are 16 + 256 = 272.
    // Widening first keeps the top byte out of a signed shift.
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                uint32_t{b[3]} << 24);
  }
  int64_t Int64() {
    const uint8_t* b = Take(8);
    uint64_t value = 0;
    // Starts at the highest byte, since the lowest is stored first.
    for (int i = 7; i >= 0; --i) value = value << 8 | b[i];
    return static_cast<int64_t>(value);
  }
  std::u16string String() {
    const int32_t count = Int32();
    // Checked before the cast below, where -1 would become a huge size_t. The longest text thus
    // takes 65535 * 2 = 131070 bytes.
    if (count < 0 || count > kMaxText)
      RestoreError(FDatabaseName, u"Error reading the header from the backup");
    const uint8_t* b = Take(static_cast<size_t>(count) * static_cast<size_t>(FCharSize));
    if (FCharSize == 1) return AnsiToUnicode(std::string(reinterpret_cast<const char*>(b), count), 0);
    std::u16string value(static_cast<size_t>(count), u'\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return value;
  }

 private:
  const std::vector<uint8_t>& FBytes;
  size_t FPosition = 0;
  const int32_t FCharSize;
  std::u16string_view FDatabaseName;
};

}  // namespace

void WriteBackupHeader(TCVNMemoryStream& stream, const TCVNDigest& signatureDigest,
                       const TCVNBackupHeader& header, bool final) {
  TCVNMemoryStream body(stream.CharacterSet());
  signatureDigest.Save(body);
  body.WriteString(header.Description);
  body.WriteString(header.DatabaseName);
  body.WriteString(header.DatabasePath);
  body.WriteLargeInt(header.BackupTime);
  body.WriteString(header.UserName);
  body.WriteInteger(header.Compression);
  body.WriteBoolean(header.HasCatalog);
  const auto catalogSize = static_cast<int32_t>(header.HasCatalog ? header.Catalog.size() : 0);
  // Only the number differs between the passes: for an image of 5000 bytes the first writes 0 and
  // still lets the 5000 bytes follow, so the table data never has to move.
  body.WriteInteger(final ? catalogSize : 0);
  if (catalogSize > 0) body.Write(header.Catalog.data(), catalogSize);
  body.WriteInteger(static_cast<int32_t>(header.Tables.size()));
  for (const TCVNBackupTableEntry& table : header.Tables) {
    body.WriteString(table.Name);
    body.WriteLongWord(table.CheckSum);
    // A 0 lies inside the header, so ReadBackupHeader refuses an entry whose real offset was never
    // filled in.
    body.WriteLargeInt(final ? table.DataOffset : 0);
    body.WriteLargeInt(table.DataSize);
  }
  // The length does not count its own four bytes: a body of 300 puts the first table data at 304.
  stream.WriteInteger(static_cast<int32_t>(body.Size()));
  stream.Write(body.Memory(), static_cast<int32_t>(body.Size()));
}

void ReadBackupHeader(TCVNStream& stream, int32_t characterSet, const TCVNDigest& signatureDigest,
                      std::u16string_view databaseName, std::u16string_view backupName,
                      TCVNBackupHeader& header) {
  const std::u16string_view shortHeader = u"Error reading the header from the backup";
  const int64_t fileSize = stream.Size();
  stream.SetPosition(0);
  int32_t headerSize = 0;
  // Compared with the file's real size before any memory is taken, so a false length cannot cause
  // a large allocation by itself.
  if (stream.ReadInteger(headerSize) != 4 || headerSize < 0 || headerSize > fileSize - 4)
    RestoreError(databaseName, shortHeader);
  if (headerSize > kMaxHeaderSize) CorruptBackup(backupName, u"The header is too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(headerSize));
  if (stream.Read(bytes.data(), headerSize) != headerSize) RestoreError(databaseName, shortHeader);
  THeaderBytes reader(bytes, characterSet, databaseName);

  // Checked before any other field is interpreted. The size test also keeps memcmp within
  // expected.
  const std::vector<uint8_t> expected = signatureDigest.AsBytes();
  const uint8_t* digest = reader.Take(16);
  if (expected.size() != 16 || std::memcmp(digest, expected.data(), 16) != 0)
    RestoreError(databaseName, u"Invalid backup header signature");
  header.Description = reader.String();
  header.DatabaseName = reader.String();
  header.DatabasePath = reader.String();
  header.BackupTime = reader.Int64();
  header.UserName = reader.String();
  header.Compression = reader.Int32();
  if (header.Compression < 0 || header.Compression > 9)
    CorruptBackup(backupName, u"The compression level is not one of 0 to 9");
  header.HasCatalog = *reader.Take(1) != 0;
  const int32_t catalogSize = reader.Int32();
  if (catalogSize < 0) CorruptBackup(backupName, u"The catalog size is negative");
  // Taken even when HasCatalog is false, so that the position moves past the image to the table
  // count.
  const uint8_t* catalog = reader.Take(static_cast<size_t>(catalogSize));
  header.Catalog.clear();
  if (header.HasCatalog) header.Catalog.assign(catalog, catalog + catalogSize);
  const int32_t tableCount = reader.Int32();
  if (tableCount < 0 || tableCount > CVN_MAX_BACKUP_TABLES)
    CorruptBackup(backupName, u"The table count is out of range");
  // The caller's header may have been used before; old entries must not stay in front of the new
  // ones.
  header.Tables.clear();
  const int64_t dataStart = 4 + int64_t{headerSize};
  for (int32_t i = 0; i < tableCount; ++i) {
    TCVNBackupTableEntry table;
    table.Name = reader.String();
    // The cast back restores sums with the top bit set: FFFFFFFF (hex) is read as -1 and becomes
    // 4294967295 again.
    table.CheckSum = static_cast<uint32_t>(reader.Int32());
    table.DataOffset = reader.Int64();
    table.DataSize = reader.Int64();
    // DataSize is the size of the table's files before compression, so it may rightly exceed the
    // backup's own size; it is held to kMaxDataSize instead of fileSize.
    if (table.DataOffset < dataStart || table.DataOffset > fileSize || table.DataSize < 0 ||
        table.DataSize > kMaxDataSize)
      CorruptBackup(backupName, u"The data of the table " + table.Name + u" lie outside the file");
    header.Tables.push_back(std::move(table));
  }
}

}  // namespace cvn
