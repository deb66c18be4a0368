#pragma once
// The header details a store listing shows for its backup and update files.
// Both files begin with a 32-bit header length L and L bytes of header:
//
//   signature digest (16) | Description | DatabaseName | DatabasePath |
//   created on i64 | created by | compression i32 |
//   [backup only: includes catalog u8 | catalog length C i32 | C bytes, of
//    which the first 8 are the catalog version (currency) when included] |
//   table count i32 (at most 4096) | per table: name |
//   [backup: checksum u32] | data offset i64 | data size i64
//
// little-endian, texts as a 32-bit character count and the characters in the
// engine's character set. Files in a store come from anywhere: every count and
// length is checked against the header's bytes before it is used (a text is
// at most 65535 characters), and a header
// that breaks any rule makes the file a plain one (type 0) in the listing.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

// What a listing knows of a file: its kind, size and times, and for a backup or
// update file the details of its header.
struct TCVNStoreFileInfo {
  enum : int32_t { sfOther = 0, sfBackup = 1, sfUpdate = 2 };

  int32_t Type = sfOther;
  std::u16string Name;
  std::u16string Description;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  int64_t CreatedOn = 0;  // engine timestamp
  std::u16string CreatedBy;
  int32_t CompressionLevel = 0;
  int64_t Size = 0;
  int64_t ModifiedOn = 0;  // engine timestamp
  bool IncludesCatalog = false;
  int64_t CatalogVersion = 0;  // currency
  // Per table: its name, a tab and its data size in decimal.
  std::vector<std::u16string> Tables;
};

inline constexpr int32_t CVN_MAX_STORE_FILE_TABLES = 4096;

// Reads the header of a backup (sfBackup) or update (sfUpdate) file from the
// start of Stream, whose signature digest must equal SignatureDigest. True
// with the header's fields (and Type) set in Info; false, with Info's header
// fields in an unspecified state, when the header is short, breaks a rule or
// bears another signature. Only Stream's own errors are raised.
bool ReadStoreFileHeader(TCVNStream& stream, int32_t fileType, int32_t characterSet,
                         const TCVNDigest& signatureDigest, TCVNStoreFileInfo& info);

// Writes a header of that kind from Info (a test and tool helper: the backup
// and restore code writes its own). The file's data are not written.
void WriteStoreFileHeader(TCVNMemoryStream& stream, int32_t fileType, const TCVNDigest& signatureDigest,
                          const TCVNStoreFileInfo& info, const std::vector<int64_t>& tableSizes);

}  // namespace cvn
