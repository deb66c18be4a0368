#pragma once
// The cursor stream: a chunked binary form of a cursor's visible rows, which
// a cursor writes (SaveToStream) and inserts again (LoadFromStream); the
// server sends it to clients and cached updates load it. All integers
// little-endian. Each chunk is an i32 byte count and that many bytes; a size
// prefix, when asked for, holds the total of all chunks with their counts.
//
//   chunk 1   the engine's signature digest (16 bytes), the version as a
//             currency (i64 23100, 2.31)
//   chunk 2   i32 column count N, then the names of the table's columns 1..N
//             as the memory stream writes a string ("__RowID" never)
//   chunk 3+  rows: the values of columns 1..N in column order, each as the
//             value saves itself
//
// TCVNCursorStreamReader reads a whole stream and checks it before anything
// is inserted: a truncated chunk, a count field cut off, a row cut off or
// reaching past its chunk, a wrong signature or column count raise 1003. It
// belongs to one operation and its thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

inline constexpr int64_t CVN_CURSOR_STREAM_VERSION = 23100;
// A data chunk ends after the first row that takes it past this size.
inline constexpr int32_t CVN_CURSOR_STREAM_CHUNK = 65536;

// 1003 "An error occurred in the cursor stream (<message>)".
[[noreturn]] void RaiseStreamError(std::u16string_view errorMsg);

// Whether a whole saved value of dataType (as TCVNValue::Save writes it into a
// stream of the stream's character set) lies at the stream's position; when it
// does the position moves past it, else it stays undefined.
bool SkipStreamValue(TCVNMemoryStream& stream, int32_t dataType);

class TCVNCursorStreamReader {
 public:
  // bytesToLoad 0: from the source's position to its end. characterSet: the
  // character set of the values and names.
  TCVNCursorStreamReader(TCVNStream& source, int32_t bytesToLoad, int32_t characterSet);
  ~TCVNCursorStreamReader();

  // Reads chunks 1 and 2: the signature must pass validateSignature.
  void ReadHeader(const std::function<bool(const TCVNDigest&)>& validateSignature);
  const std::vector<std::u16string>& ColumnNames() const noexcept { return FColumnNames; }
  // Reads every data chunk and checks that it holds whole rows of values of
  // the given types (one per column name, in stream order).
  void ReadRows(const std::vector<int32_t>& dataTypes);
  int32_t RowCount() const noexcept { return static_cast<int32_t>(FRowStarts.size()); }
  // Row i's values, the stream positioned on its first (one value after
  // another, as many as the column names); RowEnd: the position after its
  // last value.
  TCVNMemoryStream& RowValues(int32_t row);
  int32_t RowEnd(int32_t row) const;

 private:
  // The next chunk into FBuffer; false when the stream ends there (the bytes
  // to load consumed, or nothing left at a chunk boundary). strict: a
  // stream that ends there raises.
  bool ReadChunk(bool strict);

  TCVNStream& FSource;
  int64_t FBytesToLoad;
  int64_t FConsumed = 0;
  int32_t FCharacterSet;
  std::unique_ptr<TCVNMemoryStream> FBuffer;
  std::vector<std::u16string> FColumnNames;
  // The data chunks and, per row, its chunk, start and end.
  struct TRowPlace {
    int32_t Chunk;
    int32_t Start;
    int32_t End;
  };
  std::vector<std::unique_ptr<TCVNMemoryStream>> FChunks;
  std::vector<TRowPlace> FRowStarts;
};

// Writes chunks for the cursor stream: a buffer of the chunk being made and the
// total written.
class TCVNCursorStreamWriter {
 public:
  TCVNCursorStreamWriter(TCVNStream& destination, int32_t characterSet);
  ~TCVNCursorStreamWriter();

  TCVNMemoryStream& Buffer() noexcept { return *FBuffer; }
  // The buffer as one chunk; the buffer is emptied. A short write raises 1003.
  void WriteChunk();
  int64_t Total() const noexcept { return FTotal; }

 private:
  TCVNStream& FDestination;
  std::unique_ptr<TCVNMemoryStream> FBuffer;
  int64_t FTotal = 0;
};

}  // namespace cvn
