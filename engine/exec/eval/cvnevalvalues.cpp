/*
 * Keeps per-node work between evaluations, so that a row pays for it again only when its inputs
 * change. An IN list is filled item by item with AddValue, then ordered by SortValues, and only
 * then searched with FindValue. CAST and LIKE compare the incoming texts with those of the kept
 * parse and rebuild it on a difference. Row values hold no data of their own: they read the values
 * of their token's arguments at each call.
 */
#include "engine/exec/eval/cvnevalvalues.h"

#include <algorithm>

#include "engine/exec/eval/cvnevalmath.h"

namespace cvn {

// ---- IN list ------------------------------------------------------------------------------------

TCVNInContainedValue::TCVNInContainedValue(int32_t characterSet, const TCVNExprToken& token)
    : TCVNContainedValue(characterSet),
      FCollation(token.Argument(CVN_PREDICATE_VALUE) != nullptr
                     ? token.Argument(CVN_PREDICATE_VALUE)->Collation()
                     : 0),
      FTestedType(token.Argument(CVN_PREDICATE_VALUE) != nullptr
                      ? token.Argument(CVN_PREDICATE_VALUE)->DataType()
                      : 0),
      FValues(characterSet) {
  // One argument is the tested value, so x IN (1, 2, 3) has four arguments and reserves room for
  // three items.
  FValues.SetCapacity(token.NumArguments() > 1 ? token.NumArguments() - 1 : 0);
}

void TCVNInContainedValue::AddValue(const TCVNValue& valueToAdd) {
  auto copy = std::make_unique<TCVNContainedValue>(valueToAdd.CharacterSet());
  copy->SetDataType(valueToAdd.DataType());
  copy->SetSubType(valueToAdd.SubType());
  copy->SetLength(valueToAdd.Length());
  copy->SetScale(valueToAdd.Scale());
  copy->SetCollation(valueToAdd.Collation());
  copy->Assign(valueToAdd);
  FValues.Add(std::move(copy));
}

void TCVNInContainedValue::SortValues() {
  FValues.Sort(FCollation);
  // The numbers are copied after the sort, in its order, because FindValue searches them by
  // halving. One item of another type ends the loop, and the numbers gathered so far are dropped:
  // a partial list would miss items.
  FNumbers.clear();
  FNumbersOnly = IsIntegerType(FTestedType);
  for (int32_t i = 0; i < FValues.Count() && FNumbersOnly; ++i) {
    const TCVNValue& item = FValues[i];
    FNumbersOnly = item.DataType() == FTestedType;
    if (FNumbersOnly) FNumbers.push_back(LargeIntOf(item));
  }
  if (!FNumbersOnly) FNumbers.clear();
}

bool TCVNInContainedValue::FindValue(const TCVNValue& value) const {
  if (FValues.Count() == 0) return false;
  // A value whose type differs from the tested type at run time takes the general search, even
  // when the numbers are kept.
  if (FNumbersOnly && value.DataType() == FTestedType)
    return std::binary_search(FNumbers.begin(), FNumbers.end(), LargeIntOf(value));
  int32_t index = 0;
  return FValues.FindValue(value, FCollation, index) == 0;
}

// ---- CAST format ----------------------------------------------------------------------------------

const TCVNCastFormat& TCVNCastContainedValue::Format(const TCVNCastFormatTexts& texts, bool constant) {
  if (FFormat == nullptr || !(FFormat->Texts == texts)) {
    // Built apart and moved in last, so a format that raises an error while parsing leaves the
    // kept one and its count as they were.
    auto format = std::make_unique<TCVNCastFormat>();
    format->Texts = texts;
    ParseDateFormat(texts.DateFormat, format->DateFormat);
    ParseTimeFormat(texts.TimeFormat, texts.AMText, texts.PMText, format->TimeFormat);
    FFormat = std::move(format);
    ++FParseCount;
  }
  FFormatConstant = constant;
  return *FFormat;
}

// ---- LIKE pattern ---------------------------------------------------------------------------------

const TCVNLikePattern& TCVNLikeContainedValue::Pattern(std::u16string_view pattern, char16_t escape,
                                                       int32_t collation) {
  // The null test matters on the first call: an empty pattern with escape 0 and collation 0 equals
  // the initial fields. A change replaces the object, which ends any reference returned earlier.
  if (FPattern == nullptr || escape != FEscape || collation != FCollation || pattern != FPatternText) {
    FPattern = std::make_unique<TCVNLikePattern>(pattern, u'%', u'_', escape, collation);
    FPatternText.assign(pattern);
    FEscape = escape;
    FCollation = collation;
  }
  return *FPattern;
}

// ---- Row values -----------------------------------------------------------------------------------

TCVNRowValueValue::TCVNRowValueValue(int32_t characterSet, const TCVNExprToken& token)
    : TCVNContainedValue(characterSet), FToken(token) {}

bool TCVNRowValueValue::GetAnyNull() const {
  for (int32_t i = 0; i < FToken.NumArguments(); ++i) {
    const TCVNExprToken* item = FToken.Argument(i);
    // An element without a value counts as NULL; a row without elements gives false.
    if (item == nullptr || item->Value() == nullptr || item->Value()->AnyNull()) return true;
  }
  return false;
}

int32_t TCVNRowValueValue::Compare(const TCVNValue& valueToCompare, int32_t partialLength,
                                   bool caseInsensitive, int32_t compareCollation) const {
  const auto* other = dynamic_cast<const TCVNRowValueValue*>(&valueToCompare);
  if (other == nullptr) {
    return TCVNContainedValue::Compare(valueToCompare, partialLength, caseInsensitive, compareCollation);
  }
  // Only positions in both rows count, so (1, 2) against (1, 2, 3) gives 0, while (1, 5, 9)
  // against (1, 7, 0) is decided by 5 and 7.
  const int32_t count = std::min(FToken.NumArguments(), other->FToken.NumArguments());
  for (int32_t i = 0; i < count; ++i) {
    const TCVNExprToken* left = FToken.Argument(i);
    const TCVNExprToken* right = other->FToken.Argument(i);
    if (left == nullptr || right == nullptr || left->Value() == nullptr || right->Value() == nullptr)
      continue;
    // partialLength and compareCollation serve only the fallback above; elements compare at full
    // length under the left element's collation.
    const int32_t result = left->Value()->Compare(*right->Value(), 0, caseInsensitive, left->Collation());
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace cvn
