/*
 * Keeps a list of words in the order of its collation and cuts searchable words out of running
 * text. FindWord bisects that order, and Add, Remove, Search and Difference build on it, so FWords
 * must be sorted under FCollation whenever it runs; Add preserves this by inserting at the place
 * FindWord reports. ConvertFromString feeds the pieces of a text through Add, and ConvertToString
 * joins the words again. ExtractNextWord works apart from the list: it moves the caller's position
 * forward, so repeated calls walk through a text, and it passes over the words that IsStopWord
 * finds.
 */
#include "engine/foundation/text/cvnwords.h"

#include <algorithm>

#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

// ---------------------------------------------------------------------------
// TCVNWord

void TCVNWord::SetValue(std::u16string_view value) {
  FValue.assign(value);
  FContainsWildCard = false;
  FContainsEndingWildCard = false;
  // A star in last place sets the ending flag, an earlier one the other flag: "ab*" sets only the
  // first, "a*b*" and "ab**" set both.
  for (size_t i = 0; i < FValue.size(); ++i) {
    if (FValue[i] != u'*') continue;
    if (i + 1 == FValue.size())
      FContainsEndingWildCard = true;
    else
      FContainsWildCard = true;
  }
}

// ---------------------------------------------------------------------------
// TCVNWordList

int TCVNWordList::Compare(const std::u16string& a, std::u16string_view b, int32_t partialLength) const {
  return CompareWithCollation(FCollation, a, b, partialLength, false);
}

// On a miss, index is the place where the value belongs. In {b, d} a search for c compares b, then
// d, and leaves index 1; an empty list gives result 1 and index 0. The search stops at its first
// hit, so when a partial length matches several words, index need not be the leftmost.
int TCVNWordList::FindWord(std::u16string_view value, int32_t partialLength, int32_t& index) const {
  index = 0;
  int result = 1;
  int32_t lo = 0, hi = NumWords() - 1;
  while (hi >= lo) {
    const int32_t mid = lo + (hi - lo) / 2;
    index = mid;
    result = Compare(FWords[static_cast<size_t>(mid)].Value(), value, partialLength);
    if (result < 0)
      lo = mid + 1;
    else if (result > 0)
      hi = mid - 1;
    else
      break;
  }
  if (result < 0 && index < NumWords()) ++index;
  return result;
}

void TCVNWordList::Add(std::u16string_view value) {
  int32_t index;
  if (FindWord(value, 0, index) == 0) return;
  if (FWords.size() == FWords.capacity())
    FWords.reserve(static_cast<size_t>(RoundUpToMultiple(NumWords() + 1, 64)));
  FWords.insert(FWords.begin() + index, TCVNWord(value));
}

void TCVNWordList::Remove(std::u16string_view value) {
  int32_t index;
  if (FindWord(value, 0, index) == 0) FWords.erase(FWords.begin() + index);
}

bool TCVNWordList::Search(std::u16string_view value, int32_t partialLength) const {
  int32_t index;
  return FindWord(value, partialLength, index) == 0;
}

void TCVNWordList::QuickSort(int32_t lo, int32_t hi) {
  // Hoare partitioning; recursion on the left part, a loop on the right one.
  while (lo < hi) {
    int32_t i = lo, j = hi;
    // A copy, because the swaps below move the words while the pivot is still being compared.
    const std::u16string pivot = FWords[static_cast<size_t>(lo + (hi - lo) / 2)].Value();
    do {
      while (Compare(FWords[static_cast<size_t>(i)].Value(), pivot, 0) < 0) ++i;
      while (Compare(FWords[static_cast<size_t>(j)].Value(), pivot, 0) > 0) --j;
      // Words equal to the pivot are swapped too, so that i and j move on and the loop comes to an
      // end.
      if (i <= j) {
        std::swap(FWords[static_cast<size_t>(i)], FWords[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j) QuickSort(lo, j);
    lo = i;
  }
}

void TCVNWordList::Sort() {
  if (NumWords() > 1) QuickSort(0, NumWords() - 1);
}

// Words are looked up under the other list's collation. Those kept are appended in this list's
// order, so the result needs no Sort.
std::unique_ptr<TCVNWordList> TCVNWordList::Difference(const TCVNWordList& compareWordList) const {
  auto result = std::make_unique<TCVNWordList>(FCollation);
  for (const TCVNWord& w : FWords)
    if (!compareWordList.Search(w.Value())) result->FWords.push_back(w);
  return result;
}

std::u16string TCVNWordList::ConvertToString(std::u16string_view separator) const {
  TCVNStringBuilder b;
  for (size_t i = 0; i < FWords.size(); ++i) {
    if (i > 0) b.Append(separator);
    b.Append(FWords[i].Value());
  }
  return b.ToString();
}

// Words already in the list stay. "b,a,b" adds a and b once each; a separator at the end adds
// nothing more, but two in a row add an empty word.
void TCVNWordList::ConvertFromString(std::u16string_view value, std::u16string_view separator) {
  std::u16string rest(value), piece;
  while (!rest.empty()) {
    SplitFirst(rest, separator, piece);
    Add(piece);
  }
}

bool TCVNWordList::ContainsWildcardWords() const noexcept {
  return std::any_of(FWords.begin(), FWords.end(), [](const TCVNWord& w) { return w.ContainsWildCard(); });
}

bool TCVNWordList::ContainsEndingWildcardWords() const noexcept {
  return std::any_of(FWords.begin(), FWords.end(),
                     [](const TCVNWord& w) { return w.ContainsEndingWildCard(); });
}

// ---------------------------------------------------------------------------
// Stop words and word extraction

bool IsStopWord(int32_t /*Collation*/, std::u16string_view word) {
  // The table is upper case and sorted by code unit, which is also the order
  // of the binary case-insensitive comparison; a locale collation could order
  // it differently and make the bisection miss words, so it is never used here.
  int32_t lo = 0, hi = static_cast<int32_t>(StopWords.size()) - 1;
  while (hi >= lo) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = CompareTextIgnoreCase(StopWords[static_cast<size_t>(mid)], word);
    if (c < 0)
      lo = mid + 1;
    else if (c > 0)
      hi = mid - 1;
    else
      return true;
  }
  return false;
}

// On return position is behind the delimiter that ended the word, ready for the next call; an
// empty result means that no further word was found.
std::u16string ExtractNextWord(int32_t collation, std::u16string_view text, int32_t& position,
                               bool searchWords) {
  std::u16string word;
  bool wildcard = false;
  if (position < 1) position = 1;
  // Decides at the end of a candidate whether it is returned.
  auto accept = [&]() {
    // A word with a star skips the length and stop word tests, so "a*" is accepted when
    // searchWords is set.
    if (wildcard) return !word.empty();
    return word.size() >= 3 && !IsStopWord(collation, word);
  };
  while (static_cast<size_t>(position) <= text.size()) {
    const char16_t c = text[static_cast<size_t>(position) - 1];
    ++position;
    if (searchWords && c == u'*') {
      word.push_back(c);
      wildcard = true;
    } else if (IsWordDelimiterChar(c)) {
      if (accept()) return word;
      word.clear();
      wildcard = false;
    } else if (IsLetterChar(c)) {
      // A character that is neither delimiter nor letter is dropped without ending the word.
      word.push_back(c);
    }
  }
  if (accept()) return word;
  return {};
}

}  // namespace cvn
