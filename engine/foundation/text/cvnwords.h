#pragma once
// Words of text indexes and CONTAINS searches: TCVNWord and the sorted word
// list TCVNWordList, the default stop words and the default word generator
// ExtractNextWord.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvncommon.h"

namespace cvn {

// One word with its wildcard flags: a "*" in the last position sets
// ContainsEndingWildCard, a "*" anywhere else ContainsWildCard.
class TCVNWord : public TCVNBaseObject {
 public:
  TCVNWord() = default;
  explicit TCVNWord(std::u16string_view value) { SetValue(value); }

  const std::u16string& Value() const noexcept { return FValue; }
  void SetValue(std::u16string_view value);
  bool ContainsWildCard() const noexcept { return FContainsWildCard; }
  bool ContainsEndingWildCard() const noexcept { return FContainsEndingWildCard; }

 private:
  std::u16string FValue;
  bool FContainsWildCard = false;
  bool FContainsEndingWildCard = false;
};

// A list of words kept in ascending order of a collation, without duplicates
// (equal under the collation), so that look-ups are binary searches.
class TCVNWordList : public TCVNBaseObject {
 public:
  explicit TCVNWordList(int32_t collationToUse) : FCollation(collationToUse) {}

  int32_t Collation() const noexcept { return FCollation; }
  int32_t NumWords() const noexcept { return static_cast<int32_t>(FWords.size()); }
  // Direct access without a bounds test: callers keep Index below NumWords.
  const TCVNWord& Words(int32_t index) const noexcept { return FWords[static_cast<size_t>(index)]; }
  TCVNWord& Words(int32_t index) noexcept { return FWords[static_cast<size_t>(index)]; }

  // Inserts Value at its place unless an equal word is already there.
  void Add(std::u16string_view value);
  // Takes the word equal to Value out of the list, if there is one.
  void Remove(std::u16string_view value);
  // True when a word equals Value; with PartialLength n > 0 only the first n
  // characters count (prefix search).
  bool Search(std::u16string_view value, int32_t partialLength = 0) const;
  // Sorts the words in place (after direct changes through Words).
  void Sort();
  // A new list with this collation and every word of this list that
  // CompareWordList does not hold, in this list's order.
  std::unique_ptr<TCVNWordList> Difference(const TCVNWordList& compareWordList) const;
  std::u16string ConvertToString(std::u16string_view separator) const;
  // Adds every piece of Value split at Separator; the list is not cleared first.
  void ConvertFromString(std::u16string_view value, std::u16string_view separator);
  bool ContainsWildcardWords() const noexcept;
  bool ContainsEndingWildcardWords() const noexcept;

 private:
  // Binary search: 0 when found at Index; otherwise Index is the insertion place.
  int FindWord(std::u16string_view value, int32_t partialLength, int32_t& index) const;
  void QuickSort(int32_t lo, int32_t hi);
  int Compare(const std::u16string& a, std::u16string_view b, int32_t partialLength) const;

  int32_t FCollation;
  std::vector<TCVNWord> FWords;  // grows in blocks of 64 entries
};

// True when Word is one of the default stop words. Stop words are found by the
// binary case-insensitive rules under every collation.
bool IsStopWord(int32_t collation, std::u16string_view word);

// The default word generator of text indexes: the next word of Text from the
// 1-based Position on (advanced past every character read), or empty text when
// the text holds no further word. Words are runs of letters (ASCII and
// Windows-1252) of at least 3 letters that are not stop words; digits and
// characters above 255 are skipped without ending a word. With SearchWords a
// "*" belongs to the word and such a word is returned whatever its length.
std::u16string ExtractNextWord(int32_t collation, std::u16string_view text, int32_t& position,
                               bool searchWords);

}  // namespace cvn
