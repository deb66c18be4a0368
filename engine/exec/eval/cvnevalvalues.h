#pragma once
// The value objects an evaluator gives the nodes of a tree beyond the plain
// contained value: the sorted list of an IN over constants, the CAST value
// that cuts text to its length and keeps its parsed format, the LIKE value
// that keeps its split pattern, the comparison value that keeps where its
// operands are read, the value of a row value, and the value that reads a
// column or a bound parameter in place.
//
// Each belongs to one node of one tree and is used on the thread evaluating it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/time/cvndatetimeformat.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

// The values of an IN list of constants and parameters: copies of the items'
// values taken when the list is built, so that a parameter bound anew before
// the tree is reset cannot leave the sorted list out of order.
class TCVNInValues : public TCVNValues {
 public:
  explicit TCVNInValues(int32_t characterSet) : TCVNValues(characterSet, true) {}
};

// The value of an IN node whose items are all constants or dynamic
// parameters: besides the Boolean result it keeps the non-NULL items, sorted
// once with the collation of the tested value, for a binary search per row.
class TCVNInContainedValue : public TCVNContainedValue {
 public:
  TCVNInContainedValue(int32_t characterSet, const TCVNExprToken& token);

  int32_t NumValues() const noexcept { return FValues.Count(); }
  // Adds a copy of valueToAdd.
  void AddValue(const TCVNValue& valueToAdd);
  // Sorts the items; when they and the tested value are all whole numbers of
  // one type, their numbers are kept sorted apart for the search.
  void SortValues();
  // An item equal to value under the tested value's collation.
  bool FindValue(const TCVNValue& value) const;

 private:
  int32_t FCollation;
  int32_t FTestedType;
  TCVNInValues FValues;
  std::vector<int64_t> FNumbers;
  bool FNumbersOnly = false;
};

// The format of a formatted CAST as text, each part at its default until given.
struct TCVNCastFormatTexts {
  std::u16string DateFormat = u"yyyy-mm-dd";
  std::u16string TimeFormat = u"hh:mm:ss.zzz";
  std::u16string AMText = u"AM";
  std::u16string PMText = u"PM";
  char16_t DecimalChar = u'.';
  std::u16string TrueText = u"TRUE";
  std::u16string FalseText = u"FALSE";

  bool operator==(const TCVNCastFormatTexts&) const = default;
};

// A CAST format with its date and time formats parsed.
struct TCVNCastFormat {
  TCVNCastFormatTexts Texts;
  TCVNDateFormat DateFormat;
  TCVNTimeFormat TimeFormat;
};

// The value of a CAST with a length or a format. With a length
// (useDefinedLength), text stored into it is cut to that length without an
// error. With a format it keeps the format parsed: a format of constants (all
// the compiler allows) is parsed once per tree; one with any other part is
// read on every evaluation and parsed again only when its text changes.
class TCVNCastContainedValue : public TCVNContainedValue {
 public:
  TCVNCastContainedValue(int32_t characterSet, bool useDefinedLength)
      : TCVNContainedValue(characterSet, useDefinedLength), FUseDefinedLength(useDefinedLength) {}
  bool DefaultUseDefinedLength() const override { return FUseDefinedLength; }

  // The kept format, nullptr before the first one is parsed.
  const TCVNCastFormat* KeptFormat() const noexcept { return FFormat.get(); }
  // Whether every part of the kept format is a constant, so that its text cannot change.
  bool KeptFormatConstant() const noexcept { return FFormatConstant; }
  // texts parsed (error 1400 for a date or time format that does not parse),
  // or the kept format when its texts are the same.
  const TCVNCastFormat& Format(const TCVNCastFormatTexts& texts, bool constant);
  // How often a format was parsed (tests).
  int32_t ParseCount() const noexcept { return FParseCount; }

 private:
  bool FUseDefinedLength;
  std::unique_ptr<TCVNCastFormat> FFormat;
  bool FFormatConstant = false;
  int32_t FParseCount = 0;
};

// The value of a LIKE node: the pattern split into its runs, kept until the
// pattern text or the escape character changes (for a constant or a
// parameter pattern: once per tree).
class TCVNLikeContainedValue : public TCVNContainedValue {
 public:
  using TCVNContainedValue::TCVNContainedValue;

  const TCVNLikePattern& Pattern(std::u16string_view pattern, char16_t escape, int32_t collation);

 private:
  std::unique_ptr<TCVNLikePattern> FPattern;
  std::u16string FPatternText;
  char16_t FEscape = 0;
  int32_t FCollation = 0;
};

// A value that a query's select items read in many places over one source
// row (a column, or a cast of one), worked out once a row by the query's
// evaluator and read by the comparisons over it in place of evaluating their
// own operand. While not Ready (outside the evaluation of the select items
// of a row, or when the row holds nothing it can stand for) Value is NULL
// and those comparisons evaluate their operand themselves.
// Number and Null say what Value holds, for a reader of the stored number
// alone (a compact program), without the value's calls.
struct TCVNSharedOperand {
  explicit TCVNSharedOperand(int32_t characterSet) : Value(characterSet) {}
  TCVNContainedValue Value;
  int64_t Number = 0;
  bool Null = true;
  bool Ready = false;
  // Number and Null hold the row's value (set with Ready, or alone for a
  // reader of the numbers only; see TCVNQueryExprEvaluator::ShareRowNumbers).
  bool NumberReady = false;
};

// The value of a comparison node (=, <>, <, <=, >, >=): besides the Boolean
// result it keeps where its operands' values are read (for a column or a
// parameter the context's value itself), which operands need evaluating
// (not constants, columns or parameters), and whether both hold stored
// numbers of one type, so that a row compares those numbers directly. What
// it keeps is taken again whenever an operand's node has another value
// object (after a reset of that operand).
class TCVNComparisonValue : public TCVNContainedValue {
 public:
  // How the two operand values compare.
  enum class TKind : uint8_t { General, Int16, Int32, Int64 };
  struct TKept {
    const TCVNValue* LeftNode = nullptr;
    const TCVNValue* RightNode = nullptr;
    const TCVNValue* Left = nullptr;
    const TCVNValue* Right = nullptr;
    int32_t DataType = 0;
    TKind Kind = TKind::General;
    // Until kept, every operand is evaluated (a constant or reference simply gets its value).
    bool EvaluateLeft = true;
    bool EvaluateRight = true;
    // Neither is evaluated and Kind is not General.
    bool Direct = false;
    // An operand read from a shared value (Left or Right is its Value),
    // which it evaluates itself while that is not ready.
    const TCVNSharedOperand* LeftShared = nullptr;
    const TCVNSharedOperand* RightShared = nullptr;
    // Bit order + 1 (order -1, 0 or 1) is set when the comparison holds.
    uint8_t Holds = 0;
  };

  using TCVNContainedValue::TCVNContainedValue;

  TKept& Kept() noexcept { return FKept; }

 private:
  TKept FKept;
};

// The value of a row value node: NULL when every element is NULL (set by the
// evaluator), AnyNull when any element is. Compared with another row value it
// compares element by element, the first difference deciding; each element
// compares with its own collation.
class TCVNRowValueValue : public TCVNContainedValue {
 public:
  TCVNRowValueValue(int32_t characterSet, const TCVNExprToken& token);

  bool GetAnyNull() const override;
  int32_t Compare(const TCVNValue& valueToCompare, int32_t partialLength = 0, bool caseInsensitive = false,
                  int32_t compareCollation = 0) const override;

 private:
  const TCVNExprToken& FToken;
};

// A value read in place from a value that the evaluation context holds (a
// column of the current row, a bound parameter).
class TCVNBoundValue final : public TCVNReferenceValue {
 public:
  TCVNBoundValue(int32_t characterSet, TCVNValue& target)
      : TCVNReferenceValue(characterSet), FTarget(target) {}
  TCVNValue& GetReferencedValue() const override { return FTarget; }
  // The same without a virtual call.
  TCVNValue& Target() const noexcept { return FTarget; }

 private:
  TCVNValue& FTarget;
};

}  // namespace cvn
