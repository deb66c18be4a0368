/*
 * Checks how a catalog numbers its objects, writes and reads its body, and learns that it has
 * changed. The host supplies the character set and the administrator, and the catalog is both the
 * source of IDs and version for attached objects and the place where their changes are noted.
 * Several tests save first, because a save clears the modified mark and a later mark can then only
 * come from the step under test. Bodies are written to a memory stream that has to be rewound
 * before it is loaded.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/catalog/cvncatalogobject.h"
#include "tests/engine/catalog/support/support_schemacatalog.h"

namespace cvn::test {
namespace {

// A new catalog has given out IDs up to 4 and counts as modified before anything is saved. The
// body lists one schema only, so the information schema, ID 3, is not stored.
TEST(Catalog, NewCatalogHoldsTwoSchemasAndWritesOnlyDefault) {
  TTestCatalogHost host(csAnsi);
  TDbCatalog catalog(&host);
  EXPECT_EQ(catalog.ID(), 1);
  EXPECT_EQ(catalog.Schemas().Count(), 2);
  ASSERT_NE(catalog.InformationSchema(), nullptr);
  EXPECT_TRUE(catalog.InformationSchema()->SystemObject());
  EXPECT_EQ(catalog.InformationSchema()->ID(), 3);
  EXPECT_EQ(catalog.DefaultSchema()->NameField(), u"Default");
  EXPECT_EQ(catalog.DefaultSchema()->ID(), 4);
  EXPECT_EQ(catalog.LastID(), 4);
  EXPECT_TRUE(catalog.GetModified());

  // With csAnsi a character takes one byte, so the length 07 is followed by seven bytes for
  // "Default". The version comes first, in eight bytes: 14 50 is hex 5014, which is 20500 or 2.05.
  TCVNMemoryStream body(csAnsi);
  catalog.Save(body, false);
  EXPECT_FALSE(catalog.GetModified());
  // Version 2.05 | LastID 4 | one schema: ID 4, "Default", "Default Schema",
  // Hidden, ReadOnly, no tables.
  EXPECT_EQ(HexBytes(body),
            "14 50 00 00 00 00 00 00 04 00 00 00 01 00 00 00 04 00 00 00 07 00 00 00 44 65 66 61 75 6c 74 "
            "0e 00 00 00 44 65 66 61 75 6c 74 20 53 63 68 65 6d 61 00 00 00 00 00 00");
}

TEST(Catalog, BodyRoundTripKeepsSchemaIdentityAndClearsModified) {
  TTestCatalogHost host;
  TDbCatalog source(&host);
  TDbTable& table = source.Default().AddTable(u"guests");
  table.AddColumn(u"id", CVN_TYPE_INTEGER);
  table.AddColumn(u"name", CVN_TYPE_CHAR, 40);
  table.AddIndex(u"byname", CVN_INDEX_PLAIN, {u"-name"});
  TCVNMemoryStream body(csUnicode);
  source.Save(body, false);

  // The pointer is taken before the load to show that loading fills the existing default schema
  // object and does not put a new one in its place.
  TDbCatalog target(&host);
  TCVNConfigObject* defaultSchema = target.DefaultSchema();
  body.SetPosition(0);
  target.Load(body);
  EXPECT_FALSE(target.GetModified());
  EXPECT_EQ(target.DefaultSchema(), defaultSchema);
  EXPECT_EQ(target.LastID(), source.LastID());
  EXPECT_TRUE(target.Compare(source, true));
  const TDbTable& loaded = target.Default().Tables.Table(0);
  // In Unicode the 40 characters and one more take two bytes each, (40 + 1) * 2 = 82. The index
  // key is one byte longer than its column, 83.
  EXPECT_EQ(loaded.Columns.GetColumn(1).Size(), 82);
  EXPECT_EQ(loaded.Indexes.GetIndex(0).IndexColumns().KeySize(), 83);
}

// 20600 stands for 2.06, one step above the 2.05 that a save writes. The 99 sits where LastID
// belongs, so a LastID still at 4 proves that the load stopped at the version.
TEST(Catalog, NewerBodyIsRefusedBeforeAnythingIsRead) {
  TTestCatalogHost host;
  TDbCatalog catalog(&host);
  TCVNMemoryStream body(csUnicode);
  body.WriteCurrency(20600);
  body.WriteInteger(99);
  body.SetPosition(0);
  const TRaised raised = Raised([&] { catalog.Load(body); });
  EXPECT_EQ(raised.Code, CVN_ERROR_METADATA);
  EXPECT_EQ(raised.Message,
            u"There is an error in the metadata for the catalog  (The object has been updated by a newer "
            u"version of the engine)");
  EXPECT_EQ(catalog.LastID(), 4);
}

// Stores a body whose LastID is lastID and loads it again.
void ReloadWithLastID(TDbCatalog& catalog, int32_t lastID) {
  TCVNMemoryStream body(csUnicode);
  catalog.Save(body, false);
  // LastID follows the eight bytes of the version, so only the counter is overwritten and the
  // objects in the body keep their IDs.
  body.SetPosition(8);
  body.WriteInteger(lastID);
  body.SetPosition(0);
  catalog.Load(body);
}

TEST(Catalog, IDsNeverWrapIntoOnesInUse) {
  TTestCatalogHost host;
  struct Case {
    const char* What;
    int32_t StoredLastID;
    // The IDs expected in order; their number also sets how often the test asks for one.
    std::vector<int32_t> Expected;
  };
  // The catalog is 1, the schemas 3 and 4, the tables 5 and 6.
  const Case cases[] = {
      {"counting on", 6, {7, 8}},
      {"after the largest ID the free ones from 1 on", std::numeric_limits<int32_t>::max(), {2, 7, 8}},
      {"a counter below IDs in use skips them", 4, {7, 8}},
      {"a stored counter that is not valid", -5, {2, 7}},
  };
  // From the largest ID the search restarts at 1: 1 is the catalog, 2 is free, 3 to 6 are taken,
  // then come 7 and 8. With -5 stored it gives 2 and 7 in the same way, while a counter of 4
  // passes over the tables 5 and 6.
  for (const Case& c : cases) {
    TDbCatalog catalog(&host);
    catalog.Default().AddTable(u"a");
    catalog.Default().AddTable(u"b");
    ReloadWithLastID(catalog, c.StoredLastID);
    std::vector<int32_t> given;
    // The IDs are not given to any object, so the counter itself has to move on for the next call
    // to answer a different one.
    for (size_t i = 0; i < c.Expected.size(); ++i) given.push_back(catalog.GetNextID());
    EXPECT_EQ(given, c.Expected) << c.What;
    EXPECT_TRUE(catalog.GetModified()) << c.What;
  }
}

TEST(Catalog, SaveWritesTheCurrentVersionAndVersionChangesMarkModified) {
  TTestCatalogHost host;
  TDbCatalog catalog(&host);
  TCVNMemoryStream body(csUnicode);
  catalog.Save(body, false);
  catalog.SetVersion(20200);
  EXPECT_TRUE(catalog.GetModified());
  EXPECT_EQ(catalog.GetConfigVersion(), 20200);
  // Saving lifts the catalog from 20200 to the current format version, whatever version was set
  // before.
  catalog.Save(body, false);
  EXPECT_EQ(catalog.Version(), CVN_FORMAT_VERSION);
  EXPECT_EQ(catalog.GetLockSpaceOffset(ltTransaction), 8192);
  EXPECT_EQ(catalog.GetLockIndex(ltWrite), 2);
}

TEST(CatalogObject, ModifiedReachesTheCatalogOnlyFromPlainAttachedObjects) {
  TTestCatalogHost host;
  TDbCatalog catalog(&host);
  TDbTable& table = catalog.Default().AddTable(u"t");
  struct Case {
    const char* What;
    std::function<void(TCVNColumn&)> Prepare;
    // Whether a change to the column is expected to mark the catalog as modified.
    bool Reaches;
  };
  const Case cases[] = {
      {"attached", [](TCVNColumn&) {}, true},
      {"temporary", [](TCVNColumn& c) { c.SetTemporary(true); }, false},
      {"temporary for the session", [](TCVNColumn& c) { c.SetTemporaryForSession(true); }, false},
      {"system object", [](TCVNColumn& c) { c.SetSystemObject(true); }, false},
      {"no parent", [](TCVNColumn& c) { c.SetParent(nullptr); }, false},
  };
  for (const Case& c : cases) {
    TCVNColumn column(&host, &catalog);
    column.SetParent(&table.Columns);
    c.Prepare(column);
    TCVNMemoryStream body(csUnicode);
    // The save comes after Prepare, so a mark left by the preparation is cleared and only
    // SetRequired can set it again.
    catalog.Save(body, false);
    column.SetRequired(true);
    EXPECT_EQ(catalog.GetModified(), c.Reaches) << c.What;
  }
}

TEST(CatalogObject, IDsVersionAndCharacterSetComeFromTheCatalog) {
  TTestCatalogHost host(csAnsi);
  TDbCatalog catalog(&host);
  TCVNColumn bound(&host, &catalog);
  bound.AssignID();
  EXPECT_EQ(bound.ID(), 5);
  catalog.SetVersion(20300);
  EXPECT_EQ(bound.GetConfigVersion(), 20300);

  // Without a catalog there is no counter and no version to ask: the ID stays 0 and the version is
  // 0.
  TCVNColumn loose(&host, nullptr);
  loose.AssignID();
  EXPECT_EQ(loose.ID(), 0);
  EXPECT_EQ(loose.GetConfigVersion(), 0);

  // A list without a catalog falls back on the current format version and the host's character set
  // until its own values are set. A list with a catalog follows that catalog, here 20300.
  TCVNColumns list(&host, nullptr);
  EXPECT_EQ(list.CatalogVersion(), CVN_FORMAT_VERSION);
  EXPECT_EQ(list.CatalogCharacterSet(), csAnsi);
  list.SetCatalogVersion(10700);
  list.SetCatalogCharacterSet(csUnicode);
  EXPECT_EQ(list.CatalogVersion(), 10700);
  EXPECT_EQ(list.GetConfigCharacterSet(), csUnicode);
  TCVNColumns bound2(&host, &catalog);
  EXPECT_EQ(bound2.CatalogVersion(), 20300);
}

TEST(CatalogObject, PrivilegedObjectsAreTiedToTheirCatalogToo) {
  TTestCatalogHost host;
  TDbCatalog catalog(&host);
  TCVNPrivilegedCatalogObjects list(&host, &catalog);
  list.SetParent(catalog.DefaultSchema());
  TCVNPrivilegedCatalogObject object(&host, &catalog, host.Administrator);
  object.SetParent(&list);
  object.AssignID();
  EXPECT_EQ(object.ID(), 5);
  EXPECT_EQ(object.OwnerName(), u"Administrator");
  catalog.SetVersion(19000);
  EXPECT_EQ(object.GetConfigVersion(), 19000);
  TCVNMemoryStream body(csUnicode);
  catalog.Save(body, false);
  object.SetDescription(u"changed");
  EXPECT_TRUE(catalog.GetModified());
  // The second save clears the mark set by the description, so the next check shows that the list
  // passes its own change up as well.
  catalog.Save(body, false);
  list.SetModified(true);
  EXPECT_TRUE(catalog.GetModified());
  EXPECT_EQ(catalog.DefaultSchemaObject(), nullptr);
  EXPECT_EQ(catalog.DefaultSchemaCollections().size(), 2u);
}

}  // namespace
}  // namespace cvn::test
