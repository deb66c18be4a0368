#include "engine/foundation/text/cvnsqlscan.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace cvn {

namespace {

constexpr char16_t kCR = 13;
constexpr char16_t kLF = 10;

// The kind that the scanner reports for every parameter marker: input.
constexpr int32_t kInputParamType = 1;

// Lengths handed to the 32-bit text functions; engine texts stay far below
// 2^31 code units.
int32_t Len32(std::size_t n) { return static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX)); }

// One pass of ScanSQL over a text; Pos is 0-based here.
class TSQLScanner {
 public:
  TSQLScanner(std::u16string_view text, std::size_t pos, TCVNSQLScanMode mode, char16_t terminator,
              const TCVNSQLParameterHook& onParameter)
      : FText(text), FPos(pos), FMode(mode), FTerminator(terminator), FOnParameter(onParameter) {
    // One builder sized once for what normal and statement modes copy.
    if (Copying() && FPos < FText.size()) FResult.SetCapacity(Len32(FText.size() - FPos));
  }

  std::u16string Run();
  std::size_t Pos() const { return FPos; }

 private:
  bool Copying() const { return FMode == smNormal || FMode == smStatement; }
  bool Inside() const { return FPos < FText.size(); }
  char16_t At(std::size_t i) const { return i < FText.size() ? FText[i] : 0; }
  void Copy(std::size_t from, std::size_t to) { FResult.Append(FText.substr(from, to - from)); }
  // Copies a range leaving out line breaks (token mode).
  void CopyWithoutLineBreaks(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (FText[i] != kCR && FText[i] != kLF) FResult.Append(FText[i]);
  }
  void SkipBlanksAndComments();
  std::size_t QuotedEnd(std::size_t start) const;
  void ParameterMarker();

  std::u16string_view FText;
  std::size_t FPos;
  TCVNSQLScanMode FMode;
  char16_t FTerminator;
  const TCVNSQLParameterHook& FOnParameter;
  TCVNStringBuilder FResult;
};

void TSQLScanner::SkipBlanksAndComments() {
  while (Inside()) {
    const std::size_t start = FPos;
    const char16_t c = FText[FPos];
    if (c <= 32) {
      ++FPos;
    } else if (c == u'-' && At(FPos + 1) == u'-') {
      FPos += 2;
      while (Inside() && FText[FPos] != kCR && FText[FPos] != kLF) ++FPos;
    } else if (c == u'/' && At(FPos + 1) == u'*') {
      const std::size_t close = FText.find(u"*/", FPos + 2);
      FPos = close == std::u16string_view::npos ? FText.size() : close + 2;
    } else {
      return;
    }
    if (Copying()) Copy(start, FPos);
  }
}

// Index just past the quoted string that starts at start; a doubled quote
// character inside does not end it, and an unterminated one runs to the end.
std::size_t TSQLScanner::QuotedEnd(std::size_t start) const {
  const char16_t quote = FText[start];
  std::size_t i = start + 1;
  for (;;) {
    const std::size_t close = FText.find(quote, i);
    if (close == std::u16string_view::npos) return FText.size();
    if (At(close + 1) != quote) return close + 1;
    i = close + 2;
  }
}

// A ":" in normal or statement mode. The name is the text between a following
// pair of double quotes, or the following run of identifier characters. In
// normal mode a named marker becomes "?" and is reported; otherwise (statement
// mode, or no name) the marker is copied exactly as it stands.
void TSQLScanner::ParameterMarker() {
  const std::size_t start = FPos;
  std::size_t end, nameStart, nameEnd;
  if (At(start + 1) == u'"') {
    nameStart = start + 2;
    const std::size_t close = FText.find(u'"', nameStart);
    nameEnd = close == std::u16string_view::npos ? FText.size() : close;
    end = close == std::u16string_view::npos ? FText.size() : close + 1;
  } else {
    nameStart = nameEnd = start + 1;
    while (nameEnd < FText.size() && IsLetterOrDigitChar(FText[nameEnd])) ++nameEnd;
    end = nameEnd;
  }
  FPos = end;
  if (FMode == smStatement || nameEnd == nameStart) {
    Copy(start, end);
    return;
  }
  if (FOnParameter)
    FOnParameter(std::u16string(FText.substr(nameStart, nameEnd - nameStart)), kInputParamType);
  FResult.Append(u'?');
}

std::u16string TSQLScanner::Run() {
  const bool wordOrToken = FMode == smWord || FMode == smToken;
  while (Inside()) {
    SkipBlanksAndComments();
    if (!Inside()) break;
    const char16_t c = FText[FPos];
    if (c == u'\'' || c == u'"') {
      const std::size_t end = QuotedEnd(FPos);
      if (Copying())
        Copy(FPos, end);
      else if (FMode == smToken)
        CopyWithoutLineBreaks(FPos, end);
      FPos = end;
      if (FMode == smToken) break;
    } else if (c == u':' && !wordOrToken) {
      // In word and token modes a ":" is an ordinary character, so the name
      // of a marker reads as the next word or token.
      ParameterMarker();
    } else if (c == FTerminator) {
      ++FPos;
      if (FMode == smStatement) break;
      if (FMode == smNormal) FResult.Append(c);
    } else if (IsLetterOrDigitChar(c)) {
      const std::size_t start = FPos;
      while (Inside() && IsLetterOrDigitChar(FText[FPos])) ++FPos;
      Copy(start, FPos);
      if (wordOrToken) break;
    } else {
      ++FPos;
      if (FMode != smWord) FResult.Append(c);
      if (FMode == smToken) break;
    }
  }
  return FResult.ToString();
}

}  // namespace

std::u16string ScanSQL(std::u16string_view text, int32_t& position, TCVNSQLScanMode mode, char16_t terminator,
                       const TCVNSQLParameterHook& onParameter) {
  const std::size_t start = position < 1 ? 0 : static_cast<std::size_t>(position) - 1;
  TSQLScanner scanner(text, start, mode, terminator, onParameter);
  std::u16string result = scanner.Run();
  // Engine texts stay far below 2^31 code units; the position saturates there.
  position = static_cast<int32_t>(std::min<std::size_t>(scanner.Pos() + 1, INT32_MAX));
  return result;
}

std::u16string NextSQLWord(std::u16string_view text, int32_t& position) {
  return ScanSQL(text, position, smWord, u';');
}

std::u16string NextSQLToken(std::u16string_view text, int32_t& position) {
  return ScanSQL(text, position, smToken, u';');
}

std::u16string NextSQLStatement(std::u16string_view text, int32_t& position, char16_t terminator) {
  return ScanSQL(text, position, smStatement, terminator);
}

// ---------------------------------------------------------------------------
// Statement kinds

namespace {

struct TWordKind {
  std::u16string_view Word;
  TCVNSQLStatementType Kind;
};

template <std::size_t N>
TCVNSQLStatementType LookUp(const TWordKind (&table)[N], std::u16string_view word) {
  for (const auto& e : table)
    if (SameTextIgnoreCase(word, e.Word)) return e.Kind;
  return stUnknown;
}

// The object words after DROP, ALTER and RENAME, in the order of their kinds.
constexpr std::u16string_view kObjectWords[] = {u"DATABASE", u"USER",  u"ROLE",    u"JOB",      u"STORE",
                                                u"MODULE",   u"TEXT",  u"WORD",    u"MIGRATOR", u"TABLE",
                                                u"VIEW",     u"INDEX", u"TRIGGER", u"FUNCTION", u"PROCEDURE"};
static_assert(stDropProcedure - stDropDatabase + 1 == std::size(kObjectWords));
static_assert(stAlterProcedure - stAlterDatabase + 1 == std::size(kObjectWords));
static_assert(stRenameProcedure - stRenameDatabase + 1 == std::size(kObjectWords));

TCVNSQLStatementType ObjectKind(TCVNSQLStatementType first, std::u16string_view word) {
  for (std::size_t i = 0; i < std::size(kObjectWords); ++i)
    if (SameTextIgnoreCase(word, kObjectWords[i])) return static_cast<TCVNSQLStatementType>(first + i);
  return stUnknown;
}

const TWordKind kCreateWords[] = {{u"DATABASE", stCreateDatabase},  {u"USER", stCreateUser},
                                  {u"ROLE", stCreateRole},          {u"JOB", stCreateJob},
                                  {u"STORE", stCreateStore},        {u"MODULE", stCreateModule},
                                  {u"WORD", stCreateWordGenerator}, {u"MIGRATOR", stCreateMigrator},
                                  {u"TABLE", stCreateTable},        {u"TEMPORARY", stCreateTable},
                                  {u"VIEW", stCreateView},          {u"INDEX", stCreateIndex},
                                  {u"TRIGGER", stCreateTrigger},    {u"FUNCTION", stCreateFunction},
                                  {u"PROCEDURE", stCreateProcedure}};
const TWordKind kCreateTextWords[] = {{u"INDEX", stCreateTextIndex}, {u"FILTER", stCreateTextFilter}};
const TWordKind kSetWords[] = {{u"BACKUPS", stSetBackupsStore},     {u"UPDATES", stSetUpdatesStore},
                               {u"FILES", stSetFilesStore},         {u"INFORMATION", stSetInformationCollate},
                               {u"STATEMENT", stSetStatementCache}, {u"PROCEDURE", stSetProcedureCache}};
const TWordKind kEnableWords[] = {{u"JOB", stEnableJob},
                                  {u"JOBS", stEnableJobs},
                                  {u"TRIGGER", stEnableTrigger},
                                  {u"TRIGGERS", stEnableTiggers},
                                  {u"DEFAULTS", stEnableDefaults},
                                  {u"GENERATED", stEnableGenerated},
                                  {u"STATEMENT", stEnableStatementLogging}};
const TWordKind kDisableWords[] = {{u"JOB", stDisableJob},
                                   {u"JOBS", stDisableJobs},
                                   {u"TRIGGER", stDisableTrigger},
                                   {u"TRIGGERS", stDisableTriggers},
                                   {u"DEFAULTS", stDisableDefaults},
                                   {u"GENERATED", stDisableGenerated},
                                   {u"STATEMENT", stDisableStatementLogging}};
// First words whose kind needs no further word.
const TWordKind kSingleWords[] = {{u"SELECT", stSelect},
                                  {u"INSERT", stInsert},
                                  {u"UPDATE", stUpdate},
                                  {u"GRANT", stGrant},
                                  {u"REVOKE", stRevoke},
                                  {u"PUBLISH", stPublishDatabase},
                                  {u"UNPUBLISH", stUnpublishDatabase},
                                  {u"SCRIPT", stScript},
                                  {u"CALL", stCall}};
// First words followed by one fixed second word.
struct TWordPairKind {
  std::u16string_view First, Second;
  TCVNSQLStatementType Kind;
};
const TWordPairKind kPairWords[] = {{u"REPAIR", u"TABLE", stRepairTable},
                                    {u"VERIFY", u"TABLE", stVerifyTable},
                                    {u"OPTIMIZE", u"TABLE", stOptimizeTable},
                                    {u"EMPTY", u"TABLE", stEmptyTable},
                                    {u"EXPORT", u"TABLE", stExportTable},
                                    {u"IMPORT", u"TABLE", stImportTable},
                                    {u"BACKUP", u"DATABASE", stBackupDatabase},
                                    {u"RESTORE", u"DATABASE", stRestoreDatabase},
                                    {u"MIGRATE", u"DATABASE", stMigrateDatabase},
                                    {u"COMPARE", u"DATABASE", stCompareDatabase},
                                    {u"SAVE", u"UPDATES", stSaveDatabaseUpdates},
                                    {u"LOAD", u"UPDATES", stLoadDatabaseUpdates},
                                    {u"COPY", u"FILE", stCopyFile}};

}  // namespace

TCVNSQLStatementType GetSQLStatementType(std::u16string_view text) {
  int32_t pos = 1;
  const std::u16string first = NextSQLWord(text, pos);
  if (first.empty()) return stUnknown;
  if (const auto kind = LookUp(kSingleWords, first); kind != stUnknown) return kind;

  const std::u16string second = NextSQLWord(text, pos);
  auto is = [](std::u16string_view a, std::u16string_view b) { return SameTextIgnoreCase(a, b); };
  if (is(first, u"DELETE")) return is(second, u"FILE") ? stDeleteFile : stDelete;
  if (is(first, u"CREATE")) {
    if (is(second, u"TEXT")) return LookUp(kCreateTextWords, NextSQLWord(text, pos));
    return LookUp(kCreateWords, second);
  }
  if (is(first, u"DROP")) return ObjectKind(stDropDatabase, second);
  if (is(first, u"ALTER")) return ObjectKind(stAlterDatabase, second);
  if (is(first, u"RENAME")) return is(second, u"FILE") ? stRenameFile : ObjectKind(stRenameDatabase, second);
  if (is(first, u"SET")) return LookUp(kSetWords, second);
  if (is(first, u"ENABLE")) return LookUp(kEnableWords, second);
  if (is(first, u"DISABLE")) return LookUp(kDisableWords, second);
  if (is(first, u"DISCONNECT") || is(first, u"REMOVE")) {
    if (!is(second, u"SERVER") || !is(NextSQLWord(text, pos), u"SESSION")) return stUnknown;
    return is(first, u"REMOVE") ? stRemoveServerSession : stDisconnectServerSession;
  }
  for (const auto& e : kPairWords)
    if (is(first, e.First)) return is(second, e.Second) ? e.Kind : stUnknown;
  return stUnknown;
}

// ---------------------------------------------------------------------------
// Pattern matching
//
// The wildcard matcher walks the pattern once per attempt and remembers only
// the last "*": when an element fails, the walk restarts after that wildcard
// with the text one character further on (the wildcard absorbs one more
// character). Every restart moves that text position forward and no restart
// happens once it has reached the end of the text, so the walk always ends,
// also for an empty text. A pattern that ends in its escape character can
// never be matched (the escape has nothing to make literal), so it gives no
// match at once.
//
// LIKE follows the same rule, split once into elements: a literal run (up to
// the next wildcard or escape) compares with as many text characters (fewer
// where the text ends) as one comparison under the collation, which ignores
// the trailing blanks of both sides; a single wildcard takes one character;
// an escaped character compares with one. Between two runs of multi
// wildcards, a segment of elements is matched at the first text position
// where it matches whole, and the part after the last multi wildcard must end
// with the text. Since each element takes a fixed number of characters (a run
// fewer only at the end of the text), that last part is tried only where it
// can end with the text, and a segment that opens with a run is tried only
// where the text holds the run's first character, when the rules compare
// characters one by one.
//
// A pattern matched once (MatchLikePattern) is not split where its rules
// compare unit by unit: the walk reads the same elements from the pattern as
// it goes, restarting after the latest multi wildcard one text position
// further on when an element fails, as the "*" matcher does. Each part
// between two multi wildcards takes a fixed number of characters (a run fewer
// only where the text ends), so its first place in the text is the best one,
// and the answers are those of the split walk.

namespace {

using TLikeElement = TCVNLikePattern::TElement;
using TLikeKind = TCVNLikePattern::TKind;

// Splits Pattern into Elements; false when it ends in its escape character.
template <typename Elements>
bool SplitLikePattern(std::u16string_view pattern, char16_t multi, char16_t single, char16_t escape,
                      Elements& elements) {
  auto isMulti = [multi](char16_t c) { return multi != 0 && c == multi; };
  auto isSingle = [single](char16_t c) { return single != 0 && c == single; };
  auto isEscape = [escape](char16_t c) { return escape != 0 && c == escape; };
  const std::size_t n = pattern.size();
  std::size_t p = 0;
  while (p < n) {
    const char16_t c = pattern[p];
    const auto at = static_cast<int32_t>(p);
    if (isMulti(c)) {
      while (p < n && isMulti(pattern[p])) ++p;
      elements.push_back({TLikeKind::Multi, at, static_cast<int32_t>(p) - at});
    } else if (isSingle(c)) {
      elements.push_back({TLikeKind::Single, at, 1});
      ++p;
    } else if (isEscape(c)) {
      if (p + 1 == n) return false;
      elements.push_back({TLikeKind::Escaped, at + 1, 1});
      p += 2;
    } else {
      std::size_t q = p + 1;
      while (q < n && !isMulti(pattern[q]) && !isSingle(pattern[q]) && !isEscape(pattern[q])) ++q;
      elements.push_back({TLikeKind::Run, at, static_cast<int32_t>(q - p)});
      p = q;
    }
  }
  return true;
}

// A few elements on the stack, more on the heap.
class TElementBuffer {
 public:
  void push_back(const TLikeElement& element) {
    if (FCount < kLocal)
      FLocal[FCount] = element;
    else {
      if (FMore.empty()) FMore.assign(FLocal, FLocal + kLocal);
      FMore.push_back(element);
    }
    ++FCount;
  }
  const TLikeElement* data() const noexcept { return FCount <= kLocal ? FLocal : FMore.data(); }
  std::size_t size() const noexcept { return FCount; }

 private:
  static constexpr std::size_t kLocal = 24;
  TLikeElement FLocal[kLocal];
  std::vector<TLikeElement> FMore;
  std::size_t FCount = 0;
};

// Element comparisons unit by unit: Fold maps both sides (the binary
// upper-case table, a collation's ASCII table, or nothing). A run compares as
// the collation's comparison of the text part with the run would: with the
// whole run, unit by unit; where the text ends inside the run, with the part
// of the run it covers, the rest of the run being blanks (trailing blanks do
// not count). Fold maps a blank to a blank and nothing else to one.
struct TExact {
  char16_t operator()(char16_t c) const noexcept { return c; }
};

template <typename Fold>
struct TUnitRules {
  Fold fold;
  bool Same(char16_t a, char16_t b) const noexcept { return a == b || fold(a) == fold(b); }
  bool Run(const char16_t* text, std::size_t avail, const char16_t* run, std::size_t length) const noexcept {
    for (std::size_t i = 0; i < avail; ++i)
      if (!Same(text[i], run[i])) return false;
    for (std::size_t i = avail; i < length; ++i)
      if (run[i] != u' ') return false;
    return true;
  }
  // The first place from Start where the text holds a unit like Unit; Size when none.
  std::size_t Find(const char16_t* text, std::size_t start, std::size_t size, char16_t unit) const noexcept {
    // Exact units: eight a step where the machine has vector steps (a last
    // block that overlaps units already searched ends the search), else the
    // library's search.
    if constexpr (std::is_same_v<Fold, TExact>) {
#if defined(__SSE2__) && defined(__x86_64__)
      if (size >= start + 8) {
        const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
        auto firstIn = [&](std::size_t at) {
          const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
          return _mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted));
        };
        for (std::size_t t = start; t + 8 <= size; t += 8)
          if (const int found = firstIn(t); found != 0)
            return t + static_cast<std::size_t>(__builtin_ctz(found) >> 1);
        if (const int found = firstIn(size - 8); found != 0)
          return size - 8 + static_cast<std::size_t>(__builtin_ctz(found) >> 1);
        return size;
      }
#endif
      return static_cast<std::size_t>(std::find(text + start, text + size, unit) - text);
    }
    const char16_t folded = fold(unit);
    for (std::size_t t = start; t < size; ++t)
      if (text[t] == unit || fold(text[t]) == folded) return t;
    return size;
  }
  static constexpr bool kCanFind = true;
};

struct TUpperTable {
  char16_t operator()(char16_t c) const noexcept { return UnicodeUpperCaseTable[c]; }
};
struct TAsciiTable {
  const char16_t* Table;
  char16_t operator()(char16_t c) const noexcept { return Table[c & 0x7F]; }
};

// Element comparisons through the collation's own comparison.
struct TCollationRules {
  const TCVNCollationRules& rules;
  bool Same(char16_t a, char16_t b) const { return rules.Compare(&a, 1, &b, 1) == 0; }
  bool Run(const char16_t* text, std::size_t avail, const char16_t* run, std::size_t length) const {
    return rules.Compare(text, Len32(avail), run, Len32(length)) == 0;
  }
  std::size_t Find(const char16_t*, std::size_t start, std::size_t, char16_t) const noexcept { return start; }
  static constexpr bool kCanFind = false;
};

template <typename Rules>
class TLikeMatcher {
 public:
  TLikeMatcher(const Rules& rules, std::u16string_view pattern, std::u16string_view text)
      : FRules(rules), FPattern(pattern.data()), FText(text.data()), FSize(text.size()) {}

  bool Match(const TLikeElement* elements, std::size_t count) const {
    std::size_t e = 0, t = 0;
    bool first = true;
    for (;;) {
      std::size_t end = e;
      while (end < count && elements[end].Kind != TLikeKind::Multi) ++end;
      const bool last = end == count;
      if (first) {
        // The part before the first multi wildcard starts with the text.
        std::size_t consumed = 0;
        if (!Segment(elements + e, end - e, 0, consumed)) return false;
        if (last) return consumed == FSize;
        t = consumed;
      } else if (last) {
        return Final(elements + e, end - e, t);
      } else if (!Middle(elements + e, end - e, t)) {
        return false;
      }
      first = false;
      e = end + 1;                  // past the multi wildcard
      if (e == count) return true;  // a final wildcard takes the rest of the text
    }
  }

 private:
  // Matches Count elements from text position T; Consumed receives where they end.
  bool Segment(const TLikeElement* elements, std::size_t count, std::size_t t, std::size_t& consumed) const {
    for (std::size_t i = 0; i < count; ++i) {
      const TLikeElement& element = elements[i];
      if (t >= FSize) return false;
      switch (element.Kind) {
        case TLikeKind::Single:
          ++t;
          break;
        case TLikeKind::Escaped:
          if (!FRules.Same(FText[t], FPattern[element.Offset])) return false;
          ++t;
          break;
        default: {
          const auto length = static_cast<std::size_t>(element.Length);
          const std::size_t avail = std::min(length, FSize - t);
          if (!FRules.Run(FText + t, avail, FPattern + element.Offset, length)) return false;
          t += avail;
          break;
        }
      }
    }
    consumed = t;
    return true;
  }

  // A segment between two multi wildcards, at the first place from T where it
  // matches; T moves past it.
  bool Middle(const TLikeElement* elements, std::size_t count, std::size_t& t) const {
    const bool opensWithRun = Rules::kCanFind && elements[0].Kind == TLikeKind::Run;
    for (std::size_t start = t; start <= FSize; ++start) {
      if (opensWithRun) {
        start = FRules.Find(FText, start, FSize, FPattern[elements[0].Offset]);
        if (start >= FSize) return false;
      }
      std::size_t consumed = 0;
      if (Segment(elements, count, start, consumed)) {
        t = consumed;
        return true;
      }
    }
    return false;
  }

  // The part after the last multi wildcard, which must end with the text: it
  // takes Needed characters, or fewer when its last element is a run that the
  // text ends inside.
  bool Final(const TLikeElement* elements, std::size_t count, std::size_t t) const {
    if (count == 0) return true;  // (the caller returns before this)
    std::size_t needed = 0;
    for (std::size_t i = 0; i < count; ++i) needed += static_cast<std::size_t>(elements[i].Length);
    const TLikeElement& tail = elements[count - 1];
    const std::size_t shortfall = tail.Kind == TLikeKind::Run ? static_cast<std::size_t>(tail.Length) - 1 : 0;
    std::size_t start = FSize >= needed ? FSize - needed : 0;
    if (FSize + shortfall < needed) start = FSize;  // too short even for the shortest form
    start = std::max(start, t);
    const std::size_t stop = std::min(FSize + shortfall - std::min(needed, FSize + shortfall), FSize);
    for (; start <= stop && start < FSize; ++start) {
      std::size_t consumed = 0;
      if (Segment(elements, count, start, consumed) && consumed == FSize) return true;
    }
    return false;
  }

  const Rules& FRules;
  const char16_t* FPattern;
  const char16_t* FText;
  std::size_t FSize;
};

bool RunsArePrintableAscii(std::u16string_view pattern, const TLikeElement* elements,
                           std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i)
    if (elements[i].Kind == TLikeKind::Run || elements[i].Kind == TLikeKind::Escaped)
      if (!IsPrintableAscii(pattern.substr(static_cast<std::size_t>(elements[i].Offset),
                                           static_cast<std::size_t>(elements[i].Length))))
        return false;
  return true;
}

// The collation value as LIKE reads it, and its ASCII table where the
// pattern's literals are printable ASCII (nullptr otherwise and for the binary
// rules).
int32_t LikeCollation(int32_t collation) noexcept {
  return collation & (CollationLocaleMask | CollationFlagsMask);
}

const char16_t* LikeAsciiFold(int32_t collation, bool literalsPrintableAscii) {
  return literalsPrintableAscii && ClearCollationFlags(collation) != 0 ? CollationAsciiFold(collation)
                                                                       : nullptr;
}

// The walk of the matcher under one set of rules, kept out of line so that
// the quick refusals before it cost no more than a call.
template <typename Rules>
[[gnu::noinline]] bool MatchWalk(const Rules& rules, std::u16string_view text, std::u16string_view pattern,
                                 const TLikeElement* elements, std::size_t count) {
  return TLikeMatcher(rules, pattern, text).Match(elements, count);
}

[[gnu::noinline]] bool MatchUnderLocale(int32_t collation, std::u16string_view text,
                                        std::u16string_view pattern, const TLikeElement* elements,
                                        std::size_t count) {
  const TCVNCollationRules rules(collation);
  return TLikeMatcher(TCollationRules{rules}, pattern, text).Match(elements, count);
}

// The walk without a split (see the banner). A run compares as in the split
// walk (TUnitRules::Run): unit by unit, and where the text ends inside it, the
// rest of the run must be blanks; a run, a single wildcard or an escaped
// character that starts where the text ends fails.
template <typename Rules>
bool MatchUnsplit(const Rules& rules, std::u16string_view text, std::u16string_view pattern, char16_t multi,
                  char16_t single, char16_t escape, std::size_t start = 0) {
  auto isMulti = [multi](char16_t c) { return multi != 0 && c == multi; };
  auto isSingle = [single](char16_t c) { return single != 0 && c == single; };
  auto isEscape = [escape](char16_t c) { return escape != 0 && c == escape; };
  // Units above every special one (letters, mostly) are literal at once.
  const char16_t top = std::max({multi, single, escape});
  auto special = [=](char16_t c) { return c <= top && (isMulti(c) || isSingle(c) || isEscape(c)); };
  const char16_t* const units = text.data();
  const std::size_t tn = text.size(), pn = pattern.size();
  std::size_t t = start, p = start;
  bool haveMulti = false;
  std::size_t afterMulti = 0, restart = 0;  // the part after the latest multi wildcard, and its text place
  // The first place from `from` where the part after the multi wildcard may
  // start: where the text holds its run's first unit, when it opens with one.
  auto firstPlace = [&](std::size_t from) {
    const char16_t c = pattern[afterMulti];
    return isSingle(c) || isEscape(c) ? from : rules.Find(units, from, tn, c);
  };
  for (;;) {
    if (p == pn) {
      if (t == tn) return true;
    } else {
      const char16_t c = pattern[p];
      const bool literal = !special(c);
      if (!literal && isMulti(c)) {
        while (p < pn && isMulti(pattern[p])) ++p;
        if (p == pn) return true;  // the wildcard takes the rest of the text
        haveMulti = true;
        afterMulti = p;
        restart = firstPlace(t);
        if (restart >= tn) return false;  // the part after it needs a character
        t = restart;
        continue;
      }
      if (!literal && isEscape(c) && !isSingle(c) && p + 1 == pn) return false;  // nothing to make literal
      if (t < tn) {
        if (!literal && isSingle(c)) {
          ++t;
          ++p;
          continue;
        }
        if (!literal) {
          if (rules.Same(units[t], pattern[p + 1])) {
            ++t;
            p += 2;
            continue;
          }
        } else {
          // The run unit by unit while the text lasts (as TUnitRules::Run,
          // but finding the run's end on the way and stopping at the first
          // unit that differs).
          std::size_t u = t, q = p;
          bool same = true;
          do {
            if (!rules.Same(units[u], pattern[q])) {
              same = false;
              break;
            }
            ++u;
            ++q;
          } while (q < pn && u < tn && !special(pattern[q]));
          if (same && u == tn)
            for (; q < pn && !special(pattern[q]) && same; ++q) same = pattern[q] == u' ';
          if (same) {
            t = u;
            p = q;
            continue;
          }
        }
      }
    }
    // A failure: the latest multi wildcard takes one more character.
    if (!haveMulti) return false;
    restart = firstPlace(restart + 1);
    if (restart >= tn) return false;
    t = restart;
    p = afterMulti;
  }
}

// The ASCII table of a locale collation (a value of LikeCollation), kept for
// the last collation the thread asked about: a LIKE over many rows asks for
// the same one each time.
thread_local int32_t tlsLastCollation = 0;
thread_local const char16_t* tlsLastFold = nullptr;

[[gnu::noinline, gnu::cold]] const char16_t* RefreshAsciiFold(int32_t collation) {
  tlsLastFold = CollationAsciiFold(collation);
  tlsLastCollation = collation;
  return tlsLastFold;
}

inline const char16_t* LastAsciiFold(int32_t collation) {
  return collation == tlsLastCollation ? tlsLastFold : RefreshAsciiFold(collation);
}

// The walk without a split, out of line (see MatchWalk).
template <typename Rules>
[[gnu::noinline]] bool MatchUnsplitWalk(const Rules& rules, std::u16string_view text,
                                        std::u16string_view pattern, char16_t multi, char16_t single,
                                        char16_t escape, std::size_t start) {
  return MatchUnsplit(rules, text, pattern, multi, single, escape, start);
}

// Matches under the collation (a value of LikeCollation, with its LikeAsciiFold):
// unit by unit where its rules allow (the binary rules; a locale's ASCII table
// when the text and the pattern's literals are printable ASCII), else through
// its comparison. A pattern that opens with a run fails at once when the
// text's first unit differs from the run's, where that unit decides alone:
// under the binary rules, or under an ASCII table while the text's part under
// the run is printable ASCII (the run is compared unit by unit there).
inline bool MatchSplit(int32_t collation, const char16_t* fold, std::u16string_view text,
                       std::u16string_view pattern, const TLikeElement* elements, std::size_t count) {
  const bool opensWithRun = count > 0 && elements[0].Kind == TLikeKind::Run && !text.empty();
  if (ClearCollationFlags(collation) == 0) {
    if (CollationFlagSet(collation, CollationIgnoreCaseBit)) {
      const TUnitRules<TUpperTable> rules{};
      if (opensWithRun && !rules.Same(text[0], pattern[0])) return false;
      return MatchWalk(rules, text, pattern, elements, count);
    }
    if (opensWithRun && text[0] != pattern[0]) return false;
    return MatchWalk(TUnitRules<TExact>{}, text, pattern, elements, count);
  }
  if (fold != nullptr) {
    const TUnitRules<TAsciiTable> ascii{{fold}};
    if (opensWithRun && !ascii.Same(text[0], pattern[0]) &&
        IsPrintableAscii(text.substr(0, static_cast<std::size_t>(elements[0].Length))))
      return false;
    if (IsPrintableAscii(text)) return MatchWalk(ascii, text, pattern, elements, count);
  }
  return MatchUnderLocale(collation, text, pattern, elements, count);
}

}  // namespace

namespace {

// What the part of the pattern before its first multi wildcard (its lead)
// decides alone: see QuickLead.
enum class TLeadAnswer : uint8_t { NoMatch, Match, Undecided };

// The split walk of a pattern matched once, where the walk without a split
// does not apply.
[[gnu::noinline]] bool MatchLikeSplit(int32_t likeCollation, std::u16string_view text,
                                      std::u16string_view pattern, char16_t multiWildcard,
                                      char16_t singleWildcard, char16_t escape) {
  TElementBuffer elements;
  if (!SplitLikePattern(pattern, multiWildcard, singleWildcard, escape, elements)) return false;
  const char16_t* fold =
      ClearCollationFlags(likeCollation) != 0
          ? LikeAsciiFold(likeCollation, RunsArePrintableAscii(pattern, elements.data(), elements.size()))
          : nullptr;
  return MatchSplit(likeCollation, fold, text, pattern, elements.data(), elements.size());
}

// A pattern matched once under a locale (likeCollation, a value of
// LikeCollation, asciiFold its ASCII table or null) where MatchLikeCollated's
// lead check leaves the answer open and the walk unit by unit does not apply
// (the pattern or the text is not printable ASCII).
[[gnu::noinline]] bool MatchUnderLocaleOnce(int32_t likeCollation, const char16_t* asciiFold,
                                            std::u16string_view text, std::u16string_view pattern,
                                            char16_t multiWildcard, char16_t singleWildcard,
                                            char16_t escape) {
  auto special = [=](char16_t c) {
    return (multiWildcard != 0 && c == multiWildcard) || (singleWildcard != 0 && c == singleWildcard) ||
           (escape != 0 && c == escape);
  };
  // A pattern opening with a literal whose first unit the text's first unit
  // does not match fails at once, where that unit decides alone (the rules of
  // MatchSplit). A pattern ending in its escape never matches either way.
  const bool opensWithRun = !pattern.empty() && !text.empty() && !special(pattern[0]);
  if (asciiFold != nullptr && opensWithRun &&
      !TUnitRules<TAsciiTable>{{asciiFold}}.Same(text[0], pattern[0])) {
    // The run and the text's part under it printable ASCII: the collation's
    // comparison of the two (trailing blanks ignored) answers as the table
    // does, whatever the rest of the pattern holds.
    auto printableUnit = [](char16_t c) { return static_cast<char16_t>(c - 32) <= 94; };
    bool printable = true;
    for (std::size_t i = 0; i < pattern.size() && !special(pattern[i]) && printable; ++i)
      printable = printableUnit(pattern[i]) && (i >= text.size() || printableUnit(text[i]));
    if (printable) return false;
  }
  return MatchLikeSplit(likeCollation, text, pattern, multiWildcard, singleWildcard, escape);
}

#if defined(__SSE2__) && defined(__x86_64__)
// Four units of a pattern and the four of a text under them: whether all eight
// are printable ASCII and none of the pattern's is one of the three special
// units, in a few vector steps.
struct TPlainAsciiBlocks {
  __m128i Multi, Single, Escape;
  TPlainAsciiBlocks(char16_t multi, char16_t single, char16_t escape)
      : Multi(_mm_set1_epi16(static_cast<short>(multi))),
        Single(_mm_set1_epi16(static_cast<short>(single))),
        Escape(_mm_set1_epi16(static_cast<short>(escape))) {}
  bool Plain(const char16_t* pattern, const char16_t* text) const noexcept {
    const __m128i units = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pattern)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text)));
    // 32..126 as signed 16-bit lanes: above 31 and below 127 (units from
    // 0x8000 up are negative).
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(31)),
                                            _mm_cmplt_epi16(units, _mm_set1_epi16(127)));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, Multi), _mm_cmpeq_epi16(units, Single)),
                     _mm_cmpeq_epi16(units, Escape));
    return _mm_movemask_epi8(printable) == 0xFFFF && (_mm_movemask_epi8(special) & 0xFF) == 0;
  }
};
#endif

// What the part of the pattern before its first multi wildcard (its lead:
// literal units and single wildcards) decides alone, compared with the start
// of the text under fold. Every walk matches the lead from the first text
// position, each unit of it against one text unit, so a literal unit that
// differs refuses the text; a pattern that is all lead must end with the
// text, and one whose lead is followed by nothing but multi wildcards takes
// any rest. With kPrintableOnly (a locale's ASCII table) a text unit under a
// literal and the literal itself must be printable ASCII for the table to
// answer as the collation does. A lead holding an escape or one that the text
// ends inside is left to the walk, as is anything after the first multi
// wildcard but more multi wildcards; there, leadLength receives the lead's
// length, where the walk without a split may start (it would reach the same
// place in text and pattern over the lead), and 0 otherwise.
// In the fewest steps per unit: a unit that is none of the three special ones
// is literal at once (a 0 unit goes through the full test, as a special one
// may be 0). Under a locale's ASCII table, blocks of four units that are
// plainly printable literals on both sides go at once where the machine has
// vector steps.
template <typename Fold, bool kPrintableOnly>
[[gnu::always_inline]] inline TLeadAnswer QuickLead(Fold fold, std::u16string_view text,
                                                    std::u16string_view pattern, char16_t multi,
                                                    char16_t single, char16_t escape,
                                                    std::size_t& leadLength) {
  auto printable = [](char16_t c) { return static_cast<char16_t>(c - 32) <= 94; };
  const char16_t* const units = text.data();
  const char16_t* const lead = pattern.data();
  const std::size_t tn = text.size(), pn = pattern.size();
  bool differs = false;
  std::size_t p = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  if constexpr (kPrintableOnly) {
    // (Only for a lead that opens with a literal: the rest would stop at once.)
    if (pn >= 4 && tn >= 4 && lead[0] != multi && lead[0] != single) {
      const TPlainAsciiBlocks blocks(multi, single, escape);
      const std::size_t last = std::min(pn, tn) - 4;
      for (; p <= last && blocks.Plain(lead + p, units + p); p += 4)
        if (!differs)
          differs = fold(units[p]) != fold(lead[p]) || fold(units[p + 1]) != fold(lead[p + 1]) ||
                    fold(units[p + 2]) != fold(lead[p + 2]) || fold(units[p + 3]) != fold(lead[p + 3]);
    }
  }
#endif
  for (; p < pn; ++p) {
    const char16_t c = lead[p];
    if (c == multi || c == single || c == escape) [[unlikely]] {
      if (multi != 0 && c == multi) break;
      if (escape != 0 && c == escape) return TLeadAnswer::Undecided;
      if (single != 0 && c == single) {
        if (p >= tn) return TLeadAnswer::Undecided;
        continue;
      }
    }
    if (p >= tn) return TLeadAnswer::Undecided;
    const char16_t u = units[p];
    if constexpr (kPrintableOnly) {
      if (!printable(c) || !printable(u)) return TLeadAnswer::Undecided;
      differs |= fold(u) != fold(c);
    } else if (u != c && fold(u) != fold(c)) {
      return TLeadAnswer::NoMatch;
    }
  }
  if (differs) return TLeadAnswer::NoMatch;
  if (p == pn) return tn == pn ? TLeadAnswer::Match : TLeadAnswer::NoMatch;
  for (std::size_t q = p + 1; q < pn; ++q)
    if (lead[q] != multi) {
      leadLength = p;
      return TLeadAnswer::Undecided;
    }
  return TLeadAnswer::Match;
}

// Under the binary rules ignoring case; an undecided lead goes on in the walk
// from the lead's end under the same unit rules.
[[gnu::noinline]] bool MatchLikeUpperLead(std::u16string_view text, std::u16string_view pattern,
                                          char16_t multiWildcard, char16_t singleWildcard, char16_t escape) {
  std::size_t leadLength = 0;
  const TLeadAnswer lead =
      QuickLead<TUpperTable, false>({}, text, pattern, multiWildcard, singleWildcard, escape, leadLength);
  if (lead != TLeadAnswer::Undecided) return lead == TLeadAnswer::Match;
  return MatchUnsplitWalk(TUnitRules<TUpperTable>{}, text, pattern, multiWildcard, singleWildcard, escape,
                          leadLength);
}

}  // namespace

// The header chooses MatchLikeExact by these bits.
static_assert((CollationLocaleMask | 1 << CollationIgnoreCaseBit) == 0x1FFFFF);

// Under the binary rules the lead is decided here and the rest walked in place.
bool MatchLikeExact(std::u16string_view text, std::u16string_view pattern, char16_t multiWildcard,
                    char16_t singleWildcard, char16_t escape) {
  std::size_t leadLength = 0;
  const TLeadAnswer lead =
      QuickLead<TExact, false>({}, text, pattern, multiWildcard, singleWildcard, escape, leadLength);
  if (lead != TLeadAnswer::Undecided) return lead == TLeadAnswer::Match;
  return MatchUnsplit(TUnitRules<TExact>{}, text, pattern, multiWildcard, singleWildcard, escape, leadLength);
}

// Under a locale's ASCII table where the pattern and the text are printable
// ASCII, else through MatchUnderLocaleOnce.
bool MatchLikeCollated(int32_t collation, std::u16string_view text, std::u16string_view pattern,
                       char16_t multiWildcard, char16_t singleWildcard, char16_t escape) {
  const int32_t likeCollation = LikeCollation(collation);
  if (ClearCollationFlags(likeCollation) == 0) {
    if (CollationFlagSet(likeCollation, CollationIgnoreCaseBit))
      return MatchLikeUpperLead(text, pattern, multiWildcard, singleWildcard, escape);
    return MatchLikeExact(text, pattern, multiWildcard, singleWildcard, escape);
  }
  const char16_t* const fold = LastAsciiFold(likeCollation);
  if (fold != nullptr) {
    std::size_t leadLength = 0;
    const TLeadAnswer lead = QuickLead<TAsciiTable, true>({fold}, text, pattern, multiWildcard,
                                                          singleWildcard, escape, leadLength);
    if (lead != TLeadAnswer::Undecided) return lead == TLeadAnswer::Match;
    if (IsPrintableAscii(pattern) && IsPrintableAscii(text))
      return MatchUnsplitWalk(TUnitRules<TAsciiTable>{{fold}}, text, pattern, multiWildcard, singleWildcard,
                              escape, leadLength);
  }
  return MatchUnderLocaleOnce(likeCollation, fold, text, pattern, multiWildcard, singleWildcard, escape);
}

TCVNLikePattern::TCVNLikePattern(std::u16string_view pattern, char16_t multiWildcard, char16_t singleWildcard,
                                 char16_t escape, int32_t collation)
    : FPattern(pattern), FCollation(LikeCollation(collation)) {
  FNeverMatches = !SplitLikePattern(FPattern, multiWildcard, singleWildcard, escape, FElements);
  FLiteralsPrintableAscii = RunsArePrintableAscii(FPattern, FElements.data(), FElements.size());
  FAsciiFold = LikeAsciiFold(FCollation, FLiteralsPrintableAscii);
  // The first literal unit before any multi wildcard, behind single
  // wildcards and whole runs that each take a fixed number of units.
  int32_t at = 0;
  for (const TElement& element : FElements) {
    if (element.Kind == TKind::Multi) break;
    if (element.Kind != TKind::Single) {
      FLeadAt = at;
      FLeadUnit = FPattern[static_cast<std::size_t>(element.Offset)];
      break;
    }
    ++at;
  }
}

bool TCVNLikePattern::Match(int32_t collation, std::u16string_view text) const {
  if (FNeverMatches) return false;
  // Under the binary rules that text unit is compared with it alone, when
  // the text reaches past it (every element before it then lies whole
  // inside the text).
  if (FLeadAt >= 0 && collation == 0 && text.size() > static_cast<std::size_t>(FLeadAt) &&
      text[static_cast<std::size_t>(FLeadAt)] != FLeadUnit)
    return false;
  const int32_t likeCollation = LikeCollation(collation);
  const char16_t* fold =
      likeCollation == FCollation ? FAsciiFold : LikeAsciiFold(likeCollation, FLiteralsPrintableAscii);
  return MatchSplit(likeCollation, fold, text, FPattern, FElements.data(), FElements.size());
}

bool MatchWildcardPattern(std::u16string_view text, std::u16string_view pattern, char16_t escape,
                          bool caseSensitive) {
  const std::size_t tn = text.size(), pn = pattern.size();
  auto isEscape = [&](char16_t c) { return escape != 0 && c == escape; };
  // Equal-length slices compared in one call: with the engine's binary rules
  // this is equality of every character (ignoring letter case unless
  // caseSensitive), trailing blanks included, since both slices are as long.
  auto same = [&](std::size_t t, std::size_t p, std::size_t n) {
    const std::u16string_view a = text.substr(t, n), b = pattern.substr(p, n);
    return (caseSensitive ? CompareTextExact(a, b) : CompareTextIgnoreCase(a, b)) == 0;
  };

  std::size_t t = 0, p = 0;
  bool haveStar = false;
  std::size_t starP = 0, starT = 0;
  for (;;) {
    if (p == pn) {
      if (t == tn) return true;
    } else if (pattern[p] == u'*') {
      while (p < pn && pattern[p] == u'*') ++p;
      if (p == pn) return true;
      haveStar = true;
      starP = p;
      starT = t;
      continue;
    } else if (isEscape(pattern[p])) {
      if (p + 1 == pn) return false;
      if (t < tn && same(t, p + 1, 1)) {
        ++t;
        p += 2;
        continue;
      }
    } else {
      std::size_t q = p + 1;
      while (q < pn && pattern[q] != u'*' && !isEscape(pattern[q])) ++q;
      const std::size_t run = q - p;
      if (tn - t >= run && same(t, p, run)) {
        t += run;
        p = q;
        continue;
      }
    }
    if (!haveStar || starT >= tn) return false;
    t = ++starT;
    p = starP;
  }
}

}  // namespace cvn
