#pragma once
// Light reading of SQL text before it reaches the SQL compiler: one scanner
// that walks the text respecting quoted strings and comments (used to cut a
// script into statements, to read single words or tokens, and to turn ":name"
// parameter markers into "?"), the statement kind of a text from its leading
// words, and the engine's two pattern matchers (LIKE/CONTAINS patterns and "*"
// masks). Every function here is stateless and may run on any thread; none
// raises an error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

// Statement kinds that GetSQLStatementType tells apart. The values are fixed:
// the data-access components expose them as they stand.
enum TCVNSQLStatementType : uint8_t {
  stUnknown = 0,
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateDatabase,
  stCreateUser,
  stCreateRole,
  stCreateJob,
  stCreateStore,
  stCreateModule,
  stCreateTextFilter,
  stCreateWordGenerator,
  stCreateMigrator,
  stCreateTable,
  stCreateView,
  stCreateIndex,
  stCreateTrigger,
  stCreateTextIndex,
  stCreateFunction,
  stCreateProcedure,
  stDropDatabase,
  stDropUser,
  stDropRole,
  stDropJob,
  stDropStore,
  stDropModule,
  stDropTextFilter,
  stDropWordGenerator,
  stDropMigrator,
  stDropTable,
  stDropView,
  stDropIndex,
  stDropTrigger,
  stDropFunction,
  stDropProcedure,
  stAlterDatabase,
  stAlterUser,
  stAlterRole,
  stAlterJob,
  stAlterStore,
  stAlterModule,
  stAlterTextFilter,
  stAlterWordGenerator,
  stAlterMigrator,
  stAlterTable,
  stAlterView,
  stAlterIndex,
  stAlterTrigger,
  stAlterFunction,
  stAlterProcedure,
  stRenameDatabase,
  stRenameUser,
  stRenameRole,
  stRenameJob,
  stRenameStore,
  stRenameModule,
  stRenameTextFilter,
  stRenameWordGenerator,
  stRenameMigrator,
  stRenameTable,
  stRenameView,
  stRenameIndex,
  stRenameTrigger,
  stRenameFunction,
  stRenameProcedure,
  stGrant,
  stRevoke,
  stRepairTable,
  stVerifyTable,
  stOptimizeTable,
  stEmptyTable,
  stExportTable,
  stImportTable,
  stSetBackupsStore,
  stBackupDatabase,
  stRestoreDatabase,
  stSetUpdatesStore,
  stSaveDatabaseUpdates,
  stLoadDatabaseUpdates,
  stPublishDatabase,
  stUnpublishDatabase,
  stMigrateDatabase,
  stDisconnectServerSession,
  stRemoveServerSession,
  stSetFilesStore,
  stCopyFile,
  stRenameFile,
  stDeleteFile,
  stSetInformationCollate,
  stCompareDatabase,
  stEnableJob,
  stEnableJobs,
  stEnableTrigger,
  stEnableTiggers,  // sic: the published name of the kind
  stEnableDefaults,
  stEnableGenerated,
  stEnableStatementLogging,
  stDisableJob,
  stDisableJobs,
  stDisableTrigger,
  stDisableTriggers,
  stDisableDefaults,
  stDisableGenerated,
  stDisableStatementLogging,
  stSetStatementCache,
  stSetProcedureCache,
  stScript,
  stCall,
};

// What ScanSQL copies and where it stops.
//  smNormal    the whole rest of the text, comments and line breaks included,
//              named parameter markers replaced by "?" (reported to the hook);
//  smStatement the text up to the first terminator outside quotes and
//              comments (consumed, not copied), parameter markers kept;
//  smWord      the next run of identifier characters only;
//  smToken     the next token: a run of identifier characters, one quoted
//              string with its quotes, or one other character.
enum TCVNSQLScanMode : uint8_t { smNormal, smStatement, smWord, smToken };

// Receives every named parameter marker that ScanSQL replaces in normal mode:
// the marker's name and the engine's parameter kind (always 1, input). The
// receiver keeps its own parameter collection.
using TCVNSQLParameterHook = std::function<void(const std::u16string& name, int32_t paramType)>;

// Scans text from the 1-based position (below 1 counts as 1) in the given mode and
// returns what the mode copies. position is left after the last character
// consumed, so repeated calls walk through a text. Unterminated quoted strings
// and comments run to the end of the text.
std::u16string ScanSQL(std::u16string_view text, int32_t& position, TCVNSQLScanMode mode, char16_t terminator,
                       const TCVNSQLParameterHook& onParameter = {});

// The next run of identifier characters ("" at the end of the text).
std::u16string NextSQLWord(std::u16string_view text, int32_t& position);

// The next token ("" at the end of the text).
std::u16string NextSQLToken(std::u16string_view text, int32_t& position);

// The next statement up to terminator, without it; "" once the text is used up.
std::u16string NextSQLStatement(std::u16string_view text, int32_t& position, char16_t terminator);

// The statement kind from the leading words of text (at most three are read).
TCVNSQLStatementType GetSQLStatementType(std::u16string_view text);

// The two halves of MatchLikePattern below, chosen where it is called so
// that a LIKE under the binary case-sensitive rules, matched once per row,
// pays no more than one call: MatchLikeExact for those rules (a collation
// without locale and without the ignore-case flag), MatchLikeCollated for any.
bool MatchLikeExact(std::u16string_view text, std::u16string_view pattern, char16_t multiWildcard,
                    char16_t singleWildcard, char16_t escape);
bool MatchLikeCollated(int32_t collation, std::u16string_view text, std::u16string_view pattern,
                       char16_t multiWildcard, char16_t singleWildcard, char16_t escape);

// SQL LIKE and CONTAINS matching: multiWildcard matches any run of characters,
// singleWildcard exactly one, escape makes the next character literal (0 for
// any of the three means none). Literal runs compare under collation, whose
// flags decide case, accent, kana and width. The whole text must match.
inline bool MatchLikePattern(int32_t collation, std::u16string_view text, std::u16string_view pattern,
                             char16_t multiWildcard, char16_t singleWildcard, char16_t escape) {
  // The locale (bits 0-19) and the ignore-case flag (bit 20) decide.
  if ((collation & 0x1FFFFF) == 0)
    return MatchLikeExact(text, pattern, multiWildcard, singleWildcard, escape);
  return MatchLikeCollated(collation, text, pattern, multiWildcard, singleWildcard, escape);
}

// A LIKE or CONTAINS pattern split once into its literal runs, wildcards and
// escaped characters, for matching many texts: a compiled expression keeps
// one for a constant pattern. Match answers as MatchLikePattern
// with the same pattern. collation is the one the pattern is mostly matched
// under: what its rules need is found once, here; Match under any other
// collation finds it per call. The object is read-only after construction and
// may be shared by threads.
class TCVNLikePattern {
 public:
  TCVNLikePattern(std::u16string_view pattern, char16_t multiWildcard, char16_t singleWildcard,
                  char16_t escape, int32_t collation = 0);
  bool Match(int32_t collation, std::u16string_view text) const;

  // One element of a split pattern: a literal run, one single wildcard, one
  // escaped character or a run of multi wildcards, with the place of its
  // characters in the pattern.
  enum class TKind : uint8_t { Run, Single, Escaped, Multi };
  struct TElement {
    TKind Kind;
    int32_t Offset;
    int32_t Length;
  };

 private:
  std::u16string FPattern;
  std::vector<TElement> FElements;
  bool FNeverMatches = false;            // the pattern ends in its escape character
  bool FLiteralsPrintableAscii = false;  // every run and escaped character
  int32_t FCollation = 0;                // the collation given, as LIKE reads it
  const char16_t* FAsciiFold = nullptr;  // its ASCII table, for printable ASCII literals
  int32_t FLeadAt = -1;                  // the text place of the first literal unit before a
  char16_t FLeadUnit = 0;                // multi wildcard, and that unit (-1: none)
};

// "*" masks (file names, client addresses): "*" matches any run of
// characters, escape (0 for none) makes the next character literal, every
// other character must equal the text's, ignoring letter case unless
// caseSensitive.
bool MatchWildcardPattern(std::u16string_view text, std::u16string_view pattern, char16_t escape,
                          bool caseSensitive);

}  // namespace cvn
