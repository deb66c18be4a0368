#pragma once
// TCVNRequestReader: the fields of a request body, read in order with every
// size checked against what the body still holds. The stream's own readers
// answer 0 or a shortened text past the end; a request is the client's
// input, so here a field cut short, a negative length or count, or one that
// reaches past the body is a malformed request: error 1103 "An invalid or
// unknown request was sent to the server". Handlers read every field before
// they act, so a malformed request changes nothing.
//
// Used by one connection thread on the request it is answering.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNRequestReader {
 public:
  // Reads from the stream's position on; the stream is borrowed.
  explicit TCVNRequestReader(TCVNMemoryStream& stream) : FStream(stream) {}

  TCVNMemoryStream& Stream() const noexcept { return FStream; }
  // The bytes from the position to the end of the body.
  int64_t Remaining() const noexcept { return FStream.Size() - FStream.Position(); }
  bool AtEnd() const noexcept { return Remaining() <= 0; }

  bool ReadBoolean();
  uint8_t ReadByte();
  int32_t ReadInteger();
  uint32_t ReadLongWord();
  int64_t ReadLargeInt();
  int64_t ReadCurrency();
  double ReadDouble();
  // A 32-bit length in units of the stream's character set, then the text.
  std::u16string ReadString();
  // One character of the stream's character set (2 bytes Unicode, 1 ANSI).
  char16_t ReadChar();
  // The length of the next string, without reading anything (1103 when the
  // body ends before it).
  int32_t PeekStringLength() const;
  // The next Integer, without reading it (1103 when the body ends before it).
  int32_t PeekInteger() const { return PeekStringLength(); }
  // A count of items that each take at least MinItemSize bytes: 1103 when it
  // is negative or more such items than the body holds.
  int32_t ReadCount(int32_t minItemSize);
  // The size of a string length prefix plus one unit: what the smallest
  // string of the stream's character set takes.
  int32_t UnitSize() const noexcept;

  // Raises 1103.
  [[noreturn]] static void Invalid();

  // Runs load on a copy of the rest of the body followed by filler and
  // answers how many bytes it took; the body's position does not move. The
  // stream's readers answer 0 past the end without moving, so fields cut
  // short read into the filler and show so instead of loading as zeros:
  // 1103 when the load fails or reaches past the body.
  template <class TLoad>
  int64_t TrialLoad(TLoad&& load) const {
    const std::unique_ptr<TCVNMemoryStream> copy = PaddedRest();
    try {
      load(*copy);
    } catch (const ECVNException&) {
      Invalid();
    }
    if (copy->Position() > Remaining()) Invalid();
    return copy->Position();
  }

 private:
  void Need(int64_t count) const;
  // A copy of the bytes from the position on, then filler, positioned at 0.
  std::unique_ptr<TCVNMemoryStream> PaddedRest() const;

  TCVNMemoryStream& FStream;
};

}  // namespace cvn
