/*
 * Reads and writes the header at the front of a backup or update file. The layout is a four-byte
 * length, then a digest of 16 bytes, the texts and numbers describing the file, for a backup a
 * catalog part, and a list of tables. ReadStoreFileHeader takes the fields in the order in which
 * WriteStoreFileHeader puts them, so a change to one needs the same change in the other. Reading
 * goes through THeaderReader, which answers false when a field would pass the header's end, and
 * the whole read then answers false.
 */
#include "engine/local/stores/cvnstoreheaders.h"

#include <algorithm>
#include <array>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncodepage.h"

namespace cvn {

namespace {

// The longest text a header holds (names, paths, descriptions): a longer
// count is not a header's, and is not allocated.
constexpr int32_t kMaxText = 65535;

// Reads the header's bytes from a stream, never past the header's end.
class THeaderReader {
 public:
  THeaderReader(TCVNStream& stream, int64_t begin, int64_t end, int32_t characterSet)
      : FStream(stream), FPosition(begin), FEnd(end), FCharSize(characterSet == 0 ? 1 : 2) {}

  bool Bytes(void* buffer, int64_t count) {
    if (count < 0 || count > FEnd - FPosition) return false;
    FStream.SetPosition(FPosition);
    if (FStream.Read(buffer, static_cast<int32_t>(count)) != count) return false;
    FPosition += count;
    return true;
  }
  bool Skip(int64_t count) {
    if (count < 0 || count > FEnd - FPosition) return false;
    FPosition += count;
    return true;
  }
  bool Int32(int32_t& value) {
    uint8_t bytes[4];
    if (!Bytes(bytes, 4)) return false;
    // Lowest byte first, whatever the machine's own order: 01 02 00 00 gives 513.
    value = static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                 uint32_t{bytes[3]} << 24);
    return true;
  }
  bool Int64(int64_t& value) {
    uint8_t bytes[8];
    if (!Bytes(bytes, 8)) return false;
    uint64_t result = 0;
    for (int i = 7; i >= 0; --i) result = result << 8 | bytes[i];
    value = static_cast<int64_t>(result);
    return true;
  }
  bool Boolean(bool& value) {
    uint8_t byte = 0;
    if (!Bytes(&byte, 1)) return false;
    value = byte != 0;
    return true;
  }
  bool String(std::u16string& value) {
    int32_t count = 0;
    // The count is in characters: 10 need 20 bytes in a two-byte set. It is checked before the
    // buffer is allocated, so a damaged count costs no memory.
    if (!Int32(count) || count < 0 || count > kMaxText || int64_t{count} * FCharSize > FEnd - FPosition)
      return false;
    std::string bytes(static_cast<size_t>(count) * static_cast<size_t>(FCharSize), '\0');
    if (!Bytes(bytes.data(), static_cast<int64_t>(bytes.size()))) return false;
    if (FCharSize == 1) {
      value = AnsiToUnicode(bytes, 0);
    } else {
      value.resize(static_cast<size_t>(count));
      for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                         static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return true;
  }

 private:
  TCVNStream& FStream;
  int64_t FPosition;
  const int64_t FEnd;
  const int32_t FCharSize;
};

}  // namespace

bool ReadStoreFileHeader(TCVNStream& stream, int32_t fileType, int32_t characterSet,
                         const TCVNDigest& signatureDigest, TCVNStoreFileInfo& info) {
  if (fileType != TCVNStoreFileInfo::sfBackup && fileType != TCVNStoreFileInfo::sfUpdate) return false;
  const int64_t size = stream.Size();
  // The length is read against the whole stream; the second reader is then bounded by it, from
  // byte 4. In a stream of 104 bytes a header length above 100 is refused.
  THeaderReader length(stream, 0, size, characterSet);
  int32_t headerLength = 0;
  if (!length.Int32(headerLength) || headerLength < 0 || headerLength > size - 4) return false;
  THeaderReader header(stream, 4, 4 + int64_t{headerLength}, characterSet);

  std::array<uint8_t, 16> digest{};
  if (!header.Bytes(digest.data(), 16)) return false;
  const std::vector<uint8_t> expected = signatureDigest.AsBytes();
  // A wrong digest ends here, before info is touched. A failure further down can leave info partly
  // filled, so its contents count only after a true answer.
  if (!std::equal(digest.begin(), digest.end(), expected.begin(), expected.end())) return false;
  if (!header.String(info.Description) || !header.String(info.DatabaseName) ||
      !header.String(info.DatabasePath) || !header.Int64(info.CreatedOn) || !header.String(info.CreatedBy) ||
      !header.Int32(info.CompressionLevel))
    return false;
  const bool backup = fileType == TCVNStoreFileInfo::sfBackup;
  info.IncludesCatalog = false;
  info.CatalogVersion = 0;
  if (backup) {
    int32_t catalogLength = 0;
    if (!header.Boolean(info.IncludesCatalog) || !header.Int32(catalogLength) || catalogLength < 0)
      return false;
    if (info.IncludesCatalog) {
      // The catalog's length includes the version: of the 12 bytes the writer declares, 8 are read
      // and 4 skipped.
      if (catalogLength < 8 || !header.Int64(info.CatalogVersion) || !header.Skip(catalogLength - 8))
        return false;
    } else if (!header.Skip(catalogLength)) {
      return false;
    }
  }
  int32_t tableCount = 0;
  if (!header.Int32(tableCount) || tableCount < 0 || tableCount > CVN_MAX_STORE_FILE_TABLES) return false;
  info.Tables.clear();
  for (int32_t table = 0; table < tableCount; ++table) {
    std::u16string name;
    int64_t dataSize = 0;
    if (!header.String(name) || (backup && !header.Skip(4)) || !header.Skip(8) || !header.Int64(dataSize))
      return false;
    // An entry is one text: the name, a tab and the size in decimal.
    info.Tables.push_back(name + u'\t' + IntToStr16(dataSize));
  }
  info.Type = fileType;
  return true;
}

void WriteStoreFileHeader(TCVNMemoryStream& stream, int32_t fileType, const TCVNDigest& signatureDigest,
                          const TCVNStoreFileInfo& info, const std::vector<int64_t>& tableSizes) {
  // Built apart, because the length goes in front of it and is known only at the end.
  TCVNMemoryStream header(stream.CharacterSet());
  signatureDigest.Save(header);
  header.WriteString(info.Description);
  header.WriteString(info.DatabaseName);
  header.WriteString(info.DatabasePath);
  header.WriteLargeInt(info.CreatedOn);
  header.WriteString(info.CreatedBy);
  header.WriteInteger(info.CompressionLevel);
  const bool backup = fileType == TCVNStoreFileInfo::sfBackup;
  if (backup) {
    header.WriteBoolean(info.IncludesCatalog);
    header.WriteInteger(info.IncludesCatalog ? 12 : 0);
    if (info.IncludesCatalog) {
      header.WriteCurrency(info.CatalogVersion);
      header.WriteInteger(0);  // the rest of a catalog image
    }
  }
  header.WriteInteger(static_cast<int32_t>(info.Tables.size()));
  for (size_t table = 0; table < info.Tables.size(); ++table) {
    // Written as it stands: names alone are expected here, not the name, tab and size that reading
    // yields.
    header.WriteString(info.Tables[table]);
    if (backup) header.WriteLongWord(0);
    header.WriteLargeInt(0);
    // A table without an entry in tableSizes gets size 0.
    header.WriteLargeInt(table < tableSizes.size() ? tableSizes[table] : 0);
  }
  // The length leaves out its own four bytes, matching the reader's start at byte 4. The reader
  // expects it at the front of the file, so the stream must be at its beginning here.
  stream.WriteInteger(static_cast<int32_t>(header.Size()));
  stream.Write(header.Memory(), static_cast<int32_t>(header.Size()));
}

}  // namespace cvn
