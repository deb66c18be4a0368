/*
 * Pins down how privileges are named, stored, granted, cached and reported. Free-standing tests
 * cover the name table, the bit set and the stored record; the PrivilegeMatrix fixture builds a
 * new configuration, table list and table Rooms for each of its tests. Those tests change grants,
 * role memberships or the owner, then read the effect through CheckPrivilege, the grant list, the
 * owner name or the error that Raised captures. Users and roles have to exist before a table is
 * added, because owners and grantees are looked up by name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/catalog/security/cvnprivileged.h"
#include "tests/engine/catalog/support/support_testconfig.h"
#include "tests/engine/catalog/support/support_testsecurity.h"

namespace cvn::test {
namespace {

TEST(PrivilegeNames, NamesAndSets) {
  EXPECT_EQ(GetPrivilegeName(0), u"Select");
  EXPECT_EQ(GetPrivilegeName(11), u"All");
  // Names exist for 0 to 11 only; a number on either side gives empty text, while the reverse
  // lookup ignores case and answers -1 for an unknown name.
  EXPECT_EQ(GetPrivilegeName(12), u"");
  EXPECT_EQ(GetPrivilegeName(-1), u"");
  EXPECT_EQ(GetPrivilegeType(u"select"), 0);
  EXPECT_EQ(GetPrivilegeType(u"EXECUTE"), 10);
  EXPECT_EQ(GetPrivilegeType(u"Everything"), -1);
  TCVNPrivilegeSet set = 0;
  IncludePrivilege(set, prDrop);
  IncludePrivilege(set, 32 + prSelect);  // numbers are taken modulo 32
  // Bit n stands for privilege n: prDrop sets bit 6 (64), and 32 + prSelect wraps round to bit 0
  // (1), which makes 65.
  EXPECT_EQ(set, 0b1000001u);
  EXPECT_TRUE(PrivilegeInSet(set, prDrop));
  EXPECT_FALSE(PrivilegeInSet(set, prAlter));
}

TEST(PrivilegeRecords, ByteExactRecordAndChecksumForm) {
  TTestSecurityConfig config(csAnsi);
  TCVNPrivilege privilege(&config);
  privilege.SetID(9);
  privilege.SetNumber(prExecute);
  privilege.SetGrantedTo(config.Public);
  privilege.SetGrantedBy(config.System);
  TCVNMemoryStream record(csAnsi);
  privilege.Save(record, false);
  // Little-endian: the ID 9 in four bytes, two zero bytes, the number 10 in four bytes, then
  // grantee and grantor, each as a four-byte length (6) and its characters. That is 30 bytes.
  EXPECT_EQ(HexBytes(record),
            "09 00 00 00 00 00 0a 00 00 00 06 00 00 00 50 75 62 6c 69 63 06 00 00 00 53 79 73 74 65 6d");
  TCVNMemoryStream checksum(csAnsi);
  privilege.Save(checksum, true);
  // The checksum form drops the four ID bytes and one of the two zero bytes, leaving 25, so two
  // grants that differ only in their ID give the same checksum.
  EXPECT_EQ(HexBytes(checksum), "00 0a 00 00 00 06 00 00 00 50 75 62 6c 69 63 06 00 00 00 53 79 73 74 65 6d");

  // Saving leaves the position behind the last byte, so loading needs the rewind.
  record.SetPosition(0);
  TCVNPrivilege loaded(&config);
  loaded.Load(record);
  EXPECT_TRUE(loaded.Compare(privilege, true));
  // The record holds only the name Public, yet the loaded privilege leads back to the
  // configuration's own role object.
  EXPECT_EQ(loaded.GetGrantedTo(), config.Public);
  EXPECT_EQ(loaded.GetName(), u"Execute");
}

// Users: Owner owns the table; Nightly holds the role Night (granted Update on
// the table) and Public; Guest holds Public only; Nobody holds no role.
class PrivilegeMatrix : public ::testing::Test {
 protected:
  PrivilegeMatrix() {
    Tables.SetParent(&Root);
    TCVNRole& night = Config.AddRole(u"Night");
    Config.AddUser(u"Owner");
    // A user from AddUser already holds Public. Nightly therefore needs only Night added, Guest
    // nothing at all, and Nobody has to have Public taken away.
    Config.AddUser(u"Nightly").GrantRole(Config.Administrator, night);
    Config.AddUser(u"Guest");
    Config.AddUser(u"Nobody").RevokeRole(*Config.Public);
    Table = &AddTable(u"Rooms", &User(u"Owner"));
    Table->GrantPrivilege(Config.Administrator, &night, prUpdate);
  }
  TCVNUser& User(std::u16string_view name) {
    return static_cast<TCVNUser&>(*Config.Users().FindByName(name, true));
  }
  TCVNPrivilegedConfigObject& AddTable(std::u16string_view name, TCVNUser* owner) {
    auto table = Tables.GetNewObject(owner);
    table->SetName(name);
    // Add takes ownership and the unique_ptr is empty afterwards, so the reference comes from what
    // Add returns. Default grants follow once the table has its name, its owner and its place in
    // the list.
    auto& added = static_cast<TCVNPrivilegedConfigObject&>(Tables.Add(std::move(table)));
    added.GrantDefaultPrivileges();
    return added;
  }

  // Declaration order matters: Root and Tables are built with the address of Config, so it must be
  // constructed before them and destroyed after them.
  TTestSecurityConfig Config;
  TTestRootObject Root{&Config};
  TTestTables Tables{&Config};
  // Not owned: it points at the table Rooms held by Tables.
  TCVNPrivilegedConfigObject* Table = nullptr;
};

TEST_F(PrivilegeMatrix, EffectivePrivilegesFollowUsersAndRoles) {
  struct Case {
    std::u16string User;
    int32_t Privilege;
    bool Held;
  };
  // Owner holds Drop through the default grants to the owner, while Guest gets only the four that
  // Public receives: Select, Insert, Update and Delete. Nightly holds Update twice, through Public
  // and through Night. prAll is refused even for Administrator, since the default grants stop at
  // prExecute.
  const Case cases[] = {
      {u"System", prExecute, true},  {u"Administrator", prDrop, true}, {u"Owner", prDrop, true},
      {u"Owner", prExecute, true},   {u"Nightly", prSelect, true},     {u"Nightly", prUpdate, true},
      {u"Nightly", prDrop, false},   {u"Guest", prSelect, true},       {u"Guest", prDelete, true},
      {u"Guest", prUpdate, true},    {u"Guest", prDrop, false},        {u"Nobody", prSelect, false},
      {u"Nobody", prExecute, false}, {u"Administrator", prAll, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Table->CheckPrivilege(User(c.User), c.Privilege), c.Held)
        << Utf16ToUtf8(c.User) << " " << Utf16ToUtf8(GetPrivilegeName(c.Privilege));

  // Invisible objects are reported as missing.
  EXPECT_FALSE(Table->ObjectVisible(User(u"Nobody")));
  // The message is the one for a missing table, so a user without privileges cannot learn from it
  // that Rooms exists.
  EXPECT_EQ(Raised([&] { Tables.FindByName(u"Rooms", &User(u"Nobody"), true); }).Message,
            u"The table Rooms does not exist");
  EXPECT_EQ(Raised([&] { Tables.FindByID(Table->ID(), &User(u"Nobody"), true); }).Code, 401);
  // The last argument governs the visibility check too: with false the lookup returns the table
  // even to Nobody.
  EXPECT_EQ(Tables.FindByName(u"Rooms", &User(u"Nobody"), false), Table);
  EXPECT_EQ(Tables.FindByName(u"Rooms", &User(u"Guest"), true), Table);
}

TEST_F(PrivilegeMatrix, ChangesOfRolesReachCachedPrivileges) {
  TCVNUser& guest = User(u"Guest");
  TCVNUser& night = User(u"Nightly");
  TCVNRole& nightRole = static_cast<TCVNRole&>(*Config.Roles().FindByName(u"Night", true));
  TCVNPrivilegedConfigObject& suites = AddTable(u"Suites", &User(u"Owner"));
  // Guest and Nightly both hold Public, whose default Select would hide the effect of the Night
  // grant.
  suites.RevokeAllPrivileges(*Config.Public);
  suites.GrantPrivilege(Config.System, &nightRole, prSelect);
  EXPECT_FALSE(suites.CheckPrivilege(guest, prSelect));  // now cached for Guest
  guest.GrantRole(Config.System, nightRole);
  // The refusal cached two lines earlier must have been dropped by the role grant; a stale entry
  // would still answer false.
  EXPECT_TRUE(suites.CheckPrivilege(guest, prSelect));
  EXPECT_TRUE(suites.CheckPrivilege(night, prSelect));
  // The grant to Night stays on the table; only the membership ends. With Public's grants gone,
  // Night was Nightly's sole source of Select.
  night.RevokeRole(nightRole);
  EXPECT_FALSE(suites.CheckPrivilege(night, prSelect));

  // An object a user may only execute is visible but not readable.
  TCVNPrivilegedConfigObject& routine = AddTable(u"Archive", &User(u"Owner"));
  TCVNUser& nobody = User(u"Nobody");
  routine.GrantPrivilege(Config.System, &nobody, prExecute);
  EXPECT_TRUE(routine.ObjectVisible(nobody));
  EXPECT_FALSE(routine.CheckPrivilege(nobody, prSelect));
}

TEST_F(PrivilegeMatrix, GrantAndRevoke) {
  TCVNUser& guest = User(u"Guest");
  const int32_t count = Table->Privileges().Count();
  Table->GrantPrivilege(Config.System, &guest, prAlter);
  Table->GrantPrivilege(Config.Administrator, &guest, prAlter);  // granted already
  EXPECT_EQ(Table->Privileges().Count(), count + 1);
  int32_t index;
  ASSERT_TRUE(Table->FindPrivilege(guest, prAlter, index));
  // The second grant added no entry and did not replace the first, so the grantor is still System
  // and not Administrator.
  EXPECT_EQ(Table->Privileges().GetPrivilege(index).GrantedByName(), u"System");
  EXPECT_EQ(Table->Privileges().GetPrivilege(index).GetGrantedBy(), Config.System);

  // Adding an identical privilege directly is refused.
  auto twice = Table->Privileges().GetNewObject();
  static_cast<TCVNPrivilege&>(*twice).SetNumber(prAlter);
  static_cast<TCVNPrivilege&>(*twice).SetGrantedTo(&guest);
  EXPECT_EQ(Raised([&] { Table->Privileges().Add(std::move(twice)); }).Message,
            u"The privilege Alter already exists in the table Rooms");

  Table->RevokePrivilege(guest, prMaintain);  // never granted
  EXPECT_EQ(Table->Privileges().Count(), count + 1);
  Table->RevokeAllPrivileges(*Config.Public);
  Table->RevokeAllPrivileges(guest);
  EXPECT_FALSE(Table->CheckPrivilege(guest, prSelect));
  // Public loses its four default grants and Guest its one Alter: count + 1 - 4 - 1 = count - 4.
  EXPECT_EQ(Table->Privileges().Count(), count - 4);
}

TEST_F(PrivilegeMatrix, DefaultGrants) {
  TCVNPrivilegedConfigObject& owned = AddTable(u"Owned", &User(u"Owner"));
  std::vector<std::u16string> expected;
  // The order is part of the expectation: grantee by grantee, numbers ascending. Three grantees
  // with 11 privileges each and Public with four make 37 texts of the form
  // privilege>grantee<grantor.
  for (const char16_t* grantee : {u"System", u"Administrators", u"Owner"})
    for (int32_t number = prSelect; number <= prExecute; ++number)
      expected.push_back(std::u16string(GetPrivilegeName(number)) + u">" + grantee + u"<System");
  for (int32_t number : {prSelect, prInsert, prUpdate, prDelete})
    expected.push_back(std::u16string(GetPrivilegeName(number)) + u">Public<System");
  EXPECT_EQ(GrantTexts(owned), expected);

  // A system object: all to the system user, the restricted set to the roles.
  TTestTables systemTables(&Config);
  systemTables.SetSystemObject(true);
  auto object = systemTables.GetNewObject(nullptr);
  object->SetName(u"Log");
  auto& system = static_cast<TCVNPrivilegedConfigObject&>(systemTables.Add(std::move(object)));
  system.GrantDefaultPrivileges();
  EXPECT_EQ(system.OwnerName(), u"System");
  const std::vector<std::u16string> grants = GrantTexts(system);
  // 11 for System, then four each for Administrators and Public. Index 10 is thus System's last
  // grant, 11 the first of Administrators and 18 the last of Public.
  ASSERT_EQ(grants.size(), 19u);
  EXPECT_EQ(grants[10], u"Execute>System<System");
  EXPECT_EQ(grants[11], u"Select>Administrators<System");
  EXPECT_EQ(grants[18], u"Delete>Public<System");
}

TEST_F(PrivilegeMatrix, OwnerByNameFallsBackToTheSystemUser) {
  EXPECT_EQ(Table->GetOwner(), &User(u"Owner"));
  Table->SetOwner(&User(u"Guest"));
  EXPECT_EQ(Table->OwnerName(), u"Guest");
  Table->RemoveOwner(User(u"Owner"));  // not the owner: nothing
  EXPECT_EQ(Table->OwnerName(), u"Guest");
  Table->RemoveOwner(User(u"Guest"));
  EXPECT_EQ(Table->OwnerName(), u"System");
  Table->UpdateOwner(*Config.System, u"Sys2");
  // The name has to be read before GetOwner is called: GetOwner finds no user Sys2, falls back to
  // System and also stores that name, as the last check shows.
  EXPECT_EQ(Table->OwnerName(), u"Sys2");
  EXPECT_EQ(Table->GetOwner(), Config.System);  // no user of that name
  EXPECT_EQ(Table->OwnerName(), u"System");
}

TEST_F(PrivilegeMatrix, ARecordWithoutAnOwnerNameIsCorrupt) {
  // The record as stored, its owner name cut out: it names no owner it could
  // be saved with again.
  TCVNMemoryStream record(csUnicode);
  Table->Save(record, false);
  TCVNMemoryStream name(csUnicode), empty(csUnicode);
  // Writing both names to streams of their own yields their stored form, so the search pattern and
  // its replacement include whatever WriteString adds to the text.
  name.WriteString(u"Owner");
  empty.WriteString(u"");
  const std::vector<uint8_t> bytes(record.Memory(), record.Memory() + record.Size());
  const auto at = std::search(bytes.begin(), bytes.end(), name.Memory(), name.Memory() + name.Size());
  ASSERT_NE(at, bytes.end());
  TCVNMemoryStream unnamed(csUnicode);
  // Three writes rebuild the record: the bytes before the name, the empty name, and the bytes
  // after it. Only the first match is replaced.
  unnamed.Write(bytes.data(), static_cast<int32_t>(at - bytes.begin()));
  unnamed.Write(empty.Memory(), static_cast<int32_t>(empty.Size()));
  unnamed.Write(&*(at + name.Size()), static_cast<int32_t>(bytes.end() - at - name.Size()));
  unnamed.SetPosition(0);
  auto loaded = Tables.GetNewObject(nullptr);
  const TRaised raised = Raised([&] { loaded->Load(unnamed); });
  EXPECT_EQ(raised.Code, 601);
  // The loaded object was never given a name, so Rooms in the message comes from the record, read
  // before the owner name was refused.
  EXPECT_EQ(raised.Message, u"The table Rooms is corrupt (the owner name is empty)");

  // The object that just failed to load is used again; an equal size on saving shows that the
  // failed attempt left nothing extra behind.
  record.SetPosition(0);
  loaded->Load(record);
  TCVNMemoryStream again(csUnicode);
  loaded->Save(again, false);
  EXPECT_EQ(again.Size(), record.Size());
}

}  // namespace
}  // namespace cvn::test
