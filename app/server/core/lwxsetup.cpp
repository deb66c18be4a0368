/*
 * Creates the hotel database from a preset backup on first use, upgrades an existing one with
 * scripts, and provides the session work both rest on. TMainSessionWork runs SQL and scripts, each
 * call on a new main session through WithDatabase, which also closes the database it opened.
 * TDatabaseSetup builds on that work: CheckInstall does nothing when the database exists, and
 * Upgrade takes a backup before its first script. Both undo their work on an error and then pass
 * that error on.
 */
#include "app/server/core/lwxsetup.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/server/core/lwxenginehost.h"
#include "app/server/core/lwxversion.h"
#include "app/server/database/hoteldbscripts.h"
#include "app/server/database/scopedstatement.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {
namespace {

// The rows of a result cursor the caller now owns, every visible column as
// text.
std::vector<TWorkRow> ReadRows(TCVNCursor& cursor) {
  // positions leads from the visible columns to their places in the source row, so value i of a
  // TWorkRow is the i-th visible column of the SELECT. The cast raises std::bad_cast for a cursor
  // of another type.
  auto& local = dynamic_cast<TCVNLocalCursor&>(cursor);
  std::vector<int32_t> positions;
  for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
    const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
    if (!source->Hidden()) positions.push_back(source->Position());
  }
  std::vector<TWorkRow> rows;
  std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
  for (local.First(); !local.IsEOF(); local.Next()) {
    local.GetCurrentRow(*row, false);
    TWorkRow values;
    for (int32_t position : positions) values.push_back(row->Values().Value(position).AsString());
    rows.push_back(std::move(values));
  }
  return rows;
}

// Runs the work on the database of that name (the configuration when empty)
// of a new main session, and closes what it opened.
template <typename TWork>
auto WithDatabase(TServerEngineHost& host, std::u16string_view databaseName, TWork work) {
  std::unique_ptr<TCVNLocalSessionManager> session = host.MainSession();
  if (databaseName.empty()) return work(*session, *session->ConfigDatabaseManager());
  // work must return a value, because it is kept in result while the database is closed; callers
  // with nothing to answer return 0.
  TCVNDatabaseManager* database = session->OpenDatabase(databaseName, ltShared);
  try {
    auto result = work(*session, *database);
    session->CloseDatabase(database);
    return result;
  } catch (...) {
    session->CloseDatabase(database);
    throw;
  }
}

std::string DateText(int32_t year, int32_t month, int32_t day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::u16string Literal(const std::string& text) { return QuotedSQLString(Utf8ToUtf16(text)); }

}  // namespace

std::vector<TWorkRow> TMainSessionWork::RunStatements(const std::vector<std::u16string>& statements,
                                                      std::u16string_view databaseName) {
  return WithDatabase(FHost, databaseName, [&](TCVNLocalSessionManager&, TCVNDatabaseManager& database) {
    std::vector<TWorkRow> rows;
    for (const std::u16string& sql : statements) {
      TScopedStatement statement(database, sql);
      // Cleared for each statement, so that only the last one's rows are answered, and none when
      // it gives no cursor.
      rows.clear();
      if (std::unique_ptr<TCVNCursor> cursor = statement.Execute()) rows = ReadRows(*cursor);
    }
    return rows;
  });
}

void TMainSessionWork::OnDatabase(std::u16string_view databaseName,
                                  const std::function<void(TCVNDatabaseManager& database)>& work) {
  WithDatabase(FHost, databaseName, [&work](TCVNLocalSessionManager&, TCVNDatabaseManager& database) {
    work(database);
    return 0;
  });
}

std::u16string TMainSessionWork::SupportUser() const { return FHost.SupportAccount().User; }

void TMainSessionWork::RunScript(std::u16string_view text, std::u16string_view databaseName,
                                 const TScriptEvents& events) {
  WithDatabase(FHost, databaseName, [&](TCVNLocalSessionManager& session, TCVNDatabaseManager& database) {
    session.SetWantProgress(true);
    // The handlers hold events by reference, which is enough because the session ends inside this
    // call. continueWork is set to true each time, so progress reports do not cancel a script.
    session.SetOnProgress([&events](int32_t percent, bool& continueWork) {
      continueWork = true;
      if (events.Progress) events.Progress(percent);
    });
    session.SetWantLogMessages(true);
    session.SetOnLogMessage([&events](const std::u16string& message) {
      if (events.Log) events.Log(message);
    });
    TCVNScriptManager* script = database.PrepareScript(text);
    script->SetWantProgress(true);
    script->SetWantLogMessages(true);
    try {
      if (TCVNCursor* cursor = script->Execute()) {
        // Taken off the database's cursor list before the delete, so that the list does not keep a
        // pointer to a dead object.
        database.Cursors().RemoveObject(cursor, false);
        delete cursor;
      }
    } catch (...) {
      database.FreeScriptManager(script);
      throw;
    }
    database.FreeScriptManager(script);
    return 0;
  });
}

// Both ends are the first day after the period, not its last day, and the year turns on 1 July:
// 2001-06-30 gives 2001-07-01 for both, while 2001-12-15 gives 2002-01-01 and 2002-07-01.
TSetupDates SetupDatesFor(int32_t year, int32_t month, int32_t day) {
  TSetupDates dates;
  dates.Today = DateText(year, month, day);
  dates.EndOfMonth = month == 12 ? DateText(year + 1, 1, 1) : DateText(year, month + 1, 1);
  dates.EndOfYear = DateText(month < 7 ? year : year + 1, 7, 1);
  return dates;
}

TSetupDates SetupDatesFor(std::string_view localNowText) {
  int year = 0, month = 0, day = 0;
  // Only the date part counts: "2001-03-09 14:05:00" is cut to ten characters. The copy gives
  // sscanf the terminating zero that a string_view may lack. The month is checked because the
  // other overload calculates with it.
  const std::string text(localNowText.substr(0, 10));
  if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3 || month < 1 || month > 12)
    throw ECVNException(600, Utf8ToUtf16("Invalid local date " + text));
  return SetupDatesFor(year, month, day);
}

// The dates go into the statement as they stand, so they must have the form SetupDatesFor makes;
// the company texts are quoted by Literal. There is no WHERE, so the update covers every row of
// master.
std::u16string SettingsRowUpdate(const TSetupDates& dates, const TCompanyDetails& company) {
  return Utf8ToUtf16("UPDATE master SET\ntodays_date = DATE'" + dates.Today + "',\nend_of_month = DATE'" +
                     dates.EndOfMonth + "',\nend_of_year = DATE'" + dates.EndOfYear + "',\n") +
         u"comp_email = " + Literal(company.Email) + u",\ncomp_website = " + Literal(company.Website) +
         u",\nphone = " + Literal(company.Phone) + u",\nfax = " + Literal(company.Fax);
}

bool NeedsUpdateScript(std::string_view storedVersion) {
  return CompareVersions(storedVersion, "4.1.0.7") < 0;
}

// The folders must end in "/", as the paths are joined by plain concatenation. With the error_code
// form of exists, a folder that cannot be read counts as having no preset; the program's folder is
// then answered without a check.
std::string PresetStoreFolder(const TKnownFolders& folders) {
  const std::string installed = folders.ConfigFolder + "preset/";
  std::error_code error;
  if (std::filesystem::exists(installed + "preset.CVNBkp", error)) return installed;
  return folders.ProgramFolder + "preset/";
}

void TDatabaseSetup::Step(std::string_view name) {
  if (FParts.BeforeStep) FParts.BeforeStep(name);
}

// The script runs on the hotel database, so that database must exist when this is called.
void TDatabaseSetup::DropStore(std::u16string_view name) {
  // An earlier definition goes, its files stay; a missing store is no error.
  FParts.Work.RunScript(u"SCRIPT\nBEGIN\nExecute Immediate 'DROP STORE " + QuoteIdentifier(name) +
                            u" KEEP CONTENTS';\nEXCEPTION\nEND",
                        kHotelDatabaseName, {});
}

void TDatabaseSetup::RunResource(std::u16string_view name) {
  TScriptEvents events;
  events.Progress = [this](int32_t percent) { FParts.Progress.SetProgress(percent); };
  events.Log = [this](const std::u16string& text) { FParts.Progress.AddLogLine(Utf16ToUtf8(text)); };
  FParts.Work.RunScript(HotelDatabaseScript(name), kHotelDatabaseName, events);
}

void TDatabaseSetup::CheckInstall(const TSetupDates& dates, const TCompanyDetails& company) {
  TDatabaseWork& work = FParts.Work;
  TSetupProgress& progress = FParts.Progress;
  if (!work.Rows(u"SELECT Name FROM Databases WHERE Name = " + QuotedSQLString(kHotelDatabaseName)).empty())
    return;
  Step("create database");
  // Stands outside the try: when this fails nothing was made here, and the clean-up with its DROP
  // DATABASE must not run.
  work.Execute(u"CREATE DATABASE " + QuoteIdentifier(kHotelDatabaseName) + u" PATH " +
               Literal(FParts.ConfigFolder + "data"));
  try {
    progress.SetProgress(25);
    progress.AddLogLine("Creating store");
    Step("drop store");
    DropStore(u"preset");
    progress.SetProgress(50);
    progress.AddLogLine("Restoring preset data");
    Step("create store");
    work.Execute(u"CREATE STORE \"preset\" AS LOCAL PATH " + Literal(FParts.PresetFolder));
    Step("restore preset");
    work.Execute(u"RESTORE DATABASE " + QuoteIdentifier(kHotelDatabaseName) +
                 u" FROM \"preset\" IN STORE \"preset\" INCLUDE CATALOG");
    progress.SetProgress(75);
    progress.AddLogLine("Dropping store");
    Step("drop store again");
    DropStore(u"preset");
    progress.SetProgress(90);
    progress.AddLogLine("Finalising fields");
    Step("settings row");
    work.Execute(SettingsRowUpdate(dates, company), kHotelDatabaseName);
  } catch (...) {
    // Half a database would be taken for a made one at the next try: the
    // one made here goes again, with its files.
    try {
      // Comes before DROP DATABASE, because the script of DropStore runs on the database that goes
      // next. Errors of either clean-up step are swallowed, so that the first error is the one
      // passed on.
      DropStore(u"preset");
    } catch (...) {
    }
    try {
      work.Execute(u"DROP DATABASE " + QuoteIdentifier(kHotelDatabaseName));
    } catch (...) {
    }
    throw;
  }
  progress.SetProgress(100);
  progress.AddLogLine("Complete...");
}

void TDatabaseSetup::Upgrade(const std::string& storedVersion) {
  TDatabaseWork& work = FParts.Work;
  const std::string folder = FParts.ConfigFolder + "upgrade";
  // Serves before the backup, to clear what an earlier run left, and again once the backup is no
  // longer needed. DropStore keeps the store's files, so the folder is removed separately.
  const auto dropBackup = [&] {
    try {
      DropStore(u"upgrade");
    } catch (...) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  // The database as it was, to go back to when a step fails: the scripts'
  // steps each fail alone, so a half-run upgrade would otherwise stay.
  Step("backup");
  dropBackup();
  // dropBackup takes away the folder itself, so it is made anew for the store.
  EnsureFolder(folder);
  try {
    work.Execute(u"CREATE STORE \"upgrade\" AS LOCAL PATH " + Literal(folder));
    work.Execute(u"BACKUP DATABASE " + QuoteIdentifier(kHotelDatabaseName) +
                 u" AS \"before-upgrade\" TO STORE \"upgrade\" INCLUDE CATALOG");
  } catch (...) {
    dropBackup();
    throw;
  }
  try {
    Step("procedures");
    RunResource(u"update_proceduresSQL");
    if (NeedsUpdateScript(storedVersion)) {
      Step("update");
      RunResource(u"updateSQL");
    }
    Step("update2");
    RunResource(u"update2SQL");
    Step("repair");
    // The repair is optional; an unset FRepair just skips it.
    if (FRepair) FRepair(work, FParts.Progress);
    Step("users");
    CheckUsers();
  } catch (...) {
    bool restored = false;
    try {
      work.Execute(u"RESTORE DATABASE " + QuoteIdentifier(kHotelDatabaseName) +
                   u" FROM \"before-upgrade\" IN STORE \"upgrade\" INCLUDE CATALOG");
      restored = true;
    } catch (...) {
      // The first error is the one to show; the backup then stays in its
      // folder for the operator.
    }
    // Only a finished RESTORE lets the backup go; otherwise it is still needed as the copy of the
    // database before the upgrade.
    if (restored) dropBackup();
    throw;
  }
  dropBackup();
}

// Moves the members of Administrators, other than System, Administrator and the support account,
// to Public. The names are read in full first, so changing the roles does not disturb the loop. An
// error passes to Upgrade, which then restores its backup.
void TDatabaseSetup::CheckUsers() {
  TDatabaseWork& work = FParts.Work;
  const std::vector<TWorkRow> members = work.Rows(
      u"SELECT GrantedTo\nFROM CONFIGURATION.USERROLES\nWHERE Name = 'Administrators'\n"
      u"AND GrantedTo NOT IN ('System','Administrator'," +
      QuotedSQLString(work.SupportUser()) + u")\nORDER BY GrantedTo");
  for (const TWorkRow& member : members) {
    // GRANT comes before REVOKE: when the second fails, the member is left with both roles and not
    // with neither.
    work.Execute(u"GRANT \"Public\" TO " + QuoteIdentifier(member.at(0)));
    work.Execute(u"REVOKE \"Administrators\" FROM " + QuoteIdentifier(member.at(0)));
  }
}

}  // namespace cvn
