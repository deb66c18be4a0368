// The collation comparison and the LIKE matcher as they were before the
// case-blind first step, the resolved collation rules and the split pattern:
// the oracles of the differential tests. They make their own collators.

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"
#include "tests/engine/foundation/support/support_oldrules.h"

namespace cvn::test {

namespace {

// Lets unique_ptr own ICU collators, whether opened or cloned; an empty pointer never reaches
// ucol_close.
struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// The fixed description of one collation value.
struct CollatorSetup {
  CollatorPtr Main;           // decides alone unless Tiebreak is set
  CollatorPtr Tiebreak;       // compares accent-free texts after Main found them equal
  CollatorPtr Width;          // sees width where the locale's collator does not
  CollatorPtr Ascii;          // decides alone when both texts are ASCII (and AsciiShortcut)
  bool AsciiShortcut = true;  // not for a collator that shifts punctuation to its fourth level
  bool FoldCase = false;
  bool FoldWidth = false;
  bool FoldKana = false;
  bool StripAccents = false;
  // Differs only for Turkic locales, where dotted and dotless i are separate letters.
  uint32_t CaseFoldOptions = U_FOLD_CASE_DEFAULT;
};

// Opens a collator at the given strength, falling back to the root collation when the locale
// cannot be opened. Normalization is switched on so that canonically equivalent spellings, such as
// one accented character and a letter with a combining accent, compare equal.
CollatorPtr OpenCollator(const std::string& icuLocale, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr c(ucol_open(icuLocale.c_str(), &status));
  if (U_FAILURE(status) || !c) {
    status = U_ZERO_ERROR;
    c.reset(ucol_open("", &status));  // the root collation
  }
  status = U_ZERO_ERROR;
  ucol_setAttribute(c.get(), UCOL_STRENGTH, strength, &status);
  status = U_ZERO_ERROR;
  ucol_setAttribute(c.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  return c;
}

// Looks only at the start of the name, so a region may follow, as in "tr_TR".
bool IsTurkic(const std::string& icuLocale) {
  return icuLocale.rfind("tr", 0) == 0 || icuLocale.rfind("az", 0) == 0;
}

// Turns the ignore flags into collator strengths and text folds. Ignoring case, width and kana but
// not accents needs only a secondary Main and no folds. Ignoring case and accents alone gives a
// primary Main and a quaternary Tiebreak that sees case-folded texts without accents.
std::unique_ptr<CollatorSetup> MakeSetup(int32_t collation) {
  const bool ci = CollationFlagSet(collation, CollationIgnoreCaseBit);
  const bool ai = CollationFlagSet(collation, CollationIgnoreAccentBit);
  const bool ki = CollationFlagSet(collation, CollationIgnoreKanaBit);
  const bool wi = CollationFlagSet(collation, CollationIgnoreWidthBit);
  const std::string icuLocale = LocaleToICULocale(ClearCollationFlags(collation));

  auto setup = std::make_unique<CollatorSetup>();
  setup->CaseFoldOptions = IsTurkic(icuLocale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  // True when case, width or kana must still count, which a secondary collator would not show.
  const bool levelThree = !ci || !wi || !ki;
  const UColAttributeValue fine = (!wi || !ki) ? UCOL_QUATERNARY : UCOL_TERTIARY;
  if (!ai) {
    setup->Main = OpenCollator(icuLocale, levelThree ? fine : UCOL_SECONDARY);
  } else {
    // Primary strength drops accents but case as well, so differences that still count are left to
    // the Tiebreak.
    setup->Main = OpenCollator(icuLocale, UCOL_PRIMARY);
    if (levelThree) setup->Tiebreak = OpenCollator(icuLocale, fine);
  }
  // The folds matter only where the comparing collator sees that level.
  if (levelThree) {
    setup->FoldCase = ci;
    setup->FoldWidth = wi;
    setup->FoldKana = ki;
  }
  setup->StripAccents = ai;
  // ASCII has no accented letters, kana or width forms, so the case flag settles whether the third
  // level is needed.
  setup->Ascii = OpenCollator(icuLocale, ci ? (ai ? UCOL_PRIMARY : UCOL_SECONDARY) : UCOL_TERTIARY);
  UErrorCode alternateStatus = U_ZERO_ERROR;
  // A shifted collator ignores punctuation on its first three levels. Ascii is at most tertiary,
  // so it would call "a-b" and "ab" equal where a quaternary Main tells them apart.
  setup->AsciiShortcut =
      ucol_getAttribute(setup->Main.get(), UCOL_ALTERNATE_HANDLING, &alternateStatus) != UCOL_SHIFTED;
  if (!wi) {
    const UCollator* last = setup->Tiebreak ? setup->Tiebreak.get() : setup->Main.get();
    // Probes the collator that has the last word with a Latin letter and a katakana, each against
    // its other width; both pairs must differ, or the Width collator is added.
    const bool seesWidth = ucol_strcoll(last, u"A", 1, u"\uFF21", 1) != UCOL_EQUAL &&
                           ucol_strcoll(last, u"\u30AB", 1, u"\uFF76", 1) != UCOL_EQUAL;
    if (!seesWidth) setup->Width = OpenCollator("", UCOL_TERTIARY);
  }
  return setup;
}

// Every collation value in use, made on first use and kept until exit.
class CollatorRegistry {
 public:
  // The lock is held while a setup is built, so each value is built once. The reference stays good
  // after the lock is released: entries are not erased, and a rehash moves the owning pointers,
  // not the setups.
  const CollatorSetup& Get(int32_t collation) {
    std::lock_guard<std::mutex> guard(FLock);
    auto& slot = FSetups[collation];
    if (!slot) slot = MakeSetup(collation);
    return *slot;
  }

 private:
  std::mutex FLock;
  std::unordered_map<int32_t, std::unique_ptr<CollatorSetup>> FSetups;
};

CollatorRegistry& Registry() {
  static CollatorRegistry registry;
  return registry;
}

// A null collator gives a null clone, so an absent Tiebreak or Width stays absent in the thread's
// copy. A failed clone is null too, which CompareWithICU checks for Main and Ascii.
UCollator* CloneCollator(const UCollator* c) {
  if (c == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
#if U_ICU_VERSION_MAJOR_NUM >= 71
  UCollator* clone = ucol_clone(c, &status);
#else
  UCollator* clone = ucol_safeClone(c, nullptr, nullptr, &status);
#endif
  return U_FAILURE(status) ? nullptr : clone;
}

// A thread's clones of the collators it has used, most recent first.
struct ThreadCollator {
  int32_t Collation;
  // Borrowed from the registry, which keeps its setups until exit.
  const CollatorSetup* Setup;
  CollatorPtr Main;
  CollatorPtr Tiebreak;
  CollatorPtr Width;
  CollatorPtr Ascii;
};

class ThreadCollators {
 public:
  // Searches linearly and swaps the hit to the front: with A, B, C held, asking for C leaves C, B,
  // A. The result is valid only until the next Get on this thread, which may swap the items or
  // grow the vector.
  ThreadCollator& Get(int32_t collation) {
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (FItems[i].Collation == collation) {
        if (i != 0) std::swap(FItems[0], FItems[i]);
        return FItems[0];
      }
    }
    // The registry and its lock are needed only the first time this thread meets the value.
    const CollatorSetup& setup = Registry().Get(collation);
    FItems.push_back(ThreadCollator{collation, &setup, CollatorPtr(CloneCollator(setup.Main.get())),
                                    CollatorPtr(CloneCollator(setup.Tiebreak.get())),
                                    CollatorPtr(CloneCollator(setup.Width.get())),
                                    CollatorPtr(CloneCollator(setup.Ascii.get()))});
    std::swap(FItems.front(), FItems.back());
    return FItems.front();
  }
  // Buffers reused from one comparison to the next to save allocations; their contents mean
  // nothing between calls.
  std::u16string Scratch1, Scratch2, Work;

 private:
  std::vector<ThreadCollator> FItems;
};

ThreadCollators& CurrentThreadCollators() {
  thread_local ThreadCollators collators;
  return collators;
}

// The ideographic space and the block of half-width and full-width forms.
bool IsWidthVariant(char16_t c) { return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF); }

// Replaces full-width and half-width forms by their ordinary forms (NFKC of
// the runs of such characters; the compatibility mappings of that block are
// exactly the width mappings, and half-width katakana with a sound mark
// compose to one character).
void FoldWidth(std::u16string& text, std::u16string& work) {
  // Texts without such characters, the common case, are left as they are without any copying.
  if (std::none_of(text.begin(), text.end(), IsWidthVariant)) return;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return;
  work.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (!IsWidthVariant(text[i])) {
      work.push_back(text[i++]);
      continue;
    }
    size_t j = i;
    while (j < text.size() && IsWidthVariant(text[j])) ++j;
    const int32_t runLength = static_cast<int32_t>(j - i);
    const size_t at = work.size();
    // Makes room for four units per source unit, then trims to what was written. Half-width U+FF76
    // with the sound mark U+FF9E gets 8 units and keeps 1, U+30AC.
    work.resize(at + static_cast<size_t>(runLength) * 4);
    status = U_ZERO_ERROR;
    const int32_t n =
        unorm2_normalize(nfkc, text.data() + i, runLength, work.data() + at, runLength * 4, &status);
    if (U_FAILURE(status)) {
      // On failure the reserved room is dropped and the run is copied unfolded, so no text is
      // lost.
      work.resize(at);
      work.append(text, i, j - i);
    } else {
      work.resize(at + static_cast<size_t>(n));
    }
    i = j;
  }
  text.swap(work);
}

// Katakana become hiragana.
void FoldKana(std::u16string& text) {
  for (char16_t& c : text) {
    // The two blocks lie 0x60 apart: U+30AB becomes U+304B, and the iteration marks below become
    // U+309D and U+309E. The length never changes.
    if (c >= 0x30A1 && c <= 0x30F6)
      c = static_cast<char16_t>(c - 0x60);
    else if (c == 0x30FD || c == 0x30FE)
      c = static_cast<char16_t>(c - 0x60);
  }
}

// Simple case folding per code point; a mapping that would change the UTF-16
// length keeps the original.
void FoldCase(std::u16string& text, uint32_t options) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    const UChar32 f = u_foldCase(c, options);
    // i - start is the number of units just read, so only a mapping of equal length goes on and
    // the text can be changed in place.
    if (f == c || U16_LENGTH(f) != static_cast<int32_t>(i - start)) continue;
    if (U16_LENGTH(f) == 1) {
      text[start] = static_cast<char16_t>(f);
    } else {
      text[start] = U16_LEAD(f);
      text[start + 1] = U16_TRAIL(f);
    }
  }
}

// Removes accents: canonical decomposition without its non-spacing marks.
void StripAccents(std::u16string& text, std::u16string& work) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return;
  // Canonical decomposition needs at most four units for one; the extra 4 keeps the buffer
  // non-empty for an empty text.
  const int32_t capacity = static_cast<int32_t>(text.size()) * 4 + 4;
  work.resize(static_cast<size_t>(capacity));
  const int32_t n =
      unorm2_normalize(nfd, text.data(), static_cast<int32_t>(text.size()), work.data(), capacity, &status);
  // Leaves before text is cleared, so a failure keeps the accents instead of losing the text.
  if (U_FAILURE(status)) return;
  text.clear();
  size_t i = 0;
  while (i < static_cast<size_t>(n)) {
    const size_t start = i;
    UChar32 c;
    U16_NEXT(work.data(), i, static_cast<size_t>(n), c);
    // What is kept stays decomposed. U+00E9 becomes e and U+0301, and only the e survives; the
    // sound marks of kana are non-spacing marks too and go the same way.
    if (u_charType(c) != U_NON_SPACING_MARK) text.append(work, start, i - start);
  }
}

void Prepare(const CollatorSetup& setup, const char16_t* p, int32_t n, std::u16string& out,
             std::u16string& work) {
  // Width is folded before kana because FoldKana knows only ordinary katakana: U+FF76 becomes
  // U+30AB first and then U+304B.
  out.assign(p, static_cast<size_t>(n));
  if (setup.StripAccents) StripAccents(out, work);
  if (setup.FoldWidth) FoldWidth(out, work);
  if (setup.FoldKana) FoldKana(out);
  if (setup.FoldCase) FoldCase(out, setup.CaseFoldOptions);
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

bool IsAscii(const char16_t* p, int32_t n) {
  char16_t any = 0;
  // Any unit of 0x80 or more leaves a high bit in the result, so one test after the loop is
  // enough. An empty text counts as ASCII.
  for (int32_t i = 0; i < n; ++i) any |= p[i];
  return any < 0x80;
}

int Collate(const UCollator* c, const std::u16string& s1, const std::u16string& s2) {
  return Sign(ucol_strcoll(c, s1.data(), static_cast<int32_t>(s1.size()), s2.data(),
                           static_cast<int32_t>(s2.size())));
}

// Compares two texts whose lengths are already chosen.
int CompareWithICU(int32_t collation, const char16_t* p1, int32_t n1, const char16_t* p2, int32_t n2) {
  ThreadCollators& tc = CurrentThreadCollators();
  ThreadCollator& c = tc.Get(collation);
  const CollatorSetup& setup = *c.Setup;
  // Tiebreak and Width are not tested here, as null is a normal value for them.
  if (!c.Main || !c.Ascii) return CompareWideBinary(p1, n1, p2, n2, 0, false);  // ICU refused to clone
  if (setup.AsciiShortcut && IsAscii(p1, n1) && IsAscii(p2, n2))
    return Sign(ucol_strcoll(c.Ascii.get(), p1, n1, p2, n2));
  int result;
  bool prepared = false;
  // With nothing to fold, the caller's buffers are compared directly and no copy is made.
  if (c.Tiebreak == nullptr && !setup.FoldCase && !setup.FoldWidth && !setup.FoldKana) {
    result = Sign(ucol_strcoll(c.Main.get(), p1, n1, p2, n2));
  } else if (c.Tiebreak == nullptr) {
    Prepare(setup, p1, n1, tc.Scratch1, tc.Work);
    Prepare(setup, p2, n2, tc.Scratch2, tc.Work);
    prepared = true;
    result = Collate(c.Main.get(), tc.Scratch1, tc.Scratch2);
  } else {
    // The original texts go first: a difference in base letters decides at once, and only ties pay
    // for the prepared copies.
    result = Sign(ucol_strcoll(c.Main.get(), p1, n1, p2, n2));
    if (result == 0) {
      Prepare(setup, p1, n1, tc.Scratch1, tc.Work);
      Prepare(setup, p2, n2, tc.Scratch2, tc.Work);
      prepared = true;
      result = Collate(c.Tiebreak.get(), tc.Scratch1, tc.Scratch2);
    }
  }
  // Reached only by texts equal so far. Width exists only when width counts, so Prepare has not
  // folded away the difference looked for here.
  if (result == 0 && c.Width) {
    // Still unprepared only when Main alone decided with no folds set; Prepare then just copies
    // the texts into the buffers Collate reads.
    if (!prepared) {
      Prepare(setup, p1, n1, tc.Scratch1, tc.Work);
      Prepare(setup, p2, n2, tc.Scratch2, tc.Work);
    }
    result = Collate(c.Width.get(), tc.Scratch1, tc.Scratch2);
  }
  return result;
}

// The lengths that count for a locale comparison.
template <typename Char>
void ChooseLengths(const Char* b1, int32_t& l1, const Char* b2, int32_t& l2, int32_t partial) {
  // A null buffer or negative length counts as empty. With a partial length, both texts are cut to
  // it and spaces count; without one, trailing spaces are dropped, so "ab  " equals "ab".
  if (l1 < 0 || b1 == nullptr) l1 = 0;
  if (l2 < 0 || b2 == nullptr) l2 = 0;
  if (partial > 0) {
    l1 = std::min(l1, partial);
    l2 = std::min(l2, partial);
  } else {
    while (l1 > 0 && b1[l1 - 1] == Char(' ')) --l1;
    while (l2 > 0 && b2[l2 - 1] == Char(' ')) --l2;
  }
}

// Folds the IgnoreCase argument into the collation value.
int32_t EffectiveCollation(int32_t collation, bool ignoreCase) {
  // Bits outside the locale and flag masks are cleared, so they cannot make separate registry
  // entries. ignoreCase can add the flag but never removes one already set.
  collation &= (CollationLocaleMask | CollationFlagsMask);
  if (ignoreCase) IncludeCollationFlag(collation, CollationIgnoreCaseBit);
  return collation;
}

}  // namespace

// A collation without a locale part goes to the binary comparison with lengths and partial length
// untouched; any other has its lengths chosen here before ICU sees it.
int OldCompareWideWithCollation(int32_t collationID, const char16_t* buffer1, int32_t length1,
                                const char16_t* buffer2, int32_t length2, int32_t partialLength,
                                bool ignoreCase) {
  const int32_t collation = EffectiveCollation(collationID, ignoreCase);
  if (ClearCollationFlags(collation) == 0)
    return CompareWideBinary(buffer1, length1, buffer2, length2, partialLength,
                             CollationFlagSet(collation, CollationIgnoreCaseBit));
  ChooseLengths(buffer1, length1, buffer2, length2, partialLength);
  return CompareWithICU(collation, buffer1, length1, buffer2, length2);
}

// Matches from left to right and remembers one place to retry, just after the latest multi
// wildcard. With % as that wildcard, "%ab" on "aab" first tries "aa" and fails, moves multiT to 1,
// then matches "ab" and ends both together.
bool OldMatchLikePattern(int32_t collation, std::u16string_view text, std::u16string_view pattern,
                         char16_t multiWildcard, char16_t singleWildcard, char16_t escape) {
  const std::size_t tn = text.size(), pn = pattern.size();
  // A wildcard or escape given as 0 is switched off, so a zero character in the pattern is then a
  // literal.
  auto isMulti = [&](char16_t c) { return multiWildcard != 0 && c == multiWildcard; };
  auto isSingle = [&](char16_t c) { return singleWildcard != 0 && c == singleWildcard; };
  auto isEscape = [&](char16_t c) { return escape != 0 && c == escape; };

  std::size_t t = 0, p = 0;
  bool haveMulti = false;
  std::size_t multiP = 0, multiT = 0;
  for (;;) {
    if (p == pn) {
      // With text left over, this falls through to the retry below, where the last multi wildcard
      // may take more.
      if (t == tn) return true;
    } else if (const char16_t c = pattern[p]; isMulti(c)) {
      while (p < pn && isMulti(pattern[p])) ++p;
      if (p == pn) return true;  // a final wildcard takes the rest of the text
      haveMulti = true;
      // Replaces any earlier retry point: what stood before this wildcard has matched, and letting
      // an older one take more could not help.
      multiP = p;
      multiT = t;
      continue;
    } else if (isSingle(c)) {
      if (t < tn) {
        ++t;
        ++p;
        continue;
      }
    } else if (isEscape(c)) {
      // An escape with nothing after it fails the whole match at once, with no retry.
      if (p + 1 == pn) return false;
      if (t < tn && OldCompareWideWithCollation(collation, text.data() + t, 1, pattern.data() + p + 1, 1, 0,
                                                false) == 0) {
        ++t;
        p += 2;
        continue;
      }
    } else if (t < tn) {
      // A literal run up to the next wildcard or escape, compared in one call
      // with as many text characters (fewer when the text is shorter).
      std::size_t q = p + 1;
      while (q < pn && !isMulti(pattern[q]) && !isSingle(pattern[q]) && !isEscape(pattern[q])) ++q;
      const std::size_t run = q - p;
      // Near the end of the text the run may be longer than what is left. Under a locale
      // collation, text "ab" still matches pattern "ab ", since 2 units meet 3 and the trailing
      // space is dropped.
      const std::size_t avail = std::min(run, tn - t);
      if (OldCompareWideWithCollation(collation, text.data() + t, static_cast<int32_t>(avail),
                                      pattern.data() + p, static_cast<int32_t>(run), 0, false) == 0) {
        t += avail;
        p = q;
        continue;
      }
    }
    // This attempt failed.
    if (!haveMulti || multiT >= tn) return false;
    // The wildcard takes one more text character and the pattern resumes after it. multiT grows
    // with every retry and stops at the text's end, so the loop finishes.
    t = ++multiT;
    p = multiP;
  }
}

}  // namespace cvn::test
