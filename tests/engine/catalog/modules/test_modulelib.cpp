/*
 * Drives TCVNModuleLibrary, the binding between the engine and a loadable module, with sample
 * libraries and a fake owner. The binding asks the owner for name, path and character set and
 * reports loads, releases and callbacks to it, so tests read results from the calls and from the
 * owner's records. A typical test loads the library for one kind, opens a session, makes calls on
 * its handle, closes the session and then unloads. The contract tests run with a Unicode and an
 * ANSI library; later ones cover refused and missing libraries, use counting, callbacks and text
 * answers. The last checks which paths CheckModulePath accepts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/modules/cvnmodulelib.h"
#include "engine/catalog/modules/cvnmodulepath.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/value/cvnparam.h"
#include "tests/engine/catalog/support/catalog_test_support.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;

using test::SampleModule;
using test::SampleModuleFolder;

// A module owner that records what the binding tells it.
class TFakeOwner : public TCVNModuleLibraryOwner {
 public:
  // The character set is the owner's own and is not read from the library at the path, so a test
  // can pair a library with the wrong one.
  TFakeOwner(std::u16string path, int32_t characterSet)
      : FPath(std::move(path)), FCharacterSet(characterSet) {}

  std::u16string LibraryModuleName() const override { return u"Sample"; }
  int32_t LibraryCharacterSet() const override { return FCharacterSet; }
  std::u16string LibraryFileName() const override {
    // Applies the real path policy with the sample folder as the modules folder, so a missing or
    // refused file raises here, before anything is loaded.
    return CheckModulePath(FPath, Utf8ToUtf16(SampleModuleFolder().string()), u"Sample");
  }
  bool LibraryCached() const override { return Cached; }
  void LibraryLoading() override { ++Loadings; }
  void LibraryReleased() override { ++Releases; }
  void LibraryCallback(int32_t callbackID, uintptr_t data, int32_t& dataSize) override {
    // dataSize is input and answer at once: for text it brings the buffer size in and takes a byte
    // count out, for progress it is set to 1, which the callback test expects to see in GoOn.
    switch (callbackID) {
      case CVN_CALLBACK_CONFIG_PATH:
        AnswerModuleTextCallback(u"/srv/corvane/config", FCharacterSet, data, dataSize);
        break;
      case CVN_CALLBACK_PROGRESS:
        // For progress, data is the number itself and not an address; the callback test expects
        // 50.
        Progress.push_back(static_cast<int32_t>(data));
        dataSize = 1;
        break;
      case CVN_CALLBACK_STATUS_MESSAGE:
        // The text is decoded into a string of the owner's at once, so the test can compare it
        // after the library call has returned.
        Status.push_back(ReadModuleCallbackText(FCharacterSet, data));
        break;
      default:
        // Callback 99 ends up here. ModuleCallbackEntry has to turn the exception into a false
        // result, so that it does not run on through the library's code.
        throw ECVNException(CVN_ERROR_OBJECT, u"unknown callback");
    }
  }

  bool Cached = false;
  // Loadings counts real loads and Releases the moments the last user let go. They differ under
  // caching: two rounds of use give 1 loading and 2 releases.
  int Loadings = 0;
  int Releases = 0;
  std::vector<int32_t> Progress;
  std::vector<std::u16string> Status;

 private:
  std::u16string FPath;
  int32_t FCharacterSet;
};

// Runs Fn and returns the message of the engine error it raises.
std::u16string ErrorOf(const std::function<void()>& fn, int32_t expectedCode = CVN_ERROR_OBJECT) {
  // Only ECVNException is caught; another exception type leaves the function and fails the test in
  // the framework. The code check does not stop the test, so the message is still returned and
  // compared when the code is wrong.
  try {
    fn();
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), expectedCode) << Utf16ToUtf8(e.ErrorMsg());
    return e.ErrorMsg();
  }
  // Records the failure and goes on, so the caller's comparison then runs against an empty
  // message.
  ADD_FAILURE() << "no error raised";
  return {};
}

// Adds the outer text for the module name the owner reports, so that tests state only the detail.
// "No modules folder is configured" becomes "An error occurred with the module Sample (No modules
// folder is configured)". The name Sample must stay the same here, in LibraryModuleName and in the
// path test.
std::u16string ModuleMessage(std::u16string_view detail) {
  return u"An error occurred with the module Sample (" + std::u16string(detail) + u")";
}

// ---- The contract, once per character set ----------------------------------------

struct TCharsetCase {
  // Selects the sample library and also ends the test's name, so it may hold only the characters
  // gtest allows there: letters, digits and underscores.
  const char* Variant;
  // Has to be the set the Variant library was built for, because LoadModule refuses a library of
  // the other set.
  int32_t CharacterSet;
};

// gtest builds a new fixture for each test and parameter, so no session, use count or owner record
// passes from one test to the next.
class ModuleContract : public ::testing::TestWithParam<TCharsetCase> {
 protected:
  ModuleContract() : FOwner(SampleModule(GetParam().Variant), GetParam().CharacterSet), FLibrary(FOwner) {}

  // Loads the library for one kind and opens a session on it.
  CVNModuleHandle Open(int32_t type) {
    // Loading comes first: it checks kind and character set and takes the use that holds the
    // library while the session is open. Each Open needs a Close to give that use back.
    FLibrary.LoadModule(type);
    return FLibrary.OpenModule();
  }
  void Close(CVNModuleHandle& handle) {
    // The session goes first, while the library it belongs to is still loaded. CloseModule takes
    // the handle by reference and sets it to 0.
    FLibrary.CloseModule(handle);
    FLibrary.UnloadModule();
  }
  int32_t CharacterSet() const { return GetParam().CharacterSet; }

  // Must stay declared before FLibrary. Members are built in this order and destroyed in reverse,
  // and the binding receives the owner in its constructor and keeps calling it afterwards.
  TFakeOwner FOwner;
  TCVNModuleLibrary FLibrary;
};

TEST_P(ModuleContract, KindAndCharacterSetAreReportedWithoutKeepingTheLibrary) {
  // The library accepts every kind, so it is taken for the first one asked.
  EXPECT_EQ(FLibrary.ModuleType(), CVN_MODULE_TYPE_ROUTINES);
  // Both questions load the library for a moment and let it go again, which is why it is not
  // loaded below and the use count is 0.
  EXPECT_EQ(FLibrary.ModuleCharSet(), CharacterSet());
  EXPECT_FALSE(FLibrary.Loaded());
  EXPECT_EQ(FLibrary.InstanceCount(), 0);
  EXPECT_EQ(ErrorOf([&] { FLibrary.CheckModuleType(CVN_MODULE_TYPE_TEXT_FILTER); }),
            ModuleMessage(u"The module is not a Text Filter module"));
  // There is nothing to compare: a mismatch would raise and fail the test.
  FLibrary.CheckModuleCharSet(CharacterSet());
}

TEST_P(ModuleContract, RoutinesPassParametersBothWays) {
  CVNModuleHandle handle = Open(CVN_MODULE_TYPE_ROUTINES);
  TCVNParamValues params(CharacterSet());
  for (auto [name, kind, value] :
       {std::tuple{u"A", ptInput, 2}, {u"B", ptInput, 3}, {u"Result", ptOutput, 0}}) {
    TCVNParamValue& p = params.CreateNew();
    p.SetName(name);
    p.SetParamType(kind);
    p.SetDataType(CVN_TYPE_INTEGER);
    // Result gets no value because it is an output parameter; the routine fills it with 2 + 3 = 5.
    if (kind == ptInput) p.SetAsInteger(value);
  }
  FLibrary.CallRoutine(handle, u"Sum", params);
  EXPECT_EQ(params.FindByName(u"Result").AsInteger(), 5);

  // No output data leaves the values as they are.
  FLibrary.CallRoutine(handle, u"NoOutput", params);
  EXPECT_EQ(params.FindByName(u"Result").AsInteger(), 5);

  // A call without parameters still sends the 4-byte count.
  TCVNParamValues none(CharacterSet());
  // Must come directly before the LastSize call, which reports the data size of the call that
  // preceded it. LastSize itself carries a parameter, so its own data would be larger than 4
  // bytes.
  FLibrary.CallRoutine(handle, u"NoOutput", none);
  TCVNParamValues size(CharacterSet());
  TCVNParamValue& out = size.CreateNew();
  out.SetName(u"Size");
  out.SetParamType(ptOutput);
  out.SetDataType(CVN_TYPE_INTEGER);
  FLibrary.CallRoutine(handle, u"LastSize", size);
  EXPECT_EQ(out.AsInteger(), 4);

  // The library's own text follows "Module execution error: ". A failed routine does not end the
  // session, which is closed in the normal way below.
  EXPECT_EQ(ErrorOf([&] { FLibrary.CallRoutine(handle, u"Explode", none); }),
            ModuleMessage(u"Module execution error: Routine failed on purpose"));
  Close(handle);
  EXPECT_EQ(handle, 0u);
  EXPECT_FALSE(FLibrary.Loaded());
}

TEST_P(ModuleContract, LibraryCallsBackIntoTheEngine) {
  CVNModuleHandle handle = Open(CVN_MODULE_TYPE_ROUTINES);
  TCVNParamValues params(CharacterSet());
  TCVNParamValue& path = params.CreateNew();
  path.SetName(u"Path");
  path.SetParamType(ptOutput);
  path.SetDataType(CVN_TYPE_CHAR);
  // Leaves ample room for the 19 characters of the configuration path.
  path.SetLength(60);
  TCVNParamValue& goOn = params.CreateNew();
  goOn.SetName(u"GoOn");
  goOn.SetParamType(ptOutput);
  goOn.SetDataType(CVN_TYPE_INTEGER);
  FLibrary.CallRoutine(handle, u"Callback", params);
  // The path travels from the owner's callback answer into the library and returns as an output
  // parameter, so it is converted to the library's character set and back.
  EXPECT_EQ(path.AsString(), u"/srv/corvane/config");
  EXPECT_EQ(goOn.AsInteger(), 1);
  EXPECT_EQ(FOwner.Status, std::vector<std::u16string>{u"Working"});
  EXPECT_EQ(FOwner.Progress, std::vector<int32_t>{50});
  Close(handle);
}

TEST_P(ModuleContract, TextFilters) {
  CVNModuleHandle handle = Open(CVN_MODULE_TYPE_TEXT_FILTER);
  // Collation 0x0408 is Greek: an ANSI configuration hands text over in code page 1253.
  const bool ansi = CharacterSet() == csAnsi;
  // The hex rows show what the library receives: e acute is the byte E9 in ANSI and the unit 00E9
  // in Unicode, alpha is E1 in code page 1253 and 03B1 in Unicode. In the upper row with a further
  // high bit in the collation, the Greek code page must still be found, or alpha would not survive
  // the ANSI round trip.
  const struct {
    const char16_t* Type;
    int32_t Collation;
    std::u16string Input;
    std::u16string Expected;
  } cases[] = {
      {u"upper", 0, u"mixed Case", u"MIXED CASE"},
      {u"empty", 0, u"anything", u""},
      {u"hex", 0, u"\u00e9", ansi ? u"E9" : u"00E9"},
      {u"hex", 0x0408, u"\u03b1", ansi ? u"E1" : u"03B1"},
      {u"upper", 0x0408 | 0x100000, u"\u03b1b", u"\u03b1B"},
      {u"liar", 0, u"kept whole", u"kept whole"},
      {u"config", 0, u"", u"/srv/corvane/config"},
  };
  for (const auto& c : cases) {
    // One session serves all rows, so each result has to replace the last. The empty row follows
    // MIXED CASE and would show a leftover.
    FLibrary.CallTextFilter(handle, c.Collation, c.Type, c.Input);
    EXPECT_EQ(FLibrary.Text(), c.Expected) << Utf16ToUtf8(c.Type);
  }
  EXPECT_EQ(ErrorOf([&] { FLibrary.CallTextFilter(handle, 0, u"pdf", u"x"); }),
            ModuleMessage(u"Module execution error: Unknown filter type"));
  Close(handle);
}

TEST_P(ModuleContract, WordGeneratorAdvancesAndStaysInsideItsBuffer) {
  CVNModuleHandle handle = Open(CVN_MODULE_TYPE_WORD_GENERATOR);
  const std::u16string text = u"alpha  beta huge";
  // Passed by reference, it carries the scan from call to call: it goes from 0 to 5, just behind
  // alpha, and the next call skips both spaces to find beta.
  int32_t position = 0;
  std::u16string word;
  FLibrary.CallWordGenerator(handle, 0, text, position, word, false);
  EXPECT_EQ(word, u"alpha");
  EXPECT_EQ(position, 5);
  // The last argument asks for capitals, so beta comes back as BETA.
  FLibrary.CallWordGenerator(handle, 0, text, position, word, true);
  EXPECT_EQ(word, u"BETA");
  // A reported length beyond the buffer is cut to the buffer.
  FLibrary.CallWordGenerator(handle, 0, text, position, word, false);
  EXPECT_EQ(word.size(), static_cast<size_t>(CVN_MODULE_WORD_BUFFER));
  // Only these four characters are the word; the rest of the full buffer comes from the overstated
  // length.
  EXPECT_EQ(word.substr(0, 4), u"huge");
  // The end of the text shows as an empty word and not as an error.
  FLibrary.CallWordGenerator(handle, 0, text, position, word, false);
  EXPECT_EQ(word, u"");
  Close(handle);
}

TEST_P(ModuleContract, MigratorSource) {
  CVNModuleHandle handle = Open(CVN_MODULE_TYPE_MIGRATOR);
  // These two tell whether the library has the optional entries; the minimal library further down
  // answers false to both.
  EXPECT_TRUE(FLibrary.ObjectMigratorModule());
  EXPECT_TRUE(FLibrary.InsertParamsMigratorModule());

  TCVNParamValues params(CharacterSet());
  FLibrary.CallGetParams(handle, params);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params.FindByName(u"Host").AsString(), u"localhost");
  params.FindByName(u"Port").SetAsInteger(6000);
  FLibrary.CallSetParams(handle, params);
  // A new, empty list, so the 6000 read into it can only come from the session that SetParams
  // changed.
  TCVNParamValues again(CharacterSet());
  FLibrary.CallGetParams(handle, again);
  EXPECT_EQ(again.FindByName(u"Port").AsInteger(), 6000);

  TCVNStringsList names;
  // The same list is passed to the later name calls, which have to replace its content. Before the
  // trigger call it holds ByName, so a count of 0 there shows that it was emptied.
  FLibrary.CallGetObjectNames(handle, names);
  EXPECT_EQ(names.CommaText(), u"\"Customers\",\"Order Lines\",\"Bad\"");
  std::u16string text;
  FLibrary.CallGetCreateObjectStatement(handle, u"Customers", u"TABLE", false, text);
  EXPECT_EQ(text, u"CREATE TABLE \"Customers\" (\"ID\" INTEGER)");
  // With the flag set, the library gives the statement that follows the creation of the object,
  // here an index on the new table.
  FLibrary.CallGetCreateObjectStatement(handle, u"Customers", u"TABLE", true, text);
  EXPECT_EQ(text, u"CREATE INDEX \"ByID\" ON \"Customers\" (\"ID\")");

  FLibrary.CallGetTableNames(handle, names);
  EXPECT_EQ(names.CommaText(), u"\"Customers\",\"Orders\"");
  FLibrary.CallGetCreateTableStatement(handle, u"Orders", text);
  EXPECT_EQ(text, u"CREATE TABLE \"Orders\" (\"ID\" INTEGER, \"Name\" VARCHAR(30))");
  FLibrary.CallGetIndexNames(handle, u"Orders", names);
  EXPECT_EQ(names.CommaText(), u"\"ByName\"");
  FLibrary.CallGetCreateIndexStatement(handle, u"Orders", u"ByName", text);
  EXPECT_EQ(text, u"CREATE INDEX \"ByName\" ON \"Orders\" (\"Name\")");
  FLibrary.CallGetTriggerNames(handle, u"Orders", names);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_EQ(ErrorOf([&] { FLibrary.CallGetCreateTriggerStatement(handle, u"Orders", u"T", text); }),
            ModuleMessage(u"Module execution error: The source has no triggers"));
  FLibrary.CallGetViewNames(handle, names);
  EXPECT_EQ(names.CommaText(), u"\"Recent\"");
  FLibrary.CallGetCreateViewStatement(handle, u"Recent", text);
  EXPECT_EQ(text, u"CREATE VIEW \"Recent\" AS SELECT * FROM \"Orders\"");
  FLibrary.CallGetFunctionNames(handle, names);
  EXPECT_EQ(names.Count(), 0);
  FLibrary.CallGetProcedureNames(handle, names);
  FLibrary.CallGetCreateProcedureStatement(handle, names.Strings(0), text);
  EXPECT_EQ(text, u"CREATE PROCEDURE \"Cleanup\"()\r\nBEGIN\r\nEND");

  int32_t rows = 0;
  FLibrary.CallGetRowsToInsert(handle, u"Orders", rows);
  EXPECT_EQ(rows, 2);
  // The session keeps its place among the rows. This call gives row 1, the statement with question
  // marks does not move on, and so GetInsertParams below delivers row 2.
  FLibrary.CallGetInsertStatement(handle, u"Orders", text);
  EXPECT_EQ(text, u"INSERT INTO \"Orders\" VALUES (1, 'Name1')");
  FLibrary.CallGetInsertParamStatement(handle, u"Orders", text);
  EXPECT_EQ(text, u"INSERT INTO \"Orders\" VALUES (?, ?)");
  TCVNParamValues row(CharacterSet());
  FLibrary.CallGetInsertParams(handle, u"Orders", row);
  EXPECT_EQ(row.FindByName(u"ID").AsInteger(), 2);
  EXPECT_EQ(row.FindByName(u"Name").AsString(), u"Name2");
  Close(handle);
}

INSTANTIATE_TEST_SUITE_P(BothCharacterSets, ModuleContract,
                         ::testing::Values(TCharsetCase{"unicode", csUnicode}, TCharsetCase{"ansi", csAnsi}),
                         [](const auto& info) { return std::string(info.param.Variant); });

// ---- Validation, optional entries and failures -------------------------------------

TEST(ModuleLibrary, LibraryOfTheOtherCharacterSetIsRefused) {
  TFakeOwner owner(SampleModule("unicode"), csAnsi);
  TCVNModuleLibrary library(owner);
  EXPECT_EQ(ErrorOf([&] { library.LoadModule(CVN_MODULE_TYPE_ROUTINES); }),
            ModuleMessage(u"The module is not compiled to use the ANSI character set"));
  EXPECT_EQ(ErrorOf([&] { library.CheckModuleCharSet(csAnsi); }),
            ModuleMessage(u"The module is not compiled to use the Unicode character set"));
  // A load that raised has given its use back, so no UnloadModule is owed for it.
  EXPECT_EQ(library.InstanceCount(), 0);
  EXPECT_FALSE(library.Loaded());
}

TEST(ModuleLibrary, BareMigratorLacksTheOptionalEntries) {
  TFakeOwner owner(SampleModule("minimal"), csUnicode);
  TCVNModuleLibrary library(owner);
  EXPECT_EQ(library.ModuleType(), CVN_MODULE_TYPE_MIGRATOR);
  // -1 means that the library reports no character set. That is not held against it: the load as a
  // migrator below succeeds for a Unicode owner.
  EXPECT_EQ(library.ModuleCharSet(), -1);
  EXPECT_EQ(ModuleCharSetName(library.ModuleCharSet()), u"");
  EXPECT_EQ(ErrorOf([&] { library.LoadModule(CVN_MODULE_TYPE_ROUTINES); }),
            ModuleMessage(u"The module is not a External Routines module"));

  library.LoadModule(CVN_MODULE_TYPE_MIGRATOR);
  CVNModuleHandle handle = library.OpenModule();
  EXPECT_FALSE(library.ObjectMigratorModule());
  EXPECT_FALSE(library.InsertParamsMigratorModule());
  // No parameter data: the list is emptied.
  TCVNParamValues params(csUnicode);
  params.CreateNew().SetName(u"Stale");
  library.CallGetParams(handle, params);
  EXPECT_EQ(params.Count(), 0);
  TCVNStringsList names;
  const std::u16string missing = ErrorOf([&] { library.CallGetObjectNames(handle, names); });
  // Only the beginning is compared, because what follows is the system loader's own wording.
  const std::u16string prefix =
      u"An error occurred with the module Sample (An error occurred with the module call GetCVNObjectNames "
      u"(OS Error: ";
  EXPECT_EQ(missing.rfind(prefix, 0), 0u) << Utf16ToUtf8(missing);
  library.CloseModule(handle);
  library.UnloadModule();
}

TEST(ModuleLibrary, FailedCallWithoutSessionIsAnError) {
  TFakeOwner owner(SampleModule("unicode"), csUnicode);
  TCVNModuleLibrary library(owner);
  library.LoadModule(CVN_MODULE_TYPE_TEXT_FILTER);
  // A library keeps its message in a session; without one the call has no
  // message to give but still failed.
  EXPECT_EQ(ErrorOf([&] { library.CallTextFilter(0, 0, u"upper", u"x"); }),
            ModuleMessage(u"The module call CallCVNTextFilter failed"));
  library.UnloadModule();
}

TEST(ModuleLibrary, UsesAreCountedAndCachingKeepsTheLibrary) {
  // The first round nests two loads and two unloads, so the library has to outlast the first
  // unload. The last pair is a second round: without caching it loads the library again, with
  // caching it finds it still loaded.
  for (bool cached : {false, true}) {
    TFakeOwner owner(SampleModule("unicode"), csUnicode);
    owner.Cached = cached;
    TCVNModuleLibrary library(owner);
    library.LoadModule(CVN_MODULE_TYPE_ROUTINES);
    library.LoadModule(CVN_MODULE_TYPE_ROUTINES);
    library.UnloadModule();
    EXPECT_TRUE(library.Loaded());
    library.UnloadModule();
    EXPECT_EQ(library.Loaded(), cached);
    library.LoadModule(CVN_MODULE_TYPE_ROUTINES);
    library.UnloadModule();
    // Loading is announced whenever the library had to be loaded; release
    // whenever the last user let go.
    EXPECT_EQ(owner.Loadings, cached ? 1 : 2) << cached;
    EXPECT_EQ(owner.Releases, 2) << cached;
    // Lets go of a library that caching has kept past its last use; without caching it is already
    // gone.
    library.Shutdown();
    EXPECT_FALSE(library.Loaded());
  }
}

TEST(ModuleLibrary, MissingLibrary) {
  // The path lies inside the modules folder, so it is the absent file that fails and not the
  // folder rule.
  TFakeOwner owner(Utf8ToUtf16((SampleModuleFolder() / "cvn_sample_module_gone.so").string()), csUnicode);
  TCVNModuleLibrary library(owner);
  // Asking for the kind reports a failure as a value, while LoadModule below raises it.
  EXPECT_EQ(library.ModuleType(), CVN_MODULE_TYPE_NOT_LOADED);
  EXPECT_EQ(ModuleTypeName(library.ModuleType()), u"");
  EXPECT_EQ(library.ModuleCharSet(), -1);
  EXPECT_EQ(ErrorOf([&] { library.LoadModule(CVN_MODULE_TYPE_ROUTINES); }),
            ModuleMessage(u"The module could not be loaded (OS Error: No such file or directory)"));
  EXPECT_EQ(library.InstanceCount(), 0);
  // Failed attempts must leave the two counts level, so that an owner is not told of a loading
  // without a matching release.
  EXPECT_EQ(owner.Loadings, owner.Releases);
}

TEST(ModuleLibrary, CallbackAnswersOnlyLiveBindings) {
  TCVNModuleCallbackFunction callback = TCVNModuleLibrary::ModuleCallbackEntry();
  TFakeOwner owner(SampleModule("unicode"), csUnicode);
  // Kept outside the block so that it can be used after the binding it stands for is gone.
  uintptr_t instance;
  int32_t size = 0;
  {
    TCVNModuleLibrary library(owner);
    instance = library.ModuleCallbackInstance();
    // A data value of 0 asks only for the size: 19 characters at two bytes each make 38.
    EXPECT_TRUE(callback(instance, CVN_CALLBACK_CONFIG_PATH, 0, &size));
    EXPECT_EQ(size, 38);
    EXPECT_FALSE(callback(instance, 99, 0, &size));  // the owner raised
    // Without a place for the size there is nowhere to put an answer, so the call is refused.
    EXPECT_FALSE(callback(instance, CVN_CALLBACK_CONFIG_PATH, 0, nullptr));
  }
  // The binding is destroyed by now. The value has to be checked against the living bindings
  // before it is used, or this call would reach a dead object.
  EXPECT_FALSE(callback(instance, CVN_CALLBACK_CONFIG_PATH, 0, &size));
}

TEST(ModuleLibrary, TextAnswersAreClampedToTheCallersBuffer) {
  // Sizes count bytes. The text takes 3 bytes in ANSI and 6 in Unicode; a Unicode buffer of 5 gets
  // two whole units, 4 bytes, and never half a unit. A negative size copies nothing. The Unicode
  // strings need explicit lengths because they contain zero bytes.
  const struct {
    int32_t CharacterSet;
    int32_t BufferSize;
    int32_t Copied;
    std::string Bytes;
  } cases[] = {
      {csAnsi, 10, 3, std::string("ab\xe9", 3)},
      {csAnsi, 2, 2, "ab"},
      {csUnicode, 10, 6, std::string("a\0b\0\xe9\0", 6)},
      {csUnicode, 5, 4, std::string("a\0b\0", 4)},
      {csUnicode, -1, 0, ""},
  };
  for (const auto& c : cases) {
    int32_t size = 0;
    AnswerModuleTextCallback(u"ab\u00e9", c.CharacterSet, 0, size);
    EXPECT_EQ(size, c.CharacterSet == csAnsi ? 3 : 6);
    // The marker byte shows a write beyond the copy. Ten bytes leave room for a marker even after
    // the longest copy of 6.
    std::string buffer(10, '\x7f');
    size = c.BufferSize;
    AnswerModuleTextCallback(u"ab\u00e9", c.CharacterSet, reinterpret_cast<uintptr_t>(buffer.data()), size);
    EXPECT_EQ(size, c.Copied);
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(c.Copied)), c.Bytes);
    EXPECT_EQ(buffer[static_cast<size_t>(c.Copied)], '\x7f');  // nothing past the copy
  }
}

// ---- Path policy ------------------------------------------------------------------

TEST(ModulePath, OnlyRegularFilesInsideTheModulesFolder) {
  test::TTempFolder temp;
  const fs::path modules = temp.Path() / "modules";
  const fs::path outside = temp.Path() / "outside";
  fs::create_directories(modules / "sub");
  fs::create_directories(outside);
  const fs::path source = SampleModuleFolder() / "cvn_sample_module_unicode.so";
  // copy_file takes over the source's permissions, so the copies in the modules folder get theirs
  // set explicitly below: 0755 and 0700 give group and others no write access, 0775 gives it to
  // the group.
  fs::copy_file(source, modules / "good.so");
  fs::copy_file(source, modules / "sub" / "nested.so");
  fs::copy_file(source, modules / "shared.so");
  fs::copy_file(source, outside / "evil.so");
  ::chmod((modules / "good.so").c_str(), 0755);
  ::chmod((modules / "sub" / "nested.so").c_str(), 0700);
  ::chmod((modules / "shared.so").c_str(), 0775);
  // The file a link leads to decides: escape.so ends outside the folder and is refused, alias.so
  // ends at good.so and is accepted under that name.
  fs::create_symlink(outside / "evil.so", modules / "escape.so");
  fs::create_symlink(modules / "good.so", modules / "alias.so");
  const std::u16string folder = Utf8ToUtf16(modules.string());
  auto in = [&](const std::string& name) { return Utf8ToUtf16((modules / name).string()); };

  const struct {
    std::u16string Path;
    std::u16string Folder;
    // Errors quote the path as it was passed and not the link's target. The .. row is refused
    // although it leads back to good.so, and the modules folder does not count as being inside
    // itself.
    std::u16string Expected;  // the canonical file, or the error detail
  } cases[] = {
      {in("good.so"), folder, in("good.so")},
      {in("sub/nested.so"), folder, in("sub/nested.so")},
      {in("alias.so"), folder, in("good.so")},
      {in("good.so"), folder + u"/", in("good.so")},
      {u"good.so", folder, u"The module path good.so is not an absolute path"},
      {u"modules/good.so", folder, u"The module path modules/good.so is not an absolute path"},
      {in("sub/../good.so"), folder, u"The module path " + in("sub/../good.so") + u" must not contain .."},
      {in("escape.so"), folder,
       u"The module file " + in("escape.so") + u" is not inside the modules folder " + folder},
      {Utf8ToUtf16((outside / "evil.so").string()), folder,
       u"The module file " + Utf8ToUtf16((outside / "evil.so").string()) +
           u" is not inside the modules folder " + folder},
      {in("shared.so"), folder, u"The module file " + in("shared.so") + u" is writable by group or others"},
      {in("sub"), folder, u"The module file " + in("sub") + u" is not a regular file"},
      {folder, folder, u"The module file " + folder + u" is not inside the modules folder " + folder},
      {in("missing.so"), folder, u"The module could not be loaded (OS Error: No such file or directory)"},
      {in("good.so"), u"", u"No modules folder is configured"},
  };
  for (const auto& c : cases) {
    std::u16string result;
    // Both outcomes are checked against the same field. A path wrongly accepted reaches the last
    // comparison and fails there against the error detail; one wrongly refused fails in the
    // handler.
    try {
      result = CheckModulePath(c.Path, c.Folder, u"Sample");
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), CVN_ERROR_OBJECT);
      result = e.ErrorMsg();
      EXPECT_EQ(result, ModuleMessage(c.Expected)) << Utf16ToUtf8(c.Path);
      continue;
    }
    EXPECT_EQ(result, c.Expected) << Utf16ToUtf8(c.Path);
  }
}

}  // namespace
}  // namespace cvn
