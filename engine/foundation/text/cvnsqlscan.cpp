#include "engine/foundation/text/cvnsqlscan.h"

#include <algorithm>
#include <climits>

#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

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

std::u16string ScanSQL(std::u16string_view Text, int32_t& Position, TCVNSQLScanMode Mode, char16_t Terminator,
                       const TCVNSQLParameterHook& OnParameter) {
  const std::size_t start = Position < 1 ? 0 : static_cast<std::size_t>(Position) - 1;
  TSQLScanner scanner(Text, start, Mode, Terminator, OnParameter);
  std::u16string result = scanner.Run();
  // Engine texts stay far below 2^31 code units; the position saturates there.
  Position = static_cast<int32_t>(std::min<std::size_t>(scanner.Pos() + 1, INT32_MAX));
  return result;
}

std::u16string NextSQLWord(std::u16string_view Text, int32_t& Position) {
  return ScanSQL(Text, Position, smWord, u';');
}

std::u16string NextSQLToken(std::u16string_view Text, int32_t& Position) {
  return ScanSQL(Text, Position, smToken, u';');
}

std::u16string NextSQLStatement(std::u16string_view Text, int32_t& Position, char16_t Terminator) {
  return ScanSQL(Text, Position, smStatement, Terminator);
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

TCVNSQLStatementType GetSQLStatementType(std::u16string_view Text) {
  int32_t pos = 1;
  const std::u16string first = NextSQLWord(Text, pos);
  if (first.empty()) return stUnknown;
  if (const auto kind = LookUp(kSingleWords, first); kind != stUnknown) return kind;

  const std::u16string second = NextSQLWord(Text, pos);
  auto is = [](std::u16string_view a, std::u16string_view b) { return SameTextIgnoreCase(a, b); };
  if (is(first, u"DELETE")) return is(second, u"FILE") ? stDeleteFile : stDelete;
  if (is(first, u"CREATE")) {
    if (is(second, u"TEXT")) return LookUp(kCreateTextWords, NextSQLWord(Text, pos));
    return LookUp(kCreateWords, second);
  }
  if (is(first, u"DROP")) return ObjectKind(stDropDatabase, second);
  if (is(first, u"ALTER")) return ObjectKind(stAlterDatabase, second);
  if (is(first, u"RENAME")) return is(second, u"FILE") ? stRenameFile : ObjectKind(stRenameDatabase, second);
  if (is(first, u"SET")) return LookUp(kSetWords, second);
  if (is(first, u"ENABLE")) return LookUp(kEnableWords, second);
  if (is(first, u"DISABLE")) return LookUp(kDisableWords, second);
  if (is(first, u"DISCONNECT") || is(first, u"REMOVE")) {
    if (!is(second, u"SERVER") || !is(NextSQLWord(Text, pos), u"SESSION")) return stUnknown;
    return is(first, u"REMOVE") ? stRemoveServerSession : stDisconnectServerSession;
  }
  for (const auto& e : kPairWords)
    if (is(first, e.First)) return is(second, e.Second) ? e.Kind : stUnknown;
  return stUnknown;
}

// ---------------------------------------------------------------------------
// Pattern matching
//
// Both matchers walk the pattern once per attempt and remember only the last
// multi-character wildcard: when an element fails, the walk restarts after that
// wildcard with the text one character further on (the wildcard absorbs one
// more character). Every restart moves that text position forward and no
// restart happens once it has reached the end of the text, so the walk always
// ends, also for an empty text. A pattern that ends in its escape character
// can never be matched (the escape has nothing to make literal), so it gives
// no match at once.

bool MatchLikePattern(int32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
                      char16_t MultiWildcard, char16_t SingleWildcard, char16_t Escape) {
  const std::size_t tn = Text.size(), pn = Pattern.size();
  auto isMulti = [&](char16_t c) { return MultiWildcard != 0 && c == MultiWildcard; };
  auto isSingle = [&](char16_t c) { return SingleWildcard != 0 && c == SingleWildcard; };
  auto isEscape = [&](char16_t c) { return Escape != 0 && c == Escape; };

  std::size_t t = 0, p = 0;
  bool haveMulti = false;
  std::size_t multiP = 0, multiT = 0;
  for (;;) {
    if (p == pn) {
      if (t == tn) return true;
    } else if (const char16_t c = Pattern[p]; isMulti(c)) {
      while (p < pn && isMulti(Pattern[p])) ++p;
      if (p == pn) return true;  // a final wildcard takes the rest of the text
      haveMulti = true;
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
      if (p + 1 == pn) return false;
      if (t < tn &&
          CompareWideWithCollation(Collation, Text.data() + t, 1, Pattern.data() + p + 1, 1, 0, false) == 0) {
        ++t;
        p += 2;
        continue;
      }
    } else if (t < tn) {
      // A literal run up to the next wildcard or escape, compared in one call
      // with as many text characters (fewer when the text is shorter).
      std::size_t q = p + 1;
      while (q < pn && !isMulti(Pattern[q]) && !isSingle(Pattern[q]) && !isEscape(Pattern[q])) ++q;
      const std::size_t run = q - p;
      const std::size_t avail = std::min(run, tn - t);
      if (CompareWideWithCollation(Collation, Text.data() + t, Len32(avail), Pattern.data() + p, Len32(run),
                                   0, false) == 0) {
        t += avail;
        p = q;
        continue;
      }
    }
    // This attempt failed.
    if (!haveMulti || multiT >= tn) return false;
    t = ++multiT;
    p = multiP;
  }
}

bool MatchWildcardPattern(std::u16string_view Text, std::u16string_view Pattern, char16_t Escape,
                          bool CaseSensitive) {
  const std::size_t tn = Text.size(), pn = Pattern.size();
  auto isEscape = [&](char16_t c) { return Escape != 0 && c == Escape; };
  // Equal-length slices compared in one call: with the engine's binary rules
  // this is equality of every character (ignoring letter case unless
  // CaseSensitive), trailing blanks included, since both slices are as long.
  auto same = [&](std::size_t t, std::size_t p, std::size_t n) {
    const std::u16string_view a = Text.substr(t, n), b = Pattern.substr(p, n);
    return (CaseSensitive ? CompareTextExact(a, b) : CompareTextIgnoreCase(a, b)) == 0;
  };

  std::size_t t = 0, p = 0;
  bool haveStar = false;
  std::size_t starP = 0, starT = 0;
  for (;;) {
    if (p == pn) {
      if (t == tn) return true;
    } else if (Pattern[p] == u'*') {
      while (p < pn && Pattern[p] == u'*') ++p;
      if (p == pn) return true;
      haveStar = true;
      starP = p;
      starT = t;
      continue;
    } else if (isEscape(Pattern[p])) {
      if (p + 1 == pn) return false;
      if (t < tn && same(t, p + 1, 1)) {
        ++t;
        p += 2;
        continue;
      }
    } else {
      std::size_t q = p + 1;
      while (q < pn && Pattern[q] != u'*' && !isEscape(Pattern[q])) ++q;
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
