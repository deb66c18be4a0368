/*
 * Feeds bytes to the update-file header reader and checks that an accepted header keeps to its
 * limits and its file. An accepted Unicode header is also written back with BuildUpdateFileHeader
 * and read again. The seeds come from the same writer and signature, and a broken rule aborts
 * without a message.
 */
#include "tests/engine/local/database/support_fuzzupdates.h"

#include <cstdlib>
#include <cstring>

#include "engine/foundation/base/cvnerror.h"
#include "engine/local/database/cvnupdatefile.h"

namespace cvn::test {

const TCVNDigest& UpdateFuzzSignature() {
  static const TCVNDigest signature = [] {
    TCVNDigest digest;
    digest.SetAsString(u"Lodgewise fuzz");
    return digest;
  }();
  return signature;
}

void UpdateFileFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const int32_t characterSet = data[0] & 1;
  TCVNMemoryStream file(-1);
  file.Write(data + 1, static_cast<int32_t>(size - 1));
  TCVNUpdateFileHeader header;
  try {
    header = ReadUpdateFileHeader(file, UpdateFuzzSignature(), characterSet, u"Fuzz");
  } catch (const ECVNException& error) {
    // A refusal must carry this one code; an engine error with another code counts as a broken
    // rule.
    if (error.ErrorCode() != CVN_ERROR_LOAD_UPDATES) std::abort();
    return;
  }
  int32_t headerSize = 0;
  // The file opens with the header's length in four bytes that do not count themselves, so
  // sections start at 4 + headerSize at the earliest.
  std::memcpy(&headerSize, data + 1, 4);
  const int64_t fileSize = static_cast<int64_t>(size) - 1;
  if (header.Tables.size() > CVN_MAX_UPDATE_FILE_TABLES) std::abort();
  if (header.Compression < 0 || header.Compression > CVN_MAX_UPDATE_FILE_COMPRESSION) std::abort();
  for (const TCVNUpdateFileTable& table : header.Tables) {
    if (table.DataSize < 0 || table.TableName.size() > CVN_MAX_UPDATE_FILE_TEXT) std::abort();
    // DataOffset is checked against fileSize first, so the subtraction cannot go negative, and no
    // sum can overflow. In a file of 100 bytes with headerSize 60, offset 64 with size 36 passes
    // and size 37 aborts.
    if (table.DataSize > 0 && (table.DataOffset < 4 + int64_t{headerSize} || table.DataOffset > fileSize ||
                               table.DataSize > fileSize - table.DataOffset))
      std::abort();
  }
  // The writer gives back a header of the same length that reads the same
  // (ANSI texts may not survive the code page).
  if (characterSet == 1) {
    TCVNMemoryStream written(-1);
    BuildUpdateFileHeader(written, header, UpdateFuzzSignature(), characterSet);
    // The new header is written over the old one below, so another length would leave old bytes
    // behind or run into the sections.
    if (written.Size() != 4 + int64_t{headerSize}) std::abort();
    // The file with the header written anew before its sections.
    file.SetPosition(0);
    file.Write(written.Memory(), static_cast<int32_t>(written.Size()));
    const TCVNUpdateFileHeader again =
        ReadUpdateFileHeader(file, UpdateFuzzSignature(), characterSet, u"Fuzz");
    if (again.Description != header.Description || again.DatabaseName != header.DatabaseName ||
        again.DatabasePath != header.DatabasePath || again.UserName != header.UserName ||
        again.TimeStamp != header.TimeStamp || again.Tables.size() != header.Tables.size())
      std::abort();
  }
}

std::vector<std::vector<uint8_t>> UpdateFileFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (int32_t characterSet : {0, 1}) {
    TCVNUpdateFileHeader header;
    header.Description = u"Night run";
    header.DatabaseName = u"Hotel";
    header.DatabasePath = u"/srv/hotel";
    header.TimeStamp = 63870000000000;
    header.UserName = u"Administrator";
    header.Compression = characterSet == 0 ? 0 : 6;
    // The offsets depend on the header's length, so a first header is built with zeros to learn
    // it. This relies on the length staying the same once the real values are filled in.
    header.Tables = {{u"Bookings", 0, 0}, {u"Rooms", 0, 0}};
    TCVNMemoryStream file(-1);
    BuildUpdateFileHeader(file, header, UpdateFuzzSignature(), characterSet);
    // Two sections of two records each: a 32-bit length and its bytes.
    const int64_t start = file.Size();
    file.SetPosition(start);
    for (int32_t record = 0; record < 4; ++record) {
      file.WriteInteger(3);
      file.Write("abc", 3);
    }
    // A record takes 4 + 3 = 7 bytes, so a section of two takes 14 and the second section starts
    // 14 bytes after the first.
    header.Tables[0] = {u"Bookings", start, 14};
    header.Tables[1] = {u"Rooms", start + 14, 14};
    TCVNMemoryStream again(-1);
    BuildUpdateFileHeader(again, header, UpdateFuzzSignature(), characterSet);
    std::vector<uint8_t> seed{static_cast<uint8_t>(characterSet)};
    seed.insert(seed.end(), again.Memory(), again.Memory() + again.Size());
    // From the first stream only the sections are taken; its header with the zero offsets is left
    // behind.
    seed.insert(seed.end(), file.Memory() + start, file.Memory() + file.Size());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

}  // namespace cvn::test
