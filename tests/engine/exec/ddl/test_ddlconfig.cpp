/*
 * Runs job, module-object, text index and session statements through a real DDL executor that
 * works on a recording fake, then checks the calls the fake logged and the catalog objects it
 * ended up with. A statement is parsed, executed, and reduced to an error code, so success and
 * failure are tested through the same helper. Users, modules and tables a statement refers to are
 * put into the fake first, and FailOn names the call that has to fail. The log grows over all
 * statements run on one fixture, so tests either build a new fixture per case or clear the log
 * between steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetime.h"
#include "tests/engine/exec/support/support_ddlfake.h"

namespace cvn::test {
namespace {

using ::testing::ElementsAre;

struct TConfigFixture {
  TRecordingDDL Fake;
  TCVNExprEvaluator Evaluator{csUnicode};
  // Fake and Evaluator must stay declared above this member: members are initialised in
  // declaration order, and the executor is built from both.
  TCVNDDLExecutor Executor{&Fake, Fake, Evaluator};
  std::u16string LastMessage;

  // Runs the statement; answers the error code it raised (0 for none).
  int32_t Run(std::u16string_view sql) {
    // Parsing stands outside the try block, so an exception from ParseDDL leaves Run instead of
    // coming back as a code. A test that expects a code therefore needs SQL that parses.
    TCVNExprTokenPtr tree = ParseDDL(sql);
    // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns int32_t.
    EXPECT_TRUE(TCVNDDLExecutor::Handles(*tree));
    try {
      Executor.Execute(*tree);
    } catch (const ECVNException& e) {
      // The text is kept for the failure output of the tests. A successful run does not clear it,
      // so it belongs to the latest statement that failed on this fixture.
      LastMessage = e.ErrorMsg();
      return e.ErrorCode();
    }
    return 0;
  }
};

// Builds expected dates with the engine's own conversion, so the tests do not depend on how a date
// is encoded as a number.
int32_t Date(int32_t year, int32_t month, int32_t day) {
  int32_t date = 0;
  PartsToDate(year, month, day, false, date);
  return date;
}

// "MTWTFSS" with "-" for the days the job does not run on; months likewise
// as twelve "x" or "-".
std::string DaysText(const TCVNJob& job) {
  std::string text;
  // Days count from 1 for Monday. T and S occur twice, so the position tells them apart: "---T---"
  // is Thursday, while Tuesday would be "-T-----".
  for (int32_t day = 1; day <= 7; ++day) text += job.Days(day) ? "MTWTFSS"[day - 1] : '-';
  return text;
}

std::string MonthsText(const TCVNJob& job) {
  std::string text;
  // Months count from 1 for January, so January and July give "x-----x-----".
  for (int32_t month = 1; month <= 12; ++month) text += job.Months(month) ? 'x' : '-';
  return text;
}

// Head and tail enclose a schedule clause, and the blanks at the inner ends keep the words apart.
// The head names Clerk as run user, so a case that should succeed has to add that user first.
constexpr std::u16string_view kJobHead =
    u"CREATE JOB Audit RUN AS Clerk FROM DATE '2024-01-01' TO DATE '2024-12-31' ";
constexpr std::u16string_view kJobTail = u" BETWEEN TIME '01:00' AND TIME '03:00' BEGIN END";

TEST(DDLJobs, ScheduleByRunType) {
  struct TCase {
    std::u16string_view Schedule;
    int32_t RunType;
    int32_t Interval;
    std::string Days;
    // Filled by the DAY form alone: "ON DAY 31" gives 31 here and leaves the next two fields at 0.
    int32_t DayNumber;
    // Holds which occurrence of the weekday is meant, not a date: SECOND gives 2 and LAST gives 5.
    int32_t DayOfMonth;
    // Uses the same count as the days, from 1 for Monday, so Tue is 2 and Fri is 5.
    int32_t DayOfWeek;
    std::string Months;
  };
  // Fields a schedule does not use are expected at 0 or all dashes, which catches values written
  // to the wrong place. DAILY and EVERY 4 HOURS name no days yet expect all seven, whereas EVERY 3
  // DAYS expects none because the interval alone decides. Day 31 of February is accepted as
  // written.
  const TCase cases[] = {
      {u"ONCE", jrOnce, 0, "-------", 0, 0, 0, "------------"},
      {u"DAILY", jrDaily, 0, "MTWTFSS", 0, 0, 0, "------------"},
      {u"WEEKLY ON Mon, Wed", jrWeekly, 0, "M-W----", 0, 0, 0, "------------"},
      {u"HOURLY ON Sat, Sun", jrHourly, 0, "-----SS", 0, 0, 0, "------------"},
      {u"MONTHLY ON LAST Fri OF Jan, Jul", jrMonthly, 0, "-------", 0, 5, 5, "x-----x-----"},
      {u"MONTHLY ON SECOND Tue OF Dec", jrMonthly, 0, "-------", 0, 2, 2, "-----------x"},
      {u"MONTHLY ON DAY 31 OF Feb", jrMonthly, 0, "-------", 31, 0, 0, "-x----------"},
      {u"EVERY 3 DAYS", jrEveryDays, 3, "-------", 0, 0, 0, "------------"},
      {u"EVERY 2 WEEKS ON Thu", jrEveryWeeks, 2, "---T---", 0, 0, 0, "------------"},
      {u"EVERY 4 HOURS", jrEveryHours, 4, "MTWTFSS", 0, 0, 0, "------------"},
      {u"EVERY 15 MINUTES ON Mon", jrEveryMinutes, 15, "M------", 0, 0, 0, "------------"},
      {u"AT SERVER START", jrAtServerStart, 0, "-------", 0, 0, 0, "------------"},
  };
  for (const TCase& c : cases) {
    const std::u16string sql =
        std::u16string(kJobHead) + std::u16string(c.Schedule) + std::u16string(kJobTail);
    SCOPED_TRACE(Utf16ToUtf8(sql));
    TConfigFixture f;
    f.Fake.Config.AddUser(u"Clerk");
    // Fatal, because the code below dereferences EndedJob, which a failed run would not have
    // supplied.
    ASSERT_EQ(f.Run(sql), 0) << Utf16ToUtf8(f.LastMessage);
    EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginCreateJob Audit", "EndCreateJob Audit"));
    const TCVNJob& job = *f.Fake.EndedJob;
    EXPECT_EQ(job.RunType(), c.RunType);
    EXPECT_EQ(job.Schedule().Interval, c.Interval);
    EXPECT_EQ(DaysText(job), c.Days);
    EXPECT_EQ(job.Schedule().DayNumber, c.DayNumber);
    EXPECT_EQ(job.Schedule().DayOfMonth, c.DayOfMonth);
    EXPECT_EQ(job.Schedule().DayOfWeek, c.DayOfWeek);
    EXPECT_EQ(MonthsText(job), c.Months);
  }
}

TEST(DDLJobs, RunUserWindowTextAndOptionalClauses) {
  TConfigFixture f;
  TCVNUser& clerk = f.Fake.Config.AddUser(u"Clerk");
  // The statement spells the user "clerk" while the catalog has "Clerk": the lookup must ignore
  // case, and the job must report the catalog's spelling.
  ASSERT_EQ(
      f.Run(u"CREATE JOB Audit RUN AS clerk FROM DATE '2024-01-01' TO DATE '2024-12-31' DAILY BETWEEN "
            u"TIME '01:00' AND TIME '03:00' CATEGORY 'upkeep' BEGIN END DESCRIPTION 'Nightly' VERSION 1.5 "
            u"ATTRIBUTES 'desk'"),
      0)
      << Utf16ToUtf8(f.LastMessage);
  TCVNJob& job = *f.Fake.EndedJob;
  // Compares addresses, so the job has to refer to the catalog's own user object and not to an
  // equal one.
  EXPECT_EQ(job.RunUser(), &clerk);
  EXPECT_EQ(job.RunUserName(), u"Clerk");
  EXPECT_EQ(job.Schedule().StartDate, Date(2024, 1, 1));
  EXPECT_EQ(job.Schedule().EndDate, Date(2024, 12, 31));
  // Both ends of the window are included: the end runs to its last millisecond.
  EXPECT_EQ(job.Schedule().StartTime, 3600000);
  // Times are milliseconds since midnight: 3 * 3600000 + 999 is 10800999, or 03:00:00.999. The end
  // is thus widened by one second less a millisecond, not by a whole minute.
  EXPECT_EQ(job.Schedule().EndTime, 3 * 3600000 + 999);
  EXPECT_EQ(job.RunCategory(), u"upkeep");
  EXPECT_EQ(job.Description(), u"Nightly");
  // The version is stored as an integer scaled by 10000, so 1.5 becomes 15000.
  EXPECT_EQ(job.UserVersion(), 15000);
  EXPECT_EQ(job.Attributes(), u"desk");
  // The definition is put together from a quoted header, a CRLF and the block. The schedule and
  // the other clauses are not part of it.
  EXPECT_EQ(job.Definition().Expression(), u"JOB \"Audit\"\r\nBEGIN END");
}

TEST(DDLJobs, AlterWritesTheWholeScheduleAgain) {
  TConfigFixture f;
  f.Fake.Config.AddUser(u"Clerk");
  ASSERT_EQ(f.Run(u"ALTER JOB Audit RUN AS Clerk FROM DATE '2024-01-01' TO DATE '2024-12-31' EVERY 3 DAYS "
                  u"BETWEEN TIME '01:00' AND TIME '03:00' BEGIN END"),
            0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginAlterJob Audit", "EndAlterJob Audit"));
  // The existing job ran weekly on Monday and Tuesday with monthly fields set.
  const TCVNJob& job = *f.Fake.ExistingJob;
  EXPECT_EQ(job.RunType(), jrEveryDays);
  EXPECT_EQ(job.Schedule().Interval, 3);
  // EVERY 3 DAYS names no weekday, so the old Monday and Tuesday must be gone. An ALTER that wrote
  // just the named fields would leave "MT-----".
  EXPECT_EQ(DaysText(job), "-------");
  EXPECT_EQ(MonthsText(job), "------------");
  EXPECT_EQ(job.Schedule().DayNumber, 0);
  EXPECT_EQ(job.Schedule().DayOfMonth, 0);
  EXPECT_EQ(job.Schedule().DayOfWeek, 0);
  // Leaving out CATEGORY in ALTER JOB means an empty category, in line with the statement
  // describing the whole job.
  EXPECT_EQ(job.RunCategory(), u"");
}

// The expected logs show how far a statement got. A failure between Begin and End, or in End
// itself, is followed by a cancel; a failure in Begin is not, since nothing was started. The
// exception is logged last, under 90 for CREATE and 91 for ALTER, and still reaches the caller
// with its own code.
TEST(DDLJobs, FailuresCancelAndLog) {
  const std::u16string create = std::u16string(kJobHead) + u"DAILY" + std::u16string(kJobTail);
  // Drops the six letters of "CREATE" and keeps the blank after them, giving "ALTER JOB Audit
  // ...". This relies on kJobHead starting with that word.
  const std::u16string alter = u"ALTER" + create.substr(6);
  struct TCase {
    std::u16string Sql;
    bool WithUser;
    // Name of the fake's call that fails with 1004, without its arguments; empty lets all calls
    // succeed.
    std::string FailOn;
    int32_t Code;
    std::vector<std::string> Calls;
  };
  // When End fails in a CREATE, the cancel is logged as "(ended)" instead of with the job's name,
  // because the new job has already been passed to End. In an ALTER the cancel still shows the
  // name.
  const TCase cases[] = {
      // A run user that does not exist is an error, never another user.
      {create, false, "", 401, {"BeginCreateJob Audit", "CancelCreateJob Audit", "LogException 90, 401"}},
      {create,
       true,
       "EndCreateJob",
       1004,
       {"BeginCreateJob Audit", "EndCreateJob Audit", "CancelCreateJob (ended)", "LogException 90, 1004"}},
      {create, true, "BeginCreateJob", 1004, {"BeginCreateJob Audit", "LogException 90, 1004"}},
      {alter, false, "", 401, {"BeginAlterJob Audit", "CancelAlterJob Audit", "LogException 91, 401"}},
      {alter,
       true,
       "EndAlterJob",
       1004,
       {"BeginAlterJob Audit", "EndAlterJob Audit", "CancelAlterJob Audit", "LogException 91, 1004"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql) + " failing " + c.FailOn);
    TConfigFixture f;
    if (c.WithUser) f.Fake.Config.AddUser(u"Clerk");
    f.Fake.FailOn = c.FailOn;
    EXPECT_EQ(f.Run(c.Sql), c.Code);
    EXPECT_EQ(f.Fake.Calls, c.Calls);
  }
}

TEST(DDLModuleObjects, ModuleOfTheRightKindAndDescription) {
  TConfigFixture f;
  // Each library admits to one kind of module.
  TCVNModule& bare = f.Fake.Config.AddModule(u"Bare", "minimal");
  TCVNModule& filters = f.Fake.Config.AddModule(u"Filters", "filter");
  TCVNModule& words = f.Fake.Config.AddModule(u"Words", "words");
  ASSERT_EQ(f.Run(u"CREATE MIGRATOR Legacy MODULE Bare DESCRIPTION 'Old desk'"), 0)
      << Utf16ToUtf8(f.LastMessage);
  // "filters" in lower case must find the module "Filters", and the filter then reports the
  // catalog's spelling.
  ASSERT_EQ(f.Run(u"CREATE TEXT FILTER Pdf TYPE 'PDF' MODULE filters DESCRIPTION 'PDF text'"), 0)
      << Utf16ToUtf8(f.LastMessage);
  ASSERT_EQ(f.Run(u"CREATE WORD GENERATOR Stems MODULE Words"), 0) << Utf16ToUtf8(f.LastMessage);
  // Three statements ran on one fixture, so their pairs of calls must stand in the log in the
  // order of execution.
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginCreateMigrator Legacy", "EndCreateMigrator Legacy",
                                        "BeginCreateTextFilter Pdf", "EndCreateTextFilter Pdf",
                                        "BeginCreateWordGenerator Stems", "EndCreateWordGenerator Stems"));
  EXPECT_EQ(&f.Fake.EndedMigrator->Module(), &bare);
  EXPECT_EQ(f.Fake.EndedMigrator->Description(), u"Old desk");
  EXPECT_EQ(&f.Fake.EndedTextFilter->Module(), &filters);
  EXPECT_EQ(f.Fake.EndedTextFilter->ModuleName(), u"Filters");
  EXPECT_EQ(f.Fake.EndedTextFilter->FilterType(), u"PDF");
  EXPECT_EQ(f.Fake.EndedTextFilter->Description(), u"PDF text");
  EXPECT_EQ(&f.Fake.EndedWordGenerator->Module(), &words);

  // ALTER changes the description only: no module is looked up.
  f.Fake.Calls.clear();
  ASSERT_EQ(f.Run(u"ALTER TEXT FILTER Pdf DESCRIPTION 'Portable'"), 0) << Utf16ToUtf8(f.LastMessage);
  ASSERT_EQ(f.Run(u"ALTER MIGRATOR Legacy DESCRIPTION 'Older'"), 0);
  ASSERT_EQ(f.Run(u"ALTER WORD GENERATOR Stems DESCRIPTION 'Roots'"), 0);
  EXPECT_THAT(f.Fake.Calls, ElementsAre("BeginAlterTextFilter Pdf", "EndAlterTextFilter Pdf",
                                        "BeginAlterMigrator Legacy", "EndAlterMigrator Legacy",
                                        "BeginAlterWordGenerator Stems", "EndAlterWordGenerator Stems"));
  // After ALTER the result is read from the Existing objects, which are changed in place; CREATE
  // delivers its result in the Ended ones.
  EXPECT_EQ(f.Fake.ExistingTextFilter->Description(), u"Portable");
  // The statement names no type, so the old one must survive.
  EXPECT_EQ(f.Fake.ExistingTextFilter->FilterType(), u"PDF");
  EXPECT_EQ(f.Fake.ExistingMigrator->Description(), u"Older");
  EXPECT_EQ(f.Fake.ExistingWordGenerator->Description(), u"Roots");
}

TEST(DDLModuleObjects, MissingOrWrongModuleCancels) {
  struct TCase {
    std::u16string_view Sql;
    std::string FailOn;
    int32_t Code;
    std::vector<std::string> Calls;
  };
  // A module that exists but is of the wrong kind gives 202, an unknown name gives 401. Both show
  // up after Begin, so a cancel follows. The log code depends on the object and the action: 100
  // and 101 for creating and altering a text filter, 110 and 111 for a word generator, 114 and 115
  // for a migrator.
  const TCase cases[] = {
      // The bare library is a migrator only, the words library a word generator.
      {u"CREATE TEXT FILTER Pdf TYPE 'PDF' MODULE Bare",
       "",
       202,
       {"BeginCreateTextFilter Pdf", "CancelCreateTextFilter Pdf", "LogException 100, 202"}},
      {u"CREATE WORD GENERATOR Stems MODULE Bare",
       "",
       202,
       {"BeginCreateWordGenerator Stems", "CancelCreateWordGenerator Stems", "LogException 110, 202"}},
      {u"CREATE MIGRATOR Legacy MODULE Words",
       "",
       202,
       {"BeginCreateMigrator Legacy", "CancelCreateMigrator Legacy", "LogException 114, 202"}},
      {u"CREATE MIGRATOR Legacy MODULE Nowhere",
       "",
       401,
       {"BeginCreateMigrator Legacy", "CancelCreateMigrator Legacy", "LogException 114, 401"}},
      {u"CREATE MIGRATOR Legacy MODULE Bare",
       "EndCreateMigrator",
       1004,
       {"BeginCreateMigrator Legacy", "EndCreateMigrator Legacy", "CancelCreateMigrator (ended)",
        "LogException 114, 1004"}},
      {u"ALTER TEXT FILTER Pdf DESCRIPTION 'x'",
       "EndAlterTextFilter",
       1004,
       {"BeginAlterTextFilter Pdf", "EndAlterTextFilter Pdf", "CancelAlterTextFilter Pdf",
        "LogException 101, 1004"}},
      {u"ALTER WORD GENERATOR Stems DESCRIPTION 'x'",
       "EndAlterWordGenerator",
       1004,
       {"BeginAlterWordGenerator Stems", "EndAlterWordGenerator Stems", "CancelAlterWordGenerator Stems",
        "LogException 111, 1004"}},
      {u"ALTER MIGRATOR Legacy DESCRIPTION 'x'",
       "EndAlterMigrator",
       1004,
       {"BeginAlterMigrator Legacy", "EndAlterMigrator Legacy", "CancelAlterMigrator Legacy",
        "LogException 115, 1004"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TConfigFixture f;
    // Both modules are present in every case, so a 202 comes from the kind of module and not from
    // a missing one.
    f.Fake.Config.AddModule(u"Bare", "minimal");
    f.Fake.Config.AddModule(u"Words", "words");
    f.Fake.FailOn = c.FailOn;
    EXPECT_EQ(f.Run(c.Sql), c.Code) << Utf16ToUtf8(f.LastMessage);
    EXPECT_EQ(f.Fake.Calls, c.Calls);
  }
}

TEST(DDLTextIndexes, CreateFillsAndAlterKeepsWhatItDoesNotName) {
  TConfigFixture f;
  TCVNBaseTable& rooms = f.Fake.Hotel.AddTable(
      u"Rooms", {{u"Number"}, {u"Notes", CVN_TYPE_CHAR, 200}, {u"Kind", CVN_TYPE_CHAR, 10}});
  // The generator "Names" is found without being added here, while "Stems" further down is unknown
  // and gives 401.
  ASSERT_EQ(f.Run(u"CREATE TEXT INDEX NoteWords ON Rooms (Notes) DESCRIPTION 'Notes' INDEXED WORD LENGTH 20 "
                  u"FILTER TYPE COLUMN Kind WORD GENERATOR Names NO BACKUP FILES"),
            0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_THAT(f.Fake.Calls,
              ElementsAre("BeginCreateIndex Rooms, NoteWords", "EndCreateIndex Rooms, NoteWords, no backup"));
  TCVNIndex& index = *f.Fake.EndedIndex;
  EXPECT_EQ(index.IndexType(), CVN_INDEX_TEXT);
  EXPECT_EQ(index.TextWordLength(), 20);
  EXPECT_EQ(index.Description(), u"Notes");
  ASSERT_EQ(index.IndexColumns().Count(), 1);
  // The index must point at the table's own column object, hence the comparison with what
  // FindByName returns.
  EXPECT_EQ(index.IndexColumns().GetIndexColumn(0).SourceColumn(),
            rooms.Columns().FindByName(u"Notes", true));
  EXPECT_EQ(index.TextFilterTypeColumn(), rooms.Columns().FindByName(u"Kind", true));
  EXPECT_EQ(index.WordGeneratorName(), u"Names");

  // The new index goes into the table, so that ALTER finds it.
  rooms.Indexes().Add(std::move(f.Fake.EndedIndex));
  f.Fake.Calls.clear();
  ASSERT_EQ(f.Run(u"ALTER TEXT INDEX NoteWords ON Rooms (Notes) DESCRIPTION 'Both'"), 0)
      << Utf16ToUtf8(f.LastMessage);
  // Without NO BACKUP FILES the last argument is "backup", so that clause is not remembered from
  // the CREATE.
  EXPECT_THAT(f.Fake.Calls,
              ElementsAre("BeginAlterIndex Rooms, NoteWords", "EndAlterIndex Rooms, NoteWords, backup"));
  // ALTER TEXT INDEX works on a copy of the index and passes that to End. Only the description was
  // named, so word length 20, the Kind column and the generator must have been carried over.
  TCVNIndex& copy = *f.Fake.EndedIndex;
  EXPECT_EQ(copy.IndexType(), CVN_INDEX_TEXT);
  EXPECT_EQ(copy.Description(), u"Both");
  EXPECT_EQ(copy.TextWordLength(), 20);
  EXPECT_EQ(copy.TextFilterTypeColumn(), rooms.Columns().FindByName(u"Kind", true));
  EXPECT_EQ(copy.WordGeneratorName(), u"Names");

  // Unknown names cancel the definition and are logged under the index codes.
  struct TCase {
    std::u16string_view Sql;
    std::vector<std::string> Calls;
  };
  // The cases share the fixture from above, and the ALTER case needs NoteWords to be in the table
  // already. Its cancel is logged with "copy", as the copy is what gets dropped.
  const TCase failures[] = {
      {u"CREATE TEXT INDEX W ON Rooms (Notes) WORD GENERATOR Stems",
       {"BeginCreateIndex Rooms, W", "CancelCreateIndex Rooms, W", "LogException 140, 401"}},
      {u"CREATE TEXT INDEX W ON Rooms (Notes) FILTER TYPE COLUMN Colour",
       {"BeginCreateIndex Rooms, W", "CancelCreateIndex Rooms, W", "LogException 140, 401"}},
      {u"ALTER TEXT INDEX NoteWords ON Rooms (Notes) WORD GENERATOR Stems",
       {"BeginAlterIndex Rooms, NoteWords", "CancelAlterIndex Rooms, NoteWords, copy",
        "LogException 141, 401"}},
  };
  for (const TCase& c : failures) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    f.Fake.Calls.clear();
    EXPECT_EQ(f.Run(c.Sql), 401);
    EXPECT_EQ(f.Fake.Calls, c.Calls);
  }
}

// Runs every statement twice on separate fixtures: once to see its full list of calls, and once
// with the first call failing, to see that the rest is skipped and which code is logged.
TEST(DDLSessionSettings, OneCallEachAndLoggedFailures) {
  struct TCase {
    std::u16string_view Sql;
    std::vector<std::string> Calls;
    int32_t Code;  // logged when the first call fails; 0: not logged
  };
  // Switching jobs on or off is followed by ResetJobsTable, while RESET JOB is not. A logging
  // limit that is left out is passed as -1, so naming just the maximum gives "-1, 100". COLLATE TO
  // without a name passes an empty one, which explains the blank at the end of that entry.
  const TCase cases[] = {
      {u"ENABLE JOB Audit", {"EnableJob Audit", "ResetJobsTable"}, 96},
      {u"DISABLE JOB Audit", {"DisableJob Audit", "ResetJobsTable"}, 97},
      {u"ENABLE JOBS", {"EnableJobs", "ResetJobsTable"}, 96},
      {u"DISABLE JOBS", {"DisableJobs", "ResetJobsTable"}, 97},
      {u"RESET JOB Audit", {"ResetJob Audit"}, 98},
      {u"ENABLE STATEMENT LOGGING", {"EnableStatementLogging -1, -1"}, 510},
      {u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 5 MAXIMUM LOGGED 100",
       {"EnableStatementLogging 5, 100"},
       510},
      {u"ENABLE STATEMENT LOGGING MAXIMUM LOGGED 100", {"EnableStatementLogging -1, 100"}, 510},
      {u"DISABLE STATEMENT LOGGING", {"DisableStatementLogging"}, 511},
      {u"SET BACKUPS STORE TO Vault", {"SetBackupsStore Vault"}, 52},
      {u"SET FILES STORE TO Exports", {"SetFilesStore Exports"}, 400},
      {u"SET UPDATES STORE TO Outbox", {"SetUpdatesStore Outbox"}, 58},
      {u"SET MIGRATOR TO Legacy", {"SetMigrator Legacy"}, 50},
      {u"SET INFORMATION COLLATE TO ANSI_CI", {"SetInformationCollation ANSI_CI"}, 10},
      {u"SET INFORMATION COLLATE TO;", {"SetInformationCollation "}, 10},
      {u"RESET SERVER SESSION STATISTICS 12", {"ResetServerSessionStatistics 12"}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TConfigFixture f;
    ASSERT_EQ(f.Run(c.Sql), 0) << Utf16ToUtf8(f.LastMessage);
    EXPECT_EQ(f.Fake.Calls, c.Calls);
    TConfigFixture g;
    // Here FailOn is the complete log entry with its arguments, such as "EnableJob Audit", and not
    // the bare call name used in the tests above.
    g.Fake.FailOn = c.Calls.front();
    EXPECT_EQ(g.Run(c.Sql), 1004);
    // Just the failing call is expected, so ENABLE JOB must not go on to ResetJobsTable once
    // EnableJob has failed.
    std::vector<std::string> expected{c.Calls.front()};
    // Resetting the session statistics has code 0: its failure still returns 1004 to the caller
    // but leaves no LogException entry.
    if (c.Code != 0) expected.push_back("LogException " + std::to_string(c.Code) + ", 1004");
    EXPECT_EQ(g.Fake.Calls, expected);
  }
}

}  // namespace
}  // namespace cvn::test
