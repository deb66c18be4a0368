/*
 * Reads and writes the chunked cursor stream. The reader is used in order: ReadHeader delivers the
 * column names, the caller turns them into data types, and ReadRows walks each row by those types,
 * noting where it starts and ends, before RowValues hands any out. The data chunks stay in memory
 * for that. The writer works the other way: the caller fills its buffer and WriteChunk sends it
 * off behind its byte count.
 */
#include "engine/storage/cursors/cvncursorstream.h"

#include <algorithm>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

namespace {

constexpr std::u16string_view kTruncated = u"The stream data is truncated or invalid";

bool Skip(TCVNMemoryStream& stream, int64_t count) {
  // On failure the position is not moved; on success it never passes the end of the stream.
  if (count < 0 || count > stream.Available()) return false;
  stream.SetPosition(stream.Position() + count);
  return true;
}

// A 4-byte count and that many units of unitSize.
bool SkipPrefixed(TCVNMemoryStream& stream, int64_t unitSize) {
  if (stream.Available() < 4) return false;
  // Widened to 64 bits so the product cannot overflow; Skip refuses a negative count. A count of 5
  // with 2-byte units skips 10 bytes.
  const int64_t count = stream.ReadInteger();
  return Skip(stream, count * unitSize);
}

}  // namespace

void RaiseStreamError(std::u16string_view errorMsg) {
  throw ECVNException(TCVNErrorTemplate::CursorStream, {errorMsg});
}

bool SkipStreamValue(TCVNMemoryStream& stream, int32_t dataType) {
  if (stream.Available() < 1) return false;
  // The leading flag is true for NULL, and then no value bytes follow.
  if (stream.ReadBoolean()) return true;  // NULL
  switch (dataType) {
    case CVN_TYPE_CHAR:
      return SkipPrefixed(stream, stream.CharacterSet() == csUnicode ? 2 : 1);
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB:
      return SkipPrefixed(stream, 1);
    case CVN_TYPE_BOOLEAN:
      return Skip(stream, 1);
    case CVN_TYPE_SMALLINT:
      return Skip(stream, 2);
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return Skip(stream, 4);
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      return Skip(stream, 8);
    // For other types just the flag byte is passed over.
    default:
      return true;
  }
}

// ---- Reader -----------------------------------------------------------------------------------

TCVNCursorStreamReader::TCVNCursorStreamReader(TCVNStream& source, int32_t bytesToLoad, int32_t characterSet)
    : FSource(source),
      FBytesToLoad(bytesToLoad > 0 ? bytesToLoad : std::max<int64_t>(0, source.Size() - source.Position())),
      FCharacterSet(characterSet),
      FBuffer(std::make_unique<TCVNMemoryStream>(characterSet)) {}

TCVNCursorStreamReader::~TCVNCursorStreamReader() = default;

bool TCVNCursorStreamReader::ReadChunk(bool strict) {
  FBuffer->SetSize(0);
  if (FConsumed >= FBytesToLoad) {
    if (strict) RaiseStreamError(kTruncated);
    return false;
  }
  int32_t count = 0;
  const int32_t got = FSource.ReadInteger(count);
  // A stream may end between two chunks; one that ends inside a count field
  // or a chunk was cut off.
  if (got == 0 && !strict) return false;
  // Reached with 0 bytes only in strict mode; 1 to 3 bytes mean a count field cut short in either
  // mode.
  if (got != 4) RaiseStreamError(kTruncated);
  FConsumed += 4;
  // Both the bytes to load and the source's real end bound the chunk. With 100 bytes to load and
  // 98 consumed, reading the count makes left -2, so every count raises.
  const int64_t left = std::min(FBytesToLoad - FConsumed, FSource.Size() - FSource.Position());
  if (count < 0 || count > left) RaiseStreamError(kTruncated);
  // A count of 0 ends the data chunks, but the two header chunks must not be empty.
  if (count == 0) {
    if (strict) RaiseStreamError(kTruncated);
    return false;
  }
  // Sized only after the check, so a false count cannot cause a huge allocation.
  FBuffer->SetSize(count);
  FBuffer->SetPosition(0);
  if (FSource.Read(FBuffer->Memory(), count) != count) RaiseStreamError(kTruncated);
  FConsumed += count;
  return true;
}

void TCVNCursorStreamReader::ReadHeader(const std::function<bool(const TCVNDigest&)>& validateSignature) {
  ReadChunk(true);
  if (FBuffer->Size() < 16 + 8) RaiseStreamError(kTruncated);
  TCVNDigest digest;
  digest.Load(*FBuffer);
  if (!validateSignature(digest)) RaiseStreamError(u"The stream signature is invalid");
  FBuffer->ReadCurrency();  // the version
  ReadChunk(true);
  if (FBuffer->Available() < 4) RaiseStreamError(kTruncated);
  const int32_t count = FBuffer->ReadInteger();
  if (count < 1) RaiseStreamError(u"The stream column count is invalid");
  // Each name takes at least its 4-byte count.
  if (count > FBuffer->Available() / 4) RaiseStreamError(kTruncated);
  FColumnNames.clear();
  // A first pass only skips over the names, proving that they fit and fill the chunk exactly. The
  // second starts again at 4, behind the count, and reads them.
  for (int32_t i = 0; i < count; ++i) {
    if (!SkipPrefixed(*FBuffer, FCharacterSet == csUnicode ? 2 : 1)) RaiseStreamError(kTruncated);
  }
  if (FBuffer->Available() != 0) RaiseStreamError(kTruncated);
  FBuffer->SetPosition(4);
  for (int32_t i = 0; i < count; ++i) FColumnNames.push_back(FBuffer->ReadString());
}

// Needs at least one data type: each value moves the position by at least its flag byte, which is
// what ends the inner loop.
void TCVNCursorStreamReader::ReadRows(const std::vector<int32_t>& dataTypes) {
  while (ReadChunk(false)) {
    const int32_t chunk = static_cast<int32_t>(FChunks.size());
    while (FBuffer->Available() > 0) {
      const int32_t start = static_cast<int32_t>(FBuffer->Position());
      for (int32_t dataType : dataTypes)
        if (!SkipStreamValue(*FBuffer, dataType)) RaiseStreamError(kTruncated);
      FRowStarts.push_back({chunk, start, static_cast<int32_t>(FBuffer->Position())});
    }
    // The chunk's stream is kept for RowValues, and ReadChunk needs a new buffer to fill.
    FChunks.push_back(std::move(FBuffer));
    FBuffer = std::make_unique<TCVNMemoryStream>(FCharacterSet);
  }
}

// Rows of one chunk share a stream, so asking for another row moves the position: finish reading
// one row first. A row number out of range, negative ones included, throws std::out_of_range.
TCVNMemoryStream& TCVNCursorStreamReader::RowValues(int32_t row) {
  const TRowPlace& place = FRowStarts.at(static_cast<size_t>(row));
  TCVNMemoryStream& stream = *FChunks[static_cast<size_t>(place.Chunk)];
  stream.SetPosition(place.Start);
  return stream;
}

int32_t TCVNCursorStreamReader::RowEnd(int32_t row) const {
  return FRowStarts.at(static_cast<size_t>(row)).End;
}

// ---- Writer -----------------------------------------------------------------------------------

TCVNCursorStreamWriter::TCVNCursorStreamWriter(TCVNStream& destination, int32_t characterSet)
    : FDestination(destination), FBuffer(std::make_unique<TCVNMemoryStream>(characterSet)) {
  FBuffer->SetCapacity(CVN_CURSOR_STREAM_CHUNK);
}

TCVNCursorStreamWriter::~TCVNCursorStreamWriter() = default;

void TCVNCursorStreamWriter::WriteChunk() {
  // An empty buffer would write a bare count of 0, which the reader takes as the end of the rows.
  const int32_t size = static_cast<int32_t>(FBuffer->Size());
  if (FDestination.WriteInteger(size) != 4 || FDestination.Write(FBuffer->Memory(), size) != size)
    RaiseStreamError(u"The stream data could not be written");
  FBuffer->SetSize(0);
  FBuffer->SetPosition(0);
  // The total includes the count field: a chunk of 100 bytes adds 104.
  FTotal += int64_t(size) + 4;
}

}  // namespace cvn
