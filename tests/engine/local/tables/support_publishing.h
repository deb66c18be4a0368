#pragma once
// Update records of published tables written by hand, byte by byte from the
// record layout, for the tests of publishing and of LOAD triggers.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn::test {

// Record bytes written by hand from the record layout (little-endian,
// strings as an i32 count of UTF-16 units and the units).
class TRecord {
 public:
  TRecord& I32(int32_t value) {
    for (int i = 0; i < 4; ++i)
      FBytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
    return *this;
  }
  TRecord& I64(int64_t value) {
    for (int i = 0; i < 8; ++i)
      FBytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    return *this;
  }
  TRecord& Byte(uint8_t value) {
    FBytes.push_back(value);
    return *this;
  }
  TRecord& Str(std::u16string_view text) {
    I32(static_cast<int32_t>(text.size()));
    for (char16_t unit : text) {
      FBytes.push_back(static_cast<uint8_t>(unit & 0xFF));
      FBytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return *this;
  }
  // Publish IDs, operation and time stamp.
  TRecord& Head(std::initializer_list<std::u16string_view> ids, int32_t operation, int64_t stamp) {
    I32(static_cast<int32_t>(ids.size()));
    for (std::u16string_view id : ids) Str(id);
    return I32(operation).I64(stamp);
  }
  // One column of a column list (sub type 0).
  TRecord& Int(std::u16string_view name, int32_t value) {
    return Str(name).I32(CVN_TYPE_INTEGER).I32(0).Byte(0).I32(value);
  }
  TRecord& Text(std::u16string_view name, std::u16string_view value) {
    return Str(name).I32(CVN_TYPE_CHAR).I32(0).Byte(0).Str(value);
  }
  TRecord& Null(std::u16string_view name, int32_t dataType) { return Str(name).I32(dataType).I32(0).Byte(1); }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
};

inline std::vector<uint8_t> BytesOf(TCVNMemoryStream& stream) {
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Records framed as an update stream: each as its i32 size and its bytes.
inline std::unique_ptr<TCVNMemoryStream> Framed(const std::vector<std::vector<uint8_t>>& records) {
  auto stream = std::make_unique<TCVNMemoryStream>(1);
  for (const std::vector<uint8_t>& bytes : records) {
    stream->WriteInteger(static_cast<int32_t>(bytes.size()));
    stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  stream->SetPosition(0);
  return stream;
}

// Guests (ID primary key, Name CHAR(20), Rate) in a database folder of its own.
}  // namespace cvn::test
