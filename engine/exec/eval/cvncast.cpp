// CAST, with and without the format clauses (DATE FORMAT, TIME FORMAT with its
// AM and PM texts, DECIMAL CHAR, BOOLEAN with its TRUE and FALSE texts).

#include <typeinfo>

#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvndatetimeformat.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {

namespace {

bool IsConstantPart(const TCVNExprToken* part) noexcept {
  return part == nullptr || part->TokenType() == ttCONST;
}

}  // namespace

void TCVNExprEvaluator::EvaluateCast(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* valueToken = token.Argument(CVN_CAST_VALUE);
  // A column, the usual value cast, is read through its binding told by the
  // identity of the binding's type: a column bound otherwise spares the
  // compare of type names a failed typeid match costs (a binding described
  // twice is read through itself, which forwards every read to its target).
  TCVNValue* column =
      valueToken != nullptr && valueToken->TokenType() == ttCOLUMNREF ? valueToken->Value() : nullptr;
  const TCVNValue& source = column == nullptr ? Operand(valueToken)
                            : &typeid(*column) == &typeid(TCVNBoundValue)
                                ? static_cast<TCVNBoundValue*>(column)->Target()
                                : *column;
  if (source.Null()) {
    result.SetNull(true);
    return;
  }
  TCVNExprToken* dateToken = token.Argument(CVN_CAST_FORMAT + CVN_FORMAT_DATE);
  TCVNExprToken* timeToken = token.Argument(CVN_CAST_FORMAT + CVN_FORMAT_TIME);
  TCVNExprToken* decimalToken = token.Argument(CVN_CAST_FORMAT + CVN_FORMAT_DECIMAL);
  TCVNExprToken* booleanToken = token.Argument(CVN_CAST_FORMAT + CVN_FORMAT_BOOLEAN);
  if (dateToken == nullptr && timeToken == nullptr && decimalToken == nullptr && booleanToken == nullptr) {
    // A timestamp's day, the usual cast of a row's column: its stored number
    // divided in place, as Assign would store it (a stamp beyond the dates
    // takes Assign, which raises its error).
    TCVNContainedValue* day = AsContained(result);
    if (day != nullptr && result.DataType() == CVN_TYPE_DATE && source.DataType() == CVN_TYPE_TIMESTAMP) {
      const int64_t stamp = source.GetRawLargeInt();
      if (stamp >= int64_t{MinDate} * MSecsPerDay && stamp < (int64_t{MaxDate} + 1) * MSecsPerDay) {
        day->TCVNContainedValue::SetNullFlag(false);
        StoreRawScalar<int32_t>(*day, TimeStampToDate(stamp));
        return;
      }
    }
    result.Assign(source);
    return;
  }
  // Each given part as text; a NULL part keeps its default, and so does an
  // empty decimal character. A format of constants kept by the node's value
  // is used as it is; any other is read and parsed again only when its text
  // changed.
  auto* kept = typeid(result) == typeid(TCVNCastContainedValue)
                   ? static_cast<TCVNCastContainedValue*>(&result)
                   : nullptr;
  const TCVNCastFormat* keptFormat =
      kept != nullptr && kept->KeptFormatConstant() ? kept->KeptFormat() : nullptr;
  TCVNCastFormat uncached;
  if (keptFormat == nullptr) {
    TCVNCastFormatTexts texts;
    const auto read = [this](TCVNExprToken* part, std::u16string& target) {
      if (part == nullptr) return;
      const TCVNValue& value = Operand(part);
      if (!value.Null()) target = value.AsString();
    };
    bool constant = IsConstantPart(dateToken) && IsConstantPart(timeToken) && IsConstantPart(decimalToken);
    read(dateToken, texts.DateFormat);
    if (timeToken != nullptr) {
      read(timeToken, texts.TimeFormat);
      read(timeToken->Argument(CVN_TIMEFORMAT_AM), texts.AMText);
      read(timeToken->Argument(CVN_TIMEFORMAT_PM), texts.PMText);
      constant = constant && IsConstantPart(timeToken->Argument(CVN_TIMEFORMAT_AM)) &&
                 IsConstantPart(timeToken->Argument(CVN_TIMEFORMAT_PM));
    }
    if (decimalToken != nullptr) {
      std::u16string decimal;
      read(decimalToken, decimal);
      if (!decimal.empty()) texts.DecimalChar = decimal.front();
    }
    if (booleanToken != nullptr) {
      read(booleanToken->Argument(CVN_BOOLEANFORMAT_TRUE), texts.TrueText);
      read(booleanToken->Argument(CVN_BOOLEANFORMAT_FALSE), texts.FalseText);
      constant = constant && IsConstantPart(booleanToken->Argument(CVN_BOOLEANFORMAT_TRUE)) &&
                 IsConstantPart(booleanToken->Argument(CVN_BOOLEANFORMAT_FALSE));
    }
    if (kept != nullptr) {
      keptFormat = &kept->Format(texts, constant);
    } else {
      uncached.Texts = std::move(texts);
      ParseDateFormat(uncached.Texts.DateFormat, uncached.DateFormat);
      ParseTimeFormat(uncached.Texts.TimeFormat, uncached.Texts.AMText, uncached.Texts.PMText,
                      uncached.TimeFormat);
      keptFormat = &uncached;
    }
  }
  const TCVNCastFormatTexts& format = keptFormat->Texts;
  const TCVNDateFormat& dateFormat = keptFormat->DateFormat;
  const TCVNTimeFormat& timeFormat = keptFormat->TimeFormat;

  const int32_t targetType = token.DataType();
  const int32_t sourceType = source.DataType();
  if (IsTextType(targetType, token.SubType())) {
    switch (sourceType) {
      case CVN_TYPE_BOOLEAN:
        result.SetAsString(BooleanToFormattedStr(source.AsBoolean(), format.TrueText, format.FalseText));
        return;
      case CVN_TYPE_FLOAT:
        result.SetAsString(FloatToFormattedStr(source.AsDouble(), format.DecimalChar));
        return;
      case CVN_TYPE_DECIMAL:
        result.SetAsString(CurrencyToFormattedStr(source.AsCurrency(), format.DecimalChar));
        return;
      case CVN_TYPE_DATE:
        result.SetAsString(DateToFormattedStr(source.AsDate(), dateFormat));
        return;
      case CVN_TYPE_TIME:
        result.SetAsString(TimeToFormattedStr(source.AsTime(), timeFormat));
        return;
      case CVN_TYPE_TIMESTAMP:
        result.SetAsString(TimeStampToFormattedStr(source.AsTimeStamp(), dateFormat, timeFormat));
        return;
      default:
        result.SetAsString(source.AsString());
        return;
    }
  }
  // The formats describe text: a source of another type converts as without them.
  if (!source.IsText()) {
    result.Assign(source);
    return;
  }
  const std::u16string text = source.AsString();
  bool parsed = true;
  switch (targetType) {
    case CVN_TYPE_BOOLEAN: {
      bool value = false;
      parsed = FormattedStrToBoolean(text, format.TrueText, format.FalseText, value);
      if (parsed) result.SetAsBoolean(value);
      break;
    }
    case CVN_TYPE_FLOAT: {
      double value = 0;
      parsed = FormattedStrToFloat(text, format.DecimalChar, value);
      if (parsed) result.SetAsDouble(value);
      break;
    }
    case CVN_TYPE_DECIMAL: {
      int64_t value = 0;
      parsed = FormattedStrToCurrency(text, format.DecimalChar, value);
      if (parsed) result.SetAsCurrency(value);
      break;
    }
    case CVN_TYPE_DATE: {
      int32_t value = 0;
      parsed = FormattedStrToDate(text, dateFormat, value);
      if (parsed) result.SetAsDate(value);
      break;
    }
    case CVN_TYPE_TIME: {
      int32_t value = 0;
      parsed = FormattedStrToTime(text, timeFormat, value);
      if (parsed) result.SetAsTime(value);
      break;
    }
    case CVN_TYPE_TIMESTAMP: {
      int64_t value = 0;
      parsed = FormattedStrToTimeStamp(text, dateFormat, timeFormat, value);
      if (parsed) result.SetAsTimeStamp(value);
      break;
    }
    default:
      result.Assign(source);
      return;
  }
  // Text that does not parse is an error, as without a format: the node
  // never answers an earlier row's value.
  if (!parsed) result.RaiseConversionError(text, true);
}

}  // namespace cvn
