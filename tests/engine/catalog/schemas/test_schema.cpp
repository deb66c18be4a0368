/*
 * Checks a schema as a whole: its names, its size limit, its stored form, its comparison with
 * another schema, and its locks. The tests work on catalogs from a fixture, filled either by hand
 * or with the hotel schema. VirtualTables joins the tables and the views, so adding to either list
 * shows up there. A comparison takes the objects of two schemas and gives an entry for each object
 * to create or drop, in an order that respects what depends on what.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"

namespace cvn::test {
namespace {

// Copies the names in list order, so comparing the result checks the order as well.
std::vector<std::u16string> Names(const TCVNConfigObjects& list) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Objects(i)->NameField());
  return names;
}

// The position of the entry for the object of that name; -1 when none.
int32_t EntryOf(const TCVNConfigObjects& difference, std::u16string_view name) {
  // Names are compared letter for letter, so a caller must write them in the case the schema
  // holds, such as guests but StayCharges.
  for (int32_t i = 0; i < difference.Count(); ++i)
    if (difference.Objects(i)->NameField() == name) return i;
  return -1;
}

TEST(Schema, TablesAndViewsShareOneNameSpace) {
  TCatalogFixture f;
  AddTable(f.Catalog, u"t1", {{u"a"}});
  AddView(f.Catalog, u"v1", u"SELECT a FROM t1");
  AddTable(f.Catalog, u"t2", {{u"b"}});
  // Tables come ahead of views in the joined list: t2 stands before v1 although it was added after
  // it.
  EXPECT_EQ(Names(f.Schema().VirtualTables()), (std::vector<std::u16string>{u"t1", u"t2", u"v1"}));
  // The clash is found across kinds and in any letter case, and the message names the object
  // already there: the table t1 stops a view called T1.
  EXPECT_EQ(Raised([&] { AddView(f.Catalog, u"T1", u"SELECT a FROM t1"); }).Message,
            u"The table t1 already exists in the schema Default");
  EXPECT_EQ(Raised([&] { AddTable(f.Catalog, u"V1", {}); }).Message,
            u"The view v1 already exists in the schema Default");
  EXPECT_EQ(f.Schema().VirtualTables().Count(), 3);
}

// A table or view looked up again by name is what the schema holds now:
// found in any case of its name, between look-ups of other names, not found
// once it is gone, and a table made since under its name found in its place.
TEST(Schema, ATableLookedUpAgainIsWhatTheSchemaHoldsNow) {
  TCatalogFixture f;
  AddTable(f.Catalog, u"t1", {{u"a"}});
  AddTable(f.Catalog, u"t2", {{u"b"}});
  AddView(f.Catalog, u"v1", u"SELECT a FROM t1");
  TCVNConfigObject& schema = *f.Catalog.DefaultSchema();
  // The fourth argument decides what a missing name does: false gives a null pointer, true raises
  // error 401.
  const auto find = [&](std::u16string_view name) {
    return f.Catalog.FindVirtualTable(schema, name, nullptr, false, true);
  };
  TCVNVirtualTable* t2 = find(u"t2");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->NameField(), u"t2");
  EXPECT_EQ(find(u"T2"), t2);
  EXPECT_EQ(find(u"v1")->NameField(), u"v1");
  EXPECT_EQ(find(u"t2"), t2);
  EXPECT_EQ(find(u"t3"), nullptr);
  EXPECT_EQ(Raised([&] { f.Catalog.FindVirtualTable(schema, u"t3", nullptr, true, true); }).Code, 401);
  { const std::unique_ptr<TCVNConfigObject> gone = f.Schema().Tables().Remove(*t2); }
  // Remove handed the table to a pointer that ended with its block, so the variable t2 now refers
  // to a destroyed object and must not be followed.
  EXPECT_EQ(find(u"t2"), nullptr);
  TCVNBaseTable& again = AddTable(f.Catalog, u"t2", {{u"c"}});
  EXPECT_EQ(find(u"t2"), &again);
  EXPECT_EQ(find(u"t1")->NameField(), u"t1");
}

TEST(Schema, The4096thTableOrViewIsRefusedBeforeItIsAdded) {
  TCatalogFixture f;
  // 4095 stored views, read at once.
  TCVNView& model = AddView(f.Catalog, u"v", u"SELECT 1 AS one");
  TCVNMemoryStream record(csUnicode);
  model.Save(record, false);
  TCVNMemoryStream stored(csUnicode);
  // The first 4 bytes hold the count and the 4095 copies of the one record follow. Setting the
  // size beforehand spares the stream from growing with each write.
  stored.SetSize(4 + (CVN_MAX_LOCK_SLOT - 1) * record.Size());
  stored.WriteInteger(CVN_MAX_LOCK_SLOT - 1);
  for (int32_t i = 0; i < CVN_MAX_LOCK_SLOT - 1; ++i)
    stored.Write(record.Memory(), static_cast<int32_t>(record.Size()));
  stored.SetPosition(0);
  // Drops the model view, whose record is already saved, so model must not be used from here on.
  // Load then takes all the copies although they share one name.
  f.Schema().Views().Clear();
  f.Schema().Views().Load(stored);
  ASSERT_EQ(f.Schema().VirtualTables().Count(), CVN_MAX_LOCK_SLOT - 1);

  const std::u16string full =
      u"The maximum number of table or views in the schema Default has been reached (4096)";
  // Tables and views draw on one limit: with 4095 views and no table, a first table is refused
  // just as a further view is. The counts below show that neither was added.
  EXPECT_EQ(Raised([&] { AddTable(f.Catalog, u"t", {}); }).Message, full);
  EXPECT_EQ(Raised([&] { AddView(f.Catalog, u"w", u"SELECT 1 AS one"); }).Message, full);
  EXPECT_EQ(f.Schema().Tables().Count(), 0);
  EXPECT_EQ(f.Schema().Views().Count(), CVN_MAX_LOCK_SLOT - 1);
  EXPECT_EQ(f.Schema().VirtualTables().Count(), CVN_MAX_LOCK_SLOT - 1);
}

TEST(Schema, ACatalogReloadsAndDerivesItsViewsAgainUnchanged) {
  TCatalogFixture saved;
  BuildHotelSchema(saved.Catalog);
  auto& stayCharges = static_cast<TCVNView&>(*saved.Schema().Views().FindByName(u"StayCharges", true));
  AddIndex(stayCharges, u"ByName", {u"Name"});
  TCVNMemoryStream body(csUnicode);
  saved.Catalog.Save(body, false);

  TCatalogFixture loaded;
  // Save leaves the position at the end of what it wrote, so it must go back to 0 before Load.
  body.SetPosition(0);
  loaded.Catalog.Load(body);
  // Compile works out the views again from their texts. It must not mark the catalog as modified,
  // or merely loading it would look like a change.
  loaded.Schema().Compile();
  EXPECT_FALSE(loaded.Catalog.GetModified());
  EXPECT_TRUE(loaded.Catalog.Compare(saved.Catalog, true));
  EXPECT_EQ(Names(loaded.Schema().VirtualTables()),
            (std::vector<std::u16string>{u"guests", u"rooms", u"stays", u"charges", u"StayCharges",
                                         u"CityGuests"}));
  EXPECT_EQ(Names(loaded.Schema().Routines()), (std::vector<std::u16string>{u"Nights", u"PostCharge"}));
  auto& cityGuests = static_cast<TCVNView&>(*loaded.Schema().Views().FindByName(u"CityGuests", true));
  EXPECT_TRUE(cityGuests.Updateable());
  EXPECT_EQ(cityGuests.Columns().FindColumn(u"Code")->OriginPosition(), 4);
  EXPECT_EQ(cityGuests.ReferencedTables().Count(), 1);
}

TEST(Schema, TheCompareScriptPutsPrerequisitesFirst) {
  TCatalogFixture empty;
  TCatalogFixture hotel;
  BuildHotelSchema(hotel.Catalog);
  auto& stayCharges = static_cast<TCVNView&>(*hotel.Schema().Views().FindByName(u"StayCharges", true));
  AddIndex(stayCharges, u"ByName", {u"Name"});

  TCVNSchemaDifference& create = hotel.Schema().SchemaDifference();
  // The empty schema is the start and the hotel schema the goal, so the entries are creates. Four
  // tables, two views and two routines make 8; the index is not counted, as its statement is part
  // of the view's entry.
  create.Build(empty.Schema().SchemaObjects(), hotel.Schema().SchemaObjects(), u'!');
  ASSERT_EQ(create.Count(), 8);
  // Just the relative positions are checked, so objects that do not depend on each other may
  // change places.
  for (std::u16string_view table : {u"guests", u"stays", u"charges"})
    EXPECT_LT(EntryOf(create, table), EntryOf(create, u"StayCharges")) << Utf16ToUtf8(table);
  EXPECT_LT(EntryOf(create, u"rooms"), EntryOf(create, u"stays"));
  EXPECT_LT(EntryOf(create, u"stays"), EntryOf(create, u"charges"));
  EXPECT_LT(EntryOf(create, u"guests"), EntryOf(create, u"CityGuests"));
  const std::u16string& viewText = create.Objects(EntryOf(create, u"StayCharges"))->GetAlterSQL();
  // The expected start is 26 characters long: 12 for CREATE VIEW and its space, 13 for the quoted
  // name and 1 for the space after it.
  EXPECT_EQ(viewText.substr(0, 26), u"CREATE VIEW \"StayCharges\" ");
  // The separator given to Build closes the view's statement, and a blank line sets off the index
  // that follows in the same entry.
  EXPECT_NE(viewText.find(u"!\r\n\r\nCREATE INDEX \"ByName\" ON \"StayCharges\" (\"Name\""),
            std::u16string::npos);

  // Dropping everything goes the other way.
  TCVNSchemaDifference& drop = empty.Schema().SchemaDifference();
  // With the two schemas swapped the same 8 objects are dropped, and dependents go first:
  // StayCharges and charges both precede stays.
  drop.Build(hotel.Schema().SchemaObjects(), empty.Schema().SchemaObjects(), u'!');
  ASSERT_EQ(drop.Count(), 8);
  EXPECT_LT(EntryOf(drop, u"StayCharges"), EntryOf(drop, u"stays"));
  EXPECT_LT(EntryOf(drop, u"charges"), EntryOf(drop, u"stays"));
  EXPECT_EQ(drop.Objects(EntryOf(drop, u"CityGuests"))->GetAlterSQL(), u"DROP VIEW \"CityGuests\"");
}

TEST(Schema, WriteLocksReachTheTablesOfTheTransaction) {
  TCatalogFixture f;
  TCVNBaseTable& table = AddTable(f.Catalog, u"t", {});
  TCVNSchema& schema = f.Schema();
  // Puts the table on the list through which the schema reaches it, before the first lock is
  // taken.
  schema.TransactionTables().AddReference(table);
  schema.Lock(ltRead);
  // A read lock is not passed on to the table. A write lock is, and Unlock takes it off there
  // again; the transaction count is passed on too.
  EXPECT_FALSE(table.LockState().Contains(lsReadLocked));
  schema.Lock(ltWrite);
  EXPECT_TRUE(schema.LockState().Contains(lsWriteLocked));
  EXPECT_TRUE(table.LockState().Contains(lsWriteLocked));
  schema.Unlock(ltWrite);
  EXPECT_FALSE(table.LockState().Contains(lsWriteLocked));
  schema.IncTransactionLockCount();
  EXPECT_EQ(table.TransactionLockCount(), 1);
}

}  // namespace
}  // namespace cvn::test
