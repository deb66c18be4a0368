#pragma once
// The trace record of one request or reply: when it moved, how long the
// transfer took, its compression marker, its request and reply codes, how
// long the request was handled and the frame's size, with a short info text.
// The server hands it to its trace event; its saved form is part of the
// protocol:
//   DateTime LargeInt (milliseconds, local time), then Integers ElapsedTime,
//   Compression, FunctionCode, ResultCode, ResultElapsedTime, Size, then Info
//   as a String of the stream's character set.

#include <cstdint>
#include <string>

#include "engine/foundation/base/cvncommon.h"

namespace cvn {

class TCVNMemoryStream;

class TCVNCommsTrace : public TCVNBaseObject {
 public:
  int64_t DateTime() const noexcept { return FDateTime; }
  uint32_t ElapsedTime() const noexcept { return FElapsedTime; }
  int32_t Compression() const noexcept { return FCompression; }
  int32_t FunctionCode() const noexcept { return FFunctionCode; }
  // The display name of FunctionCode.
  std::u16string FunctionName() const;
  int32_t ResultCode() const noexcept { return FResultCode; }
  uint32_t ResultElapsedTime() const noexcept { return FResultElapsedTime; }
  int32_t Size() const noexcept { return FSize; }
  const std::u16string& Info() const noexcept { return FInfo; }

  // Every field at once (the comms manager fills the record this way).
  void Fill(int64_t dateTime, uint32_t elapsedTime, int32_t compression, int32_t functionCode,
            int32_t resultCode, uint32_t resultElapsedTime, int32_t size, std::u16string info);

  void Assign(const TCVNCommsTrace& source);
  // True when every field but Info is equal.
  bool Compare(const TCVNCommsTrace& other) const noexcept;
  void Save(TCVNMemoryStream& stream) const;
  void Load(TCVNMemoryStream& stream);

 private:
  int64_t FDateTime = 0;
  uint32_t FElapsedTime = 0;
  int32_t FCompression = 0;
  int32_t FFunctionCode = 0;
  int32_t FResultCode = 0;
  uint32_t FResultElapsedTime = 0;
  int32_t FSize = 0;
  std::u16string FInfo;
};

}  // namespace cvn
