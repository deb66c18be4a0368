/*
 * Gives a C++ stream a single position by keeping FPosition itself and working on the stream's
 * buffer directly. Seek and SetPosition change only that number; the buffer is moved when Read or
 * Write needs it. End measures the data on each call, so nothing about the size is cached.
 */
#include "engine/components/cvnstreamwrapper.h"

#include <algorithm>
#include <istream>
#include <stdexcept>

namespace cvn {

int64_t TCVNStreamWrapper::End() const {
  std::streambuf& buffer = *FStream.rdbuf();
  const std::streamoff here = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  const std::streamoff end = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  // Measuring must not leave the buffer moved, so the position is put back; a negative one means
  // the seek failed and there is nothing to restore.
  if (here >= 0) buffer.pubseekpos(here, std::ios_base::in);
  // A put area beyond the get area (a string stream written past what it
  // read) ends the data as well.
  const std::streamoff putHere = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::out);
  const std::streamoff putEnd = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::out);
  if (putHere >= 0) buffer.pubseekpos(putHere, std::ios_base::out);
  // Failed seeks count as -1, so the 0 keeps the result from going negative. With a get end of 4
  // and a put end of 10 the answer is 10.
  return std::max<int64_t>({0, int64_t(end), int64_t(putEnd)});
}

int64_t TCVNStreamWrapper::Position() const { return FPosition; }

void TCVNStreamWrapper::SetPosition(int64_t value) { FPosition = std::max<int64_t>(0, value); }

int64_t TCVNStreamWrapper::Size() const { return End(); }

void TCVNStreamWrapper::SetSize(int64_t value) {
  const int64_t end = End();
  if (value > end) {
    std::streambuf& buffer = *FStream.rdbuf();
    buffer.pubseekpos(end, std::ios_base::out);
    // Growing stops at the first byte the buffer refuses, so the stream can end up shorter than
    // value.
    for (int64_t i = end; i < value; ++i)
      if (buffer.sputc(0) == std::char_traits<char>::eof()) break;
  }
  if (FPosition > value) FPosition = std::max<int64_t>(0, value);
}

int64_t TCVNStreamWrapper::Seek(int64_t offset, TCVNStreamOrigin origin) {
  switch (origin) {
    case orBeginning:
      SetPosition(offset);
      break;
    case orCurrent:
      // SetPosition raises a negative sum to 0: from position 3, an offset of -5 ends at 0.
      SetPosition(FPosition + offset);
      break;
    case orEnd:
      SetPosition(End() + offset);
      break;
    default:
      return 0;
  }
  return FPosition;
}

int32_t TCVNStreamWrapper::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  std::streambuf& stream = *FStream.rdbuf();
  // The buffer may stand anywhere after End or a Write, so each read first seeks to FPosition.
  if (stream.pubseekpos(FPosition, std::ios_base::in) < 0) return 0;
  const std::streamsize read = stream.sgetn(static_cast<char*>(buffer), count);
  FPosition += read;
  return int32_t(read);
}

int32_t TCVNStreamWrapper::Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  // The sign is tested first because a negative offset would turn into a huge size_t; adding as
  // size_t keeps two large int32_t values from overflowing.
  if (offset < 0 || size_t(offset) + size_t(count) > buffer.size())
    throw std::out_of_range("Stream read lies outside the byte array");
  return Read(buffer.data() + offset, count);
}

int32_t TCVNStreamWrapper::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  std::streambuf& stream = *FStream.rdbuf();
  // A position beyond the end is reached with zero bytes first.
  if (FPosition > End()) SetSize(FPosition);
  if (stream.pubseekpos(FPosition, std::ios_base::out) < 0) return 0;
  const std::streamsize written = stream.sputn(static_cast<const char*>(buffer), count);
  FPosition += written;
  return int32_t(written);
}

int32_t TCVNStreamWrapper::Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  if (offset < 0 || size_t(offset) + size_t(count) > buffer.size())
    throw std::out_of_range("Stream write lies outside the byte array");
  return Write(buffer.data() + offset, count);
}

}  // namespace cvn
