#pragma once
// TCVNStreamWrapper: the engine's stream interface over an application's
// C++ stream, so that a cursor can save its rows to, or load them from, any
// std::iostream (a file, a string stream). The wrapper keeps one position for
// reading and writing, as the engine's streams do, and never owns the stream.
//
// Used by one thread, like the stream it wraps.

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNStreamWrapper : public TCVNStream {
 public:
  // Requires: stream outlives the wrapper.
  explicit TCVNStreamWrapper(std::iostream& stream) : FStream(stream) {}

  std::iostream& Stream() const noexcept { return FStream; }

  int64_t Position() const override;
  void SetPosition(int64_t value) override;
  int64_t Size() const override;
  // Grows the stream with zero bytes; a C++ stream cannot be cut shorter, so a
  // smaller size only moves the position back when it stands beyond it.
  void SetSize(int64_t value) override;
  // Origins 0, 1 and 2 (start, current, end); any other answers 0.
  int64_t Seek(int64_t offset, TCVNStreamOrigin origin) override;
  int32_t Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  // The end of the stream's data.
  int64_t End() const;

  std::iostream& FStream;
  int64_t FPosition = 0;
};

}  // namespace cvn
