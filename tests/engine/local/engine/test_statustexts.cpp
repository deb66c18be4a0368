/*
 * Pins down the exact wording of the engine's status messages. Many of the builders take a kind
 * (starting, not completed or completed) that selects the sentence, and put the object's type and
 * name into it; others have a single form. The tests share no state, so they can run in any order,
 * and a change of wording fails at the text it touches.
 */
#include <gtest/gtest.h>

#include "engine/local/engine/cvnstatustexts.h"

namespace cvn::test {
namespace {

TEST(StatusTexts, OneObjectReportersInTheirThreeKinds) {
  // The three sentences are spelled out in full because one cannot be derived from another:
  // SaveUpdates starts with "Saving updates for the table", speaks of "the updates save" when not
  // completed, and ends with just "was saved".
  const struct {
    TCVNStatusAction Action;
    const char16_t* Starting;
    const char16_t* NotCompleted;
    const char16_t* Completed;
  } cases[] = {
      {TCVNStatusAction::Create, u"Creating the table Guests...",
       u"The creation of the table Guests did not complete", u"The table Guests was created successfully"},
      {TCVNStatusAction::Drop, u"Dropping the table Guests...",
       u"The drop of the table Guests did not complete", u"The table Guests was dropped successfully"},
      {TCVNStatusAction::Optimize, u"Optimizing the table Guests...",
       u"The optimization of the table Guests did not complete",
       u"The table Guests was optimized successfully"},
      {TCVNStatusAction::Backup, u"Backing up the table Guests...",
       u"The back up of the table Guests did not complete", u"The table Guests was backed up successfully"},
      {TCVNStatusAction::SaveUpdates, u"Saving updates for the table Guests...",
       u"The updates save of the table Guests did not complete", u"The table Guests was saved successfully"},
      {TCVNStatusAction::LoadUpdates, u"Loading updates for the table Guests...",
       u"The updates load of the table Guests did not complete", u"The table Guests was loaded successfully"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ObjectStatusText(c.Action, skStarting, u"table", u"Guests"), c.Starting);
    EXPECT_EQ(ObjectStatusText(c.Action, skNotCompleted, u"table", u"Guests"), c.NotCompleted);
    EXPECT_EQ(ObjectStatusText(c.Action, skCompleted, u"table", u"Guests"), c.Completed);
  }
}

TEST(StatusTexts, DetailShowsOnlyWhenStartingAnAlterOrVerify) {
  // The detail goes in front of the dots, after " - "; an empty detail leaves out the dash as
  // well.
  EXPECT_EQ(ObjectStatusText(TCVNStatusAction::Alter, skStarting, u"table", u"Guests", u"indexes"),
            u"Altering the table Guests - indexes...");
  EXPECT_EQ(ObjectStatusText(TCVNStatusAction::Alter, skStarting, u"table", u"Guests", u""),
            u"Altering the table Guests...");
  // The completed sentence drops the detail that was passed in.
  EXPECT_EQ(ObjectStatusText(TCVNStatusAction::Verify, skCompleted, u"table", u"Guests", u"rows"),
            u"The table Guests was verified successfully");
  // Create ignores a detail even when starting.
  EXPECT_EQ(ObjectStatusText(TCVNStatusAction::Create, skStarting, u"table", u"Guests", u"rows"),
            u"Creating the table Guests...");
}

TEST(StatusTexts, TwoObjectAndFileReporters) {
  EXPECT_EQ(CompareStatusText(skStarting, u"database", u"Hotel", u"database", u"Copy"),
            u"Comparing the database Hotel to the database Copy...");
  EXPECT_EQ(CompareStatusText(skCompleted, u"database", u"Hotel", u"database", u"Copy"),
            u"The database Hotel was compared successfully to the database Copy");
  // The user is passed before the role, yet the sentence names the role first. The leading flag
  // picks the verb: true grants, false revokes.
  EXPECT_EQ(RoleStatusText(true, skStarting, u"user", u"Clerk", u"role", u"Desk"),
            u"Granting the role Desk on the user Clerk...");
  EXPECT_EQ(RoleStatusText(false, skNotCompleted, u"user", u"Clerk", u"role", u"Desk"),
            u"The revoke of the role Desk on the user Clerk did not complete");
  EXPECT_EQ(PrivilegeStatusText(true, skCompleted, u"table", u"Guests", u"SELECT"),
            u"The privilege SELECT was granted successfully on the table Guests");
  // The arguments run from the store to the file, while the sentence names the file first.
  EXPECT_EQ(FileStatusText(TCVNFileStatusAction::Copy, skStarting, u"store", u"Backups", u"a.CVNBkp"),
            u"Copying the file a.CVNBkp in the store Backups...");
  EXPECT_EQ(FileStatusText(TCVNFileStatusAction::Delete, skNotCompleted, u"store", u"Backups", u"a.CVNBkp"),
            u"The deletion of the file a.CVNBkp in the store Backups did not complete");
  EXPECT_EQ(FileStatusText(TCVNFileStatusAction::Rename, skCompleted, u"store", u"Backups", u"a.CVNBkp"),
            u"The file a.CVNBkp in the store Backups was renamed successfully");
}

TEST(StatusTexts, SingleMessagesExecutionAndFixed) {
  EXPECT_EQ(SettingStatusText(u"backups store"), u"The backups store setting was set successfully");
  EXPECT_EQ(StateStatusText(TCVNStateStatusAction::Reset, u"job", u"Nightly"),
            u"The job Nightly was reset successfully");
  EXPECT_EQ(StateStatusText(TCVNStateStatusAction::Disable, u"trigger", u"T1"),
            u"The trigger T1 was disabled successfully");
  // The feature name lands in front of the verb, and true gives "enabled".
  EXPECT_EQ(FeatureStatusText(true, u"table", u"Guests", u"defaults"),
            u"The table Guests was defaults enabled successfully");
  // After the type come a row count and a time in milliseconds, each followed by a flag that says
  // whether to show it. The zeros are not printed here because their flags are false.
  EXPECT_EQ(ExecuteStatusText(skStarting, u"statement", 0, false, 0, false), u"Executing the statement...");
  EXPECT_EQ(ExecuteStatusText(skCompleted, u"statement", 0, false, 0, false),
            u"The statement was executed successfully");
  // 1500 ms is shown as 1500 / 1000 = 1.5 seconds. The comma belongs to the row count: without
  // rows, as in the next check, the time follows directly.
  EXPECT_EQ(ExecuteStatusText(skCompleted, u"statement", 12, true, 1500, true),
            u"The statement was executed successfully, 12 rows were affected in 1.5 seconds");
  EXPECT_EQ(ExecuteStatusText(skCompleted, u"script", 0, false, 250, true),
            u"The script was executed successfully in 0.25 seconds");
  EXPECT_EQ(ExecuteStatusText(skNotCompleted, u"procedure", 3, true, 2000, true),
            u"The execution of the procedure did not complete, 3 rows were affected in 2 seconds");
  // Without a row count, an execution that did not complete tells when it was stopped; with one,
  // as just above, it ends the way a completed one does.
  EXPECT_EQ(ExecuteStatusText(skNotCompleted, u"procedure", 0, false, 2000, true),
            u"The execution of the procedure did not complete and was stopped at 2 seconds");
  EXPECT_EQ(ExecuteStatusText(skNotCompleted, u"procedure", 0, false, 0, false),
            u"The execution of the procedure did not complete");
  EXPECT_EQ(GetFixedText(true), u"Fixed");
  EXPECT_EQ(GetFixedText(false), u"Not Fixed");
}

}  // namespace
}  // namespace cvn::test
