#pragma once
// TCVNCompressionManager: the engine's one way to zlib. Sessions and
// connections each own one and use it for message bodies, BLOB and column data,
// backups and update files. Data travels in the zlib stream format (RFC 1950)
// between memory streams.

#include <cstdint>

#include "engine/foundation/base/cvncommon.h"

namespace cvn {

class TCVNMemoryStream;

class TCVNCompressionManager : public TCVNBaseObject {
 public:
  int32_t CompressionLevel() const noexcept { return FCompressionLevel; }
  // 0 (stored) to 9 (smallest); any other level raises error 1200 with
  // "Invalid compression level".
  void SetCompressionLevel(int32_t level);

  // Compresses the bytes from Source's position to its end and appends the
  // result to Dest; Source ends at its end, Dest after the appended bytes.
  // Failures raise error 1200 and leave Dest as it was.
  void Compress(TCVNMemoryStream& source, TCVNMemoryStream& dest);
  // Decompresses one zlib stream starting at Source's position and appends the
  // data to Dest; Source ends right after the compressed stream (an empty
  // source gives nothing). The data may take at most ExpectedSize bytes (what
  // the frame or file says it holds): decompression stops with error 1201 as
  // soon as it would pass that, so a small body cannot expand to fill memory.
  // Damaged, incomplete or oversized data raises error 1201 and leaves Dest
  // as it was.
  void Decompress(TCVNMemoryStream& source, TCVNMemoryStream& dest, int64_t expectedSize);

 private:
  int32_t FCompressionLevel = 6;
};

}  // namespace cvn
