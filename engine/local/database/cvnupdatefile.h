#pragma once
// The header of an update file (".CVNUpd"): what SAVE UPDATES writes around
// the tables' sections and LOAD UPDATES reads back.
//
//   HeaderSize i32 | signature digest (16) | Description | DatabaseName |
//   DatabasePath | TimeStamp i64 | UserName | Compression i32 |
//   TableCount i32 | per table: TableName | DataOffset i64 | DataSize i64
//
// little-endian, texts as a 32-bit character count and the characters in the
// engine's character set (UTF-16LE, or one byte each for an ANSI engine).
// The sections follow the header; each is a run of records, a 32-bit byte
// count and that many bytes (compressed when Compression is above 0).
//
// An update file comes from anywhere: the reader checks every count, length,
// offset and size against the header's bytes and the file's size before it
// uses it, and refuses a file that breaks a rule with error 1305.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

struct TCVNUpdateFileTable {
  std::u16string TableName;
  int64_t DataOffset = 0;
  int64_t DataSize = 0;
};

struct TCVNUpdateFileHeader {
  std::u16string Description;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  // The time stamp of the last record written (of the save's start when none was).
  int64_t TimeStamp = 0;
  std::u16string UserName;
  int32_t Compression = 0;
  std::vector<TCVNUpdateFileTable> Tables;
};

// The most table entries a header holds, and the longest text in it.
inline constexpr int32_t CVN_MAX_UPDATE_FILE_TABLES = 4096;
inline constexpr int32_t CVN_MAX_UPDATE_FILE_TEXT = 65535;
// The highest compression level a file may name.
inline constexpr int32_t CVN_MAX_UPDATE_FILE_COMPRESSION = 9;

// The header size and header bytes (characterSet as the engine's: 0 ANSI,
// else Unicode). Its length depends only on the texts and the table count,
// so the header written again after the sections covers the same bytes.
// Replaces target's contents with them.
void BuildUpdateFileHeader(TCVNMemoryStream& target, const TCVNUpdateFileHeader& header,
                           const TCVNDigest& signatureDigest, int32_t characterSet);

// Reads the header from the start of stream and checks it: a short header
// is 1305 "Error reading the header from the update file", another
// signature 1305 "Invalid update file header signature", and any count,
// text, compression level or section outside the header or the file 1305
// "Invalid update file header". databaseName names the database in the
// error. The stream's position afterwards is unspecified.
TCVNUpdateFileHeader ReadUpdateFileHeader(TCVNStream& stream, const TCVNDigest& signatureDigest,
                                          int32_t characterSet, std::u16string_view databaseName);

}  // namespace cvn
