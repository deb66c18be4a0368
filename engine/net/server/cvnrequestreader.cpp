/*
 * Guards the typed reads of a request body: Need compares the bytes a field wants with Remaining
 * and raises through Invalid before the stream's own reader moves. A fixed-size read that fails
 * therefore leaves the position where it was. Strings and counts are judged by their announced
 * size before the text or the items are read.
 */
#include "engine/net/server/cvnrequestreader.h"

#include <cstring>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

void TCVNRequestReader::Invalid() { throw ECVNException(TCVNErrorTemplate::InvalidRequest, {}); }

std::unique_ptr<TCVNMemoryStream> TCVNRequestReader::PaddedRest() const {
  auto copy = std::make_unique<TCVNMemoryStream>(FStream.CharacterSet());
  copy->Write(FStream.Memory() + FStream.Position(), static_cast<int32_t>(Remaining()));
  const uint8_t filler[16] = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
                              0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
  copy->Write(filler, sizeof(filler));
  // Starting at 0 makes the copy's position equal the bytes a load consumed, which TrialLoad
  // compares with Remaining.
  copy->SetPosition(0);
  return copy;
}

void TCVNRequestReader::Need(int64_t count) const {
  if (count < 0 || count > Remaining()) Invalid();
}

int32_t TCVNRequestReader::UnitSize() const noexcept { return FStream.CharacterSet() == csUnicode ? 2 : 1; }

bool TCVNRequestReader::ReadBoolean() {
  Need(1);
  return FStream.ReadBoolean();
}

uint8_t TCVNRequestReader::ReadByte() {
  Need(1);
  return FStream.ReadByte();
}

int32_t TCVNRequestReader::ReadInteger() {
  Need(4);
  return FStream.ReadInteger();
}

uint32_t TCVNRequestReader::ReadLongWord() {
  Need(4);
  return FStream.ReadLongWord();
}

int64_t TCVNRequestReader::ReadLargeInt() {
  Need(8);
  return FStream.ReadLargeInt();
}

int64_t TCVNRequestReader::ReadCurrency() {
  Need(8);
  return FStream.ReadCurrency();
}

double TCVNRequestReader::ReadDouble() {
  Need(8);
  return FStream.ReadDouble();
}

int32_t TCVNRequestReader::PeekStringLength() const {
  Need(4);
  int32_t length = 0;
  std::memcpy(&length, FStream.Memory() + FStream.Position(), 4);
  return length;  // the wire is little-endian, as is every host the engine builds for
}

std::u16string TCVNRequestReader::ReadString() {
  const int32_t length = PeekStringLength();
  if (length < 0) Invalid();
  // The size is worked out in 64 bits: a length of 2147483647 two-byte units needs 4294967298
  // bytes, which would wrap in 32 bits.
  Need(4 + int64_t(length) * UnitSize());
  return FStream.ReadString();
}

char16_t TCVNRequestReader::ReadChar() {
  Need(UnitSize());
  return FStream.ReadChar();
}

int32_t TCVNRequestReader::ReadCount(int32_t minItemSize) {
  const int32_t count = ReadInteger();
  // With minItemSize 4, a count of 10 needs 40 bytes left. A minimum of 0 or less leaves only the
  // sign check.
  if (count < 0 || int64_t(count) * (minItemSize > 0 ? minItemSize : 0) > Remaining()) Invalid();
  return count;
}

}  // namespace cvn
