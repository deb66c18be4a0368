// The typed items of TCVNMemoryStream: the engine's binary format. Numbers are
// little-endian in their own widths; strings and byte arrays carry a 2- or
// 4-byte length prefix; nothing carries a type tag.

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncodepage.h"

namespace cvn {

namespace {

// Reversing bytes is its own inverse, so this one function serves both writing and reading. On a
// big-endian machine the value 0x1234, held as 12 34, comes out as 34 12.
template <typename T>
T ToLittleEndian(T value) {
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    return value;
  } else {
    T out;
    auto* src = reinterpret_cast<const uint8_t*>(&value);
    auto* dst = reinterpret_cast<uint8_t*>(&out);
    for (size_t i = 0; i < sizeof(T); ++i) dst[i] = src[sizeof(T) - 1 - i];
    return out;
  }
}

// Code pages whose bytes below 0x80 are ASCII; text of such units converts
// byte for byte without a converter.
bool IsAsciiCompatible(uint32_t codePage) {
  // Code page 0 is the default, 1252. A code page missing from this list still converts correctly,
  // because it simply goes through the converter.
  return codePage == 0 || (codePage >= 1250 && codePage <= 1258) || codePage == 28591 || codePage == 20127 ||
         codePage == 65001;
}

template <typename Text>
bool IsAscii(const Text& text) {
  // The cast through uint16_t matters where char is signed: byte 0xE9 is then -23, becomes 0xFFE9
  // and fails the test. Compared directly, it would pass as less than 0x80.
  return std::all_of(text.begin(), text.end(), [](auto c) { return uint32_t(uint16_t(c)) < 0x80; });
}

std::string ToAnsi(std::u16string_view text, uint32_t codePage) {
  // Copying unit by unit narrows char16_t to char, which loses nothing only because IsAscii has
  // shown every unit to be below 0x80.
  if (IsAsciiCompatible(codePage) && IsAscii(text)) return std::string(text.begin(), text.end());
  return UnicodeToAnsi(text, codePage);
}

std::u16string ToUnicode(std::string_view bytes, uint32_t codePage) {
  if (IsAsciiCompatible(codePage) && IsAscii(bytes)) return std::u16string(bytes.begin(), bytes.end());
  return AnsiToUnicode(bytes, codePage);
}

// Units of a text to write: Count 0 means all, otherwise at most what the text holds.
size_t UnitsToWrite(size_t length, int32_t count) {
  // For a text of 10 units, count 0 gives 10, count 4 gives 4, count 12 gives 10, and a negative
  // count gives 0.
  if (count == 0) return length;
  return std::min(length, size_t(std::max(count, 0)));
}

}  // namespace

// EnsureSize comes first because the copy itself checks nothing. memcpy is used since items are
// packed without padding, so a 4-byte number may start at an odd offset.
template <typename T>
void TCVNMemoryStream::WriteItem(T value) {
  EnsureSize(int32_t(sizeof(T)));
  const T le = ToLittleEndian(value);
  std::memcpy(FMemory + FPosition, &le, sizeof(T));
  FPosition += int32_t(sizeof(T));
}

// A stream with too few bytes left yields 0 instead of an error, so a caller cannot tell a stored
// 0 from the end of the data by the result alone.
template <typename T>
T TCVNMemoryStream::ReadItem() noexcept {
  // The position stays put on a short read: with 3 bytes left, a 4-byte read answers 0 and those 3
  // bytes can still be read by narrower items.
  if (Available() < int32_t(sizeof(T))) return T(0);
  T value;
  std::memcpy(&value, FMemory + FPosition, sizeof(T));
  FPosition += int32_t(sizeof(T));
  return ToLittleEndian(value);
}

// Does no size check of its own: the caller must already have ensured room for everything it puts.
// The early return keeps memcpy away from the null pointer an empty view may carry.
void TCVNMemoryStream::PutBytes(const void* data, size_t count) noexcept {
  if (count == 0) return;
  std::memcpy(FMemory + FPosition, data, count);
  FPosition += int32_t(count);
}

// Clamps the request to what is there: with 10 bytes left, wanting 4 gives 4, wanting 50 gives 10,
// and wanting -1 gives none. The span points into FMemory rather than owning a copy, so the read
// methods copy it before they return.
std::span<const uint8_t> TCVNMemoryStream::TakeBytes(int64_t wanted) noexcept {
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Available(), wanted));
  if (n == 0) return {};
  std::span<const uint8_t> bytes(FMemory + FPosition, size_t(n));
  FPosition += int32_t(n);
  return bytes;
}

// The count is in units, not bytes. The narrowing casts lose nothing because PrefixedSize, which
// the callers run first, throws for counts that do not fit.
void TCVNMemoryStream::WritePrefix(int64_t count, bool wordSized) {
  // Room for prefix and body was ensured by the caller.
  if (wordSized) {
    const uint16_t le = ToLittleEndian(uint16_t(count));
    PutBytes(&le, 2);
  } else {
    const int32_t le = ToLittleEndian(int32_t(count));
    PutBytes(&le, 4);
  }
}

// The 2-byte prefix is unsigned and reaches 65535, while the 4-byte one is signed. A negative
// value from damaged data passes through here and TakeBytes turns it into an empty item.
int64_t TCVNMemoryStream::ReadPrefix(bool wordSized) {
  return wordSized ? int64_t(ReadItem<uint16_t>()) : int64_t(ReadItem<int32_t>());
}

namespace {

// Ensures a prefixed item of Body bytes can be stored: a 2-byte prefix cannot
// count more than 65535 units, and a stream holds at most 2^31-1 bytes.
int32_t PrefixedSize(size_t units, size_t unitSize, bool wordSized) {
  if (wordSized && units > std::numeric_limits<uint16_t>::max()) {
    throw std::length_error("Item too long for a 2-byte length prefix");
  }
  // Three UTF-16 units with a 2-byte prefix need 3 * 2 + 2 = 8 bytes. The sum is 64 bits wide so
  // that a total beyond the limit is seen here instead of wrapping, and the throw comes before
  // anything is written.
  const uint64_t total = uint64_t(units) * unitSize + (wordSized ? 2 : 4);
  if (total > uint64_t(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("Memory stream cannot hold more than 2147483647 bytes");
  }
  return int32_t(total);
}

}  // namespace

// The prefix holds units while the body takes twice as many bytes, and ReadString relies on that.
// For "abc" with count 2 and a 2-byte prefix the stream receives 02 00 61 00 62 00.
void TCVNMemoryStream::WriteUnits(std::u16string_view units, int32_t count, bool wordSized) {
  const size_t n = UnitsToWrite(units.size(), count);
  EnsureSize(PrefixedSize(n, 2, wordSized));
  WritePrefix(int64_t(n), wordSized);
  if constexpr (std::endian::native == std::endian::little) {
    PutBytes(units.data(), n * 2);
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint16_t le = ToLittleEndian(uint16_t(units[i]));
      PutBytes(&le, 2);
    }
  }
}

// Count limits bytes of the already converted text, not characters of the source. WriteBytes
// shares this method, so the content may be arbitrary binary data.
void TCVNMemoryStream::WriteAnsiBytes(std::string_view bytes, int32_t count, bool wordSized) {
  const size_t n = UnitsToWrite(bytes.size(), count);
  EnsureSize(PrefixedSize(n, 1, wordSized));
  WritePrefix(int64_t(n), wordSized);
  PutBytes(bytes.data(), n);
}

// Writes exactly count units without a prefix, cutting longer text and filling shorter text with
// spaces: "ab" with count 4 takes 8 bytes. Count must be positive, which the callers check, since
// a negative one would become huge as size_t.
void TCVNMemoryStream::WriteFixedUnits(std::u16string_view units, int32_t count) {
  const size_t n = std::min(units.size(), size_t(count));
  // Tested in 64 bits before count * 2 is computed as a 32-bit int: 1073741823 passes, 1073741824
  // throws.
  if (int64_t(count) * 2 > std::numeric_limits<int32_t>::max()) {
    throw std::length_error("Memory stream cannot hold more than 2147483647 bytes");
  }
  EnsureSize(count * 2);
  for (size_t i = 0; i < size_t(count); ++i) {
    const uint16_t le = ToLittleEndian(uint16_t(i < n ? units[i] : u' '));
    PutBytes(&le, 2);
  }
}

void TCVNMemoryStream::WriteFixedAnsiBytes(std::string_view bytes, int32_t count) {
  // Since n never exceeds count, the padding length count - n below cannot underflow, and it is 0
  // when the text fills the field.
  const size_t n = std::min(bytes.size(), size_t(count));
  EnsureSize(count);
  PutBytes(bytes.data(), n);
  std::memset(FMemory + FPosition, ' ', size_t(count) - n);
  FPosition += int32_t(size_t(count) - n);
}

// ---- numbers ----

void TCVNMemoryStream::WriteBoolean(bool value) { WriteItem<uint8_t>(value ? 1 : 0); }
// Any nonzero byte reads as true, although WriteBoolean stores only 0 or 1. At the end of the
// stream the answer is false.
bool TCVNMemoryStream::ReadBoolean() { return ReadItem<uint8_t>() != 0; }
void TCVNMemoryStream::WriteByte(uint8_t value) { WriteItem(value); }
uint8_t TCVNMemoryStream::ReadByte() { return ReadItem<uint8_t>(); }
void TCVNMemoryStream::WriteSmallInt(int16_t value) { WriteItem(value); }
int16_t TCVNMemoryStream::ReadSmallInt() { return ReadItem<int16_t>(); }
void TCVNMemoryStream::WriteWord(uint16_t value) { WriteItem(value); }
uint16_t TCVNMemoryStream::ReadWord() { return ReadItem<uint16_t>(); }

// Answers the number of bytes written, as WriteLongWord does.
int32_t TCVNMemoryStream::WriteInteger(int32_t value) {
  WriteItem(value);
  return 4;
}

int32_t TCVNMemoryStream::ReadInteger() { return ReadItem<int32_t>(); }

int32_t TCVNMemoryStream::WriteLongWord(uint32_t value) {
  WriteItem(value);
  return 4;
}

uint32_t TCVNMemoryStream::ReadLongWord() { return ReadItem<uint32_t>(); }
void TCVNMemoryStream::WriteLargeInt(int64_t value) { WriteItem(value); }
int64_t TCVNMemoryStream::ReadLargeInt() { return ReadItem<int64_t>(); }
// The double travels as its 64-bit pattern, so a byte swap works on an integer and never passes
// through an invalid floating-point value.
void TCVNMemoryStream::WriteDouble(double value) { WriteItem(std::bit_cast<uint64_t>(value)); }
double TCVNMemoryStream::ReadDouble() { return std::bit_cast<double>(ReadItem<uint64_t>()); }
// The integer is stored as it comes; scaling is left to the caller on both sides.
void TCVNMemoryStream::WriteCurrency(int64_t scaledValue) { WriteItem(scaledValue); }
int64_t TCVNMemoryStream::ReadCurrency() { return ReadItem<int64_t>(); }

// ---- characters and strings ----

void TCVNMemoryStream::WriteChar(char16_t value) {
  // The character set decides the width, one byte or two, and nothing in the stream records it.
  // Reader and writer must therefore use the same setting; under any other setting neither side
  // moves the position.
  if (FCharacterSet == csAnsi) {
    WriteItem(uint8_t(value));
  } else if (FCharacterSet == csUnicode) {
    WriteItem(uint16_t(value));
  }
}

char16_t TCVNMemoryStream::ReadChar() {
  if (FCharacterSet == csAnsi) return char16_t(ReadItem<uint8_t>());
  if (FCharacterSet == csUnicode) return char16_t(ReadItem<uint16_t>());
  return 0;
}

void TCVNMemoryStream::WriteString(std::u16string_view value, int32_t count, bool wordSized,
                                   uint32_t codePage) {
  // The code page plays a part only for csAnsi. When the character set is neither of the two, not
  // even a prefix is written.
  if (FCharacterSet == csUnicode) {
    WriteUnits(value, count, wordSized);
  } else if (FCharacterSet == csAnsi) {
    WriteAnsiBytes(ToAnsi(value, codePage), count, wordSized);
  }
}

namespace {

std::u16string UnitsFromBytes(std::span<const uint8_t> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  // Builds each unit from its low and high byte, so the result does not depend on the machine's
  // byte order. An odd last byte is dropped: 5 bytes give 2 units.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return text;
}

std::string_view AsChars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::u16string TCVNMemoryStream::ReadString(bool wordSized, uint32_t codePage) {
  // The prefix is doubled in 64 bits, so the largest 4-byte count does not overflow. With a prefix
  // of 100 but 7 bytes left, TakeBytes hands over 7 and the text has 3 units.
  if (FCharacterSet == csUnicode) return UnitsFromBytes(TakeBytes(ReadPrefix(wordSized) * 2));
  if (FCharacterSet == csAnsi) return ToUnicode(AsChars(TakeBytes(ReadPrefix(wordSized))), codePage);
  return {};
}

// The mirror of WriteString: here csUnicode is the case that converts, and count then limits the
// UTF-16 units after conversion.
void TCVNMemoryStream::WriteAnsiString(std::string_view value, int32_t count, bool wordSized,
                                       uint32_t codePage) {
  if (FCharacterSet == csAnsi) {
    WriteAnsiBytes(value, count, wordSized);
  } else if (FCharacterSet == csUnicode) {
    WriteUnits(ToUnicode(value, codePage), count, wordSized);
  }
}

std::string TCVNMemoryStream::ReadAnsiString(bool wordSized, uint32_t codePage) {
  // The stored bytes are returned unchanged, so the code page is not consulted here.
  if (FCharacterSet == csAnsi) return std::string(AsChars(TakeBytes(ReadPrefix(wordSized))));
  if (FCharacterSet == csUnicode)
    return ToAnsi(UnitsFromBytes(TakeBytes(ReadPrefix(wordSized) * 2)), codePage);
  return {};
}

void TCVNMemoryStream::WriteFixedString(std::u16string_view value, int32_t count, uint32_t codePage) {
  // Unlike in the prefixed writes, where 0 means the whole text, a count of 0 here writes nothing.
  if (count <= 0) return;
  if (FCharacterSet == csUnicode) {
    WriteFixedUnits(value, count);
  } else if (FCharacterSet == csAnsi) {
    WriteFixedAnsiBytes(ToAnsi(value, codePage), count);
  }
}

// Padding spaces come back as part of the text, and a stream that ends early gives a shorter one.
std::u16string TCVNMemoryStream::ReadFixedString(int32_t count, uint32_t codePage) {
  if (count <= 0) return {};
  if (FCharacterSet == csUnicode) return UnitsFromBytes(TakeBytes(int64_t(count) * 2));
  if (FCharacterSet == csAnsi) return ToUnicode(AsChars(TakeBytes(count)), codePage);
  return {};
}

void TCVNMemoryStream::WriteFixedAnsiString(std::string_view value, int32_t count, uint32_t codePage) {
  if (count <= 0) return;
  if (FCharacterSet == csAnsi) {
    WriteFixedAnsiBytes(value, count);
  } else if (FCharacterSet == csUnicode) {
    WriteFixedUnits(ToUnicode(value, codePage), count);
  }
}

std::string TCVNMemoryStream::ReadFixedAnsiString(int32_t count, uint32_t codePage) {
  if (count <= 0) return {};
  if (FCharacterSet == csAnsi) return std::string(AsChars(TakeBytes(count)));
  if (FCharacterSet == csUnicode) return ToAnsi(UnitsFromBytes(TakeBytes(int64_t(count) * 2)), codePage);
  return {};
}

// ---- byte arrays ----

void TCVNMemoryStream::WriteBytes(std::span<const uint8_t> value, int32_t count, bool wordSized) {
  // The layout is that of a csAnsi string, whatever the stream's character set, and count 0 again
  // means all bytes.
  WriteAnsiBytes(AsChars(value), count, wordSized);
}

std::vector<uint8_t> TCVNMemoryStream::ReadBytes(bool wordSized) {
  const auto bytes = TakeBytes(ReadPrefix(wordSized));
  return {bytes.begin(), bytes.end()};
}

void TCVNMemoryStream::WriteFixedBytes(std::span<const uint8_t> value, int32_t count) {
  if (count <= 0) return;
  const size_t n = std::min(value.size(), size_t(count));
  EnsureSize(count);
  PutBytes(value.data(), n);
  // Byte fields are filled with zeros, where text fields are filled with spaces.
  std::memset(FMemory + FPosition, 0, size_t(count) - n);
  FPosition += int32_t(size_t(count) - n);
}

// The result is shorter than count when the stream ends early; it is not padded.
std::vector<uint8_t> TCVNMemoryStream::ReadFixedBytes(int32_t count) {
  if (count <= 0) return {};
  const auto bytes = TakeBytes(count);
  return {bytes.begin(), bytes.end()};
}

}  // namespace cvn
