/*
 * Packs and unpacks zlib data between memory streams, appending to the destination. Both
 * operations run inside Transaction, which undoes the destination's growth on failure and turns
 * library exceptions into engine errors. Input fixes the bytes to read before the destination is
 * resized. Compress reserves the worst case and needs one deflate call, while Decompress cannot
 * know its output size and loops, growing the destination up to a limit.
 */
#include "engine/foundation/io/cvncompress.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

constexpr TCVNErrorTemplate kCompressError = TCVNErrorTemplate::Compress;      // 1200
constexpr TCVNErrorTemplate kUncompressError = TCVNErrorTemplate::Uncompress;  // 1201
constexpr int64_t kMaxStreamSize = std::numeric_limits<int32_t>::max();

[[noreturn]] void Raise(TCVNErrorTemplate error, const std::u16string& reason) {
  throw ECVNException(error, {reason});
}

std::u16string ZlibReason(const z_stream& z, int result) {
  // zlib leaves msg null for some failures; zError then supplies the general text for the code.
  return Utf8ToUtf16(z.msg != nullptr ? z.msg : zError(result));
}

// Frees a zlib stream on every way out.
class DeflateGuard {
 public:
  explicit DeflateGuard(z_stream& z) : FZ(z) {}
  ~DeflateGuard() { deflateEnd(&FZ); }

 private:
  z_stream& FZ;
};

class InflateGuard {
 public:
  explicit InflateGuard(z_stream& z) : FZ(z) {}
  ~InflateGuard() { inflateEnd(&FZ); }

 private:
  z_stream& FZ;
};

// The input of an operation: the source's bytes from its position, copied
// first when the source is also the destination (whose buffer may move).
struct Input {
  Input(TCVNMemoryStream& source, const TCVNMemoryStream& dest) {
    const int32_t n = source.Available();
    data = n > 0 ? source.Memory() + source.Position() : nullptr;
    size = uInt(n);
    // When both are one stream, resizing it would leave data pointing into the old buffer, so the
    // bytes are copied out first.
    if (&source == &dest && n > 0) {
      copy.assign(data, data + n);
      data = copy.data();
    }
  }
  const uint8_t* data;
  uInt size;
  std::vector<uint8_t> copy;
};

// Runs Body; on failure Dest returns to its old size and position, and any
// error that is not already an engine error becomes Error.
template <typename Body>
void Transaction(TCVNMemoryStream& dest, TCVNErrorTemplate error, Body body) {
  // Runs when the scope is left by an exception, including the ones raised in the handlers below;
  // Dismiss turns it off after success.
  TCVNFinally restore([&dest, oldSize = dest.Size(), oldPosition = dest.Position()] {
    dest.SetSize(oldSize);
    dest.SetPosition(oldPosition);
  });
  try {
    body();
  } catch (const ECVNException&) {
    throw;
  } catch (const std::exception& e) {
    Raise(error, Utf8ToUtf16(e.what()));
  }
  restore.Dismiss();
}

}  // namespace

void TCVNCompressionManager::SetCompressionLevel(int32_t level) {
  if (level < 0 || level > 9) Raise(kCompressError, u"Invalid compression level");
  FCompressionLevel = level;
}

void TCVNCompressionManager::Compress(TCVNMemoryStream& source, TCVNMemoryStream& dest) {
  Transaction(dest, kCompressError, [&] {
    Input input(source, dest);
    const bool separate = &source != &dest;
    z_stream z{};
    int result = deflateInit(&z, FCompressionLevel);
    if (result != Z_OK) Raise(kCompressError, ZlibReason(z, result));
    // Made only after deflateInit succeeded, so the guard never ends a stream that was not set up.
    DeflateGuard guard(z);
    const int64_t start = dest.Size();
    // deflateBound needs the initialised stream, since its result depends on the level. It covers
    // the whole output of a single Z_FINISH call, so any result but Z_STREAM_END below is a
    // failure.
    const int64_t bound = int64_t(deflateBound(&z, input.size));
    if (start + bound > kMaxStreamSize) Raise(kCompressError, u"the compressed data would not fit in memory");
    dest.SetSize(start + bound);
    z.next_in = const_cast<Bytef*>(input.data);
    z.avail_in = input.size;
    // Taken after SetSize, which may move the buffer.
    z.next_out = dest.Memory() + start;
    z.avail_out = uInt(bound);
    result = deflate(&z, Z_FINISH);
    if (result != Z_STREAM_END) Raise(kCompressError, ZlibReason(z, result));
    dest.SetSize(start + int64_t(z.total_out));
    dest.SetPosition(dest.Size());
    if (separate) source.SetPosition(source.Size());
  });
}

void TCVNCompressionManager::Decompress(TCVNMemoryStream& source, TCVNMemoryStream& dest,
                                        int64_t expectedSize) {
  Transaction(dest, kUncompressError, [&] {
    Input input(source, dest);
    if (input.size == 0) return;
    const bool separate = &source != &dest;
    const int64_t sourceStart = source.Position();
    z_stream z{};
    int result = inflateInit(&z);
    if (result != Z_OK) Raise(kUncompressError, ZlibReason(z, result));
    InflateGuard guard(z);
    const int64_t start = dest.Size();
    z.next_in = const_cast<Bytef*>(input.data);
    z.avail_in = input.size;
    // The output grows geometrically, from about four times the input, until
    // the stream ends, but never past the expected size (and one byte more, to
    // see that the data would pass it); a stream cannot hold more than 2^31-1
    // bytes.
    const int64_t limit = std::clamp<int64_t>(expectedSize, 0, kMaxStreamSize - 1);
    int64_t room = std::max<int64_t>(int64_t(input.size) * 4, 65536);
    for (;;) {
      // avail_out starts at 0, so the first pass makes the first allocation. With 1000 input
      // bytes, an empty destination and 100000 expected, the size goes to 65536 and then to
      // 100001, where the one spare byte reveals excess data.
      if (z.avail_out == 0) {
        const int64_t produced = int64_t(z.total_out);
        if (produced > limit)
          Raise(kUncompressError, FormatStr(u"the uncompressed data is larger than the expected %s bytes",
                                            {IntToStr16(limit)}));
        const int64_t newSize = std::min({start + produced + room, start + limit + 1, kMaxStreamSize});
        // Only the stream size cap can cause this, because produced is at most limit here and room
        // is positive.
        if (newSize <= start + produced)
          Raise(kUncompressError, u"the uncompressed data would not fit in memory");
        dest.SetSize(newSize);
        // Set again after each resize, since the buffer may have moved; next_in keeps its place
        // between calls.
        z.next_out = dest.Memory() + start + produced;
        z.avail_out = uInt(newSize - start - produced);
        room = std::min<int64_t>(room * 2, kMaxStreamSize);
      }
      result = inflate(&z, Z_NO_FLUSH);
      // Tested before the result, so that a stream which ends exactly on the spare byte is refused
      // too.
      if (int64_t(z.total_out) > limit)
        Raise(kUncompressError,
              FormatStr(u"the uncompressed data is larger than the expected %s bytes", {IntToStr16(limit)}));
      if (result == Z_STREAM_END) break;
      if (result == Z_OK) continue;
      // Not fatal in zlib: the output is merely full, and the next pass enlarges it. With output
      // room left, the same code means that the input ran out before the stream ended.
      if (result == Z_BUF_ERROR && z.avail_out == 0) continue;
      if (result == Z_BUF_ERROR) Raise(kUncompressError, u"unexpected end of compressed data");
      Raise(kUncompressError, ZlibReason(z, result));
    }
    dest.SetSize(start + int64_t(z.total_out));
    dest.SetPosition(dest.Size());
    // total_in counts only the bytes of this zlib stream, so data following it stays unread. For a
    // shared stream the destination's position at the end stands instead.
    if (separate) source.SetPosition(sourceStart + int64_t(z.total_in));
  });
}

}  // namespace cvn
