#pragma once
// Streams of the engine. TCVNStream is the abstract byte stream that memory,
// file and wrapper streams implement (positions, sizes, raw reads and writes,
// copying and the engine's CRC-32). TCVNMemoryStream is the one binary reader
// and writer of every Save and Load: its typed items fix the byte layout of
// every engine format (little-endian numbers, length-prefixed strings in the
// stream's character set, no type tags), and it enciphers its own bytes in
// place with Blowfish.
//
// Corrupt bytes: the memory stream never raises on reading (past the end an
// item reads as 0 or shortened); the loaders that read engine formats from it
// (bitmaps, sparse bitmaps, strings lists, value lists, parameters) check every
// count, size and length before they use or allocate it, and bytes their
// format does not allow raise ECVNCorruptData, the one error of corrupt data.
// Whoever owns the file or frame the bytes came from catches it and raises
// its own corrupt-file error naming the file (AsCorruptFile: error 601 with
// the file's type word and name) or its protocol error.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"

namespace cvn {

class TCVNBlowfish;
class TCVNDigest;

enum TCVNStreamOrigin : int32_t { orBeginning = 0, orCurrent = 1, orEnd = 2 };

// Bytes a loader read are not what their format allows (see above): error 601
// "The stream data is corrupt (<reason>)" until the owner of the bytes names
// them.
class ECVNCorruptData : public ECVNException {
 public:
  explicit ECVNCorruptData(std::u16string reason);
  const std::u16string& Reason() const noexcept { return FReason; }
  // Error 601 for the file of that type word and name: "The <type word>
  // <name> is corrupt (<reason>)".
  ECVNException AsCorruptFile(std::u16string_view typeWord, std::u16string_view name) const;

 private:
  std::u16string FReason;
};

class TCVNStream : public TCVNBaseObject {
 public:
  TCVNStream() = default;
  TCVNStream(const TCVNStream&) = delete;
  TCVNStream& operator=(const TCVNStream&) = delete;

  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t value) = 0;
  virtual int64_t Size() const = 0;
  virtual void SetSize(int64_t value) = 0;

  // CRC-32 of the first Count bytes from the start of the stream (0 = all; never
  // beyond the end): the IEEE 802.3 CRC with the register started at 0xFFFFFFFF
  // and no final complement. The position is restored.
  virtual uint32_t CalculateCRC32(int64_t count);

  virtual int64_t Seek(int64_t offset, TCVNStreamOrigin origin) = 0;
  // Raw reads and writes at the position; the results are the bytes moved.
  virtual int32_t Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;

  // Four little-endian bytes through Read / Write. A read that gets fewer than
  // 4 bytes sets Value to 0. Results are the bytes moved.
  int32_t ReadInteger(int32_t& value);
  int32_t ReadLongWord(uint32_t& value);
  virtual int32_t WriteInteger(int32_t value);
  virtual int32_t WriteLongWord(uint32_t value);

  // Copies Count bytes from Stream's position to this position (Count 0: all of
  // Stream from its start); stops early when Stream runs dry. Returns the bytes
  // written.
  virtual int64_t CopyFrom(TCVNStream& stream, int64_t count);
};

// A growable in-memory stream. Positions and sizes stay within 0..2^31-1;
// reading past the end yields 0 or a shortened item, never an error. Only a
// stream that owns its memory may change its size or capacity (a caller's
// precondition: std::logic_error otherwise).
class TCVNMemoryStream : public TCVNStream {
 public:
  // CharacterSet: 0 ANSI, 1 Unicode (UTF-16LE); any other value keeps no
  // characters or strings (a raw byte buffer).
  explicit TCVNMemoryStream(int32_t characterSet);
  ~TCVNMemoryStream() override;

  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  uint8_t* Memory() noexcept { return FMemory; }
  const uint8_t* Memory() const noexcept { return FMemory; }
  bool OwnsMemory() const noexcept { return FOwnsMemory; }
  int32_t BlockSize() const noexcept { return FBlockSize; }
  void SetBlockSize(int32_t value);  // must be positive
  int32_t Capacity() const noexcept { return FCapacity; }
  void SetCapacity(int32_t value);
  bool ShrinkAllowed() const noexcept { return FShrinkAllowed; }
  void SetShrinkAllowed(bool value) noexcept { FShrinkAllowed = value; }
  // Bytes from the position to the end (0 when the position is past the end).
  int32_t Available() const noexcept { return FPosition < FSize ? FSize - FPosition : 0; }

  int64_t Position() const override { return FPosition; }
  // Clipped to 0..Size.
  void SetPosition(int64_t value) override;
  int64_t Size() const override { return FSize; }
  // A negative size counts as 0; more than 2^31-1 bytes is refused.
  void SetSize(int64_t value) override;
  uint32_t CalculateCRC32(int64_t count) override;
  // The new position may lie past the end, but stays within 0..2^31-1.
  int64_t Seek(int64_t offset, TCVNStreamOrigin origin) override;
  int32_t Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

  // Uses Size bytes at Memory without owning them; the stream can then no longer
  // change its size.
  void SetMemory(uint8_t* memory, int32_t size);
  void Truncate() { SetSize(0); }
  // Size and position 0 like Truncate, but owned memory stays allocated for
  // the next content (zeroed, so that growing again reads zeros as from new
  // memory). Over memory it does not own, only the position goes to 0.
  void EmptyKeepingMemory() noexcept;
  // Zeroes Count bytes (0 = Available) at the position and advances; never grows.
  void Clear(int32_t count = 0);
  // Copies Count bytes (0 = Available) from this position to Destination's
  // position; neither moves. Destination must have room.
  void MoveTo(TCVNMemoryStream& destination, int32_t count = 0);
  // Opens a gap of Count bytes at the position by shifting the bytes up to
  // UsedSize forward; UsedSize + Count must lie within the size.
  void InsertSpace(int32_t count, int32_t usedSize);
  // Removes Count bytes at the position by shifting the bytes up to UsedSize
  // back, zero-filling the freed end.
  void DeleteSpace(int32_t count, int32_t usedSize);
  // Copies Count bytes from the position to offset MovePos (overlap-safe).
  void MoveSpace(int32_t count, int32_t movePos);
  // Writes Count bytes (0 = Available) from the position to Stream and advances.
  int32_t CopyToStream(TCVNStream& stream, int32_t count = 0);
  // Writes the first Count bytes (0 = the size) to Stream; the position stays.
  int32_t SaveToStream(TCVNStream& stream, int32_t count = 0);
  // Reads Count bytes from Stream at the position (0 = as much as both have);
  // never grows this stream.
  int32_t CopyFromStream(TCVNStream& stream, int32_t count = 0);
  // Reads Count bytes of Stream (0 = all of it from its start) into offset 0,
  // growing the size when smaller; the position stays.
  int32_t LoadFromStream(TCVNStream& stream, int32_t count = 0);

  // Keys the stream's cipher with the digest's 16 bytes and a zero IV.
  void InitEncryption(const TCVNDigest& passwordDigest);
  // Enciphers / deciphers the whole 8-byte blocks of the next Count bytes (0 =
  // Available) in place as one CBC sequence from the zero IV; a tail under 8
  // bytes stays plain and the position stops before it.
  void Encrypt(int32_t count = 0);
  void Decrypt(int32_t count = 0);

  // Typed items. Fixed-size readers return 0 and keep the position when fewer
  // bytes remain than they need.
  void WriteBoolean(bool value);
  bool ReadBoolean();
  void WriteByte(uint8_t value);
  uint8_t ReadByte();
  void WriteSmallInt(int16_t value);
  int16_t ReadSmallInt();
  void WriteWord(uint16_t value);
  uint16_t ReadWord();
  int32_t WriteInteger(int32_t value) override;
  using TCVNStream::ReadInteger;
  int32_t ReadInteger();
  int32_t WriteLongWord(uint32_t value) override;
  using TCVNStream::ReadLongWord;
  uint32_t ReadLongWord();
  void WriteLargeInt(int64_t value);
  int64_t ReadLargeInt();
  void WriteDouble(double value);
  double ReadDouble();
  // A currency is the value times 10000 as a 64-bit integer (1.5 is 15000).
  void WriteCurrency(int64_t scaledValue);
  int64_t ReadCurrency();
  void WriteChar(char16_t value);
  char16_t ReadChar();

  // Strings: a 2-byte (WordSized) or 4-byte length prefix, then the text in the
  // stream's character set (UTF-16LE units, or bytes in CodePage for ANSI;
  // code page 0 = 1252). Count 0 writes all of Value, else its first Count
  // units after conversion. A reader gets a shortened text when the stream ends
  // early.
  void WriteString(std::u16string_view value, int32_t count = 0, bool wordSized = false,
                   uint32_t codePage = 0);
  std::u16string ReadString(bool wordSized = false, uint32_t codePage = 0);
  void WriteUnicodeString(std::u16string_view value, int32_t count = 0, bool wordSized = false,
                          uint32_t codePage = 0) {
    WriteString(value, count, wordSized, codePage);
  }
  std::u16string ReadUnicodeString(bool wordSized = false, uint32_t codePage = 0) {
    return ReadString(wordSized, codePage);
  }
  // The same bytes from / to ANSI text in CodePage.
  void WriteAnsiString(std::string_view value, int32_t count = 0, bool wordSized = false,
                       uint32_t codePage = 0);
  std::string ReadAnsiString(bool wordSized = false, uint32_t codePage = 0);

  // Exactly Count units, no prefix: a shorter text is padded with blanks, a
  // longer one cut. Reading returns the units as stored, padding included.
  void WriteFixedString(std::u16string_view value, int32_t count, uint32_t codePage = 0);
  std::u16string ReadFixedString(int32_t count, uint32_t codePage = 0);
  void WriteFixedUnicodeString(std::u16string_view value, int32_t count, uint32_t codePage = 0) {
    WriteFixedString(value, count, codePage);
  }
  std::u16string ReadFixedUnicodeString(int32_t count, uint32_t codePage = 0) {
    return ReadFixedString(count, codePage);
  }
  void WriteFixedAnsiString(std::string_view value, int32_t count, uint32_t codePage = 0);
  std::string ReadFixedAnsiString(int32_t count, uint32_t codePage = 0);

  // Byte arrays: a 2- or 4-byte count prefix, then the bytes.
  void WriteBytes(std::span<const uint8_t> value, int32_t count = 0, bool wordSized = false);
  std::vector<uint8_t> ReadBytes(bool wordSized = false);
  // Exactly Count bytes: a shorter array is padded with zero bytes, a longer one cut.
  void WriteFixedBytes(std::span<const uint8_t> value, int32_t count);
  std::vector<uint8_t> ReadFixedBytes(int32_t count);

 protected:
  // Grows the size so that Count bytes fit from the position.
  void EnsureSize(int32_t count);
  void CheckOwnsMemory() const;

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const noexcept;
  };
  bool HasText() const noexcept { return FCharacterSet == 0 || FCharacterSet == 1; }
  // Writes Count raw bytes at the position and advances (room already ensured).
  void PutBytes(const void* data, size_t count) noexcept;
  void WritePrefix(int64_t count, bool wordSized);
  // Reads a length prefix; the body then takes at most the bytes that remain.
  int64_t ReadPrefix(bool wordSized);
  // Takes max(0, min(Available, Wanted)) bytes at the position and advances.
  std::span<const uint8_t> TakeBytes(int64_t wanted) noexcept;
  void WriteUnits(std::u16string_view units, int32_t count, bool wordSized);
  void WriteAnsiBytes(std::string_view bytes, int32_t count, bool wordSized);
  void WriteFixedUnits(std::u16string_view units, int32_t count);
  void WriteFixedAnsiBytes(std::string_view bytes, int32_t count);
  template <typename T>
  void WriteItem(T value);
  template <typename T>
  T ReadItem() noexcept;

  int32_t FCharacterSet;
  uint8_t* FMemory = nullptr;  // FOwnedMemory.get(), or borrowed memory
  std::unique_ptr<uint8_t, FreeDeleter> FOwnedMemory;
  bool FOwnsMemory = true;
  int32_t FBlockSize = 8;
  int32_t FSize = 0;
  int32_t FPosition = 0;
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  std::unique_ptr<TCVNBlowfish> FBlowfish;  // made by InitEncryption
};

}  // namespace cvn
