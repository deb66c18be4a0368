// The text built-in functions: CONCAT, LOWER, UPPER, LENGTH, LEFT, RIGHT,
// SUBSTRING, REPEAT, REPLACE, POS, OCCURS, QUOTEDSTR and TRIM.

#include <algorithm>

#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

// These methods evaluate their text arguments, build a new text and store it in the function
// token's value; LENGTH, POS and OCCURS store a whole number instead. Most read an argument
// through TextOf, which returns a view and is given a local buffer that may back it, so the buffer
// has to live until the result is stored. Functions that can make a text longer call CheckTextSize
// with the computed length before they build it. A NULL text usually gives NULL, but the three
// counting functions answer 0.
void TCVNExprEvaluator::EvaluateConcat(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& a = Operand(token.Argument(0));
  if (a.Null()) {
    result.SetNull(true);
    return;
  }
  const TCVNValue& b = Operand(token.Argument(1));
  if (b.Null()) {
    result.SetNull(true);
    return;
  }
  std::u16string text = a.AsString();
  const std::u16string more = b.AsString();
  // The sizes are added as 64-bit numbers and checked before the texts are joined.
  CheckTextSize(result, static_cast<int64_t>(text.size()) + static_cast<int64_t>(more.size()));
  text += more;
  result.SetAsString(text);
}

void TCVNExprEvaluator::EvaluateCaseMapping(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* argument = token.Argument(0);
  const TCVNValue& x = Operand(argument);
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  std::u16string buffer;
  const std::u16string_view text = TextOf(x, buffer);
  // The mapping follows the collation of the argument, so the same text can map differently under
  // another language.
  result.SetAsString(token.TokenOperator() == toUPPER ? LocaleUpperCase(argument->Collation(), text)
                                                      : LocaleLowerCase(argument->Collation(), text));
}

void TCVNExprEvaluator::EvaluateLength(TCVNExprToken& token) {
  const TCVNValue& x = Operand(token.Argument(0));
  // A NULL text has length 0 here, so LENGTH never answers NULL.
  ValueOf(token).SetAsInteger(x.Null() ? 0 : x.Length());
}

void TCVNExprEvaluator::EvaluateLeftRight(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& x = Operand(token.Argument(0));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  // A negative count is taken as 0 and gives an empty text.
  const int64_t count = std::max<int64_t>(Operand(token.Argument(1)).AsLargeInt(), 0);
  std::u16string buffer;
  const std::u16string_view text = TextOf(x, buffer);
  // Limiting the count to the text's size keeps both substr calls in range. RIGHT of 'abcde' with
  // 2 starts at 5 - 2 = 3 and gives 'de'; with a count of 7 the whole text comes back.
  const size_t take = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size())));
  result.SetAsString(token.TokenOperator() == toLEFT ? text.substr(0, take)
                                                     : text.substr(text.size() - take));
}

void TCVNExprEvaluator::EvaluateSubstring(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& x = Operand(token.Argument(CVN_SUBSTRING_VALUE));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  std::u16string buffer;
  const std::u16string_view text = TextOf(x, buffer);
  const int64_t length = static_cast<int64_t>(text.size());
  // Positions count from 1, and a smaller start is moved to 1 without shortening the count: for
  // 'abcdef', start 0 and length 3 the answer is 'abc'.
  const int64_t start = std::max<int64_t>(Operand(token.Argument(CVN_SUBSTRING_START)).AsLargeInt(), 1);
  // Without a length argument the rest of the text is taken. This is negative for a start well
  // past the end, which the step to at least 0 below evens out.
  int64_t count = length - start + 1;
  if (TCVNExprToken* countToken = token.Argument(CVN_SUBSTRING_LENGTH))
    count = Operand(countToken).AsLargeInt();
  count = std::max<int64_t>(count, 0);
  // This exit has to come before substr, which throws when its start lies beyond the end of the
  // text.
  if (start > length || count == 0) {
    result.SetAsString(u"");
    return;
  }
  // At least one character is left here. For 'abcdef', start 5 and length 10 the count becomes
  // min(10, 6 - 5 + 1) = 2 and the answer 'ef'.
  count = std::min(count, length - start + 1);
  result.SetAsString(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

void TCVNExprEvaluator::EvaluateRepeat(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& x = Operand(token.Argument(0));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  const int64_t count = std::max<int64_t>(Operand(token.Argument(1)).AsLargeInt(), 0);
  std::u16string buffer;
  const std::u16string_view text = TextOf(x, buffer);
  // A count above the limit is passed on alone, because multiplying it by the size could overflow
  // 64 bits. The check still fails as it should, since a text that is not empty makes the product
  // at least as large as the count. An empty text needs neither the check nor the loop, however
  // large the count.
  if (!text.empty())
    CheckTextSize(result, count > kMaxTextResult ? count : count * static_cast<int64_t>(text.size()));
  std::u16string repeated;
  if (!text.empty()) {
    repeated.reserve(static_cast<size_t>(count) * text.size());
    for (int64_t i = 0; i < count; ++i) repeated += text;
  }
  result.SetAsString(repeated);
}

void TCVNExprEvaluator::EvaluateReplace(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  // The arguments come in the order search text, replacement, text to change, and all three are
  // evaluated before any is tested for NULL.
  const TCVNValue& search = Operand(token.Argument(0));
  const TCVNValue& replacement = Operand(token.Argument(1));
  const TCVNValue& x = Operand(token.Argument(2));
  if (search.Null() || replacement.Null() || x.Null()) {
    result.SetNull(true);
    return;
  }
  std::u16string searchBuffer, replacementBuffer, textBuffer;
  const std::u16string_view searchText = TextOf(search, searchBuffer);
  const std::u16string_view replacementText = TextOf(replacement, replacementBuffer);
  const std::u16string_view text = TextOf(x, textBuffer);
  // An empty search text matches nothing, and the text comes back unchanged.
  if (searchText.empty()) {
    result.SetAsString(text);
    return;
  }
  const int64_t occurrences = CountOccurrences(searchText, text);
  // The final size is known before anything is built: replacing '-' by '--' in 'a-b-c' gives 5 + 2
  // * (2 - 1) = 7. The sizes are cast to signed numbers because the difference is negative when
  // the replacement is the shorter one.
  CheckTextSize(result, static_cast<int64_t>(text.size()) +
                            occurrences * (static_cast<int64_t>(replacementText.size()) -
                                           static_cast<int64_t>(searchText.size())));
  result.SetAsString(ReplaceText(text, searchText, replacementText, false));
}

void TCVNExprEvaluator::EvaluatePosOccurs(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& search = Operand(token.Argument(0));
  const TCVNValue& x = Operand(token.Argument(1));
  if (x.Null() || search.Null()) {
    // NULL on either side is answered like a search text that does not occur, with 0 and not with
    // NULL.
    result.SetAsInteger(0);
    return;
  }
  std::u16string searchBuffer, textBuffer;
  const std::u16string_view searchText = TextOf(search, searchBuffer);
  const std::u16string_view text = TextOf(x, textBuffer);
  if (searchText.empty()) {
    result.SetAsInteger(0);
    return;
  }
  result.SetAsInteger(token.TokenOperator() == toPOS ? TextPos(searchText, text)
                                                     : CountOccurrences(searchText, text));
}

void TCVNExprEvaluator::EvaluateQuotedStr(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& x = Operand(token.Argument(0));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  // A NULL or empty quote text keeps the single quote.
  char16_t quote = u'\'';
  if (TCVNExprToken* quoteToken = token.Argument(1)) {
    const TCVNValue& quoteValue = Operand(quoteToken);
    if (!quoteValue.Null()) {
      const std::u16string quoteText = quoteValue.AsString();
      // Only the first character of the quote text is used.
      if (!quoteText.empty()) quote = quoteText.front();
    }
  }
  std::u16string buffer;
  const std::u16string_view text = TextOf(x, buffer);
  // Checks the worst case, in which every character is a quote and gets doubled, plus the two
  // enclosing quotes. The four characters of it's are checked as 10 although the quoted text has
  // only 7.
  CheckTextSize(result, 2 * static_cast<int64_t>(text.size()) + 2);
  result.SetAsString(QuoteSQLName(text, quote));
}

void TCVNExprEvaluator::EvaluateTrim(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  // The trim text is evaluated first, even when the value then turns out to be NULL.
  const TCVNValue& chars = Operand(token.Argument(CVN_TRIM_CHARS));
  const TCVNValue& x = Operand(token.Argument(CVN_TRIM_VALUE));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  // A NULL trim text reads as empty and trims nothing.
  std::u16string charsBuffer, textBuffer;
  const std::u16string_view trimmed = chars.Null() ? std::u16string_view() : TextOf(chars, charsBuffer);
  const std::u16string_view text = TextOf(x, textBuffer);
  const TCVNTokenOperator op = token.TokenOperator();
  // A single trim character takes the character versions; longer trim texts go to the text
  // versions below. In both, an operator that is neither toTRIMBOTH nor toTRIMLEADING trims the
  // right end.
  if (trimmed.size() == 1) {
    const char16_t ch = trimmed.front();
    result.SetAsString(op == toTRIMBOTH      ? TrimChar(text, ch)
                       : op == toTRIMLEADING ? TrimLeftChar(text, ch)
                                             : TrimRightChar(text, ch));
    return;
  }
  // Tested before the text versions are called, so they never receive an empty trim text.
  if (trimmed.empty()) {
    result.SetAsString(text);
    return;
  }
  result.SetAsString(op == toTRIMBOTH      ? TrimText(text, trimmed)
                     : op == toTRIMLEADING ? TrimLeftText(text, trimmed)
                                           : TrimRightText(text, trimmed));
}

}  // namespace cvn
