/*
 * Turns one event of the log into a fixed-size record and back, so that a record's place can
 * follow from its size. Saving writes the fields in one set order, shortens the description if the
 * record would run over, and zero-fills the rest; loading reads the same order and skips the
 * filler. Both start at the stream's current position and leave it at the record's end, so they
 * must be given the same record size.
 */
#include "engine/local/log/cvnlogevent.h"

#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

constexpr int32_t kDescriptionLength = 300;
constexpr int32_t kProductTypeLength = 10;
constexpr int32_t kNameLength = 30;
constexpr int32_t kSessionDescriptionLength = 60;
constexpr int32_t kAddressLength = 16;

// The first Length characters (all of a shorter text). WriteString's count
// cuts a text after conversion, which in a multi-byte code page is not a
// character count.
std::u16string_view Cut(std::u16string_view text, int32_t length) {
  // Offset 0 is valid even for an empty text, so substr cannot throw here.
  return text.substr(0, static_cast<size_t>(length));
}

void WriteText(TCVNMemoryStream& stream, std::u16string_view text, int32_t length, int32_t byteCount = 0) {
  stream.WriteString(Cut(text, length), byteCount);
}

// This order is the record's layout and must match Load. Save also relies on the description
// coming right after three 4-byte integers.
void WriteFields(const TCVNLogEvent& event, TCVNMemoryStream& stream, int32_t descriptionBytes) {
  stream.WriteInteger(event.Category);
  stream.WriteInteger(event.FunctionCode);
  stream.WriteInteger(event.ErrorCode);
  WriteText(stream, event.Description, kDescriptionLength, descriptionBytes);
  stream.WriteLargeInt(event.DateTime);
  stream.WriteCurrency(event.Version);
  stream.WriteInteger(event.Build);
  WriteText(stream, event.ProductType, kProductTypeLength);
  WriteText(stream, event.UserName, kNameLength);
  WriteText(stream, event.ProcessName, kNameLength);
  stream.WriteInteger(event.ThreadID);
  stream.WriteInteger(event.SessionID);
  WriteText(stream, event.SessionName, kNameLength);
  WriteText(stream, event.SessionDescription, kSessionDescriptionLength);
  WriteText(stream, event.Address, kAddressLength);
  stream.WriteBoolean(event.Encrypted);
}

}  // namespace

// The text limits add up to 476 characters: two bytes each take 952 of 1024, one byte each 476 of
// 512, which leaves 36 bytes, too few for the numbers and text counts when every text is full.
int32_t LogRecordSize(int32_t characterSet) noexcept { return characterSet == 0 ? 512 : 1024; }

std::u16string_view TCVNLogEvent::CategoryName() const noexcept {
  switch (Category) {
    case lcInformation:
      return u"Information";
    case lcWarning:
      return u"Warning";
    case lcError:
      return u"Error";
    default:
      // Category is loaded without a range check, so an unknown value ends here.
      return u"";
  }
}

bool TCVNLogEvent::Compare(const TCVNLogEvent& eventToCompare) const {
  const TCVNLogEvent& other = eventToCompare;
  // Texts differing only in case count as equal.
  return Category == other.Category && FunctionCode == other.FunctionCode && ErrorCode == other.ErrorCode &&
         SameTextIgnoreCase(Description, other.Description) && DateTime == other.DateTime &&
         Version == other.Version && Build == other.Build &&
         SameTextIgnoreCase(ProductType, other.ProductType) && SameTextIgnoreCase(UserName, other.UserName) &&
         SameTextIgnoreCase(ProcessName, other.ProcessName) && ThreadID == other.ThreadID &&
         SessionID == other.SessionID && SameTextIgnoreCase(SessionName, other.SessionName) &&
         SameTextIgnoreCase(SessionDescription, other.SessionDescription) &&
         SameTextIgnoreCase(Address, other.Address) && Encrypted == other.Encrypted;
}

void TCVNLogEvent::Save(TCVNMemoryStream& stream, int32_t recordSize) const {
  const int64_t start = stream.Position();
  WriteFields(*this, stream, 0);
  const int64_t overflow = stream.Position() - start - recordSize;
  if (overflow > 0) {
    // Only an ANSI record can pass its size: the description gives up what
    // the record lacks, counted in bytes of the converted text.
    stream.SetPosition(start + 12);
    // Reads back the byte count just written for the description: with 300 bytes and an overflow
    // of 33, 267 remain.
    const int64_t shortened = stream.ReadInteger() - overflow;
    stream.SetPosition(start);
    // A count of 0 means uncut, as in the first pass, so -1 is passed when nothing may remain.
    WriteFields(*this, stream, shortened > 0 ? static_cast<int32_t>(shortened) : -1);
  }
  // The filler: zeros up to the record's end.
  if (stream.Size() < start + recordSize) stream.SetSize(start + recordSize);
  // After a second pass this also covers what the longer first pass left inside the record.
  const int64_t filler = start + recordSize - stream.Position();
  if (filler > 0) stream.Clear(static_cast<int32_t>(filler));  // Clear(0) would clear to the end
  stream.SetPosition(start + recordSize);
}

void TCVNLogEvent::Load(TCVNMemoryStream& stream, int32_t recordSize) {
  const int64_t start = stream.Position();
  Category = stream.ReadInteger();
  FunctionCode = static_cast<TCVNFunctionCode>(stream.ReadInteger());
  ErrorCode = stream.ReadInteger();
  Description = stream.ReadString();
  DateTime = stream.ReadLargeInt();
  Version = stream.ReadCurrency();
  Build = stream.ReadInteger();
  ProductType = stream.ReadString();
  UserName = stream.ReadString();
  ProcessName = stream.ReadString();
  ThreadID = stream.ReadInteger();
  SessionID = stream.ReadInteger();
  SessionName = stream.ReadString();
  SessionDescription = stream.ReadString();
  Address = stream.ReadString();
  Encrypted = stream.ReadBoolean();
  // Skips the filler, whose length varies with the texts.
  stream.SetPosition(start + recordSize);
}

}  // namespace cvn
