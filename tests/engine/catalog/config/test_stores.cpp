/*
 * Exercises the store object: its create and drop texts, how its setters compare old and new
 * values, its defaults and grants, and the exact layout of its stored record. It also checks the
 * column counts and indexes of the information tables for stores, databases, users, roles and
 * authorizations. Most checks change a few properties of a new store and compare the resulting
 * text or bytes, so they depend on the defaults verified in DefaultsGrantsAndRecords.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/catalog/config/cvnstores.h"
#include "tests/engine/catalog/support/support_testconfig.h"
#include "tests/engine/catalog/support/support_testsecurity.h"

namespace cvn::test {
namespace {

TEST(Stores, CreateTexts) {
  TTestSecurityConfig config;
  const std::u16string remoteHead = u"CREATE STORE \"Far\" AS\r\n";
  struct Case {
    const char* What;
    // Each row changes a new store that otherwise keeps its defaults, so a clause in the expected
    // text comes either from this function or from a default that is always written for that store
    // type.
    std::function<void(TCVNStore&)> Setup;
    bool Restricted;
    std::u16string Text;
  };
  // Type 1 gives the LOCAL form, type 2 the REMOTE form, and a store with no type set gets
  // neither. In the remote form an option equal to its default is left out.
  const Case cases[] = {
      {"local", [](TCVNStore& s) { s.SetStoreType(1), s.SetPath(u"/b'k"), s.SetInMemory(true); }, false,
       u"CREATE STORE \"Far\" AS\r\nLOCAL PATH '/b''k'"},
      {"local restricted", [](TCVNStore& s) { s.SetStoreType(1), s.SetPath(u"/bk"); }, true,
       u"CREATE STORE \"Far\" AS\r\nLOCAL PATH ''"},
      {"remote with defaults",
       [](TCVNStore& s) {
         s.SetStoreType(2), s.SetUserName(u"u"), s.SetPassword(u"p"), s.SetRemoteStore(u"r");
       },
       false,
       remoteHead + u"REMOTE ADDRESS '127.0.0.1'\r\nPORT 12010\r\nUSER \"u\"\r\nPASSWORD 'p'\r\nSTORE \"r\""},
      {"remote by host and service, every option",
       [](TCVNStore& s) {
         // Emptying the address brings in the HOST clause, and port 0 brings in SERVICE.
         // Compression 9, timeout 60 and ping interval 45 are written because the defaults are 6,
         // 180 and 30.
         s.SetStoreType(2), s.SetAddress(u""), s.SetHostName(u"backup.local"), s.SetPort(0),
             s.SetService(u"cvn");
         s.SetSignature(u"mine"), s.SetEncrypted(true), s.SetEncryptionPassword(u"key");
         s.SetCompression(9), s.SetTimeout(60), s.SetPingInterval(45), s.SetDescription(u"Off site ");
       },
       false,
       remoteHead +
           u"REMOTE HOST 'backup.local'\r\nSERVICE 'cvn'\r\nUSER \"\"\r\nPASSWORD ''\r\nSTORE \"\"\r\n"
           u"SIGNATURE 'mine'\r\nENCRYPTED\r\nENCRYPTION PASSWORD 'key'\r\nCOMPRESSION 9\r\nTIMEOUT 60\r\n"
           u"PING 45\r\nDESCRIPTION 'Off site'"},
      {"restricted hides locations and credentials",
       [](TCVNStore& s) {
         // Restriction blanks values but keeps their clauses: the port becomes 0 and the texts
         // become empty quotes, while the compression level stays readable.
         s.SetStoreType(2), s.SetUserName(u"u"), s.SetPassword(u"p"), s.SetRemoteStore(u"r");
         s.SetSignature(u"mine"), s.SetEncryptionPassword(u"key"), s.SetCompression(1);
       },
       true,
       remoteHead +
           u"REMOTE ADDRESS ''\r\nPORT 0\r\nUSER \"\"\r\nPASSWORD ''\r\nSTORE \"\"\r\nSIGNATURE ''\r\n"
           u"ENCRYPTION PASSWORD ''\r\nCOMPRESSION 1"},
      {"a signature in other letter case is another signature",
       [](TCVNStore& s) {
         // With ping switched off no PING clause appears, even though the interval 5 differs from
         // the default.
         s.SetStoreType(2), s.SetSignature(u"PQX_HALLMARKS"), s.SetPing(false), s.SetPingInterval(5);
       },
       false,
       remoteHead + u"REMOTE ADDRESS '127.0.0.1'\r\nPORT 12010\r\nUSER \"\"\r\nPASSWORD ''\r\nSTORE \"\"\r\n"
                    u"SIGNATURE 'PQX_HALLMARKS'"},
      {"no type writes no location", [](TCVNStore& s) { s.SetAttributes(u"x"); }, false,
       u"CREATE STORE \"Far\" AS\r\nATTRIBUTES 'x'"},
  };
  for (const Case& c : cases) {
    TCVNStore store(&config, config.System);
    store.SetName(u"Far");
    c.Setup(store);
    EXPECT_EQ(store.GetCreateSQL(false, false, c.Restricted), c.Text) << c.What;
  }
  TCVNStore store(&config);
  store.SetName(u"Far");
  EXPECT_EQ(store.GetDropSQL(false, false), u"DROP STORE \"Far\"");
}

TEST(Stores, SettersCompareTextsAsDecided) {
  TTestSecurityConfig config;
  TCVNStore& store = config.AddStore(u"Far", nullptr);
  store.SetPassword(u"Secret");
  store.SetUserName(u"Clerk");
  store.SetPath(u"/data");
  // Clears the flag raised by the setup calls, so the next check sees only the effect of the user
  // name.
  config.SetModified(false);
  // A name differing only in letter case counts as equal: the old spelling stays and the
  // configuration is not marked as modified.
  store.SetUserName(u"CLERK");  // names ignore case
  EXPECT_EQ(store.UserName(), u"Clerk");
  EXPECT_FALSE(config.GetModified());
  store.SetPassword(u"SECRET");  // secrets do not
  EXPECT_EQ(store.Password(), u"SECRET");
  EXPECT_TRUE(config.GetModified());
  store.SetSignature(u"PQX_HALLMARKS");
  EXPECT_EQ(store.Signature(), u"PQX_HALLMARKS");
  // Paths are compared with regard to letter case, so this is a real change.
  store.SetPath(u"/DATA");
  EXPECT_EQ(store.Path(), u"/DATA");

  // A site's own default signature counts as the default.
  config.SecretValues.DefaultSignature = u"PQX_HALLMARKS";
  // The signature clause appears in the remote form, so the type must be set for its absence to
  // prove anything.
  store.SetStoreType(2);
  EXPECT_EQ(store.GetCreateSQL(false, false, false).find(u"SIGNATURE"), std::u16string::npos);
}

TEST(Stores, DefaultsGrantsAndRecords) {
  TTestSecurityConfig config;
  TCVNUser& owner = config.AddUser(u"Owner");
  TCVNStore& store = config.AddStore(u"Far", &owner);
  EXPECT_EQ(store.Address(), u"127.0.0.1");
  EXPECT_EQ(store.Port(), 12010);
  EXPECT_EQ(store.Signature(), u"pqx_hallmarks");
  EXPECT_EQ(store.EncryptionPassword(), u"quintmarble");
  EXPECT_EQ(store.Compression(), 6);
  EXPECT_EQ(store.Timeout(), 180);
  EXPECT_TRUE(store.Ping());
  EXPECT_EQ(store.PingInterval(), 30);
  EXPECT_EQ(GrantTexts(store).size(), 13u);  // four each for System, Administrators, Owner; Select for Public
  EXPECT_EQ(GrantTexts(store).back(), u"Select>Public<System");

  // The system store gets no restricted grants.
  TCVNStores systemStores(&config);
  // Both flags are set on the collection before it creates the object. The default grants then go
  // to System alone, without the Administrators, owner and Public entries of an ordinary store.
  systemStores.SetSystemObject(true);
  systemStores.SetTemporary(true);
  auto object = systemStores.GetNewObject(nullptr);
  object->SetName(u"__Temp_Files");
  // Add takes over the object, so the reference it returns is used from here on and the moved
  // pointer is not.
  auto& temp = static_cast<TCVNStore&>(systemStores.Add(std::move(object)));
  temp.GrantDefaultPrivileges();
  EXPECT_EQ(GrantTexts(temp), (std::vector<std::u16string>{u"Select>System<System", u"Create>System<System",
                                                           u"Alter>System<System", u"Drop>System<System"}));
  EXPECT_EQ(temp.ID(), 1);  // a temporary object's local ID
  // The privileges are numbered separately from the store: the store has ID 1 and its fourth
  // privilege ID 4.
  EXPECT_EQ(temp.Privileges().GetPrivilege(3).ID(), 4);

  store.SetStoreType(2);
  store.SetLockSlot(3);
  store.SetPassword(u"pw");
  TCVNMemoryStream body(csUnicode);
  config.Stores().Save(body, false);
  body.SetPosition(0);
  TTestSecurityConfig other;
  // The loading configuration needs its own user with the owner's name, as the stored store
  // belongs to Owner.
  other.AddUser(u"Owner");
  other.Stores().Load(body);
  EXPECT_EQ(body.Available(), 0);
  const TCVNStore& copy = other.Stores().GetStore(0);
  EXPECT_EQ(copy.Password(), u"pw");
  EXPECT_EQ(copy.LockSlot(), 3);
  EXPECT_EQ(copy.GetCreateSQL(false, false, false), store.GetCreateSQL(false, false, false));
  // The slot selects a block of 4096 in the lock space: slot 3 gives 12288, added to the base
  // 33562626 this makes 33574914.
  EXPECT_EQ(copy.GetLockSpaceOffset(ltShared), 3 * 4096 + 33562626);

  // The record is the privileged record followed by the store's fields in order.
  TCVNMemoryStream record(csUnicode), expected(csUnicode);
  store.Save(record, false);
  TCVNStore bare(&config);
  bare.Assign(store, false);
  // The qualified call runs the base class Save, so only the fields shared by privileged objects
  // are written; the store's own fields are then appended by hand.
  bare.TCVNPrivilegedConfigObject::Save(expected, false);
  expected.WriteInteger(2);
  expected.WriteString(u"");
  expected.WriteBoolean(false);
  for (const char16_t* text : {u"127.0.0.1", u""}) expected.WriteString(text);
  expected.WriteInteger(12010);
  for (const char16_t* text : {u"", u"pqx_hallmarks"}) expected.WriteString(text);
  expected.WriteBoolean(false);
  expected.WriteString(u"quintmarble");
  for (int32_t value : {6, 180}) expected.WriteInteger(value);
  expected.WriteBoolean(true);
  expected.WriteInteger(30);
  for (const char16_t* text : {u"", u"pw", u""}) expected.WriteString(text);
  // The lock slot closes the record. It is stored although Assign leaves it out.
  expected.WriteInteger(3);
  // Comparing all bytes pins the order and width of the fields, which a save followed by a load
  // would miss if both changed together.
  EXPECT_EQ(HexBytes(record), HexBytes(expected));

  TCVNStore assigned(&config);
  assigned.Assign(store, false);
  EXPECT_EQ(assigned.LockSlot(), 0);  // never copied
  EXPECT_EQ(assigned.Password(), u"pw");
}

TEST(Stores, InformationTables) {
  struct Row {
    const TCVNInfoTable& Table;
    std::u16string_view Name;
    size_t Columns;
    std::vector<std::u16string> Indexes;
  };
  const Row rows[] = {
      {TCVNStores::InfoTable(), u"Stores", 21, {u"Name(Name)"}},
      {TCVNStorePrivileges::InfoTable(), u"StorePrivileges", 4, {u"Name(Name)", u"GrantedTo(GrantedTo)"}},
      {TCVNStoreFiles::InfoTable(),
       u"Files",
       4,
       {u"Name(Name)", u"CreatedOn(CreatedOn)", u"ModifiedOn(ModifiedOn)"}},
      {TCVNDatabaseContainers::InfoTable(), u"Databases", 11, {u"Name(Name)"}},
      {TCVNDatabasePrivileges::InfoTable(),
       u"DatabasePrivileges",
       4,
       {u"Name(Name)", u"GrantedTo(GrantedTo)"}},
      {TCVNUsers::InfoTable(), u"Users", 7, {u"Name(Name)"}},
      {TCVNRoles::InfoTable(), u"Roles", 5, {u"Name(Name)"}},
      {TCVNUserRoles::InfoTable(), u"UserRoles", 5, {u"Name(Name)", u"GrantedTo(GrantedTo)"}},
      {TCVNAuthorizations::InfoTable(), u"Authorizations", 5, {u"Name(Name)"}},
  };
  for (const Row& row : rows) {
    // A new target for each row keeps the columns and indexes of one table out of the next table's
    // counts.
    TTestInfoTarget target;
    BuildInfoTable(row.Table, csAnsi, target);
    EXPECT_EQ(row.Table.Name, row.Name);
    EXPECT_EQ(target.Columns.size(), row.Columns) << Utf16ToUtf8(row.Name);
    EXPECT_EQ(target.Indexes, row.Indexes) << Utf16ToUtf8(row.Name);
  }
  TTestInfoTarget users;
  BuildInfoTable(TCVNUsers::InfoTable(), csAnsi, users);
  // The target records a column as its name and type in one text, and positions count from 0, so
  // these are the second and third columns.
  EXPECT_EQ(users.Columns[1], u"Password VARCHAR(40)");
  EXPECT_EQ(users.Columns[2], u"PasswordLastChanged TIMESTAMP");
}

}  // namespace
}  // namespace cvn::test
