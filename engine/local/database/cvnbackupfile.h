#pragma once
// The backup file of a database (".CVNBkp" in a store). Its layout is fixed:
// backups move between sites and engine versions, and a store listing reads
// the same header (cvnstoreheaders.h). All integers little-endian; texts are a
// 32-bit character count and the characters in the engine's character set.
//
//   HeaderSize i32 | header (HeaderSize bytes) | table data
//   header: signature digest (16) | Description | DatabaseName |
//     DatabasePath | BackupTime i64 | UserName | Compression i32 |
//     HasCatalog u8 | CatalogSize i32 | catalog image (the catalog's Save) |
//     TableCount i32 | per table: Name | CheckSum u32 | DataOffset i64 |
//     DataSize i64
//   table data, per table at its DataOffset: each of its files (rows,
//   indexes, BLOBs with BLOB columns, published updates when published) as
//   the table-file manager's backup writes it: chunks (i32 length, bytes,
//   compressed at Compression above 0) ending in an i32 0.
//
// The header is written twice with one length: first with CatalogSize and
// every DataOffset 0 (the catalog bytes already in place), then at position 0
// with the real values once the table data are written.
//
// A backup file comes from anywhere: ReadBackupHeader checks every count,
// length and offset against the header's end, the file's size and a maximum
// before it is used.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

// At most this many tables in one backup (as a store listing accepts).
inline constexpr int32_t CVN_MAX_BACKUP_TABLES = 4096;

struct TCVNBackupTableEntry {
  std::u16string Name;
  uint32_t CheckSum = 0;
  int64_t DataOffset = 0;
  int64_t DataSize = 0;
};

struct TCVNBackupHeader {
  std::u16string Description;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  int64_t BackupTime = 0;
  std::u16string UserName;
  int32_t Compression = 0;
  bool HasCatalog = false;
  // The catalog image (empty without a catalog).
  std::vector<uint8_t> Catalog;
  std::vector<TCVNBackupTableEntry> Tables;
};

// Writes HeaderSize and the header into stream (in its character set).
// final false: CatalogSize and every DataOffset are written as 0.
void WriteBackupHeader(TCVNMemoryStream& stream, const TCVNDigest& signatureDigest,
                       const TCVNBackupHeader& header, bool final);

// Reads the header from the start of stream into header. Raises 1301 "Error
// restoring the database <databaseName> (...)" with "Error reading the header
// from the backup" when the header is short or a field runs past its end,
// and with "Invalid backup header signature" for another signature; the
// corrupt-file error 601 (the backup backupName) for a count, length or
// offset the file cannot hold. header is left in an unspecified state then.
void ReadBackupHeader(TCVNStream& stream, int32_t characterSet, const TCVNDigest& signatureDigest,
                      std::u16string_view databaseName, std::u16string_view backupName,
                      TCVNBackupHeader& header);

}  // namespace cvn
