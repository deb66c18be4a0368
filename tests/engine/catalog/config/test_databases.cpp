/*
 * Exercises the database container: its create and drop texts, default grants and limits, stored
 * records at several format versions, lock forwarding to a catalog's schema, and the effect of
 * dropping or renaming users and roles. The plain tests each build their own TTestSecurityConfig
 * and query the container directly. The DropAndRename tests start from two databases whose
 * catalogs can be attached on demand, and compare the configuration's event list to pin the order
 * of begin, end and cancel calls. Loading depends on the version set in the configuration, so that
 * must be set before a record is read.
 */
#include <gtest/gtest.h>

#include "engine/catalog/config/cvndatabases.h"
#include "tests/engine/catalog/support/support_testconfig.h"
#include "tests/engine/catalog/support/support_testsecurity.h"

namespace cvn::test {
namespace {

TEST(Databases, CreateTexts) {
  TTestSecurityConfig config;
  // Rows are filled by position: four texts, then three flags. Restricted is no property of the
  // database; it is passed to GetCreateSQL and changes only the text.
  struct Case {
    const char* What;
    std::u16string Name, Path, Description, Attributes;
    bool InMemory, Encrypted, Restricted;
    std::u16string Text;
  };
  // Clauses keep a fixed order: path or IN MEMORY, catalog encryption, description, attributes. An
  // empty description or attributes text drops its clause, while a restricted path keeps the
  // clause with empty quotes. Trailing blanks and line ends are cut, so "a=1 " is written as
  // 'a=1'.
  const Case cases[] = {
      {"on disk", u"Hotel", u"/data/hotel", u"", u"", false, false, false,
       u"CREATE DATABASE \"Hotel\"\r\nPATH '/data/hotel'\r\nUNENCRYPTED CATALOG"},
      {"quote in the path", u"Hotel", u"/data/o'brien", u"", u"", false, true, false,
       u"CREATE DATABASE \"Hotel\"\r\nPATH '/data/o''brien'\r\nENCRYPTED CATALOG"},
      {"restricted hides the path", u"Hotel", u"/data/hotel", u"", u"", false, false, true,
       u"CREATE DATABASE \"Hotel\"\r\nPATH ''\r\nUNENCRYPTED CATALOG"},
      {"in memory never writes a path", u"Mem", u"/ignored", u"", u"", true, false, false,
       u"CREATE DATABASE \"Mem\"\r\nIN MEMORY\r\nUNENCRYPTED CATALOG"},
      {"description and attributes trimmed", u"D", u"p", u"Main\r\n\r\n  ", u"a=1 ", false, false, false,
       u"CREATE DATABASE \"D\"\r\nPATH 'p'\r\nUNENCRYPTED CATALOG\r\nDESCRIPTION 'Main'\r\nATTRIBUTES 'a=1'"},
  };
  for (const Case& c : cases) {
    TCVNDatabaseContainer database(&config, config.System);
    database.SetName(c.Name);
    database.SetPath(c.Path);
    database.SetDescription(c.Description);
    database.SetAttributes(c.Attributes);
    database.SetInMemory(c.InMemory);
    database.SetEncryptedCatalog(c.Encrypted);
    EXPECT_EQ(database.GetCreateSQL(true, false, c.Restricted), c.Text) << c.What;
  }
  TCVNDatabaseContainer quoted(&config);
  // Inside a quoted identifier the double quote is doubled, as the apostrophe is in a path
  // literal: Say"Hi becomes "Say""Hi".
  quoted.SetName(u"Say\"Hi");
  EXPECT_EQ(quoted.GetDropSQL(false, false), u"DROP DATABASE \"Say\"\"Hi\"");
}

TEST(Databases, GrantSetsAndLimits) {
  TTestSecurityConfig config;
  TCVNUser& owner = config.AddUser(u"Owner");
  TCVNDatabaseContainer& database = config.AddDatabase(u"Hotel", &owner);
  // GrantTexts writes a grant as privilege>grantee<grantor, and the vectors are compared in order.
  // Three grantees with seven privileges each give 21 entries, and Select for Public makes 22.
  // System is the grantor even of the owner's own privileges.
  std::vector<std::u16string> expected;
  for (const char16_t* grantee : {u"System", u"Administrators", u"Owner"})
    for (const char16_t* name : {u"Select", u"Create", u"Alter", u"Drop", u"Maintain", u"Backup", u"Restore"})
      expected.push_back(std::u16string(name) + u">" + grantee + u"<System");
  expected.push_back(u"Select>Public<System");
  EXPECT_EQ(GrantTexts(database), expected);
  EXPECT_EQ(database.MaxSessionCount(), 4096);
  EXPECT_EQ(database.DefaultCollation(), 0);
  EXPECT_EQ(config.Databases().GetMaxCount(), 4096);
  // Raised runs the lambda and hands back the error's code and message as values to compare.
  EXPECT_EQ(Raised([&] { config.Databases().MaximumReachedError(); }).Message,
            u"The maximum number of databases has been reached (4096)");
  EXPECT_EQ(database.GetLockSpaceRange(ltRead), 16777216);
}

TEST(Databases, RecordsAcrossTheVersionGates) {
  TTestSecurityConfig config;
  TCVNUser& owner = config.AddUser(u"Owner");
  TCVNDatabaseContainer& database = config.AddDatabase(u"Hotel", &owner);
  database.SetPath(u"/data");
  database.SetEncryptedCatalog(true);
  database.SetDefaultCollation(0x409);
  database.SetMaxSessionCount(12);
  // Written before the loop below changes the configuration's version, so this stream holds the
  // record as saved at the initial version.
  TCVNMemoryStream body(csUnicode);
  config.Databases().Save(body, false);

  struct Case {
    int64_t Version;
    bool Encrypted;
    int32_t Collation;
  };
  // Each older engine wrote the fields it knew: the record is rebuilt for it.
  for (const Case& c : {Case{10600, false, 0}, Case{20000, true, 0}, Case{20400, true, 0x409}}) {
    // Fields are read by position, so the stream must match the version exactly. At 10600 the
    // owner is an ID and there is no encryption flag, attributes text or collation, hence the
    // expected false and 0. At 20000 the owner is a name and the flag is present; 20400 adds
    // attributes and the collation 0x409.
    TCVNMemoryStream stored(csUnicode);
    stored.WriteInteger(database.ID());
    stored.WriteString(u"Hotel");
    stored.WriteString(u"");
    stored.WriteBoolean(false);
    stored.WriteBoolean(false);
    if (c.Version >= 20400) stored.WriteString(u"");  // attributes
    // Both forms must lead to the same user object, which the pointer comparison after the load
    // confirms.
    if (c.Version < 20000)
      stored.WriteInteger(owner.ID());
    else
      stored.WriteString(u"Owner");
    // A count of zero means that no privilege records follow, so the path comes next.
    stored.WriteInteger(0);  // privileges
    stored.WriteString(u"/data");
    stored.WriteBoolean(false);
    if (c.Version > 10600) stored.WriteBoolean(true);
    stored.WriteInteger(12);
    if (c.Version >= 20400) stored.WriteInteger(0x409);
    stored.SetPosition(0);
    config.SetVersion(c.Version);
    TCVNDatabaseContainer loaded(&config);
    loaded.Load(stored);
    // Nothing may be left over: a field read too few would leave bytes behind even if the values
    // checked below happened to agree.
    EXPECT_EQ(stored.Available(), 0) << c.Version;
    EXPECT_EQ(loaded.EncryptedCatalog(), c.Encrypted) << c.Version;
    EXPECT_EQ(loaded.DefaultCollation(), c.Collation) << c.Version;
    EXPECT_EQ(loaded.MaxSessionCount(), 12);
    EXPECT_EQ(loaded.GetOwner(), &owner) << c.Version;
    EXPECT_EQ(loaded.OwnerName(), u"Owner") << c.Version;
  }

  // An owner ID that names no user: the record could never be saved again.
  TCVNMemoryStream orphan(csUnicode);
  // This is the 10600 layout again, the one that stores the owner as an ID. An integer zero takes
  // the place of an empty string for the description and the path.
  orphan.WriteInteger(50);
  orphan.WriteString(u"Lost");
  orphan.WriteInteger(0);  // description
  orphan.WriteBoolean(false);
  orphan.WriteBoolean(false);
  orphan.WriteInteger(999);
  orphan.WriteInteger(0);  // privileges
  orphan.WriteInteger(0);  // path
  orphan.WriteBoolean(false);
  orphan.WriteInteger(4096);
  orphan.SetPosition(0);
  // The loop left the version at 20400, where the owner is read as a name; the ID 999 is only
  // looked up under the older layout.
  config.SetVersion(10600);
  TCVNDatabaseContainer lost(&config);
  const TRaised orphaned = Raised([&] { lost.Load(orphan); });
  EXPECT_EQ(orphaned.Code, 601);
  EXPECT_EQ(orphaned.Message, u"The database Lost is corrupt (the owner ID 999 names no user)");

  // The current layout reads back whole.
  config.SetVersion(CVN_FORMAT_VERSION);
  body.SetPosition(0);
  TTestSecurityConfig other;
  // The second configuration has users of its own, so the owner named in the record must exist
  // here before the databases are loaded.
  other.AddUser(u"Owner");
  other.Databases().Load(body);
  EXPECT_EQ(body.Available(), 0);
  ASSERT_EQ(other.Databases().Count(), 1);
  EXPECT_TRUE(other.Databases().GetDatabase(0).Compare(database, true));
  EXPECT_EQ(GrantTexts(other.Databases().GetDatabase(0)), GrantTexts(database));
}

TEST(Databases, LocksReachTheDefaultSchema) {
  TTestSecurityConfig config;
  TCVNDatabaseContainer& database = config.AddDatabase(u"Hotel", nullptr);
  TTestCatalog catalog(&config);
  database.Lock(ltShared);  // without a catalog only the container
  EXPECT_TRUE(database.LockState().Contains(lsSharedLocked));
  // From here on the container passes locks, transaction counts and transaction state to the
  // schema of this catalog.
  database.SetCatalog(&catalog);
  database.Lock(ltWrite);
  database.IncTransactionLockCount();
  database.StartTransaction();
  EXPECT_TRUE(catalog.Schema.LockState().Contains(lsWriteLocked));
  EXPECT_EQ(catalog.Schema.TransactionLockCount(), 1);
  EXPECT_TRUE(catalog.Schema.ObjectState().Contains(osInTransaction));
  // The schema ends with no locks after this single unlock because the shared lock was taken
  // before the catalog was attached and never reached it.
  database.Unlock(ltWrite);
  database.DecTransactionLockCount();
  database.EndTransaction();
  EXPECT_TRUE(catalog.Schema.LockState().Empty());
  EXPECT_EQ(database.TransactionLockCount(), 0);
  EXPECT_FALSE(database.ObjectState().Contains(osInTransaction));
}

// A user who owns a database and a table in its catalog, holds privileges and
// granted one; a second database whose catalog is attached when read.
class DropAndRename : public ::testing::Test {
 protected:
  // Both catalogs take the address of Config, which is therefore declared before them: members are
  // built in declaration order and destroyed in reverse.
  DropAndRename() : HotelCatalog(&Config), SpaCatalog(&Config) {
    Clerk = &Config.AddUser(u"Clerk");
    Guest = &Config.AddUser(u"Guest");
    Night = &Config.AddRole(u"Night");
    Hotel = &Config.AddDatabase(u"Hotel", Clerk);
    Spa = &Config.AddDatabase(u"Spa", nullptr);
    // Clerk is the grantor here and Guest the grantee, so removing Clerk must deal with a grant
    // that Guest keeps.
    Spa->GrantPrivilege(Clerk, Guest, prBackup);
    Spa->GrantPrivilege(Config.System, Night, prMaintain);
    Rooms = &HotelCatalog.AddTable(u"Rooms", Clerk);
    Config.CatalogsToAttach = {{u"Hotel", &HotelCatalog}, {u"Spa", &SpaCatalog}};
    // Setup may have recorded events of its own; clearing them lets a test compare the whole list
    // with its own calls.
    Config.Events.clear();
  }
  // Searching for the name between > and < matches it whole and only as grantee.
  // "Backup>Guest<Clerk" counts for Guest but not for Clerk, who is merely the grantor.
  bool HasGrantTo(const TCVNPrivilegedConfigObject& object, std::u16string_view grantee) {
    for (const std::u16string& text : GrantTexts(object))
      if (text.find(u">" + std::u16string(grantee) + u"<") != std::u16string::npos) return true;
    return false;
  }

  TTestSecurityConfig Config;
  TTestCatalog HotelCatalog, SpaCatalog;
  TCVNUser *Clerk, *Guest;
  TCVNRole* Night;
  TCVNDatabaseContainer *Hotel, *Spa;
  TTestTable* Rooms;
};

TEST_F(DropAndRename, DroppingAUserReachesOwnersGrantsAndCatalogs) {
  EXPECT_EQ(Raised([&] { Clerk->CheckDependencies(u"dropped"); }).Message,
            u"The user Clerk cannot be dropped because it is still referenced by the database Hotel");
  // Ownership passes to System, grants to Clerk disappear, and grants made by Clerk stay with
  // System as grantor. The table inside the Hotel catalog is treated like the databases.
  Clerk->DropDependencies();
  EXPECT_EQ(Raised([&] { Clerk->CheckDependencies(u"dropped"); }).Message, u"");
  EXPECT_EQ(Hotel->OwnerName(), u"System");
  EXPECT_FALSE(HasGrantTo(*Hotel, u"Clerk"));
  EXPECT_EQ(Rooms->OwnerName(), u"System");
  EXPECT_FALSE(HasGrantTo(*Rooms, u"Clerk"));
  int32_t index;
  // Must be an ASSERT: index has no initial value and is used on the next line only if the
  // privilege was found.
  ASSERT_TRUE(Spa->FindPrivilege(*Guest, prBackup, index));
  EXPECT_EQ(Spa->Privileges().GetPrivilege(index).GrantedByName(), u"System");
  // The first four events come from the failed check, the middle four from the drop, the last four
  // from the second check. Both updates begin before either ends, so a catalog that fails to open
  // is noticed before anything is written.
  EXPECT_EQ(Config.Events, (std::vector<std::string>{"begin read Hotel", "end read Hotel", "begin read Spa",
                                                     "end read Spa", "begin update Hotel", "begin update Spa",
                                                     "end update Hotel", "end update Spa", "begin read Hotel",
                                                     "end read Hotel", "begin read Spa", "end read Spa"}));
}

TEST_F(DropAndRename, RenamingARoleRenamesItsGrants) {
  Rooms->GrantPrivilege(Config.System, Night, prSelect);
  TCVNStore& store = Config.AddStore(u"Backups", nullptr);
  store.GrantPrivilege(Config.System, Night, prCreate);
  // The new name is checked first, then the dependents are changed while the role still has its
  // old name, and only then is the role itself renamed.
  Config.Roles().CheckRename(*Night, u"Late");
  Night->AlterDependencies(u"Late");
  Night->SetName(u"Late");
  // The three objects have different types, so the casts to their common base give the list one
  // element type. They cover a database, a table inside a catalog and a store.
  for (const TCVNPrivilegedConfigObject* object :
       {static_cast<TCVNPrivilegedConfigObject*>(Spa), static_cast<TCVNPrivilegedConfigObject*>(Rooms),
        static_cast<TCVNPrivilegedConfigObject*>(&store)}) {
    EXPECT_TRUE(HasGrantTo(*object, u"Late")) << Utf16ToUtf8(object->NameField());
    EXPECT_FALSE(HasGrantTo(*object, u"Night")) << Utf16ToUtf8(object->NameField());
  }
  EXPECT_TRUE(Spa->CheckPrivilege(*Guest, prSelect));  // Guest still holds Public
  // The fixture granted Maintain on Spa to this role under its old name. Guest gains it through
  // the role, which shows that the renamed grant still resolves.
  Guest->GrantRole(Config.System, *Night);
  EXPECT_TRUE(Spa->CheckPrivilege(*Guest, prMaintain));
}

TEST_F(DropAndRename, ACatalogThatCannotBeOpenedChangesNothing) {
  // With no entry for Spa its update begins but its catalog is not attached. Hotel's update is
  // already open by then, so the failure must undo that one as well.
  Config.CatalogsToAttach.erase(u"Spa");
  const std::vector<std::u16string> hotelGrants = GrantTexts(*Hotel);
  const TRaised raised = Raised([&] { Clerk->DropDependencies(); });
  EXPECT_EQ(raised.Code, 100);
  EXPECT_EQ(raised.Message,
            u"There is an error in the metadata for the database Spa (The catalog was not read properly)");
  EXPECT_EQ(GrantTexts(*Hotel), hotelGrants);
  EXPECT_EQ(Hotel->OwnerName(), u"Clerk");
  EXPECT_EQ(Rooms->OwnerName(), u"Clerk");
  // Cancelling runs in the reverse order of beginning, and Spa is cancelled too although its begin
  // failed.
  EXPECT_EQ(Config.Events, (std::vector<std::string>{"begin update Hotel", "begin update Spa",
                                                     "cancel update Spa", "cancel update Hotel"}));
  EXPECT_FALSE(Hotel->CatalogUpdating());

  // A database alone reports the same instead of passing over its catalog.
  Config.Events.clear();
  // Called on one container directly, the change opens and cancels its own update, with no other
  // database involved.
  EXPECT_EQ(Raised([&] { Spa->ChangeReferencedName(*Guest, u"Visitor"); }).Code, 100);
  EXPECT_EQ(Config.Events, (std::vector<std::string>{"begin update Spa", "cancel update Spa"}));
  // Reading the dependencies needs the catalog too.
  EXPECT_EQ(Raised([&] { Spa->AddReferenceDependency(*Guest); }).Code, 100);
}

TEST_F(DropAndRename, ACatalogThatCannotBeWrittenCancelsTheRest) {
  // Hotel is the first update to end, so its failure means Spa's end is never attempted and both
  // are cancelled, Hotel first. The code is 101 here, against 100 for a catalog that cannot be
  // opened.
  Config.FailEndUpdateOf = u"Hotel";
  EXPECT_EQ(Raised([&] { Clerk->AlterDependencies(u"Desk"); }).Code, 101);
  EXPECT_EQ(Config.Events,
            (std::vector<std::string>{"begin update Hotel", "begin update Spa", "end update Hotel",
                                      "cancel update Hotel", "cancel update Spa"}));
}

}  // namespace
}  // namespace cvn::test
