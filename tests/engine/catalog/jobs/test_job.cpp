/*
 * Checks scheduled jobs of the configuration catalog: their CREATE text, stored record,
 * validation, run user, run-time flags, compilation and information table. Apart from the
 * information table check, a test builds its own TCVNConfig and gets its jobs from AddJob, which
 * registers them under the administrator with a fresh lock slot. Jobs find their user, version,
 * parser and catalog through that configuration, so a test changes the configuration first and
 * then watches how the job reacts. Records are written to a memory stream and must be rewound
 * before they are loaded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "tests/engine/catalog/support/support_schemacatalog.h"
#include "tests/engine/catalog/support/support_testconfig.h"
#include "tests/engine/catalog/support/support_testsecurity.h"

namespace cvn {
namespace {

using test::HexBytes;
using test::Raised;

// PartsToDate returns its result through the last argument. The result counts days, which is why a
// test below can multiply it by 86400000 to get milliseconds.
int32_t D(int32_t y, int32_t m, int32_t d) {
  int32_t date = 0;
  PartsToDate(y, m, d, false, date);
  return date;
}
// Milliseconds since midnight: T(2, 30) is 9000000 and T(1, 0, 0, 500) is 3600500. A whole day
// stays below 86400000, so int32_t is wide enough.
int32_t T(int32_t h, int32_t mi, int32_t s = 0, int32_t ms = 0) {
  return ((h * 60 + mi) * 60 + s) * 1000 + ms;
}

// The new object is filled in while it is still owned here, then ownership moves into the
// configuration's list. Callers get the reference returned by Add, which stays tied to the list's
// entry and not to the local pointer.
TCVNJob& AddJob(TCVNConfig& config, std::u16string_view name, int32_t runType) {
  auto object = config.Jobs().GetNewObject();
  auto& job = static_cast<TCVNJob&>(*object);
  job.SetName(name);
  job.SetRunType(runType);
  job.SetRunUser(*config.AdminUser());
  job.SetLockSlot(config.GetNewJobLockSlot());
  return static_cast<TCVNJob&>(config.Jobs().Add(std::move(object)));
}

TEST(Job, CreateText) {
  TCVNConfig config;
  TCVNJob& job = AddJob(config, u"Night Audit", jrDaily);
  job.SetStartDate(D(2024, 1, 1));
  job.SetEndDate(D(2024, 12, 31));
  // Days are numbered from Monday as 1, so 1, 3 and 5 come out as MON, WED, FRI.
  for (int32_t day = 1; day <= 7; ++day) job.SetDays(day, day == 1 || day == 3 || day == 5);
  job.SetStartTime(T(1, 0, 0, 500));
  job.SetEndTime(T(2, 30));
  job.SetRunCategory(u"audit");
  // The stored expression carries its own JOB header and trailing blanks. The expected text shows
  // both gone: CREATE JOB replaces the header, and the blanks after END give way to a single line
  // break before DESCRIPTION.
  job.Definition().SetExpression(u"JOB \"Night Audit\"\r\nBEGIN\r\n  CALL Audit();\r\nEND\r\n  ");
  job.SetDescription(u"It's nightly");
  // The user version is scaled by 10000, so 15000 prints as 1.50.
  job.SetUserVersion(15000);
  job.SetAttributes(u"owner=frontdesk");
  EXPECT_EQ(job.GetCreateSQL(false, false, false),
            u"CREATE JOB \"Night Audit\"\r\n"
            u"RUN AS \"Administrator\"\r\n"
            u"FROM DATE '2024-01-01' TO DATE '2024-12-31'\r\n"
            u"DAILY ON MON, WED, FRI\r\n"
            u"BETWEEN TIME '01:00' AND TIME '02:30:00.999'\r\n"
            u"CATEGORY 'audit'\r\n"
            u"BEGIN\r\n  CALL Audit();\r\nEND\r\n"
            u"DESCRIPTION 'It''s nightly'\r\n"
            u"VERSION 1.50\r\n"
            u"ATTRIBUTES 'owner=frontdesk'");
  EXPECT_EQ(job.GetDropSQL(false, false), u"DROP JOB \"Night Audit\"");
  EXPECT_EQ(job.GetLockSpace(ltExclusive), (TCVNLockSpace{4096 + 16785410, 4096, 4100}));
  EXPECT_EQ(job.GetLockSpace(ltRead), TCVNLockSpace{});
}

// The setters work in whole seconds: a start time loses its milliseconds and an end time is
// stretched to .999. The last second of the window therefore belongs to it.
TEST(Job, TimesKeepTheWholeWindow) {
  TCVNConfig config;
  TCVNJob& job = AddJob(config, u"J", jrOnce);
  job.SetStartTime(T(8, 0, 0, 500));
  job.SetEndTime(T(17, 0));
  EXPECT_EQ(job.Schedule().StartTime, T(8, 0));
  EXPECT_EQ(job.Schedule().EndTime, T(17, 0, 0, 999));
  job.SetStartDate(D(2024, 3, 1));
  job.SetEndDate(D(2024, 3, 1));
  // The cast comes before the multiplication because a day count times 86400000 overflows 32 bits
  // from 25 days on. The moment, 17:00:00.500, lies after the 17:00 that was set but before the
  // stored end of 17:00:00.999.
  const int64_t inside = static_cast<int64_t>(D(2024, 3, 1)) * 86400000 + T(17, 0, 0, 500);
  EXPECT_TRUE(job.RequiresScheduling(false, TCVNFixedClock(inside, inside)));
}

TEST(Job, RecordAcrossVersionsAndTheWeekdayRule) {
  TCVNConfig config;
  TCVNJob& job = AddJob(config, u"J", jrHourly);
  for (int32_t day = 1; day <= 7; ++day) job.SetDays(day, true);
  job.Definition().SetExpression(u"JOB \"J\"\r\nBEGIN END");
  job.SetLastRun(123456789);
  job.SetUserVersion(20000);
  TCVNMemoryStream stream(csUnicode);
  config.Jobs().Save(stream, false);

  TCVNConfig current;
  stream.SetPosition(0);
  current.Jobs().Load(stream);
  // Nothing left over means the reader consumed exactly what the writer produced; a field missing
  // on one side would shift everything after it.
  EXPECT_EQ(stream.Available(), 0);
  const TCVNJob& loaded = current.Jobs().GetJob(0);
  EXPECT_EQ(loaded.UserVersion(), 20000);
  EXPECT_EQ(loaded.LastRun(), 123456789);
  EXPECT_EQ(loaded.LockSlot(), 1);
  EXPECT_EQ(loaded.Definition().Expression(), u"JOB \"J\"\r\nBEGIN END");
  TCVNMemoryStream again(csUnicode);
  current.Jobs().Save(again, false);
  // Saving the loaded job again and comparing bytes also covers fields that have no check of their
  // own above.
  EXPECT_EQ(HexBytes(again), HexBytes(stream));

  const struct {
    int32_t RunType;
    bool AllDays;
  } rules[] = {{jrDaily, true},  {jrWeekly, false},    {jrEveryWeeks, false},
               {jrHourly, true}, {jrEveryHours, true}, {jrEveryMinutes, true}};
  // Stored with no weekday set, some kinds count every weekday.
  for (int32_t day = 1; day <= 7; ++day) job.SetDays(day, false);
  // The same job is saved with no weekday set under each run type, and day 3 stands in for the
  // week. The weekly kinds keep their empty selection, while the others listed come back with the
  // day set.
  for (const auto& rule : rules) {
    job.SetRunType(rule.RunType);
    TCVNMemoryStream body(csUnicode);
    config.Jobs().Save(body, false);
    TCVNConfig reader;
    body.SetPosition(0);
    reader.Jobs().Load(body);
    EXPECT_EQ(reader.Jobs().GetJob(0).Days(3), rule.AllDays) << rule.RunType;
  }

  // Before 2.04 there are no attributes, user version or routine version.
  TCVNMemoryStream old(csUnicode);
  // The order and type of these writes are the old layout itself, so none may be moved or dropped.
  // The closing 3 is the value checked as the lock slot.
  old.WriteInteger(1);
  old.WriteInteger(9);
  old.WriteString(u"Old");
  old.WriteString(u"");
  old.WriteBoolean(false);
  old.WriteBoolean(false);
  old.WriteString(u"Administrator");
  old.WriteString(u"");
  for (int i = 0; i < 6; ++i) old.WriteInteger(0);
  for (int i = 0; i < 7; ++i) old.WriteBoolean(true);
  for (int i = 0; i < 3; ++i) old.WriteInteger(0);
  for (int i = 0; i < 12; ++i) old.WriteBoolean(false);
  old.WriteString(u"JOB \"Old\"\r\nBEGIN END");
  old.WriteLargeInt(0);
  old.WriteInteger(3);
  TCVNConfig oldReader;
  // The version must be set before Load, since it decides which fields are expected in the stream.
  oldReader.SetVersion(CVN_VERSION_2_00);
  old.SetPosition(0);
  oldReader.Jobs().Load(old);
  EXPECT_EQ(old.Available(), 0);
  // A record without a user version gets 10000, which is 1.00 on the scale used in the CREATE
  // text.
  EXPECT_EQ(oldReader.Jobs().GetJob(0).UserVersion(), 10000);
  EXPECT_EQ(oldReader.Jobs().GetJob(0).LockSlot(), 3);
}

TEST(Job, MonthlyDayNumberIsValidated) {
  TCVNConfig config;
  TCVNJob& job = AddJob(config, u"Month End", jrOnce);
  job.SetRunType(jrMonthly);
  // Values just outside both ends of the range 1 to 31, and a negative one.
  for (int32_t day : {0, 32, -1}) {
    job.SetDayNumber(day);
    const auto raised = Raised([&] { job.Validate(); });
    EXPECT_EQ(raised.Code, CVN_ERROR_METADATA) << day;
    EXPECT_EQ(
        raised.Message,
        u"There is an error in the metadata for the job Month End (Day number for month must be between 1 "
        u"and 31)");
  }
  job.SetDayNumber(31);
  job.Validate();
  job.SetDayNumber(0);
  job.SetDayOfMonth(5);
  job.SetDayOfWeek(5);
  job.Validate();  // an ordinal weekday needs no day number
}

TEST(Job, RunsOnlyAsItsOwnUser) {
  TCVNConfig config;
  std::vector<std::u16string> disabled;
  // The handler records name and reason, so the test can check both that the job was disabled and
  // how many times this was reported.
  config.SetOnJobDisabled([&](TCVNJob& job, std::u16string_view reason) {
    disabled.push_back(job.NameField() + u": " + std::u16string(reason));
  });
  auto object = config.Users().GetNewObject();
  object->SetName(u"Night");
  TCVNUser& night = static_cast<TCVNUser&>(config.Users().Add(std::move(object)));
  TCVNJob& job = AddJob(config, u"Audit", jrDaily);
  job.SetRunUser(night);
  EXPECT_EQ(job.RunUser(), &night);
  EXPECT_TRUE(job.CheckRunUser());

  // The user is in use while the job runs as it.
  test::TTestCatalog catalog(&config);
  // The dependency check needs a catalog for the databases it looks through; this handler supplies
  // one when a read begins.
  config.SetOnBeginReadCatalog([&](TCVNDatabaseContainer& db) { db.SetCatalog(&catalog); });
  EXPECT_EQ(Raised([&] { night.CheckDependencies(u"dropped"); }).Message,
            u"The user Night cannot be dropped because it is still referenced by the job Audit");

  // Only the name held by the job changes here; the user object is still called Night. The name is
  // put back below so that the later lookup fails because the user was removed, not because the
  // names differ.
  job.ChangeReferencedName(night, u"Nightly");
  EXPECT_EQ(job.RunUserName(), u"Nightly");

  // Gone in a reload: the job is disabled instead of running as anyone else.
  job.ChangeReferencedName(night, u"Night");
  config.Users().Remove(night);
  EXPECT_EQ(job.RunUser(), nullptr);
  // CheckRunUser does more than answer: when the user cannot be found it disables the job and
  // reports the reason. The earlier successful call left no entry in the list.
  EXPECT_FALSE(job.CheckRunUser());
  EXPECT_FALSE(job.Enabled());
  EXPECT_EQ(disabled, std::vector<std::u16string>{u"Audit: The user Night does not exist"});
  // The job keeps the missing user's name, so its CREATE text still says whom it is meant to run
  // as.
  EXPECT_NE(job.GetCreateSQL(false, false, false).find(u"\r\nRUN AS \"Night\"\r\n"), std::u16string::npos);

  // A dropped user leaves the job without one.
  TCVNJob& other = AddJob(config, u"Other", jrDaily);
  // Unlike a user lost in a reload, a dropped one has its name erased from the job.
  other.DropReferencedObject(*config.AdminUser());
  EXPECT_EQ(other.RunUserName(), u"");
  EXPECT_FALSE(other.CheckRunUser());
}

TEST(Job, RunTimeFlagsAndCopies) {
  TCVNConfig config;
  TCVNJob& job = AddJob(config, u"J", jrOnce);
  EXPECT_TRUE(job.Enabled());
  EXPECT_TRUE(job.TryBeginRun());
  // TryBeginRun claims the job, so a second claim fails until the in-progress flag is cleared.
  EXPECT_FALSE(job.TryBeginRun());
  EXPECT_TRUE(job.InProgress());
  job.SetInProgress(false);
  EXPECT_TRUE(job.TryBeginRun());
  job.SetPrepareError(true);
  job.SetEnabled(false);

  // By now the source is in progress, disabled and marked with a prepare error, and owns a lock
  // slot. The copy takes over the definition, such as the run user's name, but starts with none of
  // that state.
  TCVNJob copy(&config);
  copy.Assign(job, false);
  EXPECT_TRUE(copy.Enabled());
  EXPECT_FALSE(copy.InProgress());
  EXPECT_FALSE(copy.PrepareError());
  EXPECT_EQ(copy.LockSlot(), 0);
  EXPECT_EQ(copy.RunUserName(), u"Administrator");
  job.ClearReferences();
  EXPECT_FALSE(job.PrepareError());

  // A change dates the body with the configuration's version.
  config.SetVersion(CVN_VERSION_2_04);
  job.SetRunCategory(u"x");
  EXPECT_EQ(job.RoutineVersion(), CVN_VERSION_2_04);
}

TEST(Job, BodyCompilesAgainstTheConfigurationCatalog) {
  TCVNConfig config;
  TCVNRoutineParser parser;
  test::TTestBindingValidater validater;
  config.SetParser(&parser);
  config.SetValidater(&validater);
  TCVNJob& job = AddJob(config, u"Nightly", jrDaily);
  job.Definition().SetExpression(u"JOB \"Nightly\"\r\nBEGIN\r\nEND");

  // With no catalog attached, compiling fails with a metadata error that names the Configuration
  // database, not the job.
  const auto unread = Raised([&] { job.Compile(); });
  EXPECT_EQ(unread.Code, CVN_ERROR_METADATA);
  EXPECT_EQ(unread.Message,
            u"There is an error in the metadata for the database Configuration (The catalog was not read "
            u"properly)");

  test::TDbCatalog catalog(&config);
  config.ConfigDatabase().SetCatalog(&catalog);
  job.Compile();
  EXPECT_TRUE(job.Definition().Compiled());
  EXPECT_EQ(job.Definition().Catalog(), &catalog);
  job.Decompile();
  EXPECT_FALSE(job.Definition().Compiled());

  job.Definition().SetExpression(u"JOB \"Nightly\"\r\nBEGIN\r\n  SET;\r\nEND");
  EXPECT_EQ(Raised([&] { job.Compile(); }).Code, CVN_ERROR_COMPILE);
  // The catalog was declared after the configuration and is destroyed before it, so it is detached
  // here to leave no pointer to a dead object.
  config.ConfigDatabase().SetCatalog(nullptr);
}

TEST(Job, InformationTable) {
  test::TTestInfoTarget target;
  BuildInfoTable(TCVNJobs::InfoTable(), csUnicode, target);
  EXPECT_EQ(TCVNJobs::GetTableName(), u"Jobs");
  ASSERT_EQ(target.Columns.size(), 22u);
  EXPECT_EQ(target.Columns[3], u"Version DECIMAL(19,2)");
  EXPECT_EQ(target.Columns.back(), u"DropSQL CLOB CI");
  EXPECT_EQ(target.Indexes, std::vector<std::u16string>{u"Name(Name)"});
}

}  // namespace
}  // namespace cvn
