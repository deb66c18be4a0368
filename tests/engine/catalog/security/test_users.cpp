/*
 * Exercises the users and roles of a security configuration: login, password changes, the name
 * space they share, role grants, SQL texts and stored records. Nearly every test starts from its
 * own TTestSecurityConfig, which already holds the users System and Administrator and the roles
 * Administrators and Public, and adds what it needs. Refusals are read through Raised, which turns
 * an engine error into a code and message and reports code 0 when nothing was raised.
 */
#include <gtest/gtest.h>

#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/time/cvnclock.h"
#include "tests/engine/catalog/support/support_testconfig.h"
#include "tests/engine/catalog/support/support_testsecurity.h"

namespace cvn::test {
namespace {

TEST(Users, LoginComparesExactly) {
  TTestSecurityConfig config;
  TCVNUser& user = config.AddUser(u"Clerk", u"Pass word");
  TCVNUser& disabled = config.AddUser(u"Gone", u"secret");
  disabled.SetDisabled(true);
  TCVNUser& noPassword = config.AddUser(u"Blank", u"");

  struct Case {
    const char* What;
    const TCVNUser& User;
    std::u16string Password;
    bool Accepted;
  };
  // Passwords are compared character by character, so case, a trailing blank and a mere prefix all
  // count as different. The disabled user offers the right password, which leaves the flag as the
  // only ground for refusal.
  const Case cases[] = {
      {"right password", user, u"Pass word", true},
      {"other case", user, u"pass word", false},
      {"trailing blank", user, u"Pass word ", false},
      {"prefix", user, u"Pass", false},
      {"empty", user, u"", false},
      {"disabled user", disabled, u"secret", false},
      {"no stored password", noPassword, u"", false},
      {"system user", *config.System, u"", false},
      {"administrator default", *config.Administrator, u"KTWStandby", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.User.Login(c.Password), c.Accepted) << c.What;
  EXPECT_EQ(DefaultEngineSecrets().AdministratorPassword, u"KTWStandby");
}

TEST(Users, PasswordRules) {
  TTestSecurityConfig config;
  TCVNUser& user = config.AddUser(u"Clerk", u"first");
  const TRaised blank = Raised([&] { user.SetPassword(u""); });
  EXPECT_EQ(blank.Code, 100);
  EXPECT_EQ(blank.Message,
            u"There is an error in the metadata for the user Clerk (The user password cannot be blank)");
  // The refused change has left the old password in place.
  EXPECT_EQ(user.Password(), u"first");

  // The two times differ so that a stamp taken from the wrong one would show. The clock is
  // declared before the override that refers to it and so outlives it.
  TCVNFixedClock clock(1000, 777777);
  TCVNClockOverride fixed(clock);
  // Cleared after the setup, so that the checks below see only what SetPassword does.
  config.SetModified(false);
  const int64_t before = user.PasswordChanged();
  // Setting the password already stored is no change: neither the time nor the modified flag
  // moves. A difference in case alone, as in the next call, is one.
  user.SetPassword(u"first");
  EXPECT_EQ(user.PasswordChanged(), before);
  EXPECT_FALSE(config.GetModified());
  user.SetPassword(u"First");
  EXPECT_EQ(user.PasswordChanged(), 777777);  // local time
  EXPECT_TRUE(config.GetModified());
}

TEST(Users, NamesAreSharedWithRoles) {
  TTestSecurityConfig config;
  config.AddUser(u"Clerk");
  config.AddRole(u"Night");
  struct Case {
    const char* What;
    bool Role;
    std::u16string Name;
    int32_t Code;
    std::u16string Message;
  };
  // Names clash without regard to case and across both lists, and the message names the kind of
  // the object that is already there. The dotted name is accepted, so front.desk stays in the
  // configuration for the list check below.
  const Case cases[] = {
      {"role named like a user", true, u"CLERK", 400, u"The user Clerk already exists"},
      {"user named like a role", false, u"night", 400, u"The role Night already exists"},
      {"dotted name", false, u"front.desk", 0, u""},
      {"leading digit", false, u"1clerk", 406, u"Invalid user identifier '1clerk'"},
  };
  for (const Case& c : cases) {
    // Both arms of the conditional need one common type, hence the cast of the role to the base
    // class; the user then converts by itself.
    const TRaised raised = Raised(
        [&] { c.Role ? static_cast<TCVNConfigObject&>(config.AddRole(c.Name)) : config.AddUser(c.Name); });
    EXPECT_EQ(raised.Code, c.Code) << c.What;
    EXPECT_EQ(raised.Message, c.Message) << c.What;
  }
  EXPECT_EQ(config.Users().GetMaxCount(), 4096);
  EXPECT_EQ(Raised([&] { config.Users().MaximumReachedError(); }).Message,
            u"The maximum number of users has been reached (4096)");
  // Users first, then roles.
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < config.Authorizations().Count(); ++i)
    names.push_back(config.Authorizations().GetAuthorization(i).NameField());
  // Four users come before three roles, each group in the order it was added. The refused names
  // are absent, so a failed add leaves nothing behind.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"System", u"Administrator", u"Clerk", u"front.desk",
                                                u"Administrators", u"Public", u"Night"}));
}

// A rename is checked against the whole name space too: a user renamed like a
// role would take over every grant made to the role (grants resolve by name).
TEST(Users, RenamesCheckUsersAndRoles) {
  TTestSecurityConfig config;
  TCVNUser& clerk = config.AddUser(u"Clerk");
  TCVNRole& night = config.AddRole(u"Night");
  const TRaised toRole = Raised([&] { config.Users().CheckRename(clerk, u"administrators"); });
  EXPECT_EQ(toRole.Code, 400);
  EXPECT_EQ(toRole.Message, u"The role Administrators already exists");
  const TRaised toUser = Raised([&] { config.Roles().CheckRename(night, u"CLERK"); });
  EXPECT_EQ(toUser.Code, 400);
  EXPECT_EQ(toUser.Message, u"The user Clerk already exists");
  // The object's own name, in any case, is no clash.
  EXPECT_EQ(Raised([&] { config.Users().CheckRename(clerk, u"CLERK"); }).Code, 0);
  EXPECT_EQ(Raised([&] { config.Roles().CheckRename(night, u"Late"); }).Code, 0);
}

// A users list whose root keeps no roles would skip the shared name space
// check: a wiring mistake, raised at once.
TEST(Users, ARootWithoutTheSecuritySeamIsAWiringMistake) {
  TTestConfig bare;
  TCVNUsers users(&bare);
  std::unique_ptr<TCVNConfigObject> user = users.GetNewObject();
  user->SetName(u"Clerk");
  // A std::logic_error and not an engine error with a code, since the mistake lies in the program
  // and not in the data. The check comes before the insertion, so the list stays empty.
  EXPECT_THROW(users.Add(std::move(user)), std::logic_error);
  EXPECT_EQ(users.Count(), 0);
}

TEST(Users, GrantedRoles) {
  TTestSecurityConfig config;
  TCVNUser& user = config.AddUser(u"Clerk");
  TCVNRole& night = config.AddRole(u"Night");
  user.GrantRole(config.Administrator, night);
  // A repeated grant is passed over: the count stays at two and the grantor remains Administrator,
  // as checked below.
  user.GrantRole(config.System, night);
  ASSERT_EQ(user.UserRoles().Count(), 2);  // Public and Night
  // Index 0 is Public, which the user held from the start.
  const TCVNUserRole& granted = user.UserRoles().GetUserRole(1);
  EXPECT_EQ(granted.GrantedByName(), u"Administrator");
  EXPECT_EQ(granted.GetName(), u"Night");
  EXPECT_EQ(granted.GetCreateSQL(false, false, false), u"GRANT \"Night\" TO \"Clerk\"");
  EXPECT_EQ(granted.GetDropSQL(false, false), u"REVOKE \"Night\" FROM \"Clerk\"");
  EXPECT_EQ(config.Administrator->UserRoles().GetUserRole(0).GetCreateSQL(false, false, false),
            u"GRANT \"Administrators\" TO \"Administrator\"");
  // Adding the same role directly is refused.
  auto again = user.UserRoles().GetNewObject();
  static_cast<TCVNUserRole&>(*again).SetRole(night);
  EXPECT_EQ(Raised([&] { user.UserRoles().Add(std::move(again)); }).Code, 400);

  user.RevokeRole(*config.Administrators);  // not held: nothing
  EXPECT_EQ(user.UserRoles().Count(), 2);
  user.RevokeRole(night);
  EXPECT_EQ(user.UserRoles().Count(), 1);
  EXPECT_FALSE(user.HasBeenGrantedRole(night));

  // A granted role whose role is gone cannot be named.
  TCVNUser loose(&config);
  auto orphan = loose.UserRoles().GetNewObject();
  static_cast<TCVNUserRole&>(*orphan).SetRole(night);
  TCVNConfigObject& stale = loose.UserRoles().Add(std::move(orphan));
  // The returned pointer keeps the removed role alive; night is a reference to it and its ID is
  // still read for the expected message. The message shows the ID because the name can no longer
  // be looked up.
  std::unique_ptr<TCVNConfigObject> removed = config.Roles().Remove(night);
  EXPECT_EQ(Raised([&] { stale.GetName(); }).Message,
            u"The role " + IntToStr16(night.ID()) + u" does not exist");
}

TEST(Users, CreateAndDropTexts) {
  TTestSecurityConfig config;
  TCVNUser& plain = config.AddUser(u"Clerk", u"do not show");
  // The text carries a fixed placeholder, so the real password does not appear in it.
  EXPECT_EQ(plain.GetCreateSQL(false, false, false), u"CREATE USER \"Clerk\"\r\nPASSWORD '<Password>'");
  EXPECT_EQ(plain.GetDropSQL(false, false), u"DROP USER \"Clerk\"");

  TCVNUser& described = config.AddUser(u"Night.Clerk");
  described.SetDescription(u"Clerk's shift\r\n\r\n  ");
  described.SetAttributes(u"desk=2");
  EXPECT_EQ(described.GetCreateSQL(true, false, true),
            u"CREATE USER \"Night.Clerk\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'Clerk''s shift'\r\n"
            u"ATTRIBUTES 'desk=2'");

  TCVNRole role(&config);  // a name no statement could create, to show the quoting
  role.SetName(u"Say \"hi\"");
  // Each double quote inside the name is doubled and the whole is then quoted, so the name ends in
  // three quotes.
  EXPECT_EQ(role.GetCreateSQL(false, false, false), u"CREATE ROLE \"Say \"\"hi\"\"\"");
  role.SetAttributes(u"a");
  // The attributes appear although all three flags are false; being set is enough.
  EXPECT_EQ(role.GetCreateSQL(false, false, false), u"CREATE ROLE \"Say \"\"hi\"\"\"\r\nATTRIBUTES 'a'");
  EXPECT_EQ(role.GetDropSQL(false, false), u"DROP ROLE \"Say \"\"hi\"\"\"");
}

TEST(Users, RecordsAcrossTheVersionGate) {
  TTestSecurityConfig config;
  TCVNUser& user = config.AddUser(u"Clerk", u"pw");
  // Each field gets a distinct value other than its default, so a field that is skipped or swapped
  // on loading shows up.
  user.SetAttributes(u"x");
  user.SetMaxSessionCount(3);
  user.SetLockSlot(9);
  user.SetDisabled(true);

  TCVNMemoryStream current(csUnicode);
  config.Users().Save(current, false);
  // Loading starts at the current position, which saving has left at the end.
  current.SetPosition(0);
  TTestSecurityConfig reloaded;
  reloaded.Users().Load(current);
  TCVNUser& copy = static_cast<TCVNUser&>(*reloaded.Users().FindByName(u"Clerk", true));
  EXPECT_EQ(copy.Password(), u"pw");
  EXPECT_EQ(copy.PasswordChanged(), user.PasswordChanged());
  EXPECT_EQ(copy.Attributes(), u"x");
  EXPECT_EQ(copy.MaxSessionCount(), 3);
  EXPECT_EQ(copy.LockSlot(), 9);
  EXPECT_TRUE(copy.Disabled());
  ASSERT_EQ(copy.UserRoles().Count(), 1);
  // The role is recorded by ID; it matches the Public of the configuration that was saved.
  EXPECT_EQ(copy.UserRoles().GetUserRole(0).RoleID(), config.Public->ID());
  // Nothing left over means that loading read exactly the fields that saving wrote.
  EXPECT_EQ(current.Available(), 0);

  // A user stored by a 2.00 engine has no attributes and no password time.
  TCVNMemoryStream old(csUnicode);
  // Written by hand in the order in which Load reads the fields. The fields added later are left
  // out altogether, not written as empty; the 5 is what comes back as the lock slot.
  old.WriteInteger(40);
  old.WriteString(u"Old");
  old.WriteString(u"");
  old.WriteBoolean(false);
  old.WriteBoolean(false);
  old.WriteString(u"pw");
  old.WriteBoolean(false);
  old.WriteInteger(5);
  old.WriteInteger(4096);
  old.WriteInteger(0);
  old.SetPosition(0);
  TTestSecurityConfig older;
  // The version has to be set before Load, since it decides which fields are expected. At the
  // current version Load would look for fields this record does not contain.
  older.SetVersion(20000);
  TCVNUser fromOld(&older);
  fromOld.Load(old);
  EXPECT_EQ(fromOld.PasswordChanged(), 0);
  EXPECT_EQ(fromOld.LockSlot(), 5);
  EXPECT_EQ(old.Available(), 0);

  // The checksum form leaves out the ID, description and attributes.
  const uint32_t crc = user.GetCRC32();
  user.SetDescription(u"changed");
  user.SetAttributes(u"changed");
  EXPECT_EQ(user.GetCRC32(), crc);
  user.SetPassword(u"other");
  EXPECT_NE(user.GetCRC32(), crc);
  // Lock slot 9 gives 36864 + 8194 = 45058.
  EXPECT_EQ(user.GetLockSpaceOffset(ltExclusive), 9 * 4096 + 8194);
}

}  // namespace
}  // namespace cvn::test
