/*
 * Fills, copies, compares and streams one trace record. Fill assigns the whole record in one call
 * and Assign goes through it, while Load sets the fields straight from the stream. Save writes
 * neither field names nor a version, so Load has to read the same types in the same order, and a
 * change to one needs the same change in the other.
 */
#include "engine/net/frames/cvncommstrace.h"

#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

std::u16string TCVNCommsTrace::FunctionName() const { return GetFunctionName(FFunctionCode); }

void TCVNCommsTrace::Fill(int64_t dateTime, uint32_t elapsedTime, int32_t compression, int32_t functionCode,
                          int32_t resultCode, uint32_t resultElapsedTime, int32_t size, std::u16string info) {
  FDateTime = dateTime;
  FElapsedTime = elapsedTime;
  FCompression = compression;
  FFunctionCode = functionCode;
  FResultCode = resultCode;
  FResultElapsedTime = resultElapsedTime;
  FSize = size;
  FInfo = std::move(info);
}

void TCVNCommsTrace::Assign(const TCVNCommsTrace& source) {
  // The info text is copied into Fill's by-value parameter before any field is set, so a record
  // can be assigned to itself.
  Fill(source.FDateTime, source.FElapsedTime, source.FCompression, source.FFunctionCode, source.FResultCode,
       source.FResultElapsedTime, source.FSize, source.FInfo);
}

bool TCVNCommsTrace::Compare(const TCVNCommsTrace& other) const noexcept {
  return FDateTime == other.FDateTime && FElapsedTime == other.FElapsedTime &&
         FCompression == other.FCompression && FFunctionCode == other.FFunctionCode &&
         FResultCode == other.FResultCode && FResultElapsedTime == other.FResultElapsedTime &&
         FSize == other.FSize;
}

void TCVNCommsTrace::Save(TCVNMemoryStream& stream) const {
  stream.WriteLargeInt(FDateTime);
  // The unsigned time crosses as a signed Integer and Load casts it back: 3000000000 is written as
  // -1294967296.
  stream.WriteInteger(int32_t(FElapsedTime));
  stream.WriteInteger(FCompression);
  stream.WriteInteger(FFunctionCode);
  stream.WriteInteger(FResultCode);
  stream.WriteInteger(int32_t(FResultElapsedTime));
  stream.WriteInteger(FSize);
  stream.WriteString(FInfo);
}

void TCVNCommsTrace::Load(TCVNMemoryStream& stream) {
  FDateTime = stream.ReadLargeInt();
  FElapsedTime = uint32_t(stream.ReadInteger());
  FCompression = stream.ReadInteger();
  FFunctionCode = stream.ReadInteger();
  FResultCode = stream.ReadInteger();
  FResultElapsedTime = uint32_t(stream.ReadInteger());
  FSize = stream.ReadInteger();
  FInfo = stream.ReadString();
}

}  // namespace cvn
