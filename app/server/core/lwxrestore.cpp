/*
 * Replaces the hotel database with the contents of a backup file, then rebuilds the engine's user
 * accounts from the table usersbackup that came with it. Restore points the store "Backups" at the
 * file's folder, looks the backup up through it, runs the RESTORE, and puts the earlier store
 * definition back. RestoreUsers reads its table from the hotel database, so it belongs after a
 * Restore that succeeded; it unscrambles and checks each password before it builds a statement
 * from it. Restore passes errors on, while RestoreUsers collects failures as lines.
 */
#include "app/server/core/lwxrestore.h"

#include <charconv>
#include <climits>
#include <filesystem>

#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxversion.h"
#include "app/server/database/threadsession.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/core/cvnlexer.h"

namespace cvn {
namespace {

constexpr std::u16string_view kBackupsStore = u"Backups";

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

std::string ErrorText(const std::exception& error) { return error.what(); }

bool SameName(std::u16string_view a, std::u16string_view b) { return SameTextIgnoreCase(a, b); }

// The configuration's store of that name as a statement that makes it again,
// when it is a local store; nothing for a missing one.
std::optional<std::u16string> LocalStoreDefinition(TDatabaseWork& work, std::u16string_view name) {
  const std::vector<TWorkRow> rows =
      work.Rows(u"SELECT Type, Path, Description FROM STORES WHERE Name = " + QuotedSQLString(name));
  if (rows.empty() || !SameTextIgnoreCase(rows[0].at(0), u"LOCAL")) return std::nullopt;
  std::u16string sql =
      u"CREATE STORE " + QuoteIdentifier(name) + u" AS LOCAL PATH " + QuotedSQLString(rows[0][1]);
  if (!rows[0][2].empty()) sql += u" DESCRIPTION " + QuotedSQLString(rows[0][2]);
  return sql;
}

// KEEP CONTENTS matters here: the store points at the folder that holds the backup files, and
// dropping the definition must leave them. The name stands inside a single-quoted text of the
// script, so pass only names without an apostrophe.
void DropStore(TDatabaseWork& work, std::u16string_view name) {
  work.RunScript(u"SCRIPT\nBEGIN\nExecute Immediate 'DROP STORE " + QuoteIdentifier(name) +
                     u" KEEP CONTENTS';\nEXCEPTION\nEND",
                 kHotelDatabaseName, {});
}

// A decimal integer of that text; raises 1011 for any other text.
int64_t DecimalValue(std::string_view text) {
  int64_t number = 0;
  const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character it cannot use, so comparing last with the end is what
  // refuses "12x" instead of reading 12. A number too large for int64_t comes back in error.
  if (text.empty() || error != std::errc() || last != text.data() + text.size())
    throw ECVNException(1011, u"'" + Utf8ToUtf16(std::string(text)) + u"' is not a valid integer value");
  return number;
}

}  // namespace

// With modifier 40 the token "#76#116" gives 76 + 29 - 40 = 65 and 116 + 29 - 40 = 105, so "Ai".
// The first character is skipped unchecked. Two "#" in a row, or one at the end, make an empty
// piece, which DecimalValue refuses.
std::u16string Unscramble(std::u16string_view token, int32_t modifier) {
  std::u16string password;
  if (token.size() <= 1) return password;
  const std::string rest = Text(token.substr(1));
  size_t start = 0;
  while (true) {
    const size_t end = std::min(rest.find('#', start), rest.size());
    const std::string_view piece(rest.data() + start, end - start);
    const int64_t number = DecimalValue(piece);
    // The range test comes before the sum, so the 64-bit arithmetic cannot overflow whatever
    // number the token holds.
    const int64_t code = number < INT32_MIN || number > INT32_MAX ? 31 : number + 29 - modifier;
    // Codes outside the characters the token format carries come back as 31.
    password += static_cast<char16_t>(code >= 32 && code <= 126 ? code : 31);
    if (end == rest.size()) return password;
    start = end + 1;
  }
}

// 31 lies just below the accepted range, so this also catches each character Unscramble could not
// map: with modifier 40 a piece 42 gives 31, and the whole password is refused.
bool RestorablePassword(std::u16string_view password) {
  if (password.empty()) return false;
  for (char16_t c : password)
    if (c < 32 || c > 126) return false;
  return true;
}

// RestoreUsers treats the two empty answers differently: nothing is reported as a failure, an
// empty text just leaves DESCRIPTION out.
std::optional<std::u16string> StoredUserDescription(std::u16string_view createSQL, std::u16string_view name) {
  try {
    TCVNLexer lexer;
    lexer.InitializeText(createSQL);
    lexer.RequireKeyword(u"CREATE");
    lexer.RequireKeyword(u"USER");
    if (!lexer.IsIdentifier() || !SameName(lexer.GetTokenText(), name)) return std::nullopt;
    lexer.NextToken();
    lexer.RequireKeyword(u"PASSWORD");
    if (!lexer.IsStringLiteral()) return std::nullopt;
    lexer.NextToken();
    std::u16string description;
    if (lexer.AcceptKeyword(u"DESCRIPTION")) {
      if (!lexer.IsStringLiteral()) return std::nullopt;
      description = lexer.GetTokenText();
      lexer.NextToken();
    }
    if (!lexer.AtEnd()) return std::nullopt;
    return description;
  } catch (const ECVNException&) {
    return std::nullopt;
  }
}

void TBackupRestore::Step(std::string_view name) {
  if (FParts.BeforeStep) FParts.BeforeStep(name);
}

TRestoreOutcome TBackupRestore::Restore(const std::string& file) {
  TDatabaseWork& work = FParts.Work;
  const std::filesystem::path path(file);
  // "/data/night.CVNBkp" splits into the folder "/data/" and the backup name "night"; stem takes
  // off only the last extension, so "a.b.CVNBkp" is looked up as "a.b".
  std::string folder = path.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::u16string name = Utf8ToUtf16(path.stem().string());
  FDescription.clear();

  // A store of that name from before the restore comes back afterwards.
  const std::optional<std::u16string> earlier = LocalStoreDefinition(work, kBackupsStore);
  // Runs after success and failure alike. The temporary store has to go first, because the earlier
  // one is created under the same name.
  const auto putStoresBack = [&] {
    DropStore(work, kBackupsStore);
    if (earlier) work.Execute(*earlier);
  };
  Step("drop store");
  DropStore(work, kBackupsStore);
  TRestoreOutcome outcome = TRestoreOutcome::NotValid;
  try {
    Step("create store");
    work.Execute(u"CREATE STORE " + QuoteIdentifier(kBackupsStore) + u" AS LOCAL PATH " +
                 QuotedSQLString(Utf8ToUtf16(folder)) + u" DESCRIPTION 'Lodgewise Database Backup'");
    Step("backup list");
    // Both statements go in one call, since TMainSessionWork runs a call's statements on one
    // session and answers the rows of the last, here the SELECT.
    const std::vector<TWorkRow> rows =
        work.RunStatements({u"SET BACKUPS STORE TO " + QuoteIdentifier(kBackupsStore),
                            u"SELECT DatabaseName, Description FROM " + QuoteIdentifier(kBackupsStore) +
                                u" WHERE Name = " + QuotedSQLString(name)});
    if (!rows.empty() && rows[0].at(0) == kHotelDatabaseName) {
      FDescription = Text(rows[0].at(1));
      const bool otherVersion = FDescription != FParts.ProductVersion;
      // "v" tells the next start to upgrade; it changes only together with
      // the database, so a failed restore leaves the stored one.
      std::optional<std::string> earlierVersion;
      if (otherVersion) {
        Step("version");
        // When this read or the write after it raises, RESTORE has not run yet and the database is
        // unchanged.
        earlierVersion = FParts.ReadVersion();
        FParts.WriteVersion(FDescription);
      }
      try {
        Step("restore");
        work.Execute(u"RESTORE DATABASE " + QuoteIdentifier(kHotelDatabaseName) + u" FROM " +
                     QuoteIdentifier(name) + u" IN STORE " + QuoteIdentifier(kBackupsStore) +
                     u" INCLUDE CATALOG");
      } catch (...) {
        if (earlierVersion) FParts.WriteVersion(*earlierVersion);
        throw;
      }
      outcome = otherVersion ? TRestoreOutcome::RestoredOtherVersion : TRestoreOutcome::Restored;
    }
  } catch (...) {
    // An error while putting the stores back is dropped here, so that the throw below passes on
    // the one that ended the restore.
    try {
      putStoresBack();
    } catch (...) {
    }
    throw;
  }
  try {
    putStoresBack();
  } catch (...) {
    // The restore is done; a store left defined is removed by the next one.
  }
  return outcome;
}

// Reads both lists before any change, then makes two passes: backup rows are altered or created,
// and after that current users without a backup row are dropped. So exists answers for the users
// as they were at the start.
std::vector<std::string> TBackupRestore::RestoreUsers() {
  TDatabaseWork& work = FParts.Work;
  std::vector<std::string> failures;
  const auto fail = [&failures](const std::string& text) { failures.push_back(text); };
  const std::u16string support = work.SupportUser();
  std::vector<TWorkRow> backup;
  std::vector<TWorkRow> current;
  try {
    Step("users");
    if (work.Rows(u"SELECT Name FROM INFORMATION.TableColumns\nWHERE TableName = 'usersbackup'\n"
                  u"AND Name = 'Token'",
                  kHotelDatabaseName)
            .size() != 1)
      return failures;
    backup = work.Rows(u"SELECT Name, Token, Mod1, CreateSQL FROM usersbackup", kHotelDatabaseName);
    current = work.Rows(u"SELECT Name FROM CONFIGURATION.USERS");
  } catch (const std::exception& error) {
    fail(ErrorText(error));
    return failures;
  }
  const auto exists = [&current](std::u16string_view name) {
    for (const TWorkRow& row : current)
      if (SameName(row.at(0), name)) return true;
    return false;
  };
  const auto run = [&](const std::u16string& sql, const std::string& what) {
    try {
      work.Execute(sql);
      return true;
    } catch (const std::exception& error) {
      fail(what + ": " + ErrorText(error));
      return false;
    }
  };

  for (const TWorkRow& row : backup) {
    const std::u16string& name = row.at(0);
    // The engine's own user and the account this program logs in with are
    // the installation's, not the backup's.
    if (SameName(name, u"System") || SameName(name, support)) continue;
    const std::string who = "User " + Text(name);
    std::u16string password;
    try {
      const int64_t modifier = DecimalValue(Text(row.at(2)));
      // Checked before the cast below, which would turn a larger number into an unrelated modifier
      // and so into a wrong password.
      if (modifier < INT32_MIN || modifier > INT32_MAX)
        throw ECVNException(1011, u"The modifier is out of range");
      password = Unscramble(row.at(1), static_cast<int32_t>(modifier));
    } catch (const std::exception& error) {
      fail(who + ": the password was not restored (" + ErrorText(error) + ")");
      continue;
    }
    if (password.empty()) {
      fail(who + ": the password was not restored (the backup holds none)");
      continue;
    }
    if (!RestorablePassword(password)) {
      fail(who + ": the password was not restored (it holds characters the backup does not keep)");
      continue;
    }
    const std::optional<std::u16string> description = StoredUserDescription(row.at(3), name);
    if (!description) fail(who + ": the description was not restored (unexpected CREATE USER text)");
    std::u16string sql = (exists(name) ? u"ALTER USER " : u"CREATE USER ") + QuoteIdentifier(name) +
                         u"\nPASSWORD " + QuotedSQLString(password);
    if (description && !description->empty()) sql += u"\nDESCRIPTION " + QuotedSQLString(*description);
    if (!run(sql, who)) continue;
    if (SameName(name, u"Administrator")) {
      run(u"GRANT \"Administrators\" TO " + QuoteIdentifier(name), who);
      run(u"REVOKE \"Public\" FROM " + QuoteIdentifier(name), who);
    }
  }

  for (const TWorkRow& row : current) {
    const std::u16string& name = row.at(0);
    if (SameName(name, u"System") || SameName(name, support)) continue;
    bool kept = false;
    // Any backup row keeps the user, even one whose password could not be restored above; that
    // user stays unaltered. An empty usersbackup keeps nobody but System and the support account.
    for (const TWorkRow& saved : backup) kept = kept || SameName(saved.at(0), name);
    if (!kept) run(u"DROP USER " + QuoteIdentifier(name), "User " + Text(name));
  }
  return failures;
}

}  // namespace cvn
