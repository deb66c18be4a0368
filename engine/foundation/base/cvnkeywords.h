#pragma once
// The engine's fixed vocabularies: the words that open SQL statements and
// procedural statements, the names of the built-in SQL functions, the names of
// the character sets and the default stop words of full-text word extraction.
//
// The tables are constant and built at compile time. Their order is part of
// their definition: the lexer searches them by bisection and uses a word's
// index as the key of its own parallel code tables, so a new entry must go to
// its sorted place (and shifts every later index). The keyword tables are
// sorted by the upper-cased code units, which is why CHARACTER_LENGTH ("A")
// stands before CHAR_LENGTH ("_"); the stop words are upper case and sorted by
// code unit. Both orders are checked at compile time below.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace cvn {

// Indexed by the character set value plus 1 (0 ANSI, 1 Unicode); any other
// value maps to entry 0.
inline constexpr std::array<std::u16string_view, 3> CharacterSetNames = {u"Unknown", u"ANSI", u"Unicode"};

// Words that may open an SQL statement.
inline constexpr std::array<std::u16string_view, 32> StatementNames = {
    u"ALTER",   u"BACKUP",   u"COMPARE", u"COPY",   u"CREATE", u"DELETE",    u"DISABLE", u"DISCONNECT",
    u"DROP",    u"EMPTY",    u"ENABLE",  u"EXPORT", u"GRANT",  u"IMPORT",    u"INSERT",  u"LOAD",
    u"MIGRATE", u"OPTIMIZE", u"PUBLISH", u"REMOVE", u"RENAME", u"REPAIR",    u"RESET",   u"RESTORE",
    u"REVOKE",  u"SAVE",     u"SELECT",  u"SET",    u"TABLE",  u"UNPUBLISH", u"UPDATE",  u"VERIFY"};

// Words that may open a procedural statement inside a routine, job or script.
inline constexpr std::array<std::u16string_view, 28> ControlNames = {
    u"ABORT",    u"CALL",  u"CASE",    u"CLOSE",     u"COMMIT",  u"DECLARE", u"DELETE",
    u"EXECUTE",  u"FETCH", u"IF",      u"INSERT",    u"ITERATE", u"LEAVE",   u"LOG",
    u"LOOP",     u"OPEN",  u"PREPARE", u"RAISE",     u"REFRESH", u"REPEAT",  u"RETRY",
    u"ROLLBACK", u"SET",   u"START",   u"UNPREPARE", u"UPDATE",  u"USE",     u"WHILE"};

// Names of the built-in SQL functions.
inline constexpr std::array<std::u16string_view, 89> FunctionNames = {u"ABORTED",
                                                                      u"ABS",
                                                                      u"ACOS",
                                                                      u"ALLTRIM",
                                                                      u"ASIN",
                                                                      u"ATAN",
                                                                      u"ATAN2",
                                                                      u"AVG",
                                                                      u"BOF",
                                                                      u"CARDINALITY",
                                                                      u"CASE",
                                                                      u"CAST",
                                                                      u"CEIL",
                                                                      u"CEILING",
                                                                      u"CHARACTER_LENGTH",
                                                                      u"CHAR_LENGTH",
                                                                      u"COALESCE",
                                                                      u"COLUMNCOUNT",
                                                                      u"COLUMNNAME",
                                                                      u"CONCAT",
                                                                      u"COS",
                                                                      u"COT",
                                                                      u"COUNT",
                                                                      u"CURRENT_COMPUTER",
                                                                      u"CURRENT_DATABASE",
                                                                      u"CURRENT_DATE",
                                                                      u"CURRENT_GUID",
                                                                      u"CURRENT_SESSIONID",
                                                                      u"CURRENT_TIME",
                                                                      u"CURRENT_TIMESTAMP",
                                                                      u"CURRENT_USER",
                                                                      u"CURRENT_VERSION",
                                                                      u"DEGREES",
                                                                      u"EOF",
                                                                      u"ERRORCODE",
                                                                      u"ERRORMSG",
                                                                      u"EXISTS",
                                                                      u"EXP",
                                                                      u"EXTRACT",
                                                                      u"FLOOR",
                                                                      u"IF",
                                                                      u"IFNULL",
                                                                      u"INTRANSACTION",
                                                                      u"LASTIDENTITY",
                                                                      u"LCASE",
                                                                      u"LEFT",
                                                                      u"LENGTH",
                                                                      u"LIST",
                                                                      u"LN",
                                                                      u"LOADINGUPDATES",
                                                                      u"LOG",
                                                                      u"LOG10",
                                                                      u"LOWER",
                                                                      u"LTRIM",
                                                                      u"MAX",
                                                                      u"MIN",
                                                                      u"NULLIF",
                                                                      u"OCCURS",
                                                                      u"OPERATION",
                                                                      u"PI",
                                                                      u"POS",
                                                                      u"POSITION",
                                                                      u"POWER",
                                                                      u"QUOTEDSTR",
                                                                      u"RADIANS",
                                                                      u"RAND",
                                                                      u"REPEAT",
                                                                      u"REPLACE",
                                                                      u"RIGHT",
                                                                      u"ROUND",
                                                                      u"ROWCOUNT",
                                                                      u"ROWSAFFECTED",
                                                                      u"RTRIM",
                                                                      u"RUNSUM",
                                                                      u"SENSITIVE",
                                                                      u"SIGN",
                                                                      u"SIN",
                                                                      u"SQRT",
                                                                      u"STDDEV",
                                                                      u"STMTRESULT",
                                                                      u"SUBSTR",
                                                                      u"SUBSTRING",
                                                                      u"SUM",
                                                                      u"TAN",
                                                                      u"TRIM",
                                                                      u"TRUNC",
                                                                      u"TRUNCATE",
                                                                      u"UCASE",
                                                                      u"UPPER"};

// Default stop words that full-text word extraction drops (all upper case).
inline constexpr std::array<std::u16string_view, 144> StopWords = {
    u"ABOUT",    u"ABOVE",   u"AFAIK",    u"ALL",        u"ALONG",   u"ALSO",      u"ALTHOUGH",    u"AND",
    u"ARE",      u"ARENT",   u"BECAUSE",  u"BEEN",       u"BTW",     u"BUT",       u"CAN",         u"CANNOT",
    u"CANT",     u"COULD",   u"COULDNT",  u"DID",        u"DIDNT",   u"DOES",      u"DOESNT",      u"DUH",
    u"EITHER",   u"ETC",     u"EVEN",     u"EVER",       u"FOR",     u"FROM",      u"FURTHERMORE", u"FYI",
    u"GET",      u"GETS",    u"GOT",      u"GOTTEN",     u"HAD",     u"HADNT",     u"HARDLY",      u"HAS",
    u"HASNT",    u"HAVING",  u"HENCE",    u"HER",        u"HERE",    u"HEREBY",    u"HEREIN",      u"HEREOF",
    u"HEREON",   u"HERETO",  u"HEREWITH", u"HERS",       u"HIM",     u"HIS",       u"HOW",         u"HOWEVER",
    u"IMHO",     u"IMO",     u"INTO",     u"ISNT",       u"ITS",     u"LOL",       u"MINE",        u"NOR",
    u"NOT",      u"ONTO",    u"OTHER",    u"OTOH",       u"OUR",     u"OURS",      u"OUT",         u"OVER",
    u"REALLY",   u"ROTFL",   u"SAID",     u"SAME",       u"SHE",     u"SHOULD",    u"SHOULDNT",    u"SINCE",
    u"SOMEWHAT", u"SUCH",    u"THAN",     u"THAT",       u"THATLL",  u"THATS",     u"THE",         u"THEIR",
    u"THEIRS",   u"THEM",    u"THEN",     u"THERE",      u"THEREBY", u"THEREFORE", u"THEREFROM",   u"THEREIN",
    u"THEREOF",  u"THEREON", u"THERETO",  u"THEREWITH",  u"THESE",   u"THEY",      u"THEYLL",      u"THEYRE",
    u"THIS",     u"THOSE",   u"THROUGH",  u"THROUGHOUT", u"THUS",    u"TIA",       u"TOO",         u"UNDER",
    u"UNTIL",    u"UNTO",    u"UPON",     u"VERY",       u"WAS",     u"WASNT",     u"WERE",        u"WERENT",
    u"WHAT",     u"WHEN",    u"WHERE",    u"WHEREBY",    u"WHEREIN", u"WHETHER",   u"WHICH",       u"WHILE",
    u"WHO",      u"WHOM",    u"WHOS",     u"WHOSE",      u"WHY",     u"WITH",      u"WITHIN",      u"WITHOUT",
    u"WONT",     u"WOULD",   u"WOULDNT",  u"YOU",        u"YOULL",   u"YOUR",      u"YOURE",       u"YOURS"};

// Three-way comparison of two words by upper-cased code units, the order of
// the keyword tables. Like every name comparison of the engine, trailing blanks
// do not count. Only ASCII letters are folded: the tables hold ASCII words, and
// a word with any other letter can never equal one of them, whatever its case.
constexpr int CompareKeyword(std::u16string_view a, std::u16string_view b) noexcept {
  auto trimmed = [](std::u16string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == u' ') --n;
    return n;
  };
  auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  const std::size_t la = trimmed(a), lb = trimmed(b);
  const std::size_t n = la < lb ? la : lb;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t ca = upper(a[i]), cb = upper(b[i]);
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  return la == lb ? 0 : (la > lb ? 1 : -1);
}

// Bisection over a keyword table: the index of Word ignoring case, or -1.
constexpr int FindKeyword(std::span<const std::u16string_view> table, std::u16string_view word) noexcept {
  std::ptrdiff_t lo = 0, hi = static_cast<std::ptrdiff_t>(table.size()) - 1;
  while (hi >= lo) {
    const std::ptrdiff_t mid = (lo + hi) / 2;
    const int c = CompareKeyword(table[static_cast<std::size_t>(mid)], word);
    if (c < 0)
      lo = mid + 1;
    else if (c > 0)
      hi = mid - 1;
    else
      return static_cast<int>(mid);
  }
  return -1;
}

// Where the words of each initial letter start in a keyword table: entry L
// (0 for "A" .. 25 for "Z") is the index of the first word whose upper-cased
// initial is not below that letter, entry 26 the table's size. The words of
// one initial are neighbours in the sorted table, so a look-up bisects only
// those (the parser looks up nearly every name it reads).
template <std::size_t N>
constexpr std::array<int, 27> InitialStarts(const std::array<std::u16string_view, N>& table) noexcept {
  std::array<int, 27> starts{};
  std::size_t i = 0;
  for (int letter = 0; letter < 26; ++letter) {
    while (i < N && !table[i].empty() && (table[i][0] & ~0x20) < u'A' + letter) ++i;
    starts[static_cast<std::size_t>(letter)] = static_cast<int>(i);
  }
  starts[26] = static_cast<int>(N);
  return starts;
}

// FindKeyword within the words of Word's initial letter; a word that does not
// start with an ASCII letter is searched in the whole table.
template <std::size_t N>
constexpr int FindKeywordByInitial(const std::array<std::u16string_view, N>& table,
                                   const std::array<int, 27>& starts, std::u16string_view word) noexcept {
  if (word.empty()) return FindKeyword(table, word);
  const char16_t initial =
      (word[0] >= u'a' && word[0] <= u'z') ? static_cast<char16_t>(word[0] - 32) : word[0];
  if (initial < u'A' || initial > u'Z') return FindKeyword(table, word);
  const int letter = initial - u'A';
  const int lo = starts[static_cast<std::size_t>(letter)];
  const int hi = starts[static_cast<std::size_t>(letter) + 1];
  const int found = FindKeyword(
      std::span<const std::u16string_view>(table.data() + lo, static_cast<std::size_t>(hi - lo)), word);
  return found < 0 ? -1 : lo + found;
}

inline constexpr std::array<int, 27> StatementNameStarts = InitialStarts(StatementNames);
inline constexpr std::array<int, 27> ControlNameStarts = InitialStarts(ControlNames);
inline constexpr std::array<int, 27> FunctionNameStarts = InitialStarts(FunctionNames);

// Index of Word in StatementNames, ControlNames or FunctionNames; -1 when the
// word is not in the table.
constexpr int StatementNameIndex(std::u16string_view word) noexcept {
  return FindKeywordByInitial(StatementNames, StatementNameStarts, word);
}
constexpr int ControlNameIndex(std::u16string_view word) noexcept {
  return FindKeywordByInitial(ControlNames, ControlNameStarts, word);
}
constexpr int FunctionNameIndex(std::u16string_view word) noexcept {
  return FindKeywordByInitial(FunctionNames, FunctionNameStarts, word);
}

namespace keywords_detail {
constexpr bool StrictlyAscending(std::span<const std::u16string_view> table, bool ignoreCase) noexcept {
  for (std::size_t i = 1; i < table.size(); ++i) {
    const int c = ignoreCase ? CompareKeyword(table[i - 1], table[i]) : table[i - 1].compare(table[i]);
    if (c >= 0) return false;
  }
  return true;
}
}  // namespace keywords_detail

static_assert(keywords_detail::StrictlyAscending(StatementNames, true), "StatementNames must stay sorted");
static_assert(keywords_detail::StrictlyAscending(ControlNames, true), "ControlNames must stay sorted");
static_assert(keywords_detail::StrictlyAscending(FunctionNames, true), "FunctionNames must stay sorted");
static_assert(keywords_detail::StrictlyAscending(StopWords, false), "StopWords must stay sorted");
static_assert(FunctionNameIndex(u"abs") == 1 && FunctionNameIndex(u"UPPER") == 88 &&
                  FunctionNameIndex(u"_X") == -1,
              "look-up by initial letter");

}  // namespace cvn
