/*
 * Exercises lists of configuration objects: how members are added, numbered, found, renamed,
 * removed, stored, reloaded and turned into SQL. Adding hands an object to the list, which checks
 * it, gives it a position and owns it from then on; Remove hands the ownership back.
 * ConfigObjectsTest supplies an owned list limited to three members, and several tests build
 * further lists on the same configuration, whose counter supplies the IDs of members that are not
 * temporary. ReloadTest extends it with a stored body and the matching IDs, which a test can give
 * to members of another list before calling Load.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/catalog/objects/cvnconfigobjects.h"
#include "tests/engine/catalog/support/support_testconfig.h"

namespace cvn::test {
namespace {

// The list has a named owner, so its messages end in "in the gadget G". Lists that a test builds
// itself have no parent and give the short form.
class ConfigObjectsTest : public ::testing::Test {
 protected:
  ConfigObjectsTest() {
    Owner.SetName(u"G");
    Widgets.SetParent(&Owner);
  }

  // The names of the members in order, each with its position.
  static std::vector<std::u16string> Names(const TCVNConfigObjects& list) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < list.Count(); ++i) {
      // Checking the position here means that each test comparing names also checks that the
      // numbering has no gaps after inserts, removals and loads.
      EXPECT_EQ(list.Objects(i)->Position(), i);
      names.push_back(list.Objects(i)->NameField());
    }
    return names;
  }

  TTestConfig Config;
  TTestOwner Owner{&Config};
  // The limit of 3 is what the test for a full list runs into. Both this list and Owner take the
  // address of Config, which must stay declared before them.
  TTestWidgets Widgets{&Config, 3};
};

TEST_F(ConfigObjectsTest, AddChecksNumbersAndValidates) {
  TTestWidget& a = Widgets.AddWidget(u"Alpha");
  EXPECT_EQ(a.ID(), 3);
  EXPECT_EQ(a.Parent(), &Widgets);
  EXPECT_TRUE(Config.GetModified());

  struct Case {
    std::u16string Name;
    int32_t Code;
    std::u16string Message;
  };
  const Case refused[] = {
      {u"ALPHA", 400, u"The widget Alpha already exists in the gadget G"},
      {u"9lives", 406, u"Invalid widget identifier '9lives' in the gadget G"},
  };
  const int32_t lastID = Config.LastID;
  // Two additions fail but the counter moves by one. The duplicate is refused before an ID is
  // drawn, while "9lives" gets its ID first and fails validation after that. The duplicate's
  // message uses the spelling of the existing member, Alpha, not the ALPHA that was asked for.
  for (const Case& c : refused) {
    const TRaised raised = Raised([&] { Widgets.AddWidget(c.Name); });
    EXPECT_EQ(raised.Code, c.Code);
    EXPECT_EQ(raised.Message, c.Message);
  }
  EXPECT_EQ(Names(Widgets), (std::vector<std::u16string>{u"Alpha"}));
  EXPECT_EQ(Config.LastID, lastID + 1);  // the invalid name had its ID already

  // Insert places the object and renumbers the members after it.
  auto inserted = Widgets.GetNewObject();
  inserted->SetName(u"First");
  // Insert takes over the object, so the local pointer is null from here on. Alpha moves from
  // position 0 to 1.
  Widgets.Insert(0, std::move(inserted));
  Widgets.AddWidget(u"Last");
  EXPECT_EQ(Names(Widgets), (std::vector<std::u16string>{u"First", u"Alpha", u"Last"}));

  // A full list still validates; only a fourth member is refused.
  EXPECT_EQ(Raised([&] { Widgets.Validate(); }).Code, 0);
  // The limit is checked before adding: three members are allowed, and the next one would exceed
  // 3. With a limit of 0 even the first is refused.
  EXPECT_EQ(Raised([&] { Widgets.AddWidget(u"Fourth"); }).Message,
            u"The maximum number of widgets in the gadget G has been reached (3)");
  TTestWidgets unowned(&Config, 0);
  EXPECT_EQ(Raised([&] { unowned.AddWidget(u"X"); }).Message,
            u"The maximum number of widgets has been reached (0)");
}

TEST_F(ConfigObjectsTest, SystemAndTemporaryMembers) {
  TTestWidgets system(&Config);
  system.SetSystemObject(true);
  Config.SetModified(false);
  // The member takes the system flag from its list, but its ID still comes from the configuration:
  // 3, the first one a new test configuration gives out.
  TTestWidget& s = system.AddWidget(u"S");
  EXPECT_TRUE(s.SystemObject());
  EXPECT_EQ(s.ID(), 3);

  // Temporary members get local IDs that no member holds.
  TTestWidgets temporary(&Config);
  temporary.SetTemporary(true);
  auto preset = temporary.GetNewObject();
  preset->SetName(u"Preset");
  // An ID set beforehand survives Add. A then gets 1, the lowest free number, and B skips the
  // taken 2 and gets 3.
  preset->SetID(2);
  temporary.Add(std::move(preset));
  EXPECT_EQ(temporary.AddWidget(u"A").ID(), 1);
  EXPECT_EQ(temporary.AddWidget(u"B").ID(), 3);  // 2 is taken
  // The value 3 is left over from the system member S above.
  EXPECT_EQ(Config.LastID, 3);                   // no configuration IDs were drawn
  // A temporary object may have a long name.
  EXPECT_EQ(Raised([&] { temporary.AddWidget(std::u16string(60, u'x')); }).Code, 0);
}

// Names and internal names are found regardless of case. The second argument decides what a miss
// does: false returns null, true raises 401, with the ID standing in for the name when the search
// was by ID.
TEST_F(ConfigObjectsTest, LookUpsAndTheirErrors) {
  Widgets.AddWidget(u"Alpha").SetInternalName(u"__alpha");
  EXPECT_EQ(Widgets.FindByName(u"alpha", false), Widgets.Objects(0));
  EXPECT_EQ(Widgets.FindByID(3, false), Widgets.Objects(0));
  EXPECT_EQ(Widgets.FindByInternalName(u"__ALPHA", false), Widgets.Objects(0));
  EXPECT_EQ(Widgets.FindByName(u"Beta", false), nullptr);
  EXPECT_EQ(Raised([&] { Widgets.FindByName(u"Beta", true); }).Message,
            u"The widget Beta does not exist in the gadget G");
  TTestWidgets free(&Config);
  const TRaised raised = Raised([&] { free.FindByID(7, true); });
  EXPECT_EQ(raised.Code, 401);
  EXPECT_EQ(raised.Message, u"The widget 7 does not exist");
}

TEST_F(ConfigObjectsTest, UniqueNames) {
  TTestWidgets widgets(&Config);
  widgets.AddWidget(u"Table1");
  widgets.AddWidget(u"table2");
  // Table1 and table2 are both taken because case is ignored, so the first free number is 3. A
  // number is added even when the plain name is free, as with Other1.
  EXPECT_EQ(widgets.GetUniqueName(u"Table"), u"Table3");
  EXPECT_EQ(widgets.GetUniqueName(u"Other"), u"Other1");

  // Neither result is added to the list, yet the second call gives another name, so uniqueness
  // does not depend on the first name being in use.
  const std::u16string first = widgets.GetUniqueInternalName(u"a.b");
  const std::u16string second = widgets.GetUniqueInternalName(u"a.b");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(0, 3), u"a_b");  // made a valid identifier
}

TEST_F(ConfigObjectsTest, DeleteRemoveClearAndRename) {
  Widgets.AddWidget(u"A");
  TTestWidget& b = Widgets.AddWidget(u"B");
  Widgets.AddWidget(u"C");
  Config.SetModified(false);
  // Every change of the member list moves the count; a check does not.
  uint64_t changes = Widgets.MemberChanges();
  EXPECT_EQ(changes, 3u);
  // The returned pointer now owns the object, which keeps the reference b valid for the checks
  // that follow.
  std::unique_ptr<TCVNConfigObject> removed = Widgets.Remove(b);
  EXPECT_EQ(Widgets.MemberChanges(), ++changes);
  EXPECT_EQ(removed.get(), &b);
  EXPECT_TRUE(b.Removed());
  EXPECT_TRUE(Config.GetModified());
  EXPECT_EQ(Names(Widgets), (std::vector<std::u16string>{u"A", u"C"}));

  // A and C remain. Renaming A to "c" collides with C because case is ignored, while "a" matches
  // just the object being renamed and is allowed.
  EXPECT_EQ(Raised([&] { Widgets.CheckRename(*Widgets.Objects(0), u"c"); }).Message,
            u"The widget C already exists in the gadget G");
  EXPECT_EQ(Raised([&] { Widgets.CheckRename(*Widgets.Objects(0), u"a"); }).Code, 0);
  EXPECT_EQ(Raised([&] { Widgets.CheckRename(*Widgets.Objects(0), u"a.b"); }).Message,
            u"Invalid widget identifier 'a.b' in the gadget G");
  EXPECT_EQ(Widgets.MemberChanges(), changes);

  // A referring list forgets its references without freeing them.
  TCVNSelectedConfigObjects refs(&Config);
  refs.AddReference(*Widgets.Objects(0));
  refs.AddReference(*removed);
  // A null result means there is no ownership to hand back. The object still belongs to the local
  // pointer, which is declared before refs and so outlives it.
  EXPECT_EQ(refs.Remove(*removed), nullptr);
  refs.Clear();
  EXPECT_EQ(refs.Count(), 0);
  EXPECT_EQ(Widgets.Objects(0)->NameField(), u"A");
  EXPECT_EQ(removed->NameField(), u"B");
  EXPECT_EQ(Widgets.MemberChanges(), changes);
  // Position 1 holds C, since B has left the list. Clear then drops A, the last member, and moves
  // the count once more.
  std::unique_ptr<TCVNConfigObject> deleted = Widgets.Delete(1);
  EXPECT_EQ(Widgets.MemberChanges(), ++changes);
  Widgets.Clear();
  EXPECT_EQ(Widgets.MemberChanges(), ++changes);
}

TEST_F(ConfigObjectsTest, SaveWritesOnlyMembersThatAreNotSystemObjects) {
  TTestWidgets widgets(&Config);
  widgets.AddWidget(u"Sys", true);
  TCVNMemoryStream onlySystem(csUnicode);
  widgets.Save(onlySystem, false);
  EXPECT_EQ(HexBytes(onlySystem), "00 00 00 00");

  widgets.AddWidget(u"U");
  TCVNMemoryStream withUser(csUnicode);
  widgets.Save(withUser, false);
  // The system member holds index 0 in the list although it is not stored, so the user's widget is
  // at index 1.
  TTestWidget& user = widgets.Widget(1);
  TCVNMemoryStream userRecord(csUnicode);
  user.Save(userRecord, false);
  // The stored count is 1, not 2: it must match the number of records that follow, or a reader
  // would look for a record that is not there.
  EXPECT_EQ(HexBytes(withUser), "01 00 00 00 " + HexBytes(userRecord));
}

// A stored body of three widgets, saved from a list that holds one system member.
class ReloadTest : public ConfigObjectsTest {
 protected:
  // The source list dies with the constructor, so the IDs are copied out. On a new configuration
  // they are 3 for Sys and 4, 5 and 6 for A, B and C. The body holds a count of 3 and the records
  // of A, B and C, and is rewound so that a test can load it at once.
  ReloadTest() {
    TTestWidgets source(&Config);
    source.AddWidget(u"Sys", true);
    for (const char16_t* name : {u"A", u"B", u"C"}) source.AddWidget(name).Number = 1;
    source.Save(Body, false);
    Body.SetPosition(0);
    for (int32_t i = 0; i < source.Count(); ++i) IDs.push_back(source.Objects(i)->ID());
  }

  TCVNMemoryStream Body{csUnicode};
  std::vector<int32_t> IDs;  // Sys, A, B, C
};

TEST_F(ReloadTest, FirstLoadCreatesTheMembersInOrder) {
  TTestWidgets empty(&Config);
  empty.Load(Body);
  EXPECT_EQ(Names(empty), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  EXPECT_TRUE(empty.Widget(0).Loaded());
  // The count moves once for the whole load, not once for each of the three members.
  EXPECT_EQ(empty.ChangedCount, 1);
}

TEST_F(ReloadTest, ReloadKeepsIdentityAndDropsWhatWasNotStored) {
  TTestWidgets target(&Config);
  TTestWidget& system = target.AddWidget(u"Sys", true);
  TTestWidget& c = target.AddWidget(u"C");
  TTestWidget& gone = target.AddWidget(u"Gone");
  TTestWidget& a = target.AddWidget(u"A");
  // C and A take the stored IDs 6 and 4, so they stand for those records although they are in the
  // wrong order. B, with ID 5, has no counterpart and must be created, and Gone has no record and
  // must be dropped.
  c.SetID(IDs[3]);
  a.SetID(IDs[1]);
  // The stored Number is 1, so starting from 0 shows that the kept objects are really read again
  // and not just moved.
  c.Number = a.Number = 0;

  target.Load(Body);
  EXPECT_EQ(Names(target), (std::vector<std::u16string>{u"Sys", u"A", u"B", u"C"}));
  EXPECT_EQ(target.Objects(0), &system);
  EXPECT_EQ(target.Objects(1), &a);  // the same objects, moved to their stored places
  EXPECT_EQ(target.Objects(3), &c);
  EXPECT_EQ(a.Number, 1);
  EXPECT_EQ(Config.Removed, (std::vector<std::u16string>{u"Gone"}));
  (void)gone;
}

TEST_F(ReloadTest, LoadingNothingKeepsTheSystemMembers) {
  TTestWidgets target(&Config);
  target.AddWidget(u"Sys", true);
  target.AddWidget(u"U1");
  target.AddWidget(u"U2");
  TCVNMemoryStream none(csUnicode);
  none.WriteInteger(0);
  none.SetPosition(0);
  target.Load(none);
  EXPECT_EQ(Names(target), (std::vector<std::u16string>{u"Sys"}));
  // The names are in reverse order because members are removed from the end of the list towards
  // the front.
  EXPECT_EQ(Config.Removed, (std::vector<std::u16string>{u"U2", u"U1"}));
}

TEST_F(ReloadTest, ACountThatCannotFitIsCorrupt) {
  // Four bytes follow the count. A widget record takes 26 bytes even when its texts are empty, so
  // four cannot fit. The largest count would overflow a 32-bit product of count and record size.
  for (int32_t count : {-1, 4, std::numeric_limits<int32_t>::max()}) {
    TCVNMemoryStream bad(csUnicode);
    bad.WriteInteger(count);
    bad.WriteInteger(0);
    bad.SetPosition(0);
    TTestWidgets target(&Config);
    target.AddWidget(u"Kept");
    const TRaised raised = Raised([&] { target.Load(bad); });
    EXPECT_EQ(raised.Code, 601) << count;
    // The count is checked before any member is touched, so a corrupt body leaves the list as it
    // was.
    EXPECT_EQ(target.Count(), 1);
  }
}

TEST_F(ConfigObjectsTest, AssignCompareAndCreateSQL) {
  TTestNodes source(&Config);
  source.AddNode(u"A", u"one");
  source.AddNode(u"B", u"two").SetHidden(true);
  TTestNodes copy(&Config);
  copy.Assign(source, false);
  EXPECT_TRUE(copy.Compare(source, true));
  copy.Node(1).SetDescription(u"changed");
  EXPECT_FALSE(copy.Compare(source, true));
  // Cutting the copy to one member makes the lists differ in length, which counts even when IDs
  // are ignored.
  copy.SetCount(1);
  EXPECT_FALSE(copy.Compare(source, false));

  // Hidden members and empty texts are skipped.
  source.AddNode(u"C", u"silent");
  source.AddNode(u"D");
  // B is hidden and is missing from both texts. C gives no create text, so it leaves no empty
  // entry or extra comma, but it still has a drop text. The separator stands between entries, not
  // after the last one.
  EXPECT_EQ(source.GetCreateSQL(false, false, false), u"CREATE NODE A,\r\nCREATE NODE D");
  EXPECT_EQ(source.GetDropSQL(false, false), u"DROP NODE A,\r\nDROP NODE C,\r\nDROP NODE D");
}

}  // namespace
}  // namespace cvn::test
