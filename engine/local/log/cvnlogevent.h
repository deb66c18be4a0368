#pragma once
// TCVNLogEvent: one record of the event log. A record takes 512 bytes times
// the character size of the engine's character set (512 ANSI, 1024 Unicode):
//
//   Category i32 | FunctionCode i32 | ErrorCode i32 | Description (<= 300) |
//   DateTime i64 | Version currency | Build i32 | ProductType (<= 10) |
//   UserName (<= 30) | ProcessName (<= 30) | ThreadID i32 | SessionID i32 |
//   SessionName (<= 30) | SessionDescription (<= 60) | Address (<= 16) |
//   Encrypted u8 | filler up to the record size
//
// little-endian, strings with a 32-bit length prefix in the character set,
// each cut to its maximum number of characters. A Unicode record always fits
// (at most 1021 bytes); an ANSI one with every text at its maximum would need
// 545, so its description is shortened until the record fits.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

// The record size of a character set (0 ANSI, 1 Unicode).
int32_t LogRecordSize(int32_t characterSet) noexcept;

// One event, filled by a session and written by the log manager. Not shared
// between threads.
class TCVNLogEvent : public TCVNBaseObject {
 public:
  int32_t Category = lcInformation;
  // The operation the event is about; a record may carry any number (a
  // server procedure's code, or one this engine does not know).
  TCVNFunctionCode FunctionCode = fcNone;
  int32_t ErrorCode = 0;
  std::u16string Description;
  int64_t DateTime = 0;     // engine timestamp, local time
  int64_t Version = 23100;  // currency: 2.31
  int32_t Build = 12;
  std::u16string ProductType;
  std::u16string UserName;
  std::u16string ProcessName;
  int32_t ThreadID = 0;
  int32_t SessionID = 0;
  std::u16string SessionName;
  std::u16string SessionDescription;
  std::u16string Address;
  bool Encrypted = false;

  // "Information", "Warning", "Error"; empty for other values.
  std::u16string_view CategoryName() const noexcept;
  // The function code's display name ("Open Database", "None" for an unknown
  // code, "User Function [10001]" for a server procedure).
  std::u16string FunctionName() const { return GetFunctionName(FunctionCode); }
  // True when every field is equal, texts compared without regard to case.
  bool Compare(const TCVNLogEvent& eventToCompare) const;
  // Writes one record of RecordSize bytes at the stream's position, in the
  // stream's character set; the stream ends up at the record's end.
  void Save(TCVNMemoryStream& stream, int32_t recordSize) const;
  // Reads one record; the stream ends up at the record's end.
  void Load(TCVNMemoryStream& stream, int32_t recordSize);
};

}  // namespace cvn
