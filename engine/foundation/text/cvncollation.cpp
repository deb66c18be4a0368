#include "engine/foundation/text/cvncollation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>
#include <unicode/uvernum.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvnlocale.h"

namespace cvn {

// ---------------------------------------------------------------------------
// Binary rules

namespace {

template <typename Char, typename Upper>
int CompareBinary(const Char* b1, int32_t l1, const Char* b2, int32_t l2, int32_t partial, bool ignoreCase,
                  Upper upper) noexcept {
  if (l1 < 0 || b1 == nullptr) l1 = 0;
  if (l2 < 0 || b2 == nullptr) l2 = 0;
  int32_t n;
  if (partial > 0) {
    n = std::min({l1, l2, partial});
  } else {
    while (l1 > 0 && b1[l1 - 1] == Char(' ')) --l1;
    while (l2 > 0 && b2[l2 - 1] == Char(' ')) --l2;
    n = std::min(l1, l2);
  }
  if (ignoreCase) {
    // Equal units fold alike: only the units that differ meet the table
    // (keys of one index often share a long start).
    for (int32_t i = 0; i < n; ++i) {
      if (b1[i] == b2[i]) continue;
      const auto c1 = upper(b1[i]), c2 = upper(b2[i]);
      if (c1 != c2) return c1 > c2 ? 1 : -1;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const auto c1 = static_cast<std::make_unsigned_t<Char>>(b1[i]);
      const auto c2 = static_cast<std::make_unsigned_t<Char>>(b2[i]);
      if (c1 != c2) return c1 > c2 ? 1 : -1;
    }
  }
  if (partial > 0 && n >= partial) return 0;
  return l1 > l2 ? 1 : (l1 < l2 ? -1 : 0);
}

}  // namespace

int CompareWideBinary(const char16_t* buffer1, int32_t length1, const char16_t* buffer2, int32_t length2,
                      int32_t partialLength, bool ignoreCase) noexcept {
  return CompareBinary(buffer1, length1, buffer2, length2, partialLength, ignoreCase,
                       [](char16_t c) { return UnicodeUpperCaseTable[c]; });
}

int CompareAnsiBinary(const char* buffer1, int32_t length1, const char* buffer2, int32_t length2,
                      int32_t partialLength, bool ignoreCase) noexcept {
  return CompareBinary(buffer1, length1, buffer2, length2, partialLength, ignoreCase,
                       [](char c) { return AnsiUpperCaseTable[static_cast<unsigned char>(c)]; });
}

// ---------------------------------------------------------------------------
// ICU collators
//
// Windows distinguishes case, accents, kana type and width unless a flag says
// otherwise. ICU puts accents on its secondary level and case, width and kana
// type on its tertiary level (Japanese moves width and kana type to the
// quaternary level), so one strength cannot ignore, say, case while keeping
// width. The flags therefore become:
// - without IgnoreAccent: one collator whose strength is the lowest that still
//   sees every difference the flags keep (quaternary when width or kana type
//   counts, tertiary when only case counts, secondary when none does); the
//   ignored ones among case, width and kana type are removed from both texts
//   first (simple case folding, width folding, katakana to hiragana);
// - with IgnoreAccent: a primary-strength collator decides; when it finds the
//   texts equal and case, width or kana type still count, the texts without
//   their accents (and folded as above) are compared again at the strength
//   that sees the remaining differences.
// Japanese sees width differences only at ICU's identical level, so when width
// counts and the collator cannot see it, texts still equal at the end are
// compared once more, as prepared above, by the root collation at tertiary
// strength, where width counts.
// Two texts made only of ASCII characters differ at most in letters and case,
// so for them one collator at the strength that the flags leave decides at
// once, giving the result of the steps above without preparing the texts.
// Not so where the locale's collator shifts blanks and punctuation to its
// fourth level (Thai, for one): that collator sees them only there, so every
// text takes the steps above.
// Each step compares images of the two texts under a fixed order, so the
// result is a total order whatever the flags.
//
// The collator for a collation value is made once, kept for the life of the
// program and never changed. Each thread compares with its own clone of it
// (cloning shares the collation data), made on the thread's first use of that
// collation value.

namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// A set of UTF-16 code units.
class TUnitSet {
 public:
  void Add(char16_t unit) noexcept { FBits[unit >> 6] |= uint64_t{1} << (unit & 63); }
  bool Contains(char16_t unit) const noexcept { return (FBits[unit >> 6] >> (unit & 63)) & 1; }

 private:
  uint64_t FBits[65536 / 64] = {};
};

// The fixed description of one collation value.
struct CollatorSetup {
  int32_t Collation = 0;
  CollatorPtr Main;      // decides alone unless Tiebreak is set
  CollatorPtr Tiebreak;  // compares accent-free texts after Main found them equal
  CollatorPtr Width;     // sees width where the locale's collator does not
  CollatorPtr Ascii;     // decides alone when both texts are ASCII (and AsciiShortcut)
  bool AsciiShortcut = true;
  // When the texts are folded before Main compares them: the locale's collator
  // at secondary strength, which does not see case, width or kana type. Its
  // verdict on the texts as they are is Main's on the folded texts whenever it
  // finds them different, unless a text holds a unit of Unsafe (one whose
  // folding that level does see, as the Turkish I, or one that takes part in
  // a contraction with a unit folding changes); folding is left for ties.
  CollatorPtr CaseBlind;
  std::unique_ptr<TUnitSet> Unsafe;
  char16_t UnsafeFloor = 0xFFFF;  // no unit below it is in Unsafe
  // Main and CaseBlind without the normalization check, for texts below
  // U+0300: no such text holds a combining mark, so each is in normal form.
  CollatorPtr MainPlain;
  CollatorPtr CaseBlindPlain;
  bool FoldCase = false;
  bool FoldWidth = false;
  bool FoldKana = false;
  bool StripAccents = false;
  uint32_t CaseFoldOptions = U_FOLD_CASE_DEFAULT;
  // Printable ASCII (32..126) compares as its characters mapped through
  // AsciiFold: no such character is ignored or forms a contraction or an
  // expansion, and two are equal exactly when they map alike.
  bool AsciiSimple = false;
  char16_t AsciiFold[128] = {};
  // When AsciiRanked, each printable ASCII character is one collation element
  // of Ascii, no level of which is read backwards, added or shifted: Ascii
  // then compares two texts of printable ASCII as the sequences of their
  // characters' weights, one level after the other. AsciiRank[level][c] is
  // the rank of character c among the printable ones by its weights up to
  // that level (level 0 the primary weight); AsciiFiner lists the levels
  // after the first that Ascii sees and that order some characters the level
  // before finds equal, AsciiFinerCount how many there are.
  bool AsciiRanked = false;
  uint8_t AsciiRank[3][128] = {};
  int AsciiFiner[2] = {};
  int AsciiFinerCount = 0;
  // AsciiPlain[c]: printable ASCII character c neither starts a contraction
  // (or prefix rule) of the locale nor takes part in one after its first
  // place, so it is an element of its own wherever it stands. AsciiStarts[c]:
  // c starts one but takes part in none after its first place; it is an
  // element of its own when a plain character follows it.
  bool AsciiPlain[128] = {};
  bool AsciiStarts[128] = {};
};

// The collators one comparison uses: the setup's own while it is made, a
// thread's clones afterwards.
struct CollatorRefs {
  const UCollator* Main;
  const UCollator* Tiebreak;
  const UCollator* Width;
  const UCollator* Ascii;
  const UCollator* CaseBlind;
  const UCollator* MainPlain;
  const UCollator* CaseBlindPlain;
};

// Texts a comparison prepares, kept per thread so that no comparison allocates.
struct CompareScratch {
  std::u16string Scratch1, Scratch2, Work;
};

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

bool IsTurkic(const std::string& icuLocale) {
  return icuLocale.rfind("tr", 0) == 0 || icuLocale.rfind("az", 0) == 0;
}

// Adds the case-blind first step and the ASCII description; defined below,
// after the comparison they are made for.
void FinishSetup(CollatorSetup& setup, const std::string& icuLocale);

std::unique_ptr<CollatorSetup> MakeSetup(int32_t collation) {
  const bool ci = CollationFlagSet(collation, CollationIgnoreCaseBit);
  const bool ai = CollationFlagSet(collation, CollationIgnoreAccentBit);
  const bool ki = CollationFlagSet(collation, CollationIgnoreKanaBit);
  const bool wi = CollationFlagSet(collation, CollationIgnoreWidthBit);
  const std::string icuLocale = LocaleToICULocale(ClearCollationFlags(collation));

  auto setup = std::make_unique<CollatorSetup>();
  setup->Collation = collation;
  setup->CaseFoldOptions = IsTurkic(icuLocale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  const bool levelThree = !ci || !wi || !ki;
  const UColAttributeValue fine = (!wi || !ki) ? UCOL_QUATERNARY : UCOL_TERTIARY;
  if (!ai) {
    setup->Main = OpenCollator(icuLocale, levelThree ? fine : UCOL_SECONDARY);
  } else {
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
  setup->Ascii = OpenCollator(icuLocale, ci ? (ai ? UCOL_PRIMARY : UCOL_SECONDARY) : UCOL_TERTIARY);
  UErrorCode alternateStatus = U_ZERO_ERROR;
  setup->AsciiShortcut =
      ucol_getAttribute(setup->Main.get(), UCOL_ALTERNATE_HANDLING, &alternateStatus) != UCOL_SHIFTED;
  // ASCII text is always in normal form: the check is left out.
  UErrorCode status = U_ZERO_ERROR;
  ucol_setAttribute(setup->Ascii.get(), UCOL_NORMALIZATION_MODE, UCOL_OFF, &status);
  if (!wi) {
    const UCollator* last = setup->Tiebreak ? setup->Tiebreak.get() : setup->Main.get();
    const bool seesWidth = ucol_strcoll(last, u"A", 1, u"\uFF21", 1) != UCOL_EQUAL &&
                           ucol_strcoll(last, u"\u30AB", 1, u"\uFF76", 1) != UCOL_EQUAL;
    if (!seesWidth) setup->Width = OpenCollator("", UCOL_TERTIARY);
  }
  FinishSetup(*setup, icuLocale);
  return setup;
}

// Every collation value in use, made on first use and kept until exit. A
// small table of recent setups answers most look-ups without the lock (a
// setup never changes or goes once published).
class CollatorRegistry {
 public:
  const CollatorSetup& Get(int32_t collation) {
    std::atomic<const CollatorSetup*>& recent = FRecent[static_cast<uint32_t>(collation) * 2654435761u >> 26];
    const CollatorSetup* known = recent.load(std::memory_order_acquire);
    if (known != nullptr && known->Collation == collation) return *known;
    std::lock_guard<std::mutex> guard(FLock);
    auto& slot = FSetups[collation];
    if (!slot) slot = MakeSetup(collation);
    recent.store(slot.get(), std::memory_order_release);
    return *slot;
  }

 private:
  std::mutex FLock;
  std::unordered_map<int32_t, std::unique_ptr<CollatorSetup>> FSetups;
  std::atomic<const CollatorSetup*> FRecent[64] = {};
};

CollatorRegistry& Registry() {
  static CollatorRegistry registry;
  return registry;
}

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

}  // namespace

// A thread's clones of the collators of one collation value.
struct TCVNThreadCollator {
  int32_t Collation;
  const CollatorSetup* Setup;
  CollatorPtr Main;
  CollatorPtr Tiebreak;
  CollatorPtr Width;
  CollatorPtr Ascii;
  CollatorPtr CaseBlind;
  CollatorPtr MainPlain;
  CollatorPtr CaseBlindPlain;

  CollatorRefs Refs() const noexcept {
    return {Main.get(),      Tiebreak.get(),  Width.get(),         Ascii.get(),
            CaseBlind.get(), MainPlain.get(), CaseBlindPlain.get()};
  }
};

namespace {

using ThreadCollator = TCVNThreadCollator;

// The clones a thread has made, found by collation value: the last one used
// at once, any other through a hash map.
class ThreadCollators {
 public:
  ThreadCollator& Get(int32_t collation) {
    if (FLast != nullptr && FLast->Collation == collation) return *FLast;
    std::unique_ptr<ThreadCollator>& slot = FItems[collation];
    if (!slot) {
      const CollatorSetup& setup = Registry().Get(collation);
      slot.reset(new ThreadCollator{
          collation, &setup, CollatorPtr(CloneCollator(setup.Main.get())),
          CollatorPtr(CloneCollator(setup.Tiebreak.get())), CollatorPtr(CloneCollator(setup.Width.get())),
          CollatorPtr(CloneCollator(setup.Ascii.get())), CollatorPtr(CloneCollator(setup.CaseBlind.get())),
          CollatorPtr(CloneCollator(setup.MainPlain.get())),
          CollatorPtr(CloneCollator(setup.CaseBlindPlain.get()))});
    }
    FLast = slot.get();
    return *FLast;
  }
  CompareScratch Scratch;

 private:
  std::unordered_map<int32_t, std::unique_ptr<ThreadCollator>> FItems;
  ThreadCollator* FLast = nullptr;
};

ThreadCollators& CurrentThreadCollators() {
  thread_local ThreadCollators collators;
  return collators;
}

bool IsWidthVariant(char16_t c) { return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF); }

// Replaces full-width and half-width forms by their ordinary forms (NFKC of
// the runs of such characters; the compatibility mappings of that block are
// exactly the width mappings, and half-width katakana with a sound mark
// compose to one character).
void FoldWidth(std::u16string& text, std::u16string& work) {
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
    work.resize(at + static_cast<size_t>(runLength) * 4);
    status = U_ZERO_ERROR;
    const int32_t n =
        unorm2_normalize(nfkc, text.data() + i, runLength, work.data() + at, runLength * 4, &status);
    if (U_FAILURE(status)) {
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
  const int32_t capacity = static_cast<int32_t>(text.size()) * 4 + 4;
  work.resize(static_cast<size_t>(capacity));
  const int32_t n =
      unorm2_normalize(nfd, text.data(), static_cast<int32_t>(text.size()), work.data(), capacity, &status);
  if (U_FAILURE(status)) return;
  text.clear();
  size_t i = 0;
  while (i < static_cast<size_t>(n)) {
    const size_t start = i;
    UChar32 c;
    U16_NEXT(work.data(), i, static_cast<size_t>(n), c);
    if (u_charType(c) != U_NON_SPACING_MARK) text.append(work, start, i - start);
  }
}

void Prepare(const CollatorSetup& setup, const char16_t* p, int32_t n, std::u16string& out,
             std::u16string& work) {
  out.assign(p, static_cast<size_t>(n));
  if (setup.StripAccents) StripAccents(out, work);
  if (setup.FoldWidth) FoldWidth(out, work);
  if (setup.FoldKana) FoldKana(out);
  if (setup.FoldCase) FoldCase(out, setup.CaseFoldOptions);
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

int Collate(const UCollator* c, const std::u16string& s1, const std::u16string& s2) {
  return Sign(ucol_strcoll(c, s1.data(), static_cast<int32_t>(s1.size()), s2.data(),
                           static_cast<int32_t>(s2.size())));
}

// The largest unit of a text: one pass that the compiler vectorises; below
// 0x80 the text is ASCII, below a setup's UnsafeFloor it holds no unsafe unit.
char16_t MaxUnit(const char16_t* p, int32_t n) noexcept {
  char16_t max = 0;
  for (int32_t i = 0; i < n; ++i) max = std::max(max, p[i]);
  return max;
}

// Two texts of printable ASCII of one length, alike at the first level,
// under the finer levels of a setup's ranks: the first difference at each.
int CompareFinerAscii(const CollatorSetup& setup, const char16_t* p1, const char16_t* p2,
                      int32_t n) noexcept {
  for (int k = 0; k < setup.AsciiFinerCount; ++k) {
    const uint8_t* rank = setup.AsciiRank[setup.AsciiFiner[k]];
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t r1 = rank[p1[i]], r2 = rank[p2[i]];
      if (r1 != r2) return r1 < r2 ? -1 : 1;
    }
  }
  return 0;
}

// The number of units at which two texts start alike, four at a time.
int32_t SameUnits(const char16_t* p1, const char16_t* p2, int32_t n) noexcept {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t w1, w2;
    std::memcpy(&w1, p1 + i, sizeof w1);
    std::memcpy(&w2, p2 + i, sizeof w2);
    if (w1 != w2) break;
  }
  while (i < n && p1[i] == p2[i]) ++i;
  return i;
}

// Whether place I of a text holds an element of its own under the ranks: a
// printable ASCII character that no contraction joins to what stands before
// or after it.
bool StandsAlone(const CollatorSetup& setup, const char16_t* p, int32_t n, int32_t i) noexcept {
  const char16_t c = p[i];
  if (setup.AsciiPlain[c]) return true;
  if (!setup.AsciiStarts[c]) return false;
  return i + 1 == n || (p[i + 1] < 128 && setup.AsciiPlain[p[i + 1]]);
}

// The ranked comparison where it decides, reading no further than it must.
// Up to their first difference at the first level, the texts hold the same
// units or, place by place, printable ASCII characters of equal primary rank
// that no contraction joins to others; both then make the same primary
// weights up to there (a contraction that reached over the place would take
// part in it after its first place). When they then differ in the primary
// rank of two printable ASCII characters that stand alone, that difference
// orders them whatever follows. Texts of printable ASCII alone and alike at
// the first level are compared whole. False leaves the texts to the
// collators.
bool TryRankedAscii(const CollatorSetup& setup, const char16_t* p1, int32_t n1, const char16_t* p2,
                    int32_t n2, int& result) noexcept {
  if (!setup.AsciiRanked) return false;
  const uint8_t* primary = setup.AsciiRank[0];  // 0 outside printable ASCII
  const int32_t n = std::min(n1, n2);
  const int32_t same = SameUnits(p1, p2, n);
  if (same == n && n1 == n2) {
    result = 0;  // the same units: equal under every collation
    return true;
  }
  for (int32_t i = same; i < n; ++i) {
    const char16_t c1 = p1[i], c2 = p2[i];
    if (c1 == c2) continue;
    if (c1 >= 128 || c2 >= 128) return false;
    const uint8_t r1 = primary[c1], r2 = primary[c2];
    if (r1 == 0 || r2 == 0) return false;
    if (r1 == r2) {
      if (!setup.AsciiPlain[c1] || !setup.AsciiPlain[c2]) return false;
      continue;
    }
    if (!StandsAlone(setup, p1, n1, i) || !StandsAlone(setup, p2, n2, i)) return false;
    result = r1 < r2 ? -1 : 1;
    return true;
  }
  // Alike at the first level as far as the shorter goes.
  if (!IsPrintableAscii(p1, static_cast<size_t>(n1)) || !IsPrintableAscii(p2, static_cast<size_t>(n2)))
    return false;
  result = n1 != n2 ? (n1 < n2 ? -1 : 1) : CompareFinerAscii(setup, p1, p2, n);
  return true;
}

bool HoldsUnsafe(const CollatorSetup& setup, const char16_t* p, int32_t n, char16_t max) noexcept {
  if (max < setup.UnsafeFloor) return false;
  bool found = false;
  for (int32_t i = 0; i < n; ++i) found |= setup.Unsafe->Contains(p[i]);
  return found;
}

// Compares two texts whose lengths are already chosen (and that the ranks
// did not order).
int CompareWithSetup(const CollatorSetup& setup, const CollatorRefs& c, CompareScratch& tc,
                     const char16_t* p1, int32_t n1, const char16_t* p2, int32_t n2) {
  if (c.Main == nullptr || c.Ascii == nullptr)
    return CompareWideBinary(p1, n1, p2, n2, 0, false);   // ICU refused to clone
  if (n1 == n2 && std::equal(p1, p1 + n1, p2)) return 0;  // the same units: equal under every collation
  const char16_t max1 = MaxUnit(p1, n1), max2 = MaxUnit(p2, n2);
  if (max1 < 0x80 && max2 < 0x80 && setup.AsciiShortcut) return Sign(ucol_strcoll(c.Ascii, p1, n1, p2, n2));
  int result;
  bool prepared = false;
  const bool plain = max1 < 0x300 && max2 < 0x300;
  if (c.Tiebreak == nullptr && !setup.FoldCase && !setup.FoldWidth && !setup.FoldKana) {
    result = Sign(ucol_strcoll(plain && c.MainPlain != nullptr ? c.MainPlain : c.Main, p1, n1, p2, n2));
  } else if (c.Tiebreak == nullptr) {
    if (c.CaseBlind != nullptr && !HoldsUnsafe(setup, p1, n1, max1) && !HoldsUnsafe(setup, p2, n2, max2)) {
      const UCollator* blind = plain && c.CaseBlindPlain != nullptr ? c.CaseBlindPlain : c.CaseBlind;
      result = Sign(ucol_strcoll(blind, p1, n1, p2, n2));
      if (result != 0) return result;
    }
    Prepare(setup, p1, n1, tc.Scratch1, tc.Work);
    Prepare(setup, p2, n2, tc.Scratch2, tc.Work);
    prepared = true;
    result = Collate(c.Main, tc.Scratch1, tc.Scratch2);
  } else {
    result = Sign(ucol_strcoll(c.Main, p1, n1, p2, n2));
    if (result == 0) {
      Prepare(setup, p1, n1, tc.Scratch1, tc.Work);
      Prepare(setup, p2, n2, tc.Scratch2, tc.Work);
      prepared = true;
      result = Collate(c.Tiebreak, tc.Scratch1, tc.Scratch2);
    }
  }
  if (result == 0 && c.Width != nullptr) {
    if (!prepared) {
      Prepare(setup, p1, n1, tc.Scratch1, tc.Work);
      Prepare(setup, p2, n2, tc.Scratch2, tc.Work);
    }
    result = Collate(c.Width, tc.Scratch1, tc.Scratch2);
  }
  return result;
}

int CompareWithICU(int32_t collation, const char16_t* p1, int32_t n1, const char16_t* p2, int32_t n2) {
  ThreadCollators& tc = CurrentThreadCollators();
  const ThreadCollator& c = tc.Get(collation);
  if (int ranked = 0; TryRankedAscii(*c.Setup, p1, n1, p2, n2, ranked)) return ranked;
  return CompareWithSetup(*c.Setup, c.Refs(), tc.Scratch, p1, n1, p2, n2);
}

// ---- The parts of a setup that depend on how it compares

// Every unit a contraction (or a prefix rule) of the collator uses.
TUnitSet ContractionUnits(const UCollator* collator) {
  TUnitSet units;
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
  if (U_SUCCESS(status)) {
    const int32_t count = uset_getItemCount(contractions);
    UChar buffer[64];
    for (int32_t i = 0; i < count; ++i) {
      UChar32 start = 0, end = 0;
      status = U_ZERO_ERROR;
      const int32_t length = uset_getItem(contractions, i, &start, &end, buffer, 64, &status);
      if (length > 0 && U_SUCCESS(status)) {
        for (int32_t k = 0; k < length; ++k) units.Add(buffer[k]);
      } else if (length == 0) {
        for (UChar32 cp = start; cp <= end; ++cp) {
          UChar pair[2];
          int32_t n = 0;
          U16_APPEND_UNSAFE(pair, n, cp);
          for (int32_t k = 0; k < n; ++k) units.Add(pair[k]);
        }
      }
    }
  }
  uset_close(contractions);
  return units;
}

// For each code point of a text, the code points of its case closure, the
// code point itself first.
std::vector<std::vector<UChar32>> CaseForms(const UChar* text, int32_t n) {
  std::vector<std::vector<UChar32>> forms;
  USet* closure = uset_openEmpty();
  for (int32_t k = 0; k < n;) {
    UChar32 cp;
    U16_NEXT(text, k, n, cp);
    uset_clear(closure);
    uset_add(closure, cp);
    uset_closeOver(closure, USET_CASE_INSENSITIVE);
    std::vector<UChar32>& of = forms.emplace_back(1, cp);
    for (int32_t item = 0; item < uset_getItemCount(closure); ++item) {
      UChar32 start = 0, end = -1;
      UErrorCode status = U_ZERO_ERROR;
      if (uset_getItem(closure, item, &start, &end, nullptr, 0, &status) != 0) continue;  // a string
      for (UChar32 c = start; c <= end; ++c)
        if (c != cp) of.push_back(c);
    }
  }
  uset_close(closure);
  return forms;
}

// Every text made of one code point of each of Forms in turn, when there are
// at most Limit; false otherwise.
bool CaseSpellings(const std::vector<std::vector<UChar32>>& forms, size_t limit,
                   std::vector<std::u16string>& out) {
  size_t count = 1;
  for (const std::vector<UChar32>& of : forms)
    if ((count *= of.size()) > limit) return false;
  out.assign(1, std::u16string());
  std::vector<std::u16string> next;
  for (const std::vector<UChar32>& of : forms) {
    next.clear();
    for (const std::u16string& start : out)
      for (const UChar32 cp : of) {
        UChar units[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(units, n, cp);
        next.push_back(start + std::u16string(units, static_cast<size_t>(n)));
      }
    out.swap(next);
  }
  return true;
}

// The units whose folded form the case-blind collator tells apart from the
// unit itself (a supplementary code point marks its lead unit), and the units
// folding changes inside a contraction (or a case variant of one) whose
// folded form that collator tells apart. Width and kana folding mark every
// unit whose folded form meets a contraction at all.
std::unique_ptr<TUnitSet> UnsafeUnits(const CollatorSetup& setup) {
  auto unsafe = std::make_unique<TUnitSet>();
  std::u16string folded, work;
  const UCollator* blind = setup.CaseBlind.get();
  auto differs = [&](const UChar* text, int32_t n) {
    Prepare(setup, text, n, folded, work);
    return folded != std::u16string_view(text, static_cast<size_t>(n)) &&
           ucol_strcoll(blind, text, n, folded.data(), static_cast<int32_t>(folded.size())) != UCOL_EQUAL;
  };
  // Marks a spelling: a text holds each of its units wherever it holds the
  // spelling, so one rare unit stands for it (the largest, when it is past
  // ASCII); else the units folding changes.
  auto markSpelling = [&](const UChar* text, int32_t n) {
    const char16_t largest = MaxUnit(text, n);
    if (largest >= 0x80) {
      unsafe->Add(largest);
      return;
    }
    for (int32_t k = 0; k < n;) {
      const int32_t start = k;
      UChar32 cp;
      U16_NEXT(text, k, n, cp);
      Prepare(setup, text + start, k - start, folded, work);
      if (folded != std::u16string_view(text + start, static_cast<size_t>(k - start)))
        unsafe->Add(text[start]);
    }
  };
  // Only code points that some fold changes can differ from their fold.
  USet* candidates = uset_openEmpty();
  UErrorCode status = U_ZERO_ERROR;
  if (setup.FoldCase) uset_applyIntPropertyValue(candidates, UCHAR_CHANGES_WHEN_CASEFOLDED, 1, &status);
  if (setup.FoldWidth) {
    uset_add(candidates, 0x3000);
    uset_addRange(candidates, 0xFF00, 0xFFEF);
  }
  if (setup.FoldKana) {
    uset_addRange(candidates, 0x30A1, 0x30F6);
    uset_addRange(candidates, 0x30FD, 0x30FE);
  }
  const TUnitSet contracting = ContractionUnits(setup.Main.get());
  for (int32_t item = 0; item < uset_getItemCount(candidates); ++item) {
    UChar32 start = 0, end = -1;
    UErrorCode itemStatus = U_ZERO_ERROR;
    if (uset_getItem(candidates, item, &start, &end, nullptr, 0, &itemStatus) != 0) continue;
    for (UChar32 cp = start; cp <= end; ++cp) {
      UChar text[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(text, n, cp);
      bool bad = differs(text, n);
      if (!bad && (setup.FoldWidth || setup.FoldKana) &&
          !(setup.FoldCase && u_foldCase(cp, setup.CaseFoldOptions) != cp)) {
        Prepare(setup, text, n, folded, work);
        for (char16_t unit : folded) bad = bad || contracting.Contains(unit);
      }
      if (bad) unsafe->Add(text[0]);
    }
  }
  uset_close(candidates);
  // Contractions and their case variants: the set's closure, and every
  // spelling with each code point in any of its cases (as "nJ" beside the
  // contraction "nj", which the collator may not know).
  if (setup.FoldCase) {
    USet* contractions = uset_openEmpty();
    status = U_ZERO_ERROR;
    ucol_getContractionsAndExpansions(setup.Main.get(), contractions, nullptr, true, &status);
    USet* variants = uset_openEmpty();
    std::vector<std::u16string> spellings;
    for (int32_t i = 0; U_SUCCESS(status) && i < uset_getItemCount(contractions); ++i) {
      UChar buffer[32];
      UChar32 start = 0, end = 0;
      UErrorCode itemStatus = U_ZERO_ERROR;
      const int32_t length = uset_getItem(contractions, i, &start, &end, buffer, 32, &itemStatus);
      if (length <= 0 || U_FAILURE(itemStatus)) continue;
      uset_clear(variants);
      uset_addString(variants, buffer, length);
      uset_closeOver(variants, USET_CASE_INSENSITIVE);
      for (int32_t v = 0; v < uset_getItemCount(variants); ++v) {
        UChar variant[32];
        UErrorCode variantStatus = U_ZERO_ERROR;
        const int32_t n = uset_getItem(variants, v, &start, &end, variant, 32, &variantStatus);
        if (n > 0 && U_SUCCESS(variantStatus) && differs(variant, n)) markSpelling(variant, n);
      }
      const std::vector<std::vector<UChar32>> forms = CaseForms(buffer, length);
      if (!CaseSpellings(forms, 64, spellings)) {
        // Too many to try: a code point that every spelling holds (one
        // without other cases), else every one of them that folding changes.
        const auto single = std::find_if(forms.rbegin(), forms.rend(), [](const std::vector<UChar32>& of) {
          return of.size() == 1 && of[0] >= 0x80;
        });
        if (single != forms.rend()) {
          const UChar32 cp = single->front();
          unsafe->Add(static_cast<char16_t>(U_IS_BMP(cp) ? cp : U16_LEAD(cp)));
          continue;
        }
        for (const std::vector<UChar32>& of : forms)
          for (const UChar32 cp : of)
            if (u_foldCase(cp, setup.CaseFoldOptions) != cp)
              unsafe->Add(static_cast<char16_t>(U_IS_BMP(cp) ? cp : U16_LEAD(cp)));
        continue;
      }
      for (const std::u16string& spelling : spellings) {
        const int32_t n = static_cast<int32_t>(spelling.size());
        if (differs(spelling.data(), n)) markSpelling(spelling.data(), n);
      }
    }
    uset_close(variants);
    uset_close(contractions);
  }
  return unsafe;
}

// Probes how printable ASCII compares under the finished setup.
void DescribeAscii(CollatorSetup& setup) {
  CompareScratch scratch;
  const CollatorRefs refs{setup.Main.get(),          setup.Tiebreak.get(),  setup.Width.get(),
                          setup.Ascii.get(),         setup.CaseBlind.get(), setup.MainPlain.get(),
                          setup.CaseBlindPlain.get()};
  auto compare = [&](std::u16string_view a, std::u16string_view b) {
    return CompareWithSetup(setup, refs, scratch, a.data(), static_cast<int32_t>(a.size()), b.data(),
                            static_cast<int32_t>(b.size()));
  };
  if (refs.Main == nullptr || refs.Ascii == nullptr) return;
  for (char16_t c = 0; c < 128; ++c) setup.AsciiFold[c] = c;
  // No printable character may be ignored or join another into one element.
  for (char16_t c = 32; c < 127; ++c) {
    const char16_t pair[2] = {c, u'a'};
    if (compare(std::u16string_view(pair, 2), u"a") == 0) return;
  }
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(setup.Ascii.get(), contractions, expansions, true, &status);
  bool joined = U_FAILURE(status);
  USet* printable = uset_open(32, 126);
  for (int32_t i = 0; !joined && i < uset_getItemCount(contractions); ++i) {
    UChar buffer[64];
    UChar32 start = 0, end = 0;
    UErrorCode itemStatus = U_ZERO_ERROR;
    const int32_t length = uset_getItem(contractions, i, &start, &end, buffer, 64, &itemStatus);
    if (length > 0 && uset_containsAllCodePoints(printable, buffer, length)) joined = true;
  }
  if (uset_containsSome(expansions, printable)) joined = true;
  uset_close(printable);
  uset_close(contractions);
  uset_close(expansions);
  if (joined) return;
  // Equal characters share the smallest of them.
  for (char16_t a = 32; a < 127; ++a)
    for (char16_t b = 32; b < a; ++b)
      if (setup.AsciiFold[b] == b && compare(std::u16string_view(&a, 1), std::u16string_view(&b, 1)) == 0) {
        setup.AsciiFold[a] = b;
        break;
      }
  setup.AsciiSimple = true;
}

// Marks the printable ASCII characters that a contraction (or prefix rule) of
// the collator starts or holds after its first place; false when the
// collator does not tell.
bool DescribeContractions(const UCollator* collator, bool (&starts)[128], bool (&inside)[128]) {
  std::fill(std::begin(starts), std::end(starts), false);
  std::fill(std::begin(inside), std::end(inside), false);
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
  bool known = U_SUCCESS(status);
  for (int32_t i = 0; known && i < uset_getItemCount(contractions); ++i) {
    UChar buffer[64];
    UChar32 start = 0, end = 0;
    UErrorCode itemStatus = U_ZERO_ERROR;
    const int32_t length = uset_getItem(contractions, i, &start, &end, buffer, 64, &itemStatus);
    known = U_SUCCESS(itemStatus);
    if (!known || length <= 1) continue;
    if (buffer[0] < 128) starts[buffer[0]] = true;
    for (int32_t k = 1; k < length; ++k)
      if (buffer[k] < 128) inside[buffer[k]] = true;
  }
  uset_close(contractions);
  return known;
}

// Ranks printable ASCII for the ranked comparison where Ascii allows it: at
// each level, the characters sorted by a clone of Ascii at that strength. A
// sample of texts must then compare as Ascii compares them.
void RankAscii(CollatorSetup& setup) {
  if (!setup.AsciiShortcut || !setup.AsciiSimple || setup.Ascii == nullptr) return;
  const UCollator* ascii = setup.Ascii.get();
  auto attribute = [ascii](UColAttribute which) {
    UErrorCode status = U_ZERO_ERROR;
    const UColAttributeValue value = ucol_getAttribute(ascii, which, &status);
    return U_SUCCESS(status) ? value : UCOL_DEFAULT;
  };
  if (attribute(UCOL_FRENCH_COLLATION) != UCOL_OFF || attribute(UCOL_CASE_LEVEL) != UCOL_OFF ||
      attribute(UCOL_ALTERNATE_HANDLING) != UCOL_NON_IGNORABLE ||
      attribute(UCOL_NUMERIC_COLLATION) != UCOL_OFF)
    return;
  const UColAttributeValue strength = attribute(UCOL_STRENGTH);
  const int levels = strength == UCOL_PRIMARY     ? 1
                     : strength == UCOL_SECONDARY ? 2
                     : strength == UCOL_TERTIARY  ? 3
                                                  : 0;
  CollatorPtr probe(CloneCollator(ascii));
  if (levels == 0 || probe == nullptr) return;
  bool starts[128], inside[128];
  if (!DescribeContractions(setup.Main.get(), starts, inside)) return;
  constexpr UColAttributeValue kStrengths[3] = {UCOL_PRIMARY, UCOL_SECONDARY, UCOL_TERTIARY};
  for (int level = 0; level < levels; ++level) {
    ucol_setStrength(probe.get(), kStrengths[level]);
    auto order = [&probe](char16_t a, char16_t b) { return ucol_strcoll(probe.get(), &a, 1, &b, 1); };
    char16_t sorted[95];
    for (int i = 0; i < 95; ++i) sorted[i] = static_cast<char16_t>(32 + i);
    std::stable_sort(sorted, sorted + 95, [&](char16_t a, char16_t b) { return order(a, b) == UCOL_LESS; });
    uint8_t rank = 1;
    for (int i = 0; i < 95; ++i) {
      if (i > 0 && order(sorted[i - 1], sorted[i]) != UCOL_EQUAL) ++rank;
      setup.AsciiRank[level][sorted[i]] = rank;
    }
  }
  // Each character must carry a primary weight of its own.
  ucol_setStrength(probe.get(), UCOL_PRIMARY);
  for (char16_t c = 32; c < 127; ++c) {
    if (ucol_strcoll(probe.get(), &c, 1, u"", 0) != UCOL_GREATER) return;
    setup.AsciiPlain[c] = !starts[c] && !inside[c];
    setup.AsciiStarts[c] = starts[c] && !inside[c];
  }
  // A level matters where it orders two characters that the one before
  // finds equal.
  auto matters = [&setup](int level) {
    const uint8_t(&before)[128] = setup.AsciiRank[level - 1];
    const uint8_t(&rank)[128] = setup.AsciiRank[level];
    for (char16_t a = 32; a < 127; ++a)
      for (char16_t b = 32; b < a; ++b)
        if (before[a] == before[b] && rank[a] != rank[b]) return true;
    return false;
  };
  for (int level = 1; level < levels; ++level)
    if (matters(level)) setup.AsciiFiner[setup.AsciiFinerCount++] = level;
  setup.AsciiRanked = true;
  // Texts of a few letters, blanks and punctuation in both cases, which meet
  // at every level.
  static constexpr char16_t kSample[] = u"aAbBeEzZ09 -,.'_~@";
  std::minstd_rand random(20261213);
  auto pick = [&random] { return kSample[random() % (std::size(kSample) - 1)]; };
  for (int i = 0; i < 600; ++i) {
    char16_t t1[6], t2[6];
    const int32_t n1 = static_cast<int32_t>(random() % 6), n2 = static_cast<int32_t>(random() % 6);
    for (int32_t k = 0; k < n1; ++k) t1[k] = pick();
    // Every other pair starts alike but for letter case.
    for (int32_t k = 0; k < n2; ++k)
      t2[k] = i % 2 == 0 || k >= n1 ? pick()
              : random() % 2        ? UpperCharByTable(t1[k])
                                    : LowerCharByTable(t1[k]);
    int ranked = 0;
    if (TryRankedAscii(setup, t1, n1, t2, n2, ranked) &&
        ranked != Sign(ucol_strcoll(ascii, t1, n1, t2, n2))) {
      setup.AsciiRanked = false;
      return;
    }
  }
}

CollatorPtr WithoutNormalization(const UCollator* collator) {
  if (collator == nullptr) return nullptr;
  CollatorPtr plain(CloneCollator(collator));
  UErrorCode status = U_ZERO_ERROR;
  if (plain) ucol_setAttribute(plain.get(), UCOL_NORMALIZATION_MODE, UCOL_OFF, &status);
  return plain;
}

void FinishSetup(CollatorSetup& setup, const std::string& icuLocale) {
  if (setup.Main != nullptr && setup.Tiebreak == nullptr &&
      (setup.FoldCase || setup.FoldWidth || setup.FoldKana)) {
    setup.CaseBlind = OpenCollator(icuLocale, UCOL_SECONDARY);
    setup.CaseBlindPlain = WithoutNormalization(setup.CaseBlind.get());
    setup.Unsafe = UnsafeUnits(setup);
    for (char16_t unit = 0; unit < 0xFFFF; ++unit)
      if (setup.Unsafe->Contains(unit)) {
        setup.UnsafeFloor = unit;
        break;
      }
  }
  setup.MainPlain = WithoutNormalization(setup.Main.get());
  DescribeAscii(setup);
  RankAscii(setup);
}

// The lengths that count for a locale comparison.
template <typename Char>
void ChooseLengths(const Char* b1, int32_t& l1, const Char* b2, int32_t& l2, int32_t partial) {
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
  collation &= (CollationLocaleMask | CollationFlagsMask);
  if (ignoreCase) IncludeCollationFlag(collation, CollationIgnoreCaseBit);
  return collation;
}

}  // namespace

int CompareWideWithCollation(int32_t collation, const char16_t* buffer1, int32_t length1,
                             const char16_t* buffer2, int32_t length2, int32_t partialLength,
                             bool ignoreCase) {
  const int32_t effective = EffectiveCollation(collation, ignoreCase);
  if (ClearCollationFlags(effective) == 0)
    return CompareWideBinary(buffer1, length1, buffer2, length2, partialLength,
                             CollationFlagSet(effective, CollationIgnoreCaseBit));
  ChooseLengths(buffer1, length1, buffer2, length2, partialLength);
  return CompareWithICU(effective, buffer1, length1, buffer2, length2);
}

int CompareAnsiWithCollation(int32_t collation, const char* buffer1, int32_t length1, const char* buffer2,
                             int32_t length2, int32_t partialLength, bool ignoreCase) {
  const int32_t effective = EffectiveCollation(collation, ignoreCase);
  if (ClearCollationFlags(effective) == 0)
    return CompareAnsiBinary(buffer1, length1, buffer2, length2, partialLength,
                             CollationFlagSet(effective, CollationIgnoreCaseBit));
  ChooseLengths(buffer1, length1, buffer2, length2, partialLength);
  const uint32_t codePage = LocaleToCodePage(effective);
  const std::u16string s1 = AnsiToUnicode(std::string_view(buffer1, static_cast<size_t>(length1)), codePage);
  const std::u16string s2 = AnsiToUnicode(std::string_view(buffer2, static_cast<size_t>(length2)), codePage);
  return CompareWithICU(effective, s1.data(), static_cast<int32_t>(s1.size()), s2.data(),
                        static_cast<int32_t>(s2.size()));
}

TCVNCollationRules::TCVNCollationRules(int32_t collation) : FCollation(EffectiveCollation(collation, false)) {
  if (ClearCollationFlags(FCollation) != 0) FThread = &CurrentThreadCollators().Get(FCollation);
}

int TCVNCollationRules::Compare(const char16_t* buffer1, int32_t length1, const char16_t* buffer2,
                                int32_t length2) const {
  if (FThread == nullptr) return CompareWideBinary(buffer1, length1, buffer2, length2, 0, IgnoreCase());
  ChooseLengths(buffer1, length1, buffer2, length2, 0);
  if (int ranked = 0; TryRankedAscii(*FThread->Setup, buffer1, length1, buffer2, length2, ranked))
    return ranked;
  return CompareWithSetup(*FThread->Setup, FThread->Refs(), CurrentThreadCollators().Scratch, buffer1,
                          length1, buffer2, length2);
}

const char16_t* CollationAsciiFold(int32_t collation) {
  const int32_t effective = EffectiveCollation(collation, false);
  if (ClearCollationFlags(effective) == 0) return nullptr;
  const CollatorSetup& setup = Registry().Get(effective);
  return setup.AsciiSimple ? setup.AsciiFold : nullptr;
}

const char16_t* TCVNCollationRules::AsciiFold() const noexcept {
  return FThread != nullptr && FThread->Setup->AsciiSimple ? FThread->Setup->AsciiFold : nullptr;
}

// ---------------------------------------------------------------------------
// Case mapping

std::u16string UpperCaseByTable(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UnicodeUpperCaseTable[c];
  return out;
}

std::u16string LowerCaseByTable(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UnicodeLowerCaseTable[c];
  return out;
}

namespace {

std::u16string MapCase(int32_t collation, std::u16string_view text, bool upper) {
  const int32_t locale = ClearCollationFlags(collation);
  if (locale == 0) return upper ? UpperCaseByTable(text) : LowerCaseByTable(text);
  const bool turkic = IsTurkic(LocaleToICULocale(locale));
  std::u16string out(text);
  size_t i = 0;
  while (i < out.size()) {
    const size_t start = i;
    UChar32 c;
    U16_NEXT(out.data(), i, out.size(), c);
    UChar32 m;
    if (turkic && upper && c == u'i')
      m = 0x0130;  // dotted capital I
    else if (turkic && !upper && c == u'I')
      m = 0x0131;  // dotless small i
    else
      m = upper ? u_toupper(c) : u_tolower(c);
    if (m == c || U16_LENGTH(m) != static_cast<int32_t>(i - start)) continue;
    if (U16_LENGTH(m) == 1) {
      out[start] = static_cast<char16_t>(m);
    } else {
      out[start] = U16_LEAD(m);
      out[start + 1] = U16_TRAIL(m);
    }
  }
  return out;
}

}  // namespace

std::u16string LocaleUpperCase(int32_t collation, std::u16string_view text) {
  return MapCase(collation, text, true);
}

std::u16string LocaleLowerCase(int32_t collation, std::u16string_view text) {
  return MapCase(collation, text, false);
}

// ---------------------------------------------------------------------------
// Collation names

void ParseCollationName(std::u16string_view name, std::u16string& baseName, bool& ignoreCase,
                        bool& ignoreWidth, bool& ignoreKana, bool& ignoreAccent) {
  std::u16string rest(name);
  auto take = [&rest](std::u16string_view suffix) {
    bool found = false;
    std::u16string upper = UpperCaseByTable(rest);
    size_t pos = upper.find(suffix);
    while (pos != std::u16string::npos) {
      found = true;
      rest.erase(pos, suffix.size());
      upper.erase(pos, suffix.size());
      pos = upper.find(suffix, pos);
    }
    return found;
  };
  ignoreCase = take(u"_CI");
  ignoreAccent = take(u"_AI");
  ignoreKana = take(u"_KI");
  ignoreWidth = take(u"_WI");
  baseName = std::move(rest);
}

std::u16string LocaleCollationVersion() {
  UVersionInfo icu;
  u_getVersion(icu);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(icu, text);
  std::u16string version = u"ICU ";
  for (const char* c = text; *c != 0; ++c) version += static_cast<char16_t>(*c);
  version += u" collation ";
  version += static_cast<char16_t>(u'0' + UCOL_RUNTIME_VERSION);
  return version;
}

}  // namespace cvn
