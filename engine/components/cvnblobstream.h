#pragma once
// TCVNBlobStream: the stream through which one BLOB field of a data set's
// current record is read or written. It works in place on the content stream
// of the row value behind the field (loaded from the table on first use), so
// what it writes reaches the engine when the record is posted; it copies
// nothing. A stream made when there is no record, or whose row value could
// not be loaded because the engine was asked to stop, has no data: it reads
// and writes nothing and answers 0 to every seek.
//
// Modes: bmRead only reads; bmWrite empties the field at once (null, no
// bytes) and then writes; bmReadWrite reads and writes the content as it
// stands. The data set makes one through CreateBlobStream.
//
// A stream lives for one read or write of the field and is used by the data
// set's thread. It must go before the data set moves to another record or
// closes.

#include <cstdint>
#include <vector>

#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNDataSet;
class TCVNField;
class TCVNRowValue;

enum class TCVNBlobStreamMode : int32_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

class TCVNBlobStream : public TCVNStream {
 public:
  // Outside bmRead the field must be writable (ECVNDatabaseError "Field '%s'
  // cannot be modified", an internal calculated field exempt) and the data
  // set in edit, insert or set-key state ("Dataset not in edit or insert
  // mode"), unless the field was modified already in this record. An engine
  // failure while loading the content raises ECVNError; the engine's abort
  // leaves a stream without data.
  TCVNBlobStream(TCVNField& field, TCVNBlobStreamMode mode);
  // Marks the field modified when the stream changed it (or was made to
  // write), drops loaded content nobody changed, and tells the data set of a
  // change (a failure there goes to the data set's exception handler).
  ~TCVNBlobStream() override;

  TCVNField& Field() const noexcept { return FField; }
  TCVNBlobStreamMode Mode() const noexcept { return FCreateMode; }
  bool Modified() const noexcept { return FModified; }
  // False for a stream without data.
  bool HasData() const noexcept { return FRowValue != nullptr; }

  int64_t Position() const override;
  void SetPosition(int64_t value) override;
  int64_t Size() const override;
  // Any mode may resize: the content grows with zero bytes or is cut.
  void SetSize(int64_t value) override;
  // Origins 0, 1 and 2 (start, current, end); any other answers 0 and does
  // not move.
  int64_t Seek(int64_t offset, TCVNStreamOrigin origin) override;
  int32_t Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Read(void* buffer, int32_t count) override;
  // bmRead: "Field '%s' cannot be modified".
  int32_t Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Empties the content; bmRead: "Field '%s' cannot be modified".
  void Truncate();

 private:
  // The content stream of the row value. Requires: HasData().
  TCVNMemoryStream& Content() const;
  void CheckWritable() const;

  TCVNField& FField;
  TCVNDataSet& FDataSet;
  TCVNBlobStreamMode FCreateMode;
  bool FModified = false;
  TCVNRowValue* FRowValue = nullptr;
};

}  // namespace cvn
