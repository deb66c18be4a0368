/*
 * Exercises the SQL text scanner and the pattern matchers with tables of input and expected
 * output. The scanner functions take a 1-based position by reference and move it past what they
 * return, so a caller loops until it gets an empty piece; a finished scan leaves the position at
 * length + 1. The matcher tests cover LIKE patterns, both matched once and kept as a
 * TCVNLikePattern, and the simpler "*" masks. A wildcard or escape argument of 0 means there is no
 * such character. Most tables end in a loop that adds the input to the failure message, so a
 * failing row can be found by its text.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {
namespace {

// Turns text into UTF-8 for failure messages, since the byte streams of the test framework do not
// take UTF-16 text.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Every piece a scanner mode hands out, from position 1 until it answers "".
template <typename Next>
std::vector<std::u16string> Pieces(std::u16string_view text, Next next) {
  std::vector<std::u16string> out;
  int32_t pos = 1;
  // The bound ends the loop even if the scanner keeps returning text without moving the position.
  // An input with more than 100 pieces would be cut here and then fail the position check below.
  for (int guard = 0; guard < 100; ++guard) {
    std::u16string piece = next(text, pos);
    if (piece.empty()) break;
    out.push_back(std::move(piece));
  }
  // Holds for each input, also an empty one: with no text the position stays at 1, which is 0 + 1.
  // It shows that trailing blanks and comments were consumed although they gave no piece.
  EXPECT_EQ(pos, static_cast<int32_t>(text.size()) + 1) << U8(text);
  return out;
}

// Splits at ";" through Pieces. As Pieces stops at the first empty answer, a text with two
// terminators in a row would end early here; that case calls NextSQLStatement directly in a test
// of its own.
std::vector<std::u16string> Statements(std::u16string_view text) {
  return Pieces(text, [](std::u16string_view t, int32_t& p) { return NextSQLStatement(t, p, u';'); });
}

using Strings = std::vector<std::u16string>;

// ---------------------------------------------------------------------------
// Statement kinds

struct KindCase {
  const char16_t* text;
  TCVNSQLStatementType kind;
};

// Pairs a statement text with the kind expected from its leading words. Comments and an opening
// parenthesis before the first word are skipped, and case does not matter. Some kinds need more
// than one word: DELETE alone is stDelete, but DELETE followed by FILE is stDeleteFile, and CREATE
// TEXT is stUnknown until INDEX or FILTER follows. A new value between stUnknown and stCall needs
// a row here, because the test below fails for each kind in that range that no row mentions.
const KindCase kKindCases[] = {
    {u"/* leading */ select * from t", stSelect},
    {u"-- note\r\n  Select 1", stSelect},
    {u"(SELECT 1)", stSelect},
    {u"INSERT INTO t VALUES (1)", stInsert},
    {u"update t set a=1", stUpdate},
    {u"DELETE FROM t", stDelete},
    {u"DELETE", stDelete},
    {u"DELETE FILE 'a.txt' FROM STORE s", stDeleteFile},
    {u"CREATE DATABASE d", stCreateDatabase},
    {u"CREATE USER u", stCreateUser},
    {u"CREATE ROLE r", stCreateRole},
    {u"CREATE JOB j", stCreateJob},
    {u"CREATE STORE s", stCreateStore},
    {u"CREATE MODULE m", stCreateModule},
    {u"CREATE TEXT FILTER f", stCreateTextFilter},
    {u"CREATE WORD GENERATOR g", stCreateWordGenerator},
    {u"CREATE MIGRATOR m", stCreateMigrator},
    {u"CREATE TABLE t (a INT)", stCreateTable},
    {u"create temporary table t (a INT)", stCreateTable},
    {u"CREATE VIEW v AS SELECT 1", stCreateView},
    {u"CREATE INDEX i ON t (a)", stCreateIndex},
    {u"CREATE TRIGGER tr", stCreateTrigger},
    {u"CREATE TEXT INDEX ti ON t (a) INDEX TEXT", stCreateTextIndex},
    {u"CREATE FUNCTION f()", stCreateFunction},
    {u"CREATE PROCEDURE p()", stCreateProcedure},
    {u"DROP DATABASE d", stDropDatabase},
    {u"DROP USER u", stDropUser},
    {u"DROP ROLE r", stDropRole},
    {u"DROP JOB j", stDropJob},
    {u"DROP STORE s", stDropStore},
    {u"DROP MODULE m", stDropModule},
    {u"DROP TEXT FILTER f", stDropTextFilter},
    {u"DROP WORD GENERATOR g", stDropWordGenerator},
    {u"DROP MIGRATOR m", stDropMigrator},
    {u"DROP TABLE t", stDropTable},
    {u"DROP VIEW v", stDropView},
    {u"DROP INDEX i ON t", stDropIndex},
    {u"DROP TRIGGER tr", stDropTrigger},
    {u"DROP FUNCTION f", stDropFunction},
    {u"DROP PROCEDURE p", stDropProcedure},
    {u"ALTER DATABASE d", stAlterDatabase},
    {u"ALTER USER u", stAlterUser},
    {u"ALTER ROLE r", stAlterRole},
    {u"ALTER JOB j", stAlterJob},
    {u"ALTER STORE s", stAlterStore},
    {u"ALTER MODULE m", stAlterModule},
    {u"ALTER TEXT FILTER f", stAlterTextFilter},
    {u"ALTER WORD GENERATOR g", stAlterWordGenerator},
    {u"ALTER MIGRATOR m", stAlterMigrator},
    {u"ALTER TABLE t", stAlterTable},
    {u"ALTER VIEW v", stAlterView},
    {u"ALTER INDEX i", stAlterIndex},
    {u"ALTER TRIGGER tr", stAlterTrigger},
    {u"ALTER FUNCTION f", stAlterFunction},
    {u"ALTER PROCEDURE p", stAlterProcedure},
    {u"RENAME DATABASE d TO e", stRenameDatabase},
    {u"RENAME USER u TO v", stRenameUser},
    {u"RENAME ROLE r TO s", stRenameRole},
    {u"RENAME JOB j TO k", stRenameJob},
    {u"RENAME STORE s TO t", stRenameStore},
    {u"RENAME MODULE m TO n", stRenameModule},
    {u"RENAME TEXT FILTER f TO g", stRenameTextFilter},
    {u"RENAME WORD GENERATOR g TO h", stRenameWordGenerator},
    {u"RENAME MIGRATOR m TO n", stRenameMigrator},
    {u"RENAME TABLE t TO u", stRenameTable},
    {u"RENAME VIEW v TO w", stRenameView},
    {u"RENAME INDEX i TO j", stRenameIndex},
    {u"RENAME TRIGGER tr TO ts", stRenameTrigger},
    {u"RENAME FUNCTION f TO g", stRenameFunction},
    {u"RENAME PROCEDURE p TO q", stRenameProcedure},
    {u"RENAME FILE 'a' TO 'b'", stRenameFile},
    {u"GRANT SELECT ON t TO u", stGrant},
    {u"REVOKE ALL ON t FROM u", stRevoke},
    {u"REPAIR TABLE t", stRepairTable},
    {u"VERIFY TABLE t", stVerifyTable},
    {u"OPTIMIZE TABLE t", stOptimizeTable},
    {u"EMPTY TABLE t", stEmptyTable},
    {u"EXPORT TABLE t TO 'x'", stExportTable},
    {u"IMPORT TABLE t FROM 'x'", stImportTable},
    {u"SET BACKUPS STORE TO s", stSetBackupsStore},
    {u"BACKUP DATABASE d", stBackupDatabase},
    {u"RESTORE DATABASE d", stRestoreDatabase},
    {u"SET UPDATES STORE TO s", stSetUpdatesStore},
    {u"SAVE UPDATES FOR DATABASE d", stSaveDatabaseUpdates},
    {u"LOAD UPDATES FOR DATABASE d", stLoadDatabaseUpdates},
    {u"PUBLISH DATABASE d", stPublishDatabase},
    {u"UNPUBLISH DATABASE d", stUnpublishDatabase},
    {u"MIGRATE DATABASE d", stMigrateDatabase},
    {u"DISCONNECT SERVER SESSION 4", stDisconnectServerSession},
    {u"REMOVE SERVER SESSION 4", stRemoveServerSession},
    {u"SET FILES STORE TO s", stSetFilesStore},
    {u"COPY FILE 'a' TO 'b'", stCopyFile},
    {u"SET INFORMATION COLLATE 'ANSI'", stSetInformationCollate},
    {u"COMPARE DATABASE d", stCompareDatabase},
    {u"ENABLE JOB j", stEnableJob},
    {u"ENABLE JOBS", stEnableJobs},
    {u"ENABLE TRIGGER tr ON t", stEnableTrigger},
    {u"ENABLE TRIGGERS ON t", stEnableTiggers},
    {u"ENABLE DEFAULTS", stEnableDefaults},
    {u"ENABLE GENERATED", stEnableGenerated},
    {u"ENABLE STATEMENT LOGGING", stEnableStatementLogging},
    {u"DISABLE JOB j", stDisableJob},
    {u"DISABLE JOBS", stDisableJobs},
    {u"DISABLE TRIGGER tr ON t", stDisableTrigger},
    {u"DISABLE TRIGGERS ON t", stDisableTriggers},
    {u"DISABLE DEFAULTS", stDisableDefaults},
    {u"DISABLE GENERATED", stDisableGenerated},
    {u"DISABLE STATEMENT LOGGING", stDisableStatementLogging},
    {u"SET STATEMENT CACHE TO 10", stSetStatementCache},
    {u"SET PROCEDURE CACHE TO 10", stSetProcedureCache},
    {u"SCRIPT", stScript},
    {u"CALL p()", stCall},
    // Texts that fit no rule.
    {u"", stUnknown},
    {u"  -- only a comment", stUnknown},
    {u"CREATE TEXT", stUnknown},
    {u"CREATE TEXT TABLE t", stUnknown},
    {u"CREATE", stUnknown},
    {u"CREATE SCHEMA s", stUnknown},
    {u"EXECUTE IMMEDIATE 'SELECT 1'", stUnknown},
    {u"DISCONNECT SERVER", stUnknown},
    {u"REMOVE SERVER USER", stUnknown},
    {u"REPAIR DATABASE d", stUnknown},
    {u"SAVE DATABASE", stUnknown},
    {u"SET SESSION x", stUnknown},
    {u"SELECTED", stUnknown},
    {u"'SELECT' 1", stUnknown},  // a quoted string is no word; the next word is 1
};

TEST(GetSQLStatementType, KindsFromLeadingWords) {
  // Collects the expected kinds as plain integers, so that the closing loop can walk the
  // enumeration by value and find the ones without a row.
  std::set<int> seen;
  for (const auto& c : kKindCases) {
    EXPECT_EQ(GetSQLStatementType(c.text), c.kind) << U8(c.text);
    seen.insert(c.kind);
  }
  // Every kind is reachable from some text.
  for (int k = stUnknown; k <= stCall; ++k) EXPECT_TRUE(seen.count(k)) << "kind " << k;
}

// ---------------------------------------------------------------------------
// Statements

TEST(NextSQLStatement, SplitsAtTerminatorsOutsideQuotesAndComments) {
  // The terminator belongs to no statement, but everything else stays, blanks and line breaks
  // included: "SELECT 1; SELECT 2;" gives "SELECT 1" and " SELECT 2" with its leading blank. A
  // terminator at the very end does not produce an extra empty statement. Inside single quotes,
  // double quotes and both comment forms ";" is ordinary text, and a doubled quote does not end
  // the string.
  const struct {
    const char16_t* text;
    Strings statements;
  } cases[] = {
      {u"SELECT 1;SELECT 2", {u"SELECT 1", u"SELECT 2"}},
      {u"SELECT 1; SELECT 2;", {u"SELECT 1", u" SELECT 2"}},
      {u"INSERT INTO t VALUES (';', \"a;b\");\r\nSELECT 2",
       {u"INSERT INTO t VALUES (';', \"a;b\")", u"\r\nSELECT 2"}},
      {u"SELECT 1 -- a;b\r\n/* c;d */;x", {u"SELECT 1 -- a;b\r\n/* c;d */", u"x"}},
      {u"SELECT 'it''s;' ; x", {u"SELECT 'it''s;' ", u" x"}},
      // Markers are kept exactly as they stand, also a quoted name.
      {u"SELECT :a, :\"b;c\" FROM t;x", {u"SELECT :a, :\"b;c\" FROM t", u"x"}},
      // Unterminated strings and comments run to the end.
      {u"SELECT 'a;b", {u"SELECT 'a;b"}},
      {u"SELECT 1 /* a;b", {u"SELECT 1 /* a;b"}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Statements(c.text), c.statements) << U8(c.text);
}

TEST(NextSQLStatement, EmptyStatementBetweenTerminatorsAndOtherTerminator) {
  // Positions in this text: a is 1, the terminators are 2 and 3, b is 4. The first call leaves 3,
  // the second finds a terminator at once and leaves 4, the third runs to the end and leaves 5. An
  // empty result therefore means the end only if the position is past the text, which is why the
  // position is checked as well.
  std::u16string_view text = u"a;;b";
  int32_t pos = 1;
  EXPECT_EQ(NextSQLStatement(text, pos, u';'), u"a");
  EXPECT_EQ(NextSQLStatement(text, pos, u';'), u"");  // what a script loop takes for the end
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(NextSQLStatement(text, pos, u';'), u"b");
  EXPECT_EQ(NextSQLStatement(text, pos, u';'), u"");
  EXPECT_EQ(pos, 5);
  // Past the end nothing moves.
  EXPECT_EQ(NextSQLStatement(text, pos, u';'), u"");
  EXPECT_EQ(pos, 5);

  pos = 1;
  // With "/" as the terminator ";" is plain text. The "/" stands at 4, so the position moves to 5,
  // the first character of the next statement.
  EXPECT_EQ(NextSQLStatement(u"a;b/c", pos, u'/'), u"a;b");
  EXPECT_EQ(pos, 5);
}

// ---------------------------------------------------------------------------
// Normal mode: parameter markers

TEST(ScanSQL, NormalModeReplacesNamedMarkersAndReportsThem) {
  std::vector<std::pair<std::u16string, int32_t>> got;
  // Records each call in order. The lambda holds got by reference, so the vector has to outlive
  // the scan.
  TCVNSQLParameterHook hook = [&](const std::u16string& name, int32_t type) { got.emplace_back(name, type); };
  const std::u16string_view text =
      u"SELECT * FROM t WHERE a = :a AND b = :\"b c\" AND c = : d AND e=:e1;\r\n"
      u"-- :x\r\n/* :y */ '::z' \"q:w\" :a";
  int32_t pos = 1;
  // In normal mode one call covers the whole text: ";" is copied and does not stop the scan, and
  // the marker after it is still replaced. Names in comments and quoted strings are left alone,
  // and ": d" is no marker because a blank follows the colon.
  EXPECT_EQ(ScanSQL(text, pos, smNormal, u';', hook),
            u"SELECT * FROM t WHERE a = ? AND b = ? AND c = : d AND e=?;\r\n"
            u"-- :x\r\n/* :y */ '::z' \"q:w\" ?");
  EXPECT_EQ(pos, static_cast<int32_t>(text.size()) + 1);
  // One entry for each replaced marker, in text order. A name used twice is reported twice, as
  // with "a", so the entries line up with the "?" signs, and a quoted name arrives without its
  // quotes.
  const std::vector<std::pair<std::u16string, int32_t>> expected = {
      {u"a", 1}, {u"b c", 1}, {u"e1", 1}, {u"a", 1}};
  EXPECT_EQ(got, expected);
}

TEST(ScanSQL, NormalModeEdgeCases) {
  const struct {
    const char16_t* text;
    const char16_t* output;
  } cases[] = {
      // Without a hook the markers are still replaced.
      {u"x=:p", u"x=?"},
      {u"x=:", u"x=:"},
      {u"x=:\"\"", u"x=:\"\""},
      {u"x=:+1", u"x=:+1"},
      {u"x=:\"open", u"x=?"},  // an unterminated quoted name runs to the end
      {u"a:b:c", u"a??"},
      // Everything else comes through unchanged, line breaks as they stand.
      {u" \t\r\n\rA\n{fn x}\u00e9\u4e2d -1 - -- c\n/**/'' \"\"",
       u" \t\r\n\rA\n{fn x}\u00e9\u4e2d -1 - -- c\n/**/'' \"\""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    int32_t pos = 1;
    EXPECT_EQ(ScanSQL(c.text, pos, smNormal, u';'), c.output) << U8(c.text);
  }
  // A start past the beginning copies from there; a position below 1 counts as 1.
  int32_t pos = 3;
  // Position 3 is the "b" after the first terminator. The second ";" is copied, since normal mode
  // does not split.
  EXPECT_EQ(ScanSQL(u"a;b;c", pos, smNormal, u';'), u"b;c");
  pos = 0;
  EXPECT_EQ(ScanSQL(u"ab", pos, smNormal, u';'), u"ab");
  EXPECT_EQ(pos, 3);
  pos = -7;
  EXPECT_EQ(ScanSQL(u"ab", pos, smWord, u';'), u"ab");
  EXPECT_EQ(pos, 3);
}

// ---------------------------------------------------------------------------
// Tokens and words

TEST(NextSQLToken, TokensOfText) {
  // Tokens are words, quoted strings with their quotes and doubled quotes kept, or single
  // characters: "<=" arrives as "<" and "=". Blanks and comments separate tokens and are never
  // returned. U+00E9 counts as a word character but U+4E2D does not, so that one becomes a token
  // of its own.
  const struct {
    const char16_t* text;
    Strings tokens;
  } cases[] = {
      {u"ab+'c''d'", {u"ab", u"+", u"'c''d'"}},
      {u"  x1 /* c */ <= \"Q\"\"n\" -- end", {u"x1", u"<", u"=", u"\"Q\"\"n\""}},
      {u"a;b", {u"a", u"b"}},                      // the terminator is dropped
      {u"'a\r\nb'", {u"'ab'"}},                    // line breaks never reach a token
      {u"f(:p)", {u"f", u"(", u":", u"p", u")"}},  // a marker is no token of its own
      {u"\u00e9t\u00e9\u4e2d", {u"\u00e9t\u00e9", u"\u4e2d"}},
      {u"'open", {u"'open"}},
      {u" -- only a comment", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pieces(c.text, [](std::u16string_view t, int32_t& p) { return NextSQLToken(t, p); }), c.tokens)
        << U8(c.text);
}

TEST(NextSQLWord, WordsOfText) {
  // Unlike tokens, words leave out quoted strings and punctuation altogether, so a text holding
  // nothing else gives no word at all. Letters up to U+00FF belong to a word, while U+0100 ends
  // it: "ab", U+0100, "cd" gives two words.
  const struct {
    const char16_t* text;
    Strings words;
  } cases[] = {
      {u"/* c */ -- d\r\n (abc, 'q r' def;ghi", {u"abc", u"def", u"ghi"}},
      {u"RENAME JOB j TO k", {u"RENAME", u"JOB", u"j", u"TO", u"k"}},
      {u"ab\u0100cd _x9", {u"ab", u"cd", u"_x9"}},
      {u"caf\u00e9 \u00c0\u00ff", {u"caf\u00e9", u"\u00c0\u00ff"}},
      {u":p", {u"p"}},
      {u"'only' \"strings\" + -", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pieces(c.text, [](std::u16string_view t, int32_t& p) { return NextSQLWord(t, p); }), c.words)
        << U8(c.text);
}

// ---------------------------------------------------------------------------
// LIKE and CONTAINS patterns

struct LikeCase {
  const char16_t* text;
  const char16_t* pattern;
  // 0 means that the pattern has no escape character, so a backslash in it is literal.
  char16_t escape;
  bool match;
};

TEST(MatchLikePattern, PercentUnderscoreAndEscape) {
  // The rows cover how wildcards share out the text. In "abcabd" LIKE "%abd" the first "ab" leads
  // to a mismatch at "c", and the match is found only by starting again at the second.
  // "m%iss%iss%iss%" fails on "mississippi" because the text holds "iss" twice and the pattern
  // needs three separate runs. "%" may take nothing, "_" takes exactly one character, and so
  // "____" is too long for "abc".
  const LikeCase cases[] = {
      {u"abc", u"a%c", 0, true},
      {u"abc", u"a_c", 0, true},
      {u"abc", u"a_", 0, false},
      {u"abc", u"%b%", 0, true},
      {u"abc", u"ab", 0, false},
      {u"abc", u"abc", 0, true},
      {u"abc", u"abcd", 0, false},
      {u"abc", u"%", 0, true},
      {u"abc", u"%%%", 0, true},
      {u"abc", u"___", 0, true},
      {u"abc", u"____", 0, false},
      {u"abc", u"ab_", 0, true},
      {u"abc", u"%c", 0, true},
      {u"abc", u"%a", 0, false},
      {u"abc", u"a%%c", 0, true},
      {u"abcabd", u"%abd", 0, true},
      {u"mississippi", u"%iss%ppi", 0, true},
      {u"mississippi", u"m%iss%iss%pi", 0, true},
      {u"mississippi", u"m%iss%iss%iss%", 0, false},
      {u"aXbXc", u"a%b%c", 0, true},
      {u"ABC", u"abc", 0, false},  // collation 0 is case-sensitive
      // The escape makes the next character literal.
      {u"a%b", u"a\\%b", u'\\', true},
      {u"axb", u"a\\%b", u'\\', false},
      {u"a_c", u"a\\_c", u'\\', true},
      {u"abc", u"a\\_c", u'\\', false},
      {u"a\\b", u"a\\\\b", u'\\', true},
      {u"a%b", u"a!%b", u'!', true},
      {u"a\\%b", u"a\\%b", 0, true},  // no escape: "\" is literal, "%" a wildcard
      // Empty texts and patterns.
      {u"", u"", 0, true},
      {u"", u"%", 0, true},
      {u"", u"%%", 0, true},
      {u"", u"_", 0, false},
      {u"", u"a", 0, false},
      {u"", u"%a%", 0, false},
      {u"", u"\\%", u'\\', false},
      {u"a", u"", 0, false},
      // A pattern ending in its escape character ends, and never matches.
      {u"abc", u"abc\\", u'\\', false},
      {u"abcd", u"abc\\", u'\\', false},
      {u"abc\\", u"abc\\", u'\\', false},
      {u"", u"\\", u'\\', false},
      {u"abc", u"%\\", u'\\', false},
      // Failed comparisons after a wildcard end once the text is used up.
      {u"abc", u"%x", 0, false},
      {u"abc", u"%x%", 0, false},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"%a%a%a%a%c", 0, false},
      // Literal runs compare like the engine's text: trailing blanks of the
      // run do not count when the text has ended.
      {u"abc", u"abc ", 0, true},
      {u"abc ", u"abc", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchLikePattern(0, c.text, c.pattern, u'%', u'_', c.escape), c.match)
        << U8(c.text) << " LIKE " << U8(c.pattern);
}

TEST(MatchLikePattern, ContainsWordsUseStarWithoutSingleWildcard) {
  // "*" is the only wildcard here. Passing 0 as the single wildcard makes "_" literal, and "%" is
  // literal too, so "abc" matches neither "a_c" nor "a%c".
  const LikeCase cases[] = {
      {u"hotel", u"hot*", 0, true}, {u"hotel", u"*tel", 0, true}, {u"hotel", u"h*l", 0, true},
      {u"hotel", u"hot", 0, false}, {u"a_c", u"a_c", 0, true},    {u"abc", u"a_c", 0, false},
      {u"a%c", u"a%c", 0, true},    {u"abc", u"a%c", 0, false},   {u"", u"*", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchLikePattern(0, c.text, c.pattern, u'*', 0, 0), c.match)
        << U8(c.text) << " ~ " << U8(c.pattern);
}

TEST(MatchLikePattern, CollationFlagsDecideCase) {
  // Bit 20 of the collation ID is the ignore-case flag. With no locale in the low bits the ID
  // still folds case beyond ASCII, as the accented row below shows.
  constexpr int32_t kIgnoreCase = 1u << 20;
  EXPECT_TRUE(MatchLikePattern(kIgnoreCase, u"ABC", u"a%c", u'%', u'_', 0));
  EXPECT_TRUE(MatchLikePattern(kIgnoreCase, u"\u00c9T\u00c9", u"\u00e9t_", u'%', u'_', 0));
  // Escaping only makes "%" literal; the letters around it still follow the collation. The same
  // pattern under collation 0 fails on "A" against "a".
  EXPECT_TRUE(MatchLikePattern(kIgnoreCase, u"A%B", u"a\\%b", u'%', u'_', u'\\'));
  EXPECT_FALSE(MatchLikePattern(0, u"A%B", u"a\\%b", u'%', u'_', u'\\'));
}

TEST(MatchLikePattern, LocaleCollationComparesRunsByItsFlags) {
  // Bit 20 ignores case and bit 21 ignores accents; each is added to the locale ID on its own or
  // together.
  constexpr int32_t kEnglish = 1033, kCI = 1 << 20, kAI = 1 << 21;
  // Case and accents are independent. With case ignored, "_" takes the "C" and the capital
  // accented letter still equals the small one, but a plain "e" would need the accent flag.
  // Wildcards work the same under a locale. "%CREMA" shows that both flags together still keep
  // different base letters apart.
  const struct {
    int32_t collation;
    const char16_t* text;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {kEnglish, u"Café Crème", u"Café%", true},
      {kEnglish, u"Café Crème", u"café%", false},
      {kEnglish, u"Café Crème", u"Cafe%", false},
      {kEnglish | kCI, u"Café Crème", u"café _rÈme", true},
      {kEnglish | kAI, u"Café Crème", u"Cafe Cr_me", true},
      {kEnglish | kCI | kAI, u"Café Crème", u"%CREME", true},
      {kEnglish | kCI | kAI, u"Café Crème", u"%CREMA", false},
      {kEnglish | kCI | kAI, u"", u"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchLikePattern(c.collation, c.text, c.pattern, u'%', u'_', 0), c.match)
        << U8(c.text) << " LIKE " << U8(c.pattern) << " under " << c.collation;
}

// A kept pattern resolves the collation it is made for; matched under
// another, it follows that one's rules.
TEST(MatchLikePattern, KeptPatternUnderAnotherCollation) {
  constexpr int32_t kEnglish = 1033, kCI = 1 << 20;
  // The collation given to the constructor is the one expected for Match, but each call passes its
  // own and that one decides. The small "m" therefore matches "Montgomery" with the case flag, and
  // fails under plain English or collation 0.
  const TCVNLikePattern mont(u"mont%", u'%', u'_', 0, kEnglish | kCI);
  EXPECT_TRUE(mont.Match(kEnglish | kCI, u"Montgomery"));
  EXPECT_FALSE(mont.Match(kEnglish, u"Montgomery"));
  EXPECT_FALSE(mont.Match(0, u"Montgomery"));
  EXPECT_TRUE(mont.Match(kCI, u"MONTGOMERY"));
  // Made without naming a collation, then matched under one. Ignoring case lets "MONTE" through,
  // but the accent flag is not set, so O with a diaeresis stays different from "o".
  const TCVNLikePattern binary(u"Mont%", u'%', u'_', 0);
  EXPECT_TRUE(binary.Match(kEnglish | kCI, u"MONTE"));
  EXPECT_FALSE(binary.Match(kEnglish | kCI, u"M\u00d6NT"));
  EXPECT_FALSE(binary.Match(0, u"mont"));
}

// A pattern matched once is walked without being split where its rules go
// unit by unit; a kept pattern is split. On random short texts and patterns
// of few letters (a non-ASCII one and DEL among them, which leave a locale's
// ASCII table), blanks, wildcards and escapes, with the wildcards and the
// escape chosen as LIKE, CONTAINS and odd callers choose them (an escape that
// is also a wildcard, none at all), both answer alike under each rule set.
TEST(MatchLikePattern, PatternMatchedOnceAnswersAsSplitPattern) {
  constexpr int32_t kCI = 1 << 20;
  // Small on purpose, so that short random texts and patterns often match. The blank stands twice
  // and so is drawn twice as often, which brings up the special handling of trailing blanks.
  const std::u16string alphabet = u"aAbB  %_*\\\u00e9\u007f";
  const struct {
    char16_t multi, single, escape;
  } specials[] = {{u'%', u'_', u'\\'}, {u'%', u'_', 0},  {u'*', 0, 0},     {u'%', u'_', u'_'},
                  {u'%', u'_', u'%'},  {0, u'_', u'\\'}, {u'%', 0, u'\\'}, {0, 0, 0}};
  // A fixed seed, with the raw generator output reduced by "%" instead of a distribution, gives
  // the same sequence with each standard library, so a failure can be repeated.
  std::mt19937 random(31);
  auto make = [&](size_t maxLength) {
    // Lengths run from 0 to maxLength inclusive, so empty texts and empty patterns are part of the
    // run.
    std::u16string made(random() % (maxLength + 1), u' ');
    for (char16_t& c : made) c = alphabet[random() % alphabet.size()];
    return made;
  };
  // 4 collations, 8 sets of special characters and 1500 rounds make 48000 comparisons. Neither
  // answer is checked against a known result here; the test shows only that both ways agree, while
  // the tables above fix what is right.
  for (const int32_t collation : {0, kCI, 1033, 1033 | kCI})
    for (const auto& s : specials)
      for (int i = 0; i < 1500; ++i) {
        const std::u16string text = make(7), pattern = make(6);
        const bool split =
            TCVNLikePattern(pattern, s.multi, s.single, s.escape, collation).Match(collation, text);
        // ASSERT stops at the first difference, whose message holds all that is needed to repeat
        // it. The special characters are printed as numbers because 0 has no visible form.
        ASSERT_EQ(MatchLikePattern(collation, text, pattern, s.multi, s.single, s.escape), split)
            << collation << " '" << U8(text) << "' LIKE '" << U8(pattern) << "' " << int(s.multi) << " "
            << int(s.single) << " " << int(s.escape);
      }
}

TEST(MatchLikePattern, LongTextsEnd) {
  // The text has no "b", so the first pattern fails only after the matcher has given up on its
  // wildcards. Trying each combination of places for the three "a" would take about 4000^3 / 6,
  // some 10 billion attempts, so going back over all earlier wildcards would make this test hang
  // rather than fail.
  const std::u16string text(4000, u'a');
  EXPECT_FALSE(MatchLikePattern(0, text, u"%a%a%a%b", u'%', u'_', 0));
  EXPECT_TRUE(MatchLikePattern(0, text, u"%a%a%a%", u'%', u'_', 0));
  EXPECT_FALSE(MatchLikePattern(0, text, u"%a%\\", u'%', u'_', u'\\'));
}

// ---------------------------------------------------------------------------
// "*" masks

struct MaskCase {
  const char16_t* text;
  const char16_t* mask;
  // As in LikeCase, 0 stands for no escape character.
  char16_t escape;
  bool caseSensitive;
  bool match;
};

TEST(MatchWildcardPattern, Masks) {
  // Masks differ from LIKE in three ways: case is ignored unless asked for, there is no
  // single-character wildcard, and a blank at the end counts on either side, so "ab" and "ab "
  // never match each other. "*" may take nothing, which lets "**a**" match "abc", but the literal
  // parts must be present: "noext" has no dot for "*.*". As with LIKE, a mask that ends in its
  // escape character does not match.
  const MaskCase cases[] = {
      {u"192.168.1.5", u"192.168.*", 0, false, true},
      {u"192.168.1.5", u"192.168.2.*", 0, false, false},
      {u"10.0.0.1", u"*.1", 0, false, true},
      {u"abc", u"a*c", 0, false, true},
      {u"abc", u"*", 0, false, true},
      {u"abc", u"**a**", 0, false, true},
      {u"abc", u"ab", 0, false, false},
      {u"ab", u"abc", 0, false, false},
      {u"abc", u"a*b", 0, false, false},
      {u"noext", u"*.*", 0, false, false},
      {u"Rooms.DAT", u"*.dat", 0, false, true},
      {u"Rooms.DAT", u"*.dat", 0, true, false},
      {u"Rooms.dat", u"*.dat", 0, true, true},
      {u"\u00c9t\u00e9", u"\u00e9T\u00c9", 0, false, true},
      {u"a?c", u"a?c", 0, false, true},  // "?" is no wildcard here
      {u"abc", u"a?c", 0, false, false},
      {u"a b", u"a b", 0, false, true},
      {u"ab ", u"ab", 0, false, false},  // blanks are characters like any other
      {u"ab", u"ab ", 0, false, false},
      // Escape.
      {u"a*c", u"a\\*c", u'\\', false, true},
      {u"abc", u"a\\*c", u'\\', false, false},
      {u"abc", u"abc\\", u'\\', false, false},
      {u"abc", u"*\\", u'\\', false, false},
      // Empty texts and masks.
      {u"", u"", 0, false, true},
      {u"", u"*", 0, false, true},
      {u"", u"a", 0, false, false},
      {u"", u"*a", 0, false, false},
      {u"a", u"", 0, false, false},
      // Failed comparisons after a star end.
      {u"aaaa", u"*b", 0, false, false},
      {u"abababab", u"*ab*ba*c", 0, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchWildcardPattern(c.text, c.mask, c.escape, c.caseSensitive), c.match)
        << U8(c.text) << " ~ " << U8(c.mask) << (c.caseSensitive ? " (case-sensitive)" : "");
}

}  // namespace
}  // namespace cvn
