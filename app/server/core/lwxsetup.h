#pragma once
// The set-up page's work on the hotel database: the first start creates
// "LodgewiseDB" from the preset backup and fills the settings row; a new
// program version upgrades it with the three embedded scripts, the key
// repair and the user roles. Both leave the database as it was or complete:
// a database the initial set-up made is dropped again when a later step
// fails, and the upgrade backs the database up first and restores that
// backup when a step fails.
//
// TDatabaseWork is the main session's statement runner that set-up and the
// backup restore use; TMainSessionWork runs it on the server's engine, and
// tests run the same work on it with a fault injected between the steps.
// Everything here runs on the window thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/core/lwxfolders.h"

namespace cvn {

class TServerEngineHost;
class TCVNDatabaseManager;

// One result row: each column's value as text (NULL as empty text).
using TWorkRow = std::vector<std::u16string>;

// Where a script's progress (0 to 100) and log messages go.
struct TScriptEvents {
  std::function<void(int32_t percent)> Progress;
  std::function<void(const std::u16string& text)> Log;
};

// Statements and scripts on the main session. An empty database name means
// the engine's configuration; every error is the engine's, raised.
class TDatabaseWork {
 public:
  virtual ~TDatabaseWork() = default;
  // Runs the statements one after the other on one session; answers the
  // result rows of the last (none without a result).
  virtual std::vector<TWorkRow> RunStatements(const std::vector<std::u16string>& statements,
                                              std::u16string_view databaseName = {}) = 0;
  std::vector<TWorkRow> Rows(std::u16string_view sql, std::u16string_view databaseName = {}) {
    return RunStatements({std::u16string(sql)}, databaseName);
  }
  void Execute(std::u16string_view sql, std::u16string_view databaseName = {}) { Rows(sql, databaseName); }
  // Runs an engine script in the database. A step that fails inside its own
  // exception block does not stop it; an error outside every block does.
  virtual void RunScript(std::u16string_view text, std::u16string_view databaseName,
                         const TScriptEvents& events) = 0;
  // Runs the work with the database of that name open (shared) on a main
  // session of its own, for work that needs the engine's database manager
  // itself (the key repair run); closes it afterwards.
  virtual void OnDatabase(std::u16string_view databaseName,
                          const std::function<void(TCVNDatabaseManager& database)>& work) = 0;
  // The user name of the support account the work logs in with.
  virtual std::u16string SupportUser() const = 0;
};

// The work on the server engine's main session, logged in with the support
// account; each call has a session of its own. The host is borrowed.
class TMainSessionWork : public TDatabaseWork {
 public:
  explicit TMainSessionWork(TServerEngineHost& host) : FHost(host) {}
  std::vector<TWorkRow> RunStatements(const std::vector<std::u16string>& statements,
                                      std::u16string_view databaseName = {}) override;
  std::u16string SupportUser() const override;
  void OnDatabase(std::u16string_view databaseName,
                  const std::function<void(TCVNDatabaseManager& database)>& work) override;
  void RunScript(std::u16string_view text, std::u16string_view databaseName,
                 const TScriptEvents& events) override;

 private:
  TServerEngineHost& FHost;
};

// What the set-up page shows of the work: the progress bar (0 to 100) and
// the lines of the log.
class TSetupProgress {
 public:
  virtual ~TSetupProgress() = default;
  virtual void SetProgress(int32_t percent) = 0;
  virtual void AddLogLine(const std::string& text) = 0;
};

// The company details the initial set-up writes into the settings row.
struct TCompanyDetails {
  std::string Email;
  std::string Website;
  std::string Phone;
  std::string Fax;
};

// The set-up page of the main window, and the window's own close (the
// restore of a backup of another version ends the program). Called on the
// window thread only.
class TSetupView : public TSetupProgress {
 public:
  virtual void SetSetupEnabled(bool buttonEnabled, bool detailsEnabled) = 0;
  virtual TCompanyDetails CompanyDetails() = 0;
  // Closes the main window through its usual closing sequence.
  virtual void CloseWindow() = 0;
};

// The settings row's dates of an initial set-up on that local day, as
// "yyyy-mm-dd": the day itself, the first day of the next month, and the
// next 1 July (of the same year before 1 July, else of the next year).
struct TSetupDates {
  std::string Today;
  std::string EndOfMonth;
  std::string EndOfYear;
};
TSetupDates SetupDatesFor(int32_t year, int32_t month, int32_t day);
// The same for the local clock's text "yyyy-mm-dd ...".
TSetupDates SetupDatesFor(std::string_view localNowText);

// The statement that fills the settings row (one row, no WHERE clause).
std::u16string SettingsRowUpdate(const TSetupDates& dates, const TCompanyDetails& company);

// Whether a database of that stored version needs the script "updateSQL":
// versions below 4.1.0.7, and a stored text that is not a version.
bool NeedsUpdateScript(std::string_view storedVersion);

// The store folder of the preset backup: the data folder's "preset" when it
// holds the backup "preset", else the "preset" folder beside the program
// (where the build puts it).
std::string PresetStoreFolder(const TKnownFolders& folders);

// The steps of set-up, by name, for the fault seam.
inline constexpr std::string_view kInstallSteps[] = {"create database", "drop store",       "create store",
                                                     "restore preset",  "drop store again", "settings row"};
inline constexpr std::string_view kUpgradeSteps[] = {"backup",  "procedures", "update",
                                                     "update2", "repair",     "users"};

class TDatabaseSetup {
 public:
  struct TParts {
    TDatabaseWork& Work;
    TSetupProgress& Progress;
    // The data folder: the database goes into its "data", the upgrade's
    // safety backup into its "upgrade".
    std::string ConfigFolder;
    std::string PresetFolder;
    // Called before each step with its name; a test raises there to inject
    // a fault. Null: nothing.
    std::function<void(std::string_view step)> BeforeStep;
  };
  explicit TDatabaseSetup(TParts parts) : FParts(std::move(parts)) {}

  // The key and constraint repair run of the upgrade (made by the database
  // toolkit), after the scripts; null, the default, does nothing. An error it
  // raises fails the upgrade like any step's.
  void SetRepair(std::function<void(TDatabaseWork& work, TSetupProgress& progress)> value) {
    FRepair = std::move(value);
  }

  // The initial set-up's database work: "LodgewiseDB" made from the preset
  // and its settings row filled, unless the database exists already (then
  // nothing is touched). On an error the database made here is dropped with
  // its files and the error passes on.
  void CheckInstall(const TSetupDates& dates, const TCompanyDetails& company);
  // The upgrade of a database last set up with that version: the scripts,
  // the repair, the user roles. On an error the database is restored from
  // the backup taken first, and the error passes on.
  void Upgrade(const std::string& storedVersion);
  // Every member of Administrators but System, Administrator and the support
  // account is granted Public and loses Administrators.
  void CheckUsers();

 private:
  void Step(std::string_view name);
  void RunResource(std::u16string_view name);
  void DropStore(std::u16string_view name);

  TParts FParts;
  std::function<void(TDatabaseWork& work, TSetupProgress& progress)> FRepair;
};

}  // namespace cvn
