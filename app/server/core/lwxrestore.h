#pragma once
// The backup restore of the server page: a backup file of "LodgewiseDB"
// replaces the hotel database, and the engine's users come back from the
// copy of them the backup carries in its table usersbackup.
//
// The users are rebuilt with statements the program makes itself, never
// with statement text read from the backup: for each user of the backup,
// ALTER USER when the name exists, else CREATE USER, with the unscrambled
// password quoted and the description read with the engine's lexer from the
// stored CREATE USER text. Then the users the backup lacks are dropped (never
// System or the support account), and Administrator goes back into
// Administrators and out of Public. Every failure is reported and the rest
// goes on. Everything here runs on the window thread while the server is
// stopped.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/core/lwxsetup.h"

namespace cvn {

// The password a token of usersbackup stands for under its modifier: the
// token is "#" and decimal numbers separated by "#", each the character's
// code raised by modifier - 29. An empty token, or "#" alone, gives an empty
// password. A piece that is not a decimal number raises ECVNException 1011.
std::u16string Unscramble(std::u16string_view token, int32_t modifier);

// Whether the token format carries the password: one or more characters,
// every one with a code from 32 to 126.
bool RestorablePassword(std::u16string_view password);

// The description of a user's stored CREATE USER text, read with the
// engine's lexer: the text must be exactly CREATE USER <name> PASSWORD
// '<...>' with an optional DESCRIPTION '<...>' and nothing else, the name
// being that user's. An empty text without DESCRIPTION; nothing when the
// text has another form.
std::optional<std::u16string> StoredUserDescription(std::u16string_view createSQL, std::u16string_view name);

enum class TRestoreOutcome { NotValid, Restored, RestoredOtherVersion };

// The steps of a restore, by name, for the fault seam.
inline constexpr std::string_view kRestoreSteps[] = {"drop store", "create store", "backup list",
                                                     "version",    "restore",      "users"};

class TBackupRestore {
 public:
  struct TParts {
    TDatabaseWork& Work;
    std::string ProductVersion;
    // The stored value "v", read and written.
    std::function<std::string()> ReadVersion;
    std::function<void(const std::string& value)> WriteVersion;
    // Called before each step with its name; a test raises there to inject
    // a fault. Null: nothing.
    std::function<void(std::string_view step)> BeforeStep;
  };
  explicit TBackupRestore(TParts parts) : FParts(std::move(parts)) {}

  // Restores the backup of that file (its name is the file name without its
  // extension) over "LodgewiseDB". A backup of another version writes its
  // description as "v", so that the next start offers the upgrade. A file
  // that is no backup of "LodgewiseDB" changes nothing. The store "Backups"
  // is made for the restore and removed again (one that existed before
  // comes back as it was). An error leaves the database and "v" as they
  // were and passes on.
  TRestoreOutcome Restore(const std::string& file);
  // The description of the backup last restored.
  const std::string& BackupDescription() const noexcept { return FDescription; }

  // Recreates the engine users from usersbackup; a database without that
  // table (or without its column Token) leaves the users as they are.
  // Answers one line per failure; none when every user came back.
  std::vector<std::string> RestoreUsers();

 private:
  void Step(std::string_view name);

  TParts FParts;
  std::string FDescription;
};

}  // namespace cvn
