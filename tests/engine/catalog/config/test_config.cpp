/*
 * Checks the configuration, the root object that holds users, roles, databases, stores, jobs,
 * modules and the lists that use modules. The tests create a configuration with its built-in
 * objects, add more, and save and load it through memory streams, comparing bytes to see that
 * nothing is lost. IDs and lock slots come from the configuration, which hands out free values,
 * while stored ones are checked on loading. New list entries follow one pattern: GetNewObject
 * makes the entry, the test fills it, and Add moves it into the list. The last tests use the
 * configuration as a catalog's host and watch module events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/time/cvndatetime.h"
#include "tests/engine/catalog/support/catalog_test_support.h"
#include "tests/engine/catalog/support/support_testconfig.h"
#include "tests/engine/catalog/support/support_testsecurity.h"

namespace cvn {
namespace {

using test::HexBytes;
using test::Raised;

// Gives a moment as milliseconds: the day number times 86400000, plus 43200000 for twelve hours.
// The cast comes before the multiplication because a 32-bit product would overflow after 24 days.
int64_t Noon2024() {
  int32_t date = 0;
  PartsToDate(2024, 1, 1, false, date);
  return static_cast<int64_t>(date) * 86400000 + 12 * 3600000;
}

// Lists the IDs in the order the privileges are held, so comparing with Range checks the order as
// well as the values.
std::vector<int32_t> PrivilegeIDs(const TCVNPrivilegedConfigObject& object) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < object.Privileges().Count(); ++i)
    ids.push_back(object.Privileges().Objects(i)->ID());
  return ids;
}

// Both ends are included, and the list is empty when first is greater than last.
std::vector<int32_t> Range(int32_t first, int32_t last) {
  std::vector<int32_t> ids;
  for (int32_t id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

TEST(Config, SystemObjectsOfANewConfiguration) {
  TCVNConfig config;
  EXPECT_EQ(config.ID(), 1);
  // The built-in objects use up the IDs to 34, so the first object added later would get 35.
  EXPECT_EQ(config.LastID(), 34);
  // Creating the built-in objects does not count as a change, so a new configuration does not ask
  // to be saved.
  EXPECT_FALSE(config.GetModified());

  // Owned entries take their IDs before their owner: the Administrator's role grant has 7 and the
  // user 8, and the privileges of the Configuration database have 9 to 17 and the database 18. The
  // Administrator is the one built-in object here that is not a system object.
  const struct {
    const TCVNConfigObject* Object;
    const char16_t* Name;
    const char16_t* Description;
    int32_t ID;
    bool System;
  } objects[] = {
      {config.DefaultWordGenerator(), u"Default", u"Default Word Generator", 3, true},
      {&config.SystemUser(), u"System", u"System User", 4, true},
      {&config.AdminRole(), u"Administrators", u"Administrators Role", 5, true},
      {&config.PublicRole(), u"Public", u"Public Role", 6, true},
      {config.AdminUser(), u"Administrator", u"Administrator User", 8, false},
      {&config.ConfigDatabase(), u"Configuration", u"Configuration Database", 18, true},
      {&config.CacheDatabase(), u"__Cursor__Cache", u"Cached Cursors Database", 34, true},
      {&config.TemporaryStore(), u"__Temp_Files", u"Temporary Files Store", 1, true},
  };
  for (const auto& o : objects) {
    EXPECT_EQ(o.Object->NameField(), o.Name);
    EXPECT_EQ(o.Object->Description(), o.Description) << Utf16ToUtf8(o.Name);
    EXPECT_EQ(o.Object->ID(), o.ID) << Utf16ToUtf8(o.Name);
    EXPECT_EQ(o.Object->SystemObject(), o.System) << Utf16ToUtf8(o.Name);
  }
  EXPECT_EQ(config.SystemUser().LockSlot(), 1);
  EXPECT_EQ(config.SystemUser().Password(), u"");
  TCVNUser& admin = *config.AdminUser();
  EXPECT_EQ(admin.LockSlot(), 2);
  EXPECT_EQ(admin.Password(), u"KTWStandby");
  // The next two lines read the first role, so the test stops here if there is none.
  ASSERT_EQ(admin.UserRoles().Count(), 1);
  EXPECT_EQ(admin.UserRoles().GetUserRole(0).ID(), 7);
  EXPECT_EQ(admin.UserRoles().GetUserRole(0).GrantedByName(), u"System");
  EXPECT_TRUE(config.ConfigDatabase().ReadOnly());
  EXPECT_TRUE(config.ConfigDatabase().SessionIsolation());
  EXPECT_TRUE(config.CacheDatabase().SessionIsolation());
  EXPECT_EQ(PrivilegeIDs(config.ConfigDatabase()), Range(9, 17));
  EXPECT_EQ(PrivilegeIDs(config.CacheDatabase()), Range(19, 33));
  EXPECT_TRUE(config.TemporaryStore().Temporary());
  // The temporary store and its privileges use 1 to 4, although 3 and 4 also belong to the word
  // generator and the System user. IDs in the store are therefore not unique across the
  // configuration.
  EXPECT_EQ(PrivilegeIDs(config.TemporaryStore()), Range(1, 4));

  // Another administrator password is a setting.
  TCVNEngineSecrets secrets;
  // The setting has to be in place before the configuration is built, because the Administrator is
  // created in the constructor.
  secrets.AdministratorPassword = u"changed";
  EXPECT_EQ(TCVNConfig(csUnicode, secrets).AdminUser()->Password(), u"changed");
}

TEST(Config, NewConfigurationBodyIsGolden) {
  // The body holds the time of the last password change, so the clock is fixed before the
  // configuration is created; otherwise the bytes would differ on each run. The clock is declared
  // before the override that refers to it and so outlives it.
  const TCVNFixedClock clock(Noon2024(), Noon2024());
  const TCVNClockOverride fixed(clock);
  TCVNConfig config(csAnsi);
  TCVNMemoryStream body(csAnsi);
  config.Save(body, false);
  // Numbers are stored with the low byte first: "14 50" is 0x5014, or 20500, which is version
  // 2.05. A string is its length in four bytes followed by its characters, one byte each in this
  // character set, so the 13 letters of Administrator start with "0d 00 00 00". System objects are
  // not written, which is why one user is counted.
  const std::string golden =
      "14 50 00 00 00 00 00 00 "              // version 2.05
      "22 00 00 00 "                          // last ID 34
      "00 00 00 00 00 00 00 00 00 00 00 00 "  // text filters, word generators, migrators
      "01 00 00 00 "                          // one user: Administrator
      "08 00 00 00 0d 00 00 00 41 64 6d 69 6e 69 73 74 72 61 74 6f 72 "     // ID 8, name
      "12 00 00 00 41 64 6d 69 6e 69 73 74 72 61 74 6f 72 20 55 73 65 72 "  // description
      "00 00 00 00 00 00 "                                                  // hidden, read-only, attributes
      "0a 00 00 00 4b 54 57 53 74 61 6e 64 62 79 "                          // password
      "00 56 38 dc 0f 3a 00 00 "     // password changed: 2024-01-01 12:00
      "00 02 00 00 00 00 10 00 00 "  // enabled, lock slot 2, 4096 sessions
      "01 00 00 00 07 00 00 00 00 00 05 00 00 00 06 00 00 00 53 79 73 74 65 6d "  // granted role
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";              // roles .. modules
  EXPECT_EQ(HexBytes(body), golden);
  EXPECT_FALSE(config.GetModified());

  // Read back by another configuration: the administrator is loaded in place.
  TCVNConfig other(csAnsi);
  // The pointer is taken before the load, so that the comparison afterwards shows that the same
  // object was filled and not replaced.
  TCVNUser* admin = other.AdminUser();
  body.SetPosition(0);
  other.Load(body);
  // Nothing left over means that the reader consumed exactly what the writer produced; a field
  // read with the wrong size would show here.
  EXPECT_EQ(body.Available(), 0);
  EXPECT_EQ(other.AdminUser(), admin);
  EXPECT_EQ(admin->PasswordChanged(), Noon2024());
  // The body holds one user, and the System user was already there and is kept.
  EXPECT_EQ(other.Users().Count(), 2);
}

// A body of an older format, written field by field.
void WriteOldBody(TCVNMemoryStream& body, int64_t version) {
  body.WriteLargeInt(version);
  // The stored last ID lies above the 50 and 51 used below, so the module that is stored without
  // an ID must get 61.
  body.WriteInteger(60);
  // Writes the fields that each record here begins with: ID, name, an empty description and two
  // flags. The caller adds what is particular to its kind.
  auto record = [&](int32_t id, std::u16string_view name) {
    body.WriteInteger(id);
    body.WriteString(name);
    body.WriteString(u"");
    body.WriteBoolean(false);
    body.WriteBoolean(false);
  };
  body.WriteInteger(1);  // text filters
  record(50, u"Pdf");
  body.WriteString(u"pdf");
  // The filter names its module as text. Module records come at the end of the body, or are absent
  // before 2.04, so the name can stand for a module that has not been read yet or is not in the
  // body.
  body.WriteString(u"Reader");
  body.WriteInteger(0);  // word generators
  // The lists have to be written in the order the loader reads them, and a list that a version did
  // not have is left out completely. Even an empty count would shift everything after it.
  if (version > CVN_VERSION_1_02) {
    body.WriteInteger(1);  // migrators
    record(51, u"Legacy");
    body.WriteString(u"Reader");
  }
  for (int i = 0; i < 4; ++i) body.WriteInteger(0);       // users, roles, databases, jobs
  if (version >= CVN_VERSION_2_00) body.WriteInteger(0);  // stores
  if (version >= CVN_VERSION_2_04) {
    body.WriteInteger(1);  // modules
    // ID 0 stands for a module stored without one.
    record(0, u"Reader");
    body.WriteString(u"/opt/corvane/modules/reader.so");
    body.WriteInteger(4);
  }
  // Writing leaves the position at the end, so the stream is rewound for the caller to load.
  body.SetPosition(0);
}

TEST(Config, OlderBodiesLoadWithTheirLists) {
  const struct {
    int64_t Version;
    int32_t Migrators;
    int32_t Modules;
  } cases[] = {{10200, 0, 0}, {CVN_VERSION_2_00, 1, 0}, {CVN_VERSION_2_04, 1, 1}, {CVN_FORMAT_VERSION, 1, 1}};
  for (const auto& c : cases) {
    TCVNConfig config;
    std::vector<std::u16string> removed;
    // The listener is set after construction and before the load, so it records just what loading
    // takes away.
    config.SetOnObjectRemoved([&](TCVNConfigObject& object) { removed.push_back(object.NameField()); });
    TCVNMemoryStream body(csUnicode);
    WriteOldBody(body, c.Version);
    config.Load(body);
    EXPECT_EQ(body.Available(), 0) << c.Version;
    // Loading keeps the version of the body; the move to the current one happens on saving.
    EXPECT_EQ(config.Version(), c.Version);
    EXPECT_EQ(config.TextFilters().Count(), 1) << c.Version;
    EXPECT_EQ(config.Migrators().Count(), c.Migrators) << c.Version;
    EXPECT_EQ(config.Modules().Count(), c.Modules) << c.Version;
    // The stored users list is empty: the administrator is gone, the system objects stay.
    EXPECT_EQ(removed, std::vector<std::u16string>{u"Administrator"}) << c.Version;
    EXPECT_EQ(config.AdminUser(), nullptr);
    EXPECT_EQ(config.Users().Count(), 1);
    // The stored counts were zero, so what remains are the built-in ones: the default word
    // generator and the two system databases.
    EXPECT_EQ(config.WordGenerators().Count(), 1);
    EXPECT_EQ(config.Databases().Count(), 2);
    // Giving the module an ID is not reported as a modification. It is signalled through the
    // pending write-back instead.
    EXPECT_FALSE(config.GetModified());
    if (c.Modules == 1) {
      // Stored without an ID, the module gets the next one.
      EXPECT_EQ(config.Modules().GetModule(0).ID(), 61);
      EXPECT_EQ(config.Modules().GetModule(0).LockSlot(), 4);
    }
    // That ID is for the next update to write back.
    EXPECT_EQ(config.GetWriteBackPending(), c.Modules == 1) << c.Version;
    // Saved, the body carries the current version (the lists write their
    // current layout) and loads again with the same lists.
    TCVNMemoryStream saved(csUnicode);
    // Saving writes the current layout whatever was loaded, so it raises the version and settles
    // the pending write-back.
    config.Save(saved, false);
    EXPECT_EQ(config.Version(), CVN_FORMAT_VERSION);
    EXPECT_FALSE(config.GetWriteBackPending());
    TCVNConfig reloaded;
    saved.SetPosition(0);
    EXPECT_EQ(Raised([&] { reloaded.Load(saved); }).Code, 0) << c.Version;
    EXPECT_EQ(saved.Available(), 0) << c.Version;
    EXPECT_EQ(reloaded.Version(), CVN_FORMAT_VERSION);
    EXPECT_EQ(reloaded.Migrators().Count(), c.Migrators) << c.Version;
    EXPECT_EQ(reloaded.Modules().Count(), c.Modules) << c.Version;
  }
}

TEST(Config, NewerBodyIsRefused) {
  TCVNConfig config;
  TCVNMemoryStream body(csUnicode);
  // 20600 lies above the current 20500, so the body must be refused before the rest is used. The
  // last ID of 99 behind it is there to show whether reading went on.
  body.WriteLargeInt(20600);
  body.WriteInteger(99);
  body.SetPosition(0);
  const auto raised = Raised([&] { config.Load(body); });
  EXPECT_EQ(raised.Code, CVN_ERROR_METADATA);
  EXPECT_EQ(
      raised.Message,
      u"There is an error in the metadata for the configuration  (The object has been updated by a newer "
      u"version of the engine)");
  // The failed load must leave the configuration as it was: 34, not 99.
  EXPECT_EQ(config.LastID(), 34);
}

TEST(Config, RoundTripOfEveryList) {
  TCVNConfig config;
  config.SetModulesFolder(u"/opt/corvane/modules");
  // The lists hand out entries as the common base type, hence the casts. A new entry belongs to
  // the caller until Add takes it over, and its lock slot has to be asked for and set by hand.
  auto module = config.Modules().GetNewObject();
  module->SetName(u"Reader");
  static_cast<TCVNModule&>(*module).SetPath(u"/opt/corvane/modules/reader.so");
  static_cast<TCVNModule&>(*module).SetLockSlot(config.GetNewModuleLockSlot());
  // Add returns the entry now held by the list, and the filter and the migrator below refer to
  // that one.
  TCVNModule& reader = static_cast<TCVNModule&>(config.Modules().Add(std::move(module)));
  auto filter = config.TextFilters().GetNewObject();
  filter->SetName(u"Pdf");
  static_cast<TCVNTextFilter&>(*filter).SetFilterType(u"pdf");
  static_cast<TCVNTextFilter&>(*filter).SetModule(reader);
  config.TextFilters().Add(std::move(filter));
  auto migrator = config.Migrators().GetNewObject();
  migrator->SetName(u"Legacy");
  static_cast<TCVNMigrator&>(*migrator).SetModule(reader);
  config.Migrators().Add(std::move(migrator));
  auto job = config.Jobs().GetNewObject();
  job->SetName(u"Nightly");
  // The job refers to the Administrator, which later keeps that user from being dropped.
  static_cast<TCVNJob&>(*job).SetRunUser(*config.AdminUser());
  static_cast<TCVNJob&>(*job).SetLockSlot(config.GetNewJobLockSlot());
  config.Jobs().Add(std::move(job));
  auto user = config.Users().GetNewObject();
  user->SetName(u"Clerk");
  static_cast<TCVNUser&>(*user).SetPassword(u"secret");
  // Slots 1 and 2 belong to the System user and the Administrator, so Clerk gets 3.
  static_cast<TCVNUser&>(*user).SetLockSlot(config.GetNewUserLockSlot());
  config.Users().Add(std::move(user));
  auto database = config.Databases().GetNewObject(config.AdminUser());
  database->SetName(u"LodgewiseDB");
  config.Databases().Add(std::move(database));
  auto store = config.Stores().GetNewObject(config.AdminUser());
  store->SetName(u"Server-BK");
  static_cast<TCVNStore&>(*store).SetLockSlot(config.GetNewStoreLockSlot());
  config.Stores().Add(std::move(store));
  EXPECT_TRUE(config.GetModified());

  TCVNMemoryStream first(csUnicode);
  config.Save(first, false);
  TCVNConfig copy;
  first.SetPosition(0);
  copy.Load(first);
  TCVNMemoryStream second(csUnicode);
  copy.Save(second, false);
  // Loading and saving again must give the same bytes, which covers the fields of every list at
  // once without naming them.
  EXPECT_EQ(HexBytes(second), HexBytes(first));
  EXPECT_EQ(copy.LastID(), config.LastID());
  // The stored link is the module's name, and after the load it must lead to the module object of
  // the copy.
  EXPECT_EQ(static_cast<TCVNTextFilter&>(*copy.TextFilters().Objects(0)).Module().NameField(), u"Reader");

  // The dependency lists reach the right objects through the root (the
  // databases' catalogs as the engine would attach them).
  test::TTestCatalog catalog(&copy);
  // A dependency check may have to look into the databases, so the hook supplies a catalog when
  // one is about to be read.
  copy.SetOnBeginReadCatalog([&](TCVNDatabaseContainer& db) { db.SetCatalog(&catalog); });
  EXPECT_EQ(Raised([&] { copy.Modules().GetModule(0).CheckDependencies(u"dropped"); }).Message,
            u"The module Reader cannot be dropped because it is still referenced by the text filter Pdf");
  EXPECT_EQ(Raised([&] { copy.AdminUser()->CheckDependencies(u"dropped"); }).Code, CVN_ERROR_REFERENCED);

  TCVNConfig assigned;
  assigned.Assign(config, false);
  // A lock slot is an object's own from its creation: Assign leaves it.
  EXPECT_EQ(static_cast<TCVNUser&>(*assigned.Users().FindByName(u"Clerk", true)).LockSlot(), 0);
  // These are the slots that the original entries were given: 3 for the user and 1 each for the
  // job, the store and the module. With the zeros that Assign leaves, the saved bytes could not
  // match.
  static_cast<TCVNUser&>(*assigned.Users().FindByName(u"Clerk", true)).SetLockSlot(3);
  static_cast<TCVNJob&>(*assigned.Jobs().Objects(0)).SetLockSlot(1);
  static_cast<TCVNStore&>(*assigned.Stores().FindByName(u"Server-BK", true)).SetLockSlot(1);
  assigned.Modules().GetModule(0).SetLockSlot(1);
  TCVNMemoryStream third(csUnicode);
  assigned.Save(third, false);
  EXPECT_EQ(HexBytes(third), HexBytes(first));
}

TEST(Config, IDsAndLockSlots) {
  TCVNConfig config;
  // The counter starts at the largest 32-bit value, so the next ID has to wrap round to 1 instead
  // of overflowing. It then skips the IDs in use and goes from 2 to 35.
  config.SetLastID(2147483647);
  EXPECT_EQ(config.GetNextID(), 1);
  EXPECT_EQ(config.GetNextID(), 2);
  EXPECT_EQ(config.GetNextID(), 35);  // 3 to 34 are held
  EXPECT_TRUE(config.GetModified());

  EXPECT_EQ(config.GetNewUserLockSlot(), 3);
  auto user = config.Users().GetNewObject();
  user->SetName(u"Clerk");
  // Slot 4 is chosen to leave a gap at 3. Asking for a slot does not reserve it, so the call
  // before and the call after both give 3.
  static_cast<TCVNUser&>(*user).SetLockSlot(4);
  config.Users().Add(std::move(user));
  EXPECT_EQ(config.GetNewUserLockSlot(), 3);
  EXPECT_EQ(config.GetNewJobLockSlot(), 1);
  EXPECT_EQ(config.GetNewStoreLockSlot(), 1);

  for (int32_t slot = 1; slot <= 1024; ++slot) {
    auto module = config.Modules().GetNewObject();
    module->SetName(u"M" + IntToStr16(slot));
    // The seventh module gets 2000, so there are 1024 modules but slot 7 is free, and the search
    // has to find the gap instead of counting entries.
    static_cast<TCVNModule&>(*module).SetLockSlot(slot == 7 ? 2000 : slot);
    config.Modules().Add(std::move(module));
  }
  EXPECT_EQ(config.GetNewModuleLockSlot(), 7);
  // Objects is indexed from 0, so 6 is the seventh module. Moving it into the gap takes the last
  // free slot.
  static_cast<TCVNModule&>(*config.Modules().Objects(6)).SetLockSlot(7);
  // Full: 405, never a slot of 0 (which has no locks).
  const auto full = Raised([&] { config.GetNewModuleLockSlot(); });
  EXPECT_EQ(full.Code, CVN_ERROR_MAX_OBJECTS);
  EXPECT_EQ(full.Message, u"The maximum number of modules has been reached (1024)");
  // The list itself refuses a further entry too, even when no slot was asked for.
  auto oneMore = config.Modules().GetNewObject();
  oneMore->SetName(u"Extra");
  EXPECT_EQ(Raised([&] { config.Modules().Add(std::move(oneMore)); }).Code, CVN_ERROR_MAX_OBJECTS);
}

// A stored lock slot outside 1..4096 would leave the object without locks of
// its own: the record is corrupt.
TEST(Config, StoredLockSlotsAreRangeChecked) {
  // The three objects are filled but never added to their lists: saving and loading a single
  // record does not need that.
  TCVNConfig config;
  auto user = config.Users().GetNewObject();
  user->SetName(u"Clerk");
  static_cast<TCVNUser&>(*user).SetLockSlot(3);
  auto job = config.Jobs().GetNewObject();
  job->SetName(u"Nightly");
  static_cast<TCVNJob&>(*job).SetLockSlot(1);
  auto store = config.Stores().GetNewObject(config.AdminUser());
  store->SetName(u"Backups");
  static_cast<TCVNStore&>(*store).SetLockSlot(1);
  struct TCase {
    TCVNConfigObject* Object;
    TCVNConfigObjects* List;
    int64_t SlotFromEnd;  // where the slot lies, counted from the record's end
  };
  // The distances follow from the record layout: behind a user's slot come two four-byte values,
  // so 4 + 4 + 4 = 12, while for jobs and stores the slot is the last field and its own 4 bytes
  // are all.
  const TCase cases[] = {
      {user.get(), &config.Users(), 12},  // then MaxSessionCount and an empty role list
      {job.get(), &config.Jobs(), 4},
      {store.get(), &config.Stores(), 4},
  };
  for (const TCase& c : cases) {
    // The values lie just below the range, well below it and just above it.
    for (const int32_t slot : {0, -3, 4097}) {
      TCVNMemoryStream record(csUnicode);
      // A good record is saved first and only the slot is overwritten, so no other field can cause
      // the error.
      c.Object->Save(record, false);
      record.SetPosition(record.Size() - c.SlotFromEnd);
      record.WriteInteger(slot);
      record.SetPosition(0);
      // The record is read into a fresh object, and the message can still name it because the name
      // comes before the slot.
      std::unique_ptr<TCVNConfigObject> loaded = c.List->GetNewObject();
      const auto raised = Raised([&] { loaded->Load(record); });
      EXPECT_EQ(raised.Code, 601) << slot;
      EXPECT_EQ(raised.Message, u"The " + c.Object->GetTypeName() + u" " + c.Object->NameField() +
                                    u" is corrupt (the lock slot " + IntToStr16(slot) +
                                    u" is outside 1 to 4096)");
    }
  }
}

TEST(Config, Administrators) {
  TCVNConfig config;
  auto object = config.Users().GetNewObject();
  object->SetName(u"Clerk");
  TCVNUser& clerk = static_cast<TCVNUser&>(config.Users().Add(std::move(object)));
  EXPECT_TRUE(config.IsAdministrator(&config.SystemUser()));
  EXPECT_TRUE(config.IsAdministrator(config.AdminUser()));
  EXPECT_FALSE(config.IsAdministrator(&clerk));
  // No user at all counts as not being an administrator, and null is accepted.
  EXPECT_FALSE(config.IsAdministrator(nullptr));
  // Clerk gains the right through the role alone, so the answer has to follow the roles a user
  // holds and not the user's identity.
  clerk.GrantRole(&config.SystemUser(), config.AdminRole());
  EXPECT_TRUE(config.IsAdministrator(&clerk));
}

TEST(Config, CatalogHost) {
  TCVNConfig config;
  config.SetModulesFolder(Utf8ToUtf16(test::SampleModuleFolder().string()));
  // The calls below go through the host interface, the way a catalog reaches the configuration.
  TCVNCatalogHost& host = config;
  EXPECT_EQ(&host.FindDatabase(u"configuration"), &config.ConfigDatabase());
  // A missing database raises an error, while a missing word generator gives null, so callers have
  // to handle the two differently.
  EXPECT_EQ(Raised([&] { host.FindDatabase(u"Nowhere"); }).Message, u"The database Nowhere does not exist");
  EXPECT_EQ(host.FindWordGenerator(u"DEFAULT"), config.DefaultWordGenerator());
  EXPECT_EQ(host.FindWordGenerator(3), config.DefaultWordGenerator());
  EXPECT_EQ(host.FindWordGenerator(99), nullptr);

  // The text is filled beforehand to show that a call without a matching filter returns false and
  // leaves the output as it was.
  TCVNString filtered = u"untouched";
  EXPECT_FALSE(host.FilterText(0, u"upper", u"abc", filtered));
  EXPECT_EQ(filtered, u"untouched");
  auto module = config.Modules().GetNewObject();
  module->SetName(u"Sample");
  static_cast<TCVNModule&>(*module).SetPath(test::SampleModule("unicode"));
  TCVNModule& sample = static_cast<TCVNModule&>(config.Modules().Add(std::move(module)));
  auto filter = config.TextFilters().GetNewObject();
  filter->SetName(u"Upper");
  static_cast<TCVNTextFilter&>(*filter).SetFilterType(u"upper");
  static_cast<TCVNTextFilter&>(*filter).SetModule(sample);
  config.TextFilters().Add(std::move(filter));
  EXPECT_TRUE(host.FilterText(0, u"upper", u"abc", filtered));
  EXPECT_EQ(filtered, u"ABC");

  auto generator = config.WordGenerators().GetNewObject();
  generator->SetName(u"Words");
  static_cast<TCVNWordGenerator&>(*generator).SetModule(sample);
  TCVNConfigObject& words = config.WordGenerators().Add(std::move(generator));
  // The position is carried from call to call: the first call moves it past "one", so the second
  // finds the next word. The flag then asks for upper case, which turns "two" into "TWO".
  int32_t position = 0;
  EXPECT_EQ(host.GetNextTextIndexWord(words, 0, u"one two", false, position), u"one");
  EXPECT_EQ(host.GetNextTextIndexWord(words, 0, u"one two", true, position), u"TWO");
  // One library serves both kinds; the configuration closes the sessions when it goes.
  EXPECT_EQ(sample.Library().InstanceCount(), 2);
}

TEST(Config, ModuleEventsReachTheEngine) {
  // The list is declared before the configuration, so it is destroyed after it and the hooks
  // cannot write to a list that is gone.
  std::vector<std::u16string> events;
  TCVNConfig config;
  config.SetOnModuleLoad([&](TCVNModule& m) { events.push_back(u"load " + m.NameField()); });
  config.SetOnModuleUnload([&](TCVNModule& m) { events.push_back(u"unload " + m.NameField()); });
  auto module = config.Modules().GetNewObject();
  module->SetName(u"Missing");
  static_cast<TCVNModule&>(*module).SetPath(u"/nowhere/missing.so");
  TCVNModule& missing = static_cast<TCVNModule&>(config.Modules().Add(std::move(module)));
  // No modules folder is configured: nothing is loaded.
  EXPECT_EQ(missing.ModuleType(), CVN_MODULE_TYPE_NOT_LOADED);
  // Asking for the type reports "not loaded" quietly, while an explicit load raises the reason.
  EXPECT_EQ(Raised([&] { missing.Library().LoadModule(CVN_MODULE_TYPE_ROUTINES); }).Message,
            u"An error occurred with the module Missing (No modules folder is configured)");
  // A failed attempt still reports a load and then an unload, so the engine sees the two in pairs.
  EXPECT_EQ(events, (std::vector<std::u16string>{u"load Missing", u"unload Missing", u"load Missing",
                                                 u"unload Missing"}));
}

}  // namespace
}  // namespace cvn
