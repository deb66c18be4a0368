/*
 * Tests the catalog objects around modules: the modules, text filters, word generators and
 * migrators, kept in four lists of one test configuration. That configuration is also the module
 * root, which supplies the modules folder, lock slots and lists of dependents and logs loads and
 * unloads. Several tests save a list to a memory stream, set the position back to 0 and load it
 * into the same or another configuration to see which objects, IDs and slots result. Others work
 * through the sample libraries, where an object finds its module and holds a session until it is
 * closed. The last tests check migrator statements and information table layouts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmoduleroot.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/catalog_test_support.h"
#include "tests/engine/catalog/support/support_testconfig.h"

namespace cvn {
namespace {

using test::Raised;
using test::SampleModule;
using test::SampleModuleFolder;

// A configuration with the four lists of this unit and the module settings.
class TModuleConfig : public test::TTestConfig, public TCVNModuleRoot {
 public:
  explicit TModuleConfig(int32_t characterSet = csUnicode)
      : TTestConfig(characterSet), FModules(this), FFilters(this), FGenerators(this), FMigrators(this) {}

  TCVNModules& Modules() override { return FModules; }
  TCVNTextFilters& Filters() { return FFilters; }
  TCVNWordGenerators& Generators() { return FGenerators; }
  TCVNMigrators& Migrators() { return FMigrators; }
  std::u16string ModulesFolder() const override { return Utf8ToUtf16(SampleModuleFolder().string()); }
  // Without caching a library goes with its last user, so the tests can expect Loaded() to be
  // false right after a session is closed.
  bool CacheModuleLibraries() const override { return false; }
  bool FixModuleLockSlot() const override { return FixSlots; }
  // Counts up from 1 without looking at the slots in use, so a test can tell from the numbers how
  // often a slot was drawn.
  int32_t GetNewModuleLockSlot() override { return ++LastSlot; }
  std::vector<TCVNConfigObjects*> ModuleReferrers() override {
    // These lists are searched for objects that refer to a module. The filters come first, and the
    // dependency test expects the filter to be named although a migrator refers to the same
    // module.
    return {&FFilters, &FGenerators, &FMigrators};
  }
  std::vector<TCVNConfigObjects*> WordGeneratorReferrers() override { return {}; }
  void DoModuleLoad(TCVNModule& module) override { Events.push_back(u"load " + module.NameField()); }
  void DoModuleUnload(TCVNModule& module) override { Events.push_back(u"unload " + module.NameField()); }
  void DoModuleCallback(TCVNModule&, int32_t, uintptr_t, int32_t&) override {}

  // With the next lock slot, as CREATE MODULE gives one.
  TCVNModule& AddModule(std::u16string_view name, const char* variant = "unicode") {
    // The list takes ownership in Add, and the returned reference is to the object it then holds.
    // It stays valid only while the list keeps that module.
    auto module = FModules.GetNewObject();
    module->SetName(name);
    // GetNewObject returns the general object type; the cast relies on the module list creating
    // TCVNModule objects.
    static_cast<TCVNModule&>(*module).SetPath(SampleModule(variant));
    // The count is taken before the module is added, so the first module gets slot 1 and the
    // second slot 2.
    static_cast<TCVNModule&>(*module).SetLockSlot(FModules.Count() + 1);
    return static_cast<TCVNModule&>(FModules.Add(std::move(module)));
  }
  bool FixSlots = false;
  int32_t LastSlot = 0;
  // Declared ahead of the lists and so destroyed after them: a module let go while its list is
  // being destroyed can still record its unload.
  std::vector<std::u16string> Events;

 private:
  // The order matters at the end of a test: members are destroyed in reverse, so filters,
  // generators and migrators go before the modules they refer to.
  TCVNModules FModules;
  TCVNTextFilters FFilters;
  TCVNWordGenerators FGenerators;
  TCVNMigrators FMigrators;
};

// Name, type and module are set before the filter joins the list. The result refers to the object
// the list owns, since the local pointer is empty after the move.
TCVNTextFilter& AddFilter(TModuleConfig& config, std::u16string_view name, std::u16string_view type,
                          TCVNModule& module) {
  auto object = config.Filters().GetNewObject();
  auto& filter = static_cast<TCVNTextFilter&>(*object);
  filter.SetName(name);
  filter.SetFilterType(type);
  filter.SetModule(module);
  return static_cast<TCVNTextFilter&>(config.Filters().Add(std::move(object)));
}

// Works as AddFilter does, without a type; the migrator starts with no open session, so a test
// opens one itself.
TCVNMigrator& AddMigrator(TModuleConfig& config, std::u16string_view name, TCVNModule& module) {
  auto object = config.Migrators().GetNewObject();
  auto& migrator = static_cast<TCVNMigrator&>(*object);
  migrator.SetName(name);
  migrator.SetModule(module);
  return static_cast<TCVNMigrator&>(config.Migrators().Add(std::move(object)));
}

// ---- Modules ------------------------------------------------------------------------

TEST(ModuleObject, RecordAndVersionGates) {
  TModuleConfig config;
  TCVNModule& module = config.AddModule(u"Sample");
  // Replaces the slot 1 from AddModule. The ID is 3 as well, but the record keeps the two apart,
  // the ID at its front and the slot at its end.
  module.SetLockSlot(3);
  EXPECT_EQ(module.ID(), 3);  // modules take configuration IDs
  TCVNMemoryStream stream(csUnicode);
  config.Modules().Save(stream, false);
  // The expected bytes are written field by field: the number of modules, then a record from its
  // ID to its lock slot. A field moved or resized by mistake shows here and not first in stored
  // configurations that no longer load.
  TCVNMemoryStream expected(csUnicode);
  expected.WriteInteger(1);
  expected.WriteInteger(3);
  expected.WriteString(u"Sample");
  expected.WriteString(u"");
  expected.WriteBoolean(false);
  expected.WriteBoolean(false);
  expected.WriteString(module.Path());
  expected.WriteInteger(3);
  EXPECT_EQ(test::HexBytes(stream), test::HexBytes(expected));

  TModuleConfig current;
  // Saving left the position at the end of the stream, so it has to go back before a load.
  stream.SetPosition(0);
  current.Modules().Load(stream);
  // Nothing left over means that the reader took exactly as many bytes as the writer wrote.
  EXPECT_EQ(stream.Available(), 0);
  EXPECT_EQ(current.Modules().GetModule(0).LockSlot(), 3);
  EXPECT_TRUE(current.Modules().GetModule(0).Compare(module, true));

  // Before 2.04 a module record ends with its path.
  TModuleConfig old;
  old.SetVersion(CVN_VERSION_2_00);
  // Cuts off the lock slot, the last 4 bytes, which turns the record into the older layout.
  expected.SetSize(expected.Size() - 4);
  expected.SetPosition(0);
  old.Modules().Load(expected);
  EXPECT_EQ(expected.Available(), 0);
  // Without a stored slot it gets the lowest free one, for the next update to
  // write back.
  EXPECT_EQ(old.Modules().GetModule(0).LockSlot(), 1);
  EXPECT_TRUE(old.Modules().IDsToWriteBack());
  EXPECT_EQ(old.Modules().GetModule(0).Path(), module.Path());

  // A stored slot outside 1..1024 would leave the module without locks.
  for (const int32_t slot : {0, 1025, -1}) {
    TCVNMemoryStream bad(csUnicode);
    config.Modules().Save(bad, false);
    // The slot is the last integer in the stream, so these 4 bytes can be overwritten without
    // touching the rest. The values 0 and 1025 lie just outside the range at either end.
    bad.SetPosition(bad.Size() - 4);
    bad.WriteInteger(slot);
    bad.SetPosition(0);
    TModuleConfig refused;
    const test::TRaised raised = Raised([&] { refused.Modules().Load(bad); });
    EXPECT_EQ(raised.Code, 601) << slot;
    EXPECT_EQ(raised.Message,
              u"The module Sample is corrupt (the lock slot " + IntToStr16(slot) + u" is outside 1 to 1024)");
  }
}

TEST(ModuleObject, StoredWithoutIDGetsOneAndKeepsItsIdentity) {
  TModuleConfig writer;
  TCVNModule& first = writer.AddModule(u"First");
  TCVNModule& second = writer.AddModule(u"Second");
  // Older engines stored every module with ID 0.
  first.SetID(0);
  second.SetID(0);
  TCVNMemoryStream stream(csUnicode);
  writer.Modules().Save(stream, false);

  TModuleConfig reader;
  // New IDs are drawn from this counter: starting at 40, the two modules get 41 and 42.
  reader.LastID = 40;
  stream.SetPosition(0);
  reader.Modules().Load(stream);
  // Addresses are kept because the test is about identity: pointers held elsewhere stay good only
  // if a reload fills the same objects.
  TCVNModule* loadedFirst = &reader.Modules().GetModule(0);
  TCVNModule* loadedSecond = &reader.Modules().GetModule(1);
  EXPECT_EQ(loadedFirst->ID(), 41);
  EXPECT_EQ(loadedSecond->ID(), 42);
  // A reload of the same body matches the same objects again.
  stream.SetPosition(0);
  // With the counter set back, 41 is right whether the ID is kept or drawn anew; it is the address
  // comparisons that show the match.
  reader.LastID = 40;
  reader.Modules().Load(stream);
  EXPECT_EQ(&reader.Modules().GetModule(0), loadedFirst);
  EXPECT_EQ(&reader.Modules().GetModule(1), loadedSecond);
  EXPECT_EQ(loadedFirst->ID(), 41);
  // A reload that failed to match would replace the objects and list the old ones here.
  EXPECT_TRUE(reader.Removed.empty());
}

// Modules stored without an ID are matched by name on a reload: after another
// writer dropped B of A, B, C, C's record loads into C's object, not B's. The
// IDs they get are written by the next full save.
TEST(ModuleObject, StoredWithoutIDAreMatchedByNameAndTheirIDsWrittenBack) {
  TModuleConfig writer;
  for (const char16_t* name : {u"A", u"B", u"C"}) writer.AddModule(name).SetID(0);
  TCVNMemoryStream three(csUnicode);
  writer.Modules().Save(three, false);
  // Remove hands the module back to the caller, and reset destroys it at once, which leaves A and
  // C.
  writer.Modules().Remove(writer.Modules().GetModule(1)).reset();
  TCVNMemoryStream two(csUnicode);
  writer.Modules().Save(two, false);

  TModuleConfig reader;
  reader.LastID = 40;
  three.SetPosition(0);
  reader.Modules().Load(three);
  TCVNModule* a = &reader.Modules().GetModule(0);
  TCVNModule* c = &reader.Modules().GetModule(2);
  // The flag tells that the loaded IDs exist only in memory so far.
  EXPECT_TRUE(reader.Modules().IDsToWriteBack());
  two.SetPosition(0);
  reader.Modules().Load(two);
  ASSERT_EQ(reader.Modules().Count(), 2);
  EXPECT_EQ(&reader.Modules().GetModule(0), a);
  // C's record is now the second one. Matched by position it would have gone into B's object;
  // matched by name it finds C's.
  EXPECT_EQ(&reader.Modules().GetModule(1), c);
  EXPECT_EQ(c->NameField(), u"C");
  EXPECT_EQ(reader.Removed, std::vector<std::u16string>{u"B"});

  // A full save writes the IDs; loaded again they keep their objects and IDs.
  const int32_t cID = c->ID();
  EXPECT_NE(cID, 0);
  TCVNMemoryStream saved(csUnicode);
  reader.Modules().Save(saved, false);
  // The save put the new IDs into the stream, so nothing is left to write back.
  EXPECT_FALSE(reader.Modules().IDsToWriteBack());
  saved.SetPosition(0);
  reader.Modules().Load(saved);
  EXPECT_EQ(&reader.Modules().GetModule(1), c);
  EXPECT_EQ(c->ID(), cID);
  // This time the record carried an ID, so the mark from the first load is gone.
  EXPECT_FALSE(c->LoadedWithoutID());
  // Still only B: the last reload matched both modules and removed nothing.
  EXPECT_EQ(reader.Removed, std::vector<std::u16string>{u"B"});
}

TEST(ModuleObject, FixedLockSlotsAreReadPastAndHandedOutAgain) {
  TModuleConfig writer;
  // 7 and 8 differ from the 1 and 2 the counter will hand out, so a stored slot kept by mistake
  // would be noticed.
  writer.AddModule(u"First").SetLockSlot(7);
  writer.AddModule(u"Second").SetLockSlot(8);
  TCVNMemoryStream stream(csUnicode);
  writer.Modules().Save(stream, false);

  TModuleConfig reader;
  reader.FixSlots = true;
  stream.SetPosition(0);
  reader.Modules().Load(stream);
  ASSERT_EQ(reader.Modules().Count(), 2);
  // The stored slot is ignored but still has to be read. If the first one stayed in the stream,
  // the second record would start 4 bytes too early and its name would not come out.
  EXPECT_EQ(reader.Modules().GetModule(1).NameField(), u"Second");
  // Handed out again on load already, so that no module is without locks.
  EXPECT_EQ(reader.Modules().GetModule(0).LockSlot(), 1);
  TCVNMemoryStream again(csUnicode);
  reader.Modules().Save(again, false);
  // Saving must not draw again: two slots are already drawn, so another draw would give 3.
  EXPECT_EQ(reader.Modules().GetModule(0).LockSlot(), 1);
  EXPECT_EQ(reader.Modules().GetModule(1).LockSlot(), 2);
}

TEST(ModuleObject, TextsLocksAndDetails) {
  TModuleConfig config;
  TCVNModule& module = config.AddModule(u"My Module");
  // The quote and the trailing white space are there for the statement text: the quote is doubled,
  // and the line break and blanks at the end are dropped.
  module.SetDescription(u"It's mine\r\n  ");
  const std::u16string path = module.Path();
  EXPECT_EQ(module.GetCreateSQL(false, false, false),
            u"CREATE MODULE \"My Module\"\r\nPATH '" + path + u"'\r\nDESCRIPTION 'It''s mine'");
  // The third flag blanks the path but keeps the PATH clause.
  EXPECT_EQ(module.GetCreateSQL(false, false, true),
            u"CREATE MODULE \"My Module\"\r\nPATH ''\r\nDESCRIPTION 'It''s mine'");
  EXPECT_EQ(module.GetDropSQL(false, false), u"DROP MODULE \"My Module\"");

  module.SetLockSlot(2);
  // Slots lie 4096 apart above a fixed base, so slot 2 starts at 8192 + 50339842 = 50348034. A
  // read lock gives the default, empty space.
  EXPECT_EQ(module.GetLockSpace(ltExclusive), (TCVNLockSpace{2 * 4096 + 50339842, 4096, 12293}));
  EXPECT_EQ(module.GetLockSpace(ltRead), TCVNLockSpace{});

  EXPECT_FALSE(module.RecordedModuleType());
  // Asks the library for its kind and its character set. Each question loads the library and lets
  // it go, hence the two pairs of events below.
  module.RecordModuleDetails();
  EXPECT_EQ(module.RecordedModuleType(), CVN_MODULE_TYPE_ROUTINES);
  EXPECT_EQ(module.RecordedModuleCharSet(), csUnicode);
  EXPECT_FALSE(module.Library().Loaded());
  EXPECT_EQ(config.Events, (std::vector<std::u16string>{u"load My Module", u"unload My Module",
                                                        u"load My Module", u"unload My Module"}));
  // The recorded details describe the file at the old path, so a new path has to discard them.
  module.SetPath(SampleModule("minimal"));
  EXPECT_FALSE(module.RecordedModuleType());

  // Built directly and put on no list. Its path lies outside the modules folder, so asking for the
  // kind gives a plain "not loaded" value while loading raises.
  TCVNModule outside(&config);
  outside.SetName(u"Outside");
  outside.SetPath(u"/usr/lib/libc.so.6");
  EXPECT_EQ(outside.ModuleType(), CVN_MODULE_TYPE_NOT_LOADED);
  EXPECT_EQ(Raised([&] { outside.Library().LoadModule(CVN_MODULE_TYPE_ROUTINES); }).Code, CVN_ERROR_OBJECT);
}

TEST(ModuleObject, DependentsFollowTheModule) {
  TModuleConfig config;
  TCVNModule& module = config.AddModule(u"Sample");
  AddFilter(config, u"Pdf", u"pdf", module);
  AddMigrator(config, u"Source", module);
  const auto raised = Raised([&] { module.CheckDependencies(u"dropped"); });
  EXPECT_EQ(raised.Code, CVN_ERROR_REFERENCED);
  EXPECT_EQ(raised.Message,
            u"The module Sample cannot be dropped because it is still referenced by the text filter Pdf");

  // The three steps depend on their order: the check runs while the module still has its old name,
  // then the name changes, and only then are the dependents given the new one.
  config.Modules().CheckRename(module, u"Renamed");
  module.SetName(u"Renamed");
  module.AlterDependencies(u"Renamed");
  EXPECT_EQ(config.Filters().GetTextFilter(0).ModuleName(), u"Renamed");
  EXPECT_EQ(config.Migrators().GetMigrator(0).GetCreateSQL(false, false, false),
            u"CREATE MIGRATOR \"Source\"\r\nMODULE \"Renamed\"");
}

// ---- Text filters and word generators -------------------------------------------------

TEST(TextFilter, FiltersThroughOneSession) {
  TModuleConfig config;
  TCVNModule& module = config.AddModule(u"Sample");
  TCVNTextFilter& filter = AddFilter(config, u"Upper", u"upper", module);
  filter.SetDescription(u"Capitals");
  filter.ClearReferences();  // the module is found again by name
  EXPECT_EQ(filter.FilterText(0, u"upper", u"abc"), u"ABC");
  EXPECT_EQ(filter.FilterText(0, u"upper", u"xyz"), u"XYZ");
  EXPECT_NE(filter.ModuleHandle(), 0u);
  // Two calls but one load: the first opened the session and the second used it again.
  EXPECT_EQ(config.Events, std::vector<std::u16string>{u"load Sample"});
  filter.CloseModule();
  filter.CloseModule();  // nothing open: nothing to do
  EXPECT_EQ(filter.ModuleHandle(), 0u);
  // The filter was the library's only user, so closing its session unloads it.
  EXPECT_FALSE(module.Library().Loaded());
  EXPECT_EQ(filter.GetCreateSQL(false, false, false),
            u"CREATE TEXT FILTER \"Upper\"\r\nTYPE 'upper'\r\nMODULE \"Sample\"\r\nDESCRIPTION 'Capitals'");
  EXPECT_EQ(filter.GetDropSQL(false, false), u"DROP TEXT FILTER \"Upper\"");

  // A filter of another kind of module is refused when its session opens.
  TCVNModule& migratorOnly = config.AddModule(u"Bare", "minimal");
  TCVNTextFilter& wrong = AddFilter(config, u"Wrong", u"x", migratorOnly);
  EXPECT_EQ(Raised([&] { wrong.FilterText(0, u"x", u""); }).Message,
            u"An error occurred with the module Bare (The module is not a Text Filter module)");
  // The refused session left no use behind, so the filter needs no CloseModule.
  EXPECT_EQ(migratorOnly.Library().InstanceCount(), 0);
}

TEST(TextFilter, TypesNamesAndMissingModules) {
  TModuleConfig config;
  TCVNModule& module = config.AddModule(u"Sample");
  TCVNTextFilter& filter = AddFilter(config, u"Pdf", u"pdf", module);
  // Clears what building the objects may have set, so that only the next call could mark the
  // configuration as modified.
  config.SetModified(false);
  // Types are compared without regard to case, so PDF over pdf is no change: the old spelling
  // stays and nothing is marked.
  filter.SetFilterType(u"PDF");
  EXPECT_EQ(filter.FilterType(), u"pdf");
  EXPECT_FALSE(config.GetModified());
  EXPECT_EQ(config.Filters().FindByType(u"PDF"), &filter);
  EXPECT_EQ(config.Filters().FindByType(u"doc"), nullptr);

  TCVNTextFilter other(&config);
  other.Assign(filter, false);
  EXPECT_TRUE(other.Compare(filter, false));
  // The detour over another type is needed because PDF set directly over pdf would be ignored. Now
  // the stored spelling is PDF, and Compare, which does heed case, sees a difference.
  other.SetFilterType(u"Pdf2");
  other.SetFilterType(u"PDF");
  EXPECT_FALSE(other.Compare(filter, false));

  // Saved and loaded under another configuration without the module.
  TCVNMemoryStream stream(csUnicode);
  config.Filters().Save(stream, false);
  TModuleConfig empty;
  stream.SetPosition(0);
  empty.Filters().Load(stream);
  TCVNTextFilter& orphan = empty.Filters().GetTextFilter(0);
  // Loading does not need the module to exist. The name is kept as stored, and the error comes
  // only when the filter is used or its statement is built.
  EXPECT_EQ(orphan.ModuleName(), u"Sample");
  for (auto action : std::initializer_list<std::function<void()>>{
           [&] { orphan.FilterText(0, u"pdf", u""); }, [&] { orphan.GetCreateSQL(false, false, false); }}) {
    const auto raised = Raised(action);
    EXPECT_EQ(raised.Code, CVN_ERROR_NOT_FOUND);
    EXPECT_EQ(raised.Message, u"The module Sample does not exist");
  }
}

TEST(WordGenerator, DefaultHasNoModuleAndOthersGenerate) {
  TModuleConfig config;
  // The lambda sets the name and the system flag before the list receives the object.
  TCVNWordGenerator& builtIn = static_cast<TCVNWordGenerator&>(config.Generators().Add([&] {
    auto object = config.Generators().GetNewObject();
    object->SetName(u"Default");
    object->SetSystemObject(true);
    return object;
  }()));
  EXPECT_FALSE(builtIn.UsesModule());
  // A generator without a module has no CREATE statement to give, though it still has a DROP
  // statement.
  EXPECT_EQ(builtIn.GetCreateSQL(false, false, false), u"");
  EXPECT_EQ(builtIn.GetDropSQL(false, false), u"DROP WORD GENERATOR \"Default\"");

  TCVNModule& module = config.AddModule(u"Sample");
  auto object = config.Generators().GetNewObject();
  object->SetName(u"Words");
  static_cast<TCVNWordGenerator&>(*object).SetModule(module);
  TCVNWordGenerator& generator = static_cast<TCVNWordGenerator&>(config.Generators().Add(std::move(object)));
  EXPECT_EQ(generator.GetCreateSQL(false, false, false),
            u"CREATE WORD GENERATOR \"Words\"\r\nMODULE \"Sample\"");
  int32_t position = 0;
  std::u16string word;
  // Finds "two" and leaves the position behind it, so the next call goes on to "words" and returns
  // it in capitals because of its last argument.
  generator.GetNextTextIndexWord(0, u"two words", position, word, false);
  generator.GetNextTextIndexWord(0, u"two words", position, word, true);
  EXPECT_EQ(word, u"WORDS");
  // Closes the sessions of the generators on the list; the only one open here was holding the
  // library.
  config.Generators().CloseModules();
  EXPECT_FALSE(module.Library().Loaded());

  // Only the system generator stays when an empty list is loaded.
  TCVNMemoryStream stream(csUnicode);
  // A count of 0 with no records. The load therefore drops Words but spares the system object, and
  // the reference generator must not be used from here on.
  stream.WriteInteger(0);
  stream.SetPosition(0);
  config.Generators().Load(stream);
  ASSERT_EQ(config.Generators().Count(), 1);
  EXPECT_EQ(config.Generators().Objects(0), &builtIn);
}

// ---- Migrators ------------------------------------------------------------------------

TEST(Migrator, RunsThroughTheSampleSource) {
  TModuleConfig config;
  TCVNModule& module = config.AddModule(u"Sample");
  TCVNMigrator& migrator = AddMigrator(config, u"Source", module);
  // The session has to stay open over the following calls, because the parameters set below and
  // the place among the rows live in it.
  migrator.OpenModule();
  migrator.GetParams();
  ASSERT_EQ(migrator.ParamValues().Count(), 2);
  migrator.ParamValues().FindByName(u"Host").SetAsString(u"db.example");
  migrator.SetParams();
  // Empties the local values, so that db.example can only come back from the session that
  // SetParams gave it to.
  migrator.ParamValues().RemoveAll();
  migrator.GetParams();
  EXPECT_EQ(migrator.ParamValues().FindByName(u"Host").AsString(), u"db.example");
  EXPECT_TRUE(module.Library().ObjectMigratorModule());

  TCVNStringsList names;
  // Must be gone after the call, which replaces the list and does not add to it.
  names.Add(u"stale");
  migrator.GetObjectNames(names);
  EXPECT_EQ(names.CommaText(), u"\"Customers\",\"Order Lines\",\"Bad\"");
  std::u16string statement;
  migrator.GetCreateObjectStatement(u"Customers", u"TABLE", false, statement);
  EXPECT_EQ(statement, u"CREATE TABLE \"Customers\" (\"ID\" INTEGER)");
  // The follow-up statement creates an index, not a table. It is accepted because the index is on
  // Customers, the object asked for.
  migrator.GetCreateObjectStatement(u"Customers", u"TABLE", true, statement);
  EXPECT_EQ(statement, u"CREATE INDEX \"ByID\" ON \"Customers\" (\"ID\")");
  // A marker: the module's text is checked before it is handed over, so a refused statement must
  // leave the caller's string as it was.
  statement = u"kept";
  const auto refused = Raised([&] { migrator.GetCreateObjectStatement(u"Bad", u"TABLE", false, statement); });
  EXPECT_EQ(refused.Code, CVN_ERROR_OBJECT);
  EXPECT_EQ(refused.Message,
            u"An error occurred with the module Sample (The module returned a statement that is not a CREATE "
            u"statement of \"Bad\")");
  EXPECT_EQ(statement, u"kept");

  // These calls are tested only by not raising; the same texts are compared in the tests of the
  // library binding.
  migrator.GetCreateTableStatement(u"Orders", statement);
  migrator.GetCreateIndexStatement(u"Orders", u"ByName", statement);
  migrator.GetCreateViewStatement(u"Recent", statement);
  migrator.GetCreateProcedureStatement(u"Cleanup", statement);
  int32_t rows = 0;
  migrator.GetRowsToInsert(u"Orders", rows);
  migrator.GetInsertStatement(u"Orders", statement);
  EXPECT_EQ(statement, u"INSERT INTO \"Orders\" VALUES (1, 'Name1')");
  migrator.GetInsertParamStatement(u"Orders", statement);
  TCVNParamValues row(csUnicode);
  // GetInsertStatement has already taken the first row, so these are the values of the second.
  migrator.GetInsertParams(u"Orders", row);
  EXPECT_EQ(row.FindByName(u"Name").AsString(), u"Name2");
  migrator.CloseModule();
  EXPECT_FALSE(module.Library().Loaded());
}

// A reload keeps the migrator object (matched by ID) but not the parameter
// values the last run left in it: they are not stored.
TEST(Migrator, ParameterValuesGoWithAReload) {
  TModuleConfig config;
  TCVNModule& module = config.AddModule(u"Sample");
  TCVNMigrator& migrator = AddMigrator(config, u"Source", module);
  // The reference points into the list that the reload empties, so it must not be used after the
  // load.
  TCVNParamValue& port = migrator.ParamValues().CreateNew();
  port.SetName(u"Port");
  port.SetDataType(CVN_TYPE_INTEGER);
  port.SetAsInteger(5432);
  TCVNMemoryStream stream(csUnicode);
  config.Migrators().Save(stream, false);
  stream.SetPosition(0);
  config.Migrators().Load(stream);
  ASSERT_EQ(config.Migrators().Count(), 1);
  EXPECT_EQ(&config.Migrators().GetMigrator(0), &migrator);
  EXPECT_EQ(migrator.ParamValues().Count(), 0);
}

TEST(Migrator, StatementsMustBeTheKindAsked) {
  using S = TCVNMigratorStatement;
  // An index or trigger is matched by its name and its table, an insert by its table, and case
  // does not count. A second statement after the semicolon is refused even if the first is right.
  // CreateObject takes a procedure but not a user, and an insert into Elsewhere.Orders fails
  // although the table name fits.
  const struct {
    const char16_t* Statement;
    S Expected;
    const char16_t* Object;
    const char16_t* Table;
    bool Accepted;
  } cases[] = {
      {u"CREATE TABLE \"Orders\" (a INTEGER)", S::CreateTable, u"orders", u"", true},
      {u"CREATE TABLE Other (a INTEGER)", S::CreateTable, u"Orders", u"", false},
      {u"CREATE VIEW Orders AS SELECT 1 FROM t", S::CreateTable, u"Orders", u"", false},
      {u"CREATE TABLE Orders (a INTEGER); DROP TABLE Customers", S::CreateTable, u"Orders", u"", false},
      {u"DROP TABLE Orders", S::CreateObject, u"Orders", u"", false},
      {u"CREATE USER Orders PASSWORD 'x'", S::CreateObject, u"Orders", u"", false},
      {u"CREATE PROCEDURE Orders() BEGIN END", S::CreateObject, u"Orders", u"", true},
      {u"CREATE TABLE", S::CreateTable, u"Orders", u"", false},
      {u"", S::PostCreateObject, u"Orders", u"", true},
      {u"ALTER TABLE Orders DESCRIPTION 'x'", S::PostCreateObject, u"Orders", u"", true},
      {u"ALTER TABLE Customers DESCRIPTION 'x'", S::PostCreateObject, u"Orders", u"", false},
      {u"CREATE TRIGGER t AFTER INSERT ON Orders BEGIN END", S::PostCreateObject, u"Orders", u"", true},
      {u"CREATE INDEX i ON Orders (a)", S::CreateIndex, u"i", u"Orders", true},
      {u"CREATE INDEX i ON Customers (a)", S::CreateIndex, u"i", u"Orders", false},
      {u"CREATE TRIGGER tr BEFORE DELETE ON Orders BEGIN END", S::CreateTrigger, u"tr", u"Orders", true},
      {u"CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 1; END", S::CreateFunction, u"F", u"", true},
      {u"INSERT INTO Orders VALUES (?, ?)", S::Insert, u"", u"Orders", true},
      {u"INSERT INTO Elsewhere.Orders VALUES (1)", S::Insert, u"", u"Orders", false},
      {u"DELETE FROM Orders", S::Insert, u"", u"Orders", false},
      {u"INSERT INTO Customers VALUES (1)", S::Insert, u"", u"Orders", false},
  };
  for (const auto& c : cases) {
    const auto raised =
        Raised([&] { CheckMigratorStatement(u"M", c.Statement, c.Expected, c.Object, c.Table); });
    // Code 0 means that nothing was raised. The broken "CREATE TABLE" must also end in
    // CVN_ERROR_OBJECT, so a caller has one code to expect for each refusal.
    EXPECT_EQ(raised.Code, c.Accepted ? 0 : CVN_ERROR_OBJECT) << Utf16ToUtf8(c.Statement);
  }
}

TEST(ModuleInformationTables, Shapes) {
  // The targets record what BuildInfoTable defines, so names, columns and indexes can be checked
  // as plain values.
  test::TTestInfoTarget modules, params;
  BuildInfoTable(TCVNModules::InfoTable(), csUnicode, modules);
  BuildInfoTable(TCVNMigratorParams::InfoTable(), csAnsi, params);
  EXPECT_EQ(TCVNModules::GetTableName(), u"Modules");
  EXPECT_EQ(modules.BlobBlockSize, 128);
  EXPECT_EQ(modules.Columns.size(), 9u);
  EXPECT_EQ(modules.Indexes, std::vector<std::u16string>{u"Name(Name)"});
  EXPECT_EQ(params.BlobBlockSize, 64);
  EXPECT_EQ(params.Columns.back(), u"OrdinalPos INTEGER");
  // For the remaining tables only the presence of a name is checked, not its wording.
  for (std::u16string_view name :
       {TCVNTextFilters::GetTableName(), TCVNWordGenerators::GetTableName(), TCVNMigrators::GetTableName(),
        TCVNMigratorTables::GetTableName(), TCVNMigratorViews::GetTableName(),
        TCVNMigratorFunctions::GetTableName(), TCVNMigratorProcedures::GetTableName()})
    EXPECT_FALSE(name.empty());
}

}  // namespace
}  // namespace cvn
