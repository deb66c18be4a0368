#pragma once
// TCVNVariant: the small tagged value that typed values exchange with the
// data-access components. It carries one scalar, string or byte array together
// with the variant type code that identifies it wherever variants cross an
// interface (the codes are fixed; see TCVNVariantType).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace cvn {

// Variant type codes. An array of bytes is vtArray | vtByte.
enum TCVNVariantType : uint16_t {
  vtEmpty = 0,
  vtNull = 1,
  vtSmallInt = 2,  // 16-bit signed
  vtInteger = 3,   // 32-bit signed
  vtSingle = 4,    // 32-bit float
  vtDouble = 5,
  vtCurrency = 6,  // 64-bit integer scaled by 10000
  vtDate = 7,      // platform date-time: days since 1899-12-30
  vtOleStr = 8,    // UTF-16 string
  vtBoolean = 11,
  vtShortInt = 16,  // 8-bit signed
  vtByte = 17,      // 8-bit unsigned
  vtWord = 18,      // 16-bit unsigned
  vtLongWord = 19,  // 32-bit unsigned
  vtInt64 = 20,
  vtUInt64 = 21,
  vtStrArg = 72,    // UTF-16 string argument
  vtString = 256,   // 8-bit string
  vtUString = 258,  // UTF-16 string
  vtArray = 0x2000,
};

class TCVNVariant {
 public:
  using TBytes = std::vector<uint8_t>;

  TCVNVariant() = default;  // empty
  ~TCVNVariant();
  TCVNVariant(const TCVNVariant&);
  TCVNVariant(TCVNVariant&&) noexcept;
  TCVNVariant& operator=(const TCVNVariant&);
  TCVNVariant& operator=(TCVNVariant&&) noexcept;

  static TCVNVariant Null();
  static TCVNVariant FromSmallInt(int16_t v) { return TCVNVariant(vtSmallInt, int64_t{v}); }
  static TCVNVariant FromInteger(int32_t v) { return TCVNVariant(vtInteger, int64_t{v}); }
  static TCVNVariant FromShortInt(int8_t v) { return TCVNVariant(vtShortInt, int64_t{v}); }
  static TCVNVariant FromByte(uint8_t v) { return TCVNVariant(vtByte, int64_t{v}); }
  static TCVNVariant FromWord(uint16_t v) { return TCVNVariant(vtWord, int64_t{v}); }
  static TCVNVariant FromLongWord(uint32_t v) { return TCVNVariant(vtLongWord, int64_t{v}); }
  static TCVNVariant FromInt64(int64_t v) { return TCVNVariant(vtInt64, v); }
  static TCVNVariant FromUInt64(uint64_t v) { return TCVNVariant(vtUInt64, v); }
  static TCVNVariant FromSingle(float v) { return TCVNVariant(vtSingle, double{v}); }
  static TCVNVariant FromDouble(double v) { return TCVNVariant(vtDouble, v); }
  // Currency: the 64-bit integer scaled by 10000.
  static TCVNVariant FromCurrency(int64_t scaled) { return TCVNVariant(vtCurrency, scaled); }
  static TCVNVariant FromDateTime(double v) { return TCVNVariant(vtDate, v); }
  static TCVNVariant FromBoolean(bool v) { return TCVNVariant(vtBoolean, v); }
  // A UTF-16 string; type is vtOleStr, vtStrArg or vtUString.
  static TCVNVariant FromString(std::u16string v, uint16_t type = vtUString);
  static TCVNVariant FromAnsiString(std::string v) { return TCVNVariant(vtString, std::move(v)); }
  static TCVNVariant FromBytes(TBytes v) { return TCVNVariant(vtArray | vtByte, std::move(v)); }
  // Any other code with no payload (for values this engine does not convert).
  static TCVNVariant OfType(uint16_t type) { return TCVNVariant(type, std::monostate{}); }

  uint16_t VarType() const noexcept { return FVarType; }
  bool IsEmpty() const noexcept { return FVarType == vtEmpty; }
  bool IsNull() const noexcept { return FVarType == vtNull; }
  bool IsArray() const noexcept { return (FVarType & vtArray) != 0; }

  // Payload readers; each answers the stored payload of its kind and a zero or
  // empty value for any other kind.
  int64_t AsInt64() const noexcept;
  uint64_t AsUInt64() const noexcept;
  double AsDouble() const noexcept;
  bool AsBoolean() const noexcept;
  const std::u16string& AsString() const noexcept;
  const std::string& AsAnsiString() const noexcept;
  const TBytes& AsBytes() const noexcept;

  bool operator==(const TCVNVariant& other) const = default;

 private:
  using TPayload =
      std::variant<std::monostate, int64_t, uint64_t, double, bool, std::u16string, std::string, TBytes>;
  template <typename T>
  TCVNVariant(uint16_t type, T payload) : FVarType(type), FPayload(std::move(payload)) {}

  uint16_t FVarType = vtEmpty;
  TPayload FPayload;
};

}  // namespace cvn
