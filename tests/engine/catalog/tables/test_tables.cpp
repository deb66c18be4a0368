/*
 * Exercises how a schema's tables and views share one name space, how tables are ordered by time
 * stamp and by lock slot, how lock slots are handed out, and how an information table gets its
 * columns. Each test builds its own catalog in memory through TSchema, adds tables, keys and
 * foreign keys to it, and then reads lists back as one string through Names, so one comparison
 * checks both members and order. Calls that should fail run inside Raised, which hands back the
 * code and message for comparison; a code of 0 stands for a call that raised nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::test {
namespace {

// The catalog is given the address of Config, so Config is declared first: members are constructed
// in that order and destroyed in reverse, which keeps the configuration alive for as long as the
// catalog.
struct TSchema {
  TSchema() : Catalog(&Config) {}
  TTableConfig Config;
  TTableCatalog Catalog;
  TCVNSchema& Schema() { return Catalog.Default(); }
};

// Joins the names in list order with one blank between them; an empty list gives an empty string.
std::u16string Names(const TCVNConfigObjects& list) {
  std::u16string names;
  for (int32_t i = 0; i < list.Count(); ++i) names += (i > 0 ? u" " : u"") + list.Objects(i)->NameField();
  return names;
}

// A temporary table of the schema named like a table.
std::unique_ptr<TCVNConfigObject> TemporaryTable(TSchema& f, std::u16string_view name) {
  // GetNewObject hands over an object that is not yet in the list. It can therefore take a name
  // that is already in use; the clash is raised only by Add.
  std::unique_ptr<TCVNConfigObject> table = f.Schema().TemporaryTables().GetNewObject();
  table->SetName(name);
  static_cast<TCVNBaseTable&>(*table).CreateSystemColumns();
  return table;
}

TEST(Tables, OneNameSpaceForTablesAndViews) {
  TSchema f;
  f.Catalog.AddTable(u"Rooms", {{u"Number"}});
  std::unique_ptr<TCVNConfigObject> vacant = f.Schema().Views().GetNewObject();
  vacant->SetName(u"Vacant");
  f.Schema().Views().Add(std::move(vacant));
  // Names clash whatever their case, and the message quotes the stored spelling and kind: adding
  // VACANT reports the view Vacant.
  const TRaised view = Raised([&] { f.Catalog.AddTable(u"VACANT", {{u"Number"}}); });
  EXPECT_EQ(view.Code, 400);
  EXPECT_EQ(view.Message, u"The view Vacant already exists in the schema Default");

  const TRaised temporary = Raised([&] { f.Schema().TemporaryTables().Add(TemporaryTable(f, u"rooms")); });
  EXPECT_EQ(temporary.Code, 400);
  EXPECT_EQ(temporary.Message, u"The table Rooms already exists in the schema Default");
  f.Schema().TemporaryTables().Add(TemporaryTable(f, u"Scratch"));
  // The clash works the other way round too: here the temporary table was there first and the
  // ordinary table is refused.
  EXPECT_EQ(Raised([&] { f.Catalog.AddTable(u"Scratch", {{u"A"}}); }).Code, 400);

  // The copy a table is altered through carries the table's name.
  std::unique_ptr<TCVNConfigObject> copy = TemporaryTable(f, u"Rooms");
  // The maintenance flag has to be set before Add. Without it the copy would be refused with 400,
  // as the temporary table rooms was above.
  static_cast<TCVNBaseTable&>(*copy).SetMaintenance(true);
  TCVNConfigObject& added = f.Schema().TemporaryTables().Add(std::move(copy));
  // The flag also changes the kind that is reported: the copy calls itself a table, while Scratch,
  // at index 0 because it was added before the copy, is a temporary table.
  EXPECT_EQ(added.GetTypeName(), u"table");
  EXPECT_EQ(f.Schema().TemporaryTables().GetTable(0).GetTypeName(), u"temporary table");
  // Temporary tables are no change to the catalog.
  EXPECT_TRUE(added.Temporary());
  // The additions above may have set the flag, so it is cleared first and the check measures the
  // adding of Other alone.
  f.Catalog.SetModified(false);
  f.Schema().TemporaryTables().Add(TemporaryTable(f, u"Other"));
  EXPECT_FALSE(f.Catalog.GetModified());
  // The combined list holds the table and the view but none of the temporary tables, not even the
  // copy named Rooms.
  EXPECT_EQ(Names(f.Schema().VirtualTables()), u"Rooms Vacant");
}

// Whichever of the four lists a name is added to, a member of any other list
// with that name refuses it, named by that member's kind.
TEST(Tables, EveryListChecksTheWholeNameSpace) {
  TSchema f;
  TCVNSchema& schema = f.Schema();
  f.Catalog.AddTable(u"Rooms", {{u"Number"}});
  schema.TemporaryTables().Add(TemporaryTable(f, u"Scratch"));
  std::unique_ptr<TCVNConfigObject> view = schema.Views().GetNewObject();
  view->SetName(u"Vacant");
  schema.Views().Add(std::move(view));
  std::unique_ptr<TCVNConfigObject> derived = schema.TemporaryViews().GetNewObject();
  derived->SetName(u"Sub");
  schema.TemporaryViews().Add(std::move(derived));

  // List is the list that is added to, Name the name tried there, and Message the text expected
  // from the member of another list that already holds the name.
  struct TCase {
    TCVNConfigObjects* List;
    const char16_t* Name;
    const char16_t* Message;
  };
  TCVNConfigObjects* tables = &schema.Tables();
  TCVNConfigObjects* temporaryTables = &schema.TemporaryTables();
  TCVNConfigObjects* views = &schema.Views();
  TCVNConfigObjects* derivedTables = &schema.TemporaryViews();
  const char16_t* const tableClash = u"The table Rooms already exists in the schema Default";
  const char16_t* const temporaryTableClash =
      u"The temporary table Scratch already exists in the schema Default";
  const char16_t* const viewClash = u"The view Vacant already exists in the schema Default";
  // Unlike the other three messages, the one for a derived table does not mention the schema.
  const char16_t* const derivedClash = u"The derived table Sub already exists";
  // Four lists, each tried with the names held by the other three, make 12 cases. Several names
  // differ in case from the stored one, yet the message keeps the stored spelling: scratch is
  // refused by Scratch.
  const TCase cases[] = {
      {tables, u"scratch", temporaryTableClash},
      {tables, u"VACANT", viewClash},
      {tables, u"sub", derivedClash},
      {temporaryTables, u"rooms", tableClash},
      {temporaryTables, u"vacant", viewClash},
      {temporaryTables, u"SUB", derivedClash},
      {views, u"ROOMS", tableClash},
      {views, u"Scratch", temporaryTableClash},
      {views, u"Sub", derivedClash},
      {derivedTables, u"Rooms", tableClash},
      {derivedTables, u"SCRATCH", temporaryTableClash},
      {derivedTables, u"vacant", viewClash},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Name));
    std::unique_ptr<TCVNConfigObject> added = c.List->GetNewObject();
    added->SetName(c.Name);
    // The count is taken before the attempt, to show that a refused Add leaves the list as it was.
    const int32_t count = c.List->Count();
    const TRaised raised = Raised([&] { c.List->Add(std::move(added)); });
    EXPECT_EQ(raised.Code, 400);
    EXPECT_EQ(raised.Message, c.Message);
    EXPECT_EQ(c.List->Count(), count);
    // A member of the list renamed to that name clashes alike.
    TCVNConfigObject& member = *c.List->Objects(0);
    const TRaised renamed = Raised([&] { c.List->CheckRename(member, c.Name); });
    EXPECT_EQ(renamed.Code, 400);
    EXPECT_EQ(renamed.Message, c.Message);
    // CheckRename only tests a name and does not assign it: after Free has been accepted for
    // Rooms, later cases still clash with a table called Rooms.
    EXPECT_EQ(Raised([&] { c.List->CheckRename(member, u"Free"); }).Code, 0);
  }
  EXPECT_EQ(Names(schema.VirtualTables()), u"Rooms Vacant");
}

TEST(Tables, TimeStampOrderKeepsForeignKeysInOrder) {
  TSchema f;
  TCVNBaseTable& rooms = f.Catalog.AddTable(u"Rooms", {{u"Number"}});
  f.Catalog.AddKey(rooms, u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  TCVNBaseTable& guests = f.Catalog.AddTable(u"Guests", {{u"ID"}});
  TCVNBaseTable& stays = f.Catalog.AddTable(u"Stays", {{u"Room"}});
  f.Catalog.AddForeignKey(stays, u"FK", {u"Room"}, rooms, {u"Number"});
  TCVNBaseTable& charges = f.Catalog.AddTable(u"Charges", {{u"Room"}});
  // Stays needs a key of its own on Room before Charges can reference it, which makes the chain
  // Charges, Stays, Rooms.
  f.Catalog.AddKey(stays, u"SK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Room"});
  f.Catalog.AddForeignKey(charges, u"FK", {u"Room"}, stays, {u"Room"});
  EXPECT_TRUE(charges.DependsUponTable(rooms));  // through Stays
  EXPECT_FALSE(rooms.DependsUponTable(charges));

  // Stamps runs parallel to Tables: the stamp at an index belongs to the table at that index.
  // Order is the expected result after sorting.
  struct Case {
    const char* What;
    std::vector<TCVNBaseTable*> Tables;
    std::vector<int64_t> Stamps;
    std::u16string Order;
  };
  // In the mixed case Guests has stamp 1 and comes first. Charges, Stays and Rooms share stamp 2,
  // so their foreign keys decide: Rooms, then Stays, then Charges, although they were listed the
  // other way round.
  const Case cases[] = {
      {"stamps first", {&stays, &rooms, &guests}, {3, 2, 1}, u"Guests Rooms Stays"},
      {"equal stamps: referencing tables last",
       {&charges, &stays, &rooms},
       {5, 5, 5},
       u"Rooms Stays Charges"},
      // A pairwise comparison would call Charges and Guests equal, Guests and
      // Rooms equal, yet Charges after Rooms.
      {"unrelated tables keep their order", {&charges, &guests, &rooms}, {1, 1, 1}, u"Guests Rooms Charges"},
      {"mixed", {&charges, &guests, &stays, &rooms}, {2, 1, 2, 2}, u"Guests Rooms Stays Charges"},
  };
  for (const Case& c : cases) {
    TCVNReferencedTables list(&f.Config);
    for (size_t i = 0; i < c.Tables.size(); ++i) {
      // The cases share the same tables, so each case sets the stamps of the tables it lists anew.
      c.Tables[i]->SetBatchTimeStamp(c.Stamps[i]);
      list.AddReference(*c.Tables[i]);
    }
    list.SortByTimeStamp();
    EXPECT_EQ(Names(list), c.Order) << c.What;
  }

  // Tables that reference each other keep their order.
  f.Catalog.AddKey(guests, u"GK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"ID"});
  TCVNBaseTable& bills = f.Catalog.AddTable(u"Bills", {{u"Guest"}});
  f.Catalog.AddKey(bills, u"BK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Guest"});
  f.Catalog.AddForeignKey(bills, u"ToGuest", {u"Guest"}, guests, {u"ID"});
  // Together with ToGuest this closes a cycle, so no order exists in which both tables come after
  // the one they reference.
  f.Catalog.AddForeignKey(guests, u"ToBill", {u"ID"}, bills, {u"Guest"});
  TCVNReferencedTables mutual(&f.Config);
  for (TCVNBaseTable* table : {&bills, &rooms, &guests}) {
    // The last case left Guests at 1 and Rooms at 2; equal stamps are needed here, or the stamps
    // would decide the order.
    table->SetBatchTimeStamp(0);
    mutual.AddReference(*table);
  }
  mutual.SortByTimeStamp();
  EXPECT_EQ(Names(mutual), u"Bills Rooms Guests");
}

TEST(Tables, ConstraintTablesAndLockOrder) {
  TSchema f;
  TCVNBaseTable& rooms = f.Catalog.AddTable(u"Rooms", {{u"Number"}});
  f.Catalog.AddKey(rooms, u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  TCVNBaseTable& stays = f.Catalog.AddTable(u"Stays", {{u"Room"}, {u"Moved"}});
  f.Catalog.AddForeignKey(stays, u"FK1", {u"Room"}, rooms, {u"Number"});
  f.Catalog.AddForeignKey(stays, u"FK2", {u"Moved"}, rooms, {u"Number"});
  TCVNBaseTable& charges = f.Catalog.AddTable(u"Charges", {{u"Room"}});
  f.Catalog.AddForeignKey(charges, u"FK", {u"Room"}, rooms, {u"Number"});
  // Charges was added after Stays but now gets the lowest slot, so that the expected order
  // Charges, Stays differs from the order of adding.
  charges.SetLockSlot(1);
  rooms.SetLockSlot(9);
  rooms.SetupConstraintTables();
  EXPECT_TRUE(rooms.IsTargetOfForeignKey());
  // Stays is listed once although two of its foreign keys, FK1 and FK2, lead to Rooms.
  EXPECT_EQ(Names(rooms.ConstraintTables()), u"Charges Stays");
  stays.SetupConstraintTables();
  EXPECT_FALSE(stays.IsTargetOfForeignKey());
  // Seen from the referencing side the list holds the target, so the link between two tables shows
  // up on both ends.
  EXPECT_EQ(Names(stays.ConstraintTables()), u"Rooms");

  // Dropping the foreign keys of a table takes their links from the keys.
  stays.RemoveSourceConstraints();
  EXPECT_TRUE(rooms.AlteringConstraint());
  // The primary key had three links, FK1 and FK2 from Stays and FK from Charges; only the last is
  // left.
  EXPECT_EQ(rooms.Constraints().GetConstraint(0).SourceConstraints()->Count(), 1);
  rooms.ResetConstraintTables();
  EXPECT_FALSE(rooms.HasConstraintTables());
}

TEST(Tables, LockSlotsRunOut) {
  TSchema f;
  TCVNBaseTable& first = f.Catalog.AddTable(u"A", {{u"X"}});
  TCVNBaseTable& second = f.Catalog.AddTable(u"B", {{u"X"}});
  EXPECT_EQ(first.LockSlot(), 1);
  EXPECT_EQ(second.LockSlot(), 2);
  EXPECT_EQ(second.GetLockSpace(ltTransaction), (TCVNLockSpace{2 + 16789504, 1, 4100}));
  first.SetLockSlot(3);
  // With A moved to slot 3 and B on 2, slot 1 is free again and is handed out before 4.
  EXPECT_EQ(f.Schema().VirtualTables().GetNewLockSlot(), 1);

  // With every slot held a new table gets none: 405 instead of a slot of 0.
  std::vector<std::unique_ptr<TCVNConfigObject>> held;
  TCVNVirtualTables& all = f.Schema().VirtualTables();
  // A and B leave the list so that the loop can fill every slot from 1 to the maximum exactly
  // once.
  all.Clear();
  for (int32_t slot = 1; slot <= CVN_MAX_LOCK_SLOT; ++slot) {
    held.push_back(f.Schema().Tables().GetNewObject());
    static_cast<TCVNBaseTable&>(*held.back()).SetLockSlot(slot);
    // The list only refers to the tables; held owns them and must outlive their membership.
    all.AddReference(*held.back());
  }
  const TRaised raised = Raised([&] { all.GetNewLockSlot(); });
  EXPECT_EQ(raised.Code, 405);
  EXPECT_EQ(raised.Message,
            u"The maximum number of table or views in the schema Default has been reached (4096)");
  // The catalog hands out slots through the same allocator: 405, not 0.
  EXPECT_EQ(Raised([&] { f.Catalog.GetNewVirtualTableLockSlot(); }).Message, raised.Message);
  // held is destroyed before the schema, because it was declared later. Emptying the list first
  // keeps the schema from referring to destroyed tables.
  all.Clear();
}

TEST(Tables, InformationTableMadeOnFirstUse) {
  TSchema f;
  std::unique_ptr<TCVNConfigObject> created = f.Schema().TemporaryTables().GetNewObject();
  auto& table = static_cast<TCVNBaseTable&>(*created);
  table.SetName(u"Constraints");
  table.SetSystemObject(true);
  table.SetTableLoadClass(&TCVNConstraints::InfoTable());
  table.SetDynamicCreation(true);
  // Moving the pointer passes on ownership but leaves the object where it is, so the reference
  // table stays usable.
  f.Schema().TemporaryTables().Add(std::move(created));
  // The table was given no columns by hand; the columns, indexes and key checked below are there
  // once this call has run.
  table.CheckDynamicCreation();
  EXPECT_TRUE(table.DynamicallyCreated());
  EXPECT_EQ(table.Columns().Count(), 15);
  EXPECT_EQ(table.Columns().GetColumn(0).NameField(), u"__RowID");
  EXPECT_EQ(table.Columns().GetColumn(1).NameField(), u"TableName");
  EXPECT_EQ(table.BlobBlockSize(), 128);
  EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
  EXPECT_EQ(Names(table.Indexes()), u"__PrimaryKey TableName Name Type TargetTable");
  EXPECT_EQ(table.Constraints().GetConstraint(0).NameField(), u"__PrimaryKey");
  EXPECT_TRUE(table.CheckPrivilege(*f.Config.Administrator, prSelect));
  TCVNUser& clerk = f.Config.AddUser(u"Clerk");
  // A newly added user may read the information table but not delete from it.
  EXPECT_TRUE(table.CheckPrivilege(clerk, prSelect));
  EXPECT_FALSE(table.CheckPrivilege(clerk, prDelete));
}

}  // namespace
}  // namespace cvn::test
