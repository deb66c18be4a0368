/*
 * Checks the texts a catalog keeps, such as expressions, statements and routine bodies, from
 * parsing to the errors they raise. A text gets its catalog and its expression, and Compile then
 * takes it through the host's parser and validater. The host also notes when a database read
 * begins or ends, and several tests compare those events. Some tests call the look-up hooks
 * directly with tokens built by hand, so that one step can be seen without a whole compile.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/sql/core/cvntreewalk.h"
#include "tests/engine/catalog/support/support_schemacatalog.h"

namespace cvn::test {
namespace {

// Records which entry a compile asked for and with which options.
class TRecordingParser : public TCVNExprParser {
 public:
  // Overwritten by the next parse, so it has to be read straight after the compile it belongs to.
  std::string Entry;
  TCVNParseOptions Options;

 protected:
  // Answers no token tree, since the test is only about which entry was called and with what.
  TCVNExprTokenPtr Record(const char* entry, TCVNParseOptions options) {
    Entry = entry;
    Options = options;
    return nullptr;
  }
  TCVNExprTokenPtr DoParseExpr(TCVNParseOptions o) override { return Record("expr", o); }
  TCVNExprTokenPtr DoParseQuery(TCVNParseOptions o) override { return Record("query", o); }
  TCVNExprTokenPtr DoParseStatement(TCVNParseOptions o) override { return Record("statement", o); }
  TCVNExprTokenPtr DoParseScriptRoutine(TCVNParseOptions o) override { return Record("script", o); }
  TCVNExprTokenPtr DoParseFunctionRoutine(TCVNParseOptions o) override { return Record("function", o); }
  TCVNExprTokenPtr DoParseProcedureRoutine(TCVNParseOptions o) override { return Record("procedure", o); }
  TCVNExprTokenPtr DoParseJobRoutine(TCVNParseOptions o) override { return Record("job", o); }
  TCVNExprTokenPtr DoParseTriggerRoutine(TCVNParseOptions o) override { return Record("trigger", o); }
};

// A stored procedure, function or job as its body sees it.
class TTestRoutineOwner : public TTestNamed, public TCVNRoutineOwner {
 public:
  // The version is the stored number, 20300 for 2.03, and the function flag does not change the
  // type names the routines give themselves.
  TTestRoutineOwner(TCVNConfigRoot* config, std::u16string_view name, bool function, int64_t version)
      : TTestNamed(config, u"routine"), FFunction(function), FVersion(version) {
    SetName(name);
  }
  bool IsRoutineFunction() const override { return FFunction; }
  int64_t RoutineVersion() const override { return FVersion; }
  TCVNSelectedConfigObjects* ReferencedFunctions() override { return &Functions; }
  // There is no list for procedures, as no routine compiled with this owner calls one.
  TCVNSelectedConfigObjects* ReferencedProcedures() override { return nullptr; }

  // The initialiser may call Config() because the base classes are constructed before the members.
  TCVNSelectedConfigObjects Functions{Config()};

 private:
  bool FFunction;
  int64_t FVersion;
};

TEST(CatalogExpr, EachFormParsesWithItsOptions) {
  TTestCatalogHost host;
  TRecordingParser parser;
  // The compile gets its parser through the catalog's host, so the recording parser has to be in
  // place before the first Compile.
  host.CustomParser = &parser;
  TDbCatalog catalog(&host);
  TTestRoutineOwner function2_04(&host, u"f", true, 20400);
  TTestRoutineOwner procedure2_03(&host, u"p", false, 20300);
  TTestRoutineOwner procedure2_05(&host, u"p", false, 20500);
  TTestRoutineOwner job2_03(&host, u"j", false, 20300);
  // Expected only for the procedure and the job stored by 2.03. The function stored by 2.04 and
  // the procedure stored by 2.05 are parsed without it.
  const TCVNParseOptions dialect{poConvertDynamic};
  struct Case {
    const char* What;
    std::unique_ptr<TCVNCatalogExpr> Expr;
    const char* Entry;
    TCVNParseOptions Options;
  };
  // A script has no parser entry of its own in this table: it goes in as a job, with the options
  // of a job but without the older dialect.
  Case cases[] = {
      {"expression",
       std::make_unique<TCVNCatalogExpr>(nullptr),
       "expr",
       {poAllowSchemaQualifier, poAllowTableQualifier}},
      {"statement",
       std::make_unique<TCVNCatalogStatement>(nullptr),
       "statement",
       {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier}},
      {"function body",
       std::make_unique<TCVNFunctionRoutine>(&function2_04),
       "function",
       {poCheckEndRoutine}},
      {"procedure body stored by 2.03", std::make_unique<TCVNProcedureRoutine>(&procedure2_03), "procedure",
       TCVNParseOptions{poAllowCursorReturn, poCheckEndRoutine} + dialect},
      {"procedure body stored by 2.05",
       std::make_unique<TCVNProcedureRoutine>(&procedure2_05),
       "procedure",
       {poAllowCursorReturn, poCheckEndRoutine}},
      {"job body stored by 2.03", std::make_unique<TCVNJobRoutine>(&job2_03), "job",
       TCVNParseOptions{poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                        poCheckEndRoutine} +
           dialect},
      {"script",
       std::make_unique<TCVNScriptRoutine>(nullptr),
       "job",
       {poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
        poCheckEndRoutine}},
  };
  for (Case& c : cases) {
    c.Expr->SetCatalog(&catalog);
    // Any text will do, because the recording parser does not look at it.
    c.Expr->SetExpression(u"x");
    c.Expr->Compile();
    EXPECT_EQ(parser.Entry, c.Entry) << c.What;
    EXPECT_EQ(parser.Options, c.Options) << c.What;
  }
}

// Letter case counts even in names, and so do blanks inside the text. Only the end is forgiving:
// two line breaks after "a + 1" equal two blanks after it.
TEST(CatalogExpr, TextsCompareExactlyButForTrailingBlanksAndLineBreaks) {
  struct Case {
    std::u16string A;
    std::u16string B;
    bool Same;
  };
  const Case cases[] = {
      {u"name = 'abc'", u"name = 'ABC'", false},
      {u"name = 'abc'", u"NAME = 'abc'", false},
      {u"a + 1\r\n\r\n", u"a + 1  ", true},
      {u"a + 1", u"a +1", false},
  };
  for (const Case& c : cases) {
    // Neither side has been compiled or has a catalog, so the comparison rests on the texts alone.
    TCVNCatalogExpr a(nullptr);
    TCVNCatalogExpr b(nullptr);
    a.SetExpression(c.A);
    b.SetExpression(c.B);
    EXPECT_EQ(a.Compare(b), c.Same) << Utf16ToUtf8(c.A) << " / " << Utf16ToUtf8(c.B);
  }
}

TEST(CatalogExpr, TypeNamesNameTheOwner) {
  TTestCatalogHost host;
  // The owner says it is not a function, yet the function routine is still named "Nightly
  // function": the word comes from the routine's class and only the name from the owner. A script
  // leaves the owner's name out.
  TTestRoutineOwner owner(&host, u"Nightly", false, 20500);
  EXPECT_EQ(TCVNCatalogExpr(&owner).TypeName(), u"expression");
  EXPECT_EQ(TCVNCatalogStatement(&owner).TypeName(), u"statement");
  EXPECT_EQ(TCVNConfigRoutine(&owner).TypeName(), u"routine");
  EXPECT_EQ(TCVNProcedureRoutine(&owner).TypeName(), u"Nightly procedure");
  EXPECT_EQ(TCVNFunctionRoutine(&owner).TypeName(), u"Nightly function");
  EXPECT_EQ(TCVNJobRoutine(&owner).TypeName(), u"Nightly job");
  EXPECT_EQ(TCVNScriptRoutine(&owner).TypeName(), u"script");
}

TEST(CatalogExpr, UseSwitchesTheCatalogUntilUnlockOrAParse) {
  TTestCatalogHost host;
  TDbCatalog home(&host);
  TDbCatalog other(&host);
  host.AddDatabase(u"home", nullptr).SetCatalog(&home);
  host.AddDatabase(u"other", nullptr);
  // The database "other" starts without a catalog; the host attaches this one when the database is
  // opened for reading.
  host.CatalogsToAttach[u"other"] = &other;
  TCVNCatalogRoutine routine(nullptr);
  routine.SetCatalog(&home);
  // Setting a second catalog changes the current one, but the original remains the first one set.
  // That original is what the routine returns to later.
  routine.SetCatalog(&other);
  EXPECT_EQ(routine.OriginalCatalog(), &home);
  routine.SetCatalog(&home);

  TCVNExprToken use(ttDATABASE, toNONE);
  // The name is in capitals while the database is "other", so the look-up ignores case.
  use.SetName(u"OTHER");
  routine.OpenUsedDatabase(&use);
  EXPECT_EQ(routine.Catalog(), &other);
  EXPECT_TRUE(use.DatabaseOpen());
  routine.CloseUsedDatabase(&use);
  EXPECT_FALSE(use.DatabaseOpen());
  // Opening with no token means going back to the original catalog.
  routine.OpenUsedDatabase(nullptr);
  EXPECT_EQ(routine.Catalog(), &home);
  routine.OpenUsedDatabase(&use);
  // Unlock does two things: it returns the routine to its original catalog and passes the unlock
  // on to the validater service.
  routine.Unlock();
  EXPECT_EQ(routine.Catalog(), &home);
  EXPECT_EQ(host.ValidaterService.Unlocks, 1);
  // Two opens give two begins. Closing the token only takes back its open flag here and adds no
  // event, so there is no end in the list.
  EXPECT_EQ(host.Events, (std::vector<std::string>{"begin read other", "begin read other"}));

  struct Case {
    const char16_t* Database;
    std::u16string Reason;
  };
  // This database exists but has no catalog and none waiting to be attached, so opening it fails
  // in a different way from an unknown name.
  host.AddDatabase(u"closed", nullptr);
  const Case cases[] = {
      {u"nosuch", u"The database nosuch does not exist"},
      {u"closed",
       u"There is an error in the metadata for the database closed (The catalog was not read properly)"},
  };
  for (const Case& c : cases) {
    TCVNExprToken missing(ttDATABASE, toNONE);
    missing.SetName(c.Database);
    // The position is put on the token because the compile error takes its line and column from
    // there and adds the look-up error as the reason in brackets.
    missing.SetLine(3);
    missing.SetCol(7);
    const TRaised raised = Raised([&] { routine.OpenUsedDatabase(&missing); });
    EXPECT_EQ(raised.Code, CVN_ERROR_COMPILE);
    EXPECT_EQ(raised.Message,
              u"An error was found in the routine at line 3 and column 7 (" + c.Reason + u")");
  }
}

TEST(CatalogExpr, TablesOfAnotherDatabaseAreAnnouncedOnceEach) {
  TTestCatalogHost host;
  TDbCatalog home(&host);
  TDbCatalog other(&host);
  host.AddDatabase(u"home", nullptr).SetCatalog(&home);
  host.AddDatabase(u"other", nullptr).SetCatalog(&other);
  TCVNCatalogStatement statement(nullptr);
  statement.SetCatalog(&home);
  TCVNExprToken local(ttTABLEREF, toNONE);
  local.SetDatabaseName(u"home");
  TCVNExprToken remote(ttTABLEREF, toNONE);
  remote.SetDatabaseName(u"other");
  // The table in the statement's own database is passed over: its token stays closed and no event
  // is noted. Only the remote table causes one begin and one end.
  for (TCVNExprToken* table : {&local, &remote}) statement.OpenQualifiedDatabase(table);
  EXPECT_FALSE(local.DatabaseOpen());
  EXPECT_TRUE(remote.DatabaseOpen());
  for (TCVNExprToken* table : {&local, &remote}) statement.CloseQualifiedDatabase(table);
  EXPECT_FALSE(remote.DatabaseOpen());
  EXPECT_EQ(host.Events, (std::vector<std::string>{"begin read other", "end read other"}));
  EXPECT_EQ(statement.GetTokenCatalog(remote), &other);
  // A token that names no database belongs to the statement's own catalog.
  EXPECT_EQ(statement.GetTokenCatalog(TCVNExprToken()), &home);
}

// Unlike OpenUsedDatabase, these hooks let error 401 through as it is, without turning it into a
// compile error with a position.
TEST(CatalogExpr, ColumnListAndDatabaseHooksPassLookUpErrorsUnchanged) {
  TTestCatalogHost host;
  TDbCatalog home(&host);
  host.AddDatabase(u"home", nullptr).SetCatalog(&home);
  TCVNCatalogStatement statement(nullptr);
  statement.SetCatalog(&home);
  const auto archiveTable = [] {
    auto table = std::make_unique<TCVNExprToken>(ttTABLEREF, toNONE);
    table->SetName(u"Stays");
    table->SetDatabaseName(u"Archive");
    // The token has a position so that a hook which wrapped the error would show it in the
    // message.
    table->SetLine(2);
    table->SetCol(5);
    return table;
  };
  struct Case {
    const char* Hook;
    std::function<void()> Call;
  };
  TCVNExprToken query(ttQUERY, toNONE);
  // Makes the slots up to and including FROM. Only SELECT is filled, with a single column, and
  // FROM stays empty.
  query.SetNumArguments(CVN_QUERY_FROM + 1);
  query.SetArgument(CVN_QUERY_SELECT, std::make_unique<TCVNExprToken>(ttCLAUSE, toALL));
  query.Argument(CVN_QUERY_SELECT)->AddArgument(std::make_unique<TCVNExprToken>(ttSELECTCOLUMN, toNONE));
  const auto table = archiveTable();
  TCVNExprToken target(ttCLAUSE, toNONE);
  TCVNExprToken column(ttCOLUMNREF, toNONE);
  column.SetName(u"Nights");
  int32_t position = 0;
  const Case cases[] = {
      {"ExpandWildcardColumn",
       [&] { statement.ExpandWildcardColumn(&query, table.get(), position, nullptr); }},
      {"AddInsertColumns", [&] { statement.AddInsertColumns(table.get(), &target); }},
      {"OpenQualifiedDatabase", [&] { statement.OpenQualifiedDatabase(table.get()); }},
      {"CloseQualifiedDatabase",
       [&] {
         // The flag is set first so that there is something to close. It has to be off afterwards
         // even though the look-up of the database fails.
         table->SetDatabaseOpen(true);
         statement.CloseQualifiedDatabase(table.get());
       }},
      {"EntryHasColumn", [&] { statement.EntryHasColumn(table.get(), &column); }},
  };
  for (const Case& c : cases) {
    const TRaised raised = Raised(c.Call);
    EXPECT_EQ(raised.Code, 401) << c.Hook;
    EXPECT_EQ(raised.Message, u"The database Archive does not exist") << c.Hook;
    EXPECT_FALSE(table->DatabaseOpen()) << c.Hook;
  }
  // Archive was not found in any of the calls, so no read was begun that would need an end.
  EXPECT_EQ(host.Events, std::vector<std::string>{});
}

TEST(CatalogExpr, AFailedLookUpIsACompileErrorAtTheTokenAndUnlocks) {
  TTestCatalogHost host;
  TDbCatalog catalog(&host);
  catalog.Default().AddFunction(u"Tax", CVN_TYPE_DECIMAL);
  TCVNCatalogExpr expr(nullptr);
  expr.SetCatalog(&catalog);
  expr.SetExpression(u"Tax(1) +\r\n  nosuch(2)");
  const TRaised raised = Raised([&] { expr.Compile(); });
  EXPECT_EQ(raised.Code, CVN_ERROR_COMPILE);
  EXPECT_EQ(
      raised.Message,
      u"An error was found in the expression at line 2 and column 3 (The function nosuch does not exist "
      u"in the schema Default)");
  EXPECT_FALSE(expr.Compiled());
  // The failed compile unlocks once as well; otherwise locks taken for it would outlast the error.
  EXPECT_EQ(host.ValidaterService.Unlocks, 1);
}

TEST(CatalogExpr, TriggerColumnsBindToTheRowsTheEventHas) {
  TTestCatalogHost host;
  TDbCatalog catalog(&host);
  struct Case {
    const char* Event;
    bool OldBound;
    bool NewBound;
  };
  // An insert has no old row and a delete has no new one, so a reference to the missing row stays
  // without a source token.
  const Case cases[] = {{"INSERT", false, true}, {"UPDATE", true, true}, {"DELETE", true, false}};
  for (const Case& c : cases) {
    TCVNCatalogStatement statement(nullptr);
    statement.SetCatalog(&catalog);
    statement.SetExpression(u"CREATE TRIGGER stamp BEFORE " + Utf8ToUtf16(c.Event) +
                            u" ON orders BEGIN SET NewRow.total = OldRow.total; END");
    std::vector<std::pair<std::u16string, bool>> bound;
    std::u16string firstTable;
    // The tokens are examined from within the compile, at validation. The function holds
    // references to variables of this pass, so the next pass has to replace it before it compiles
    // again.
    host.ValidaterService.OnValidate = [&](TCVNCompiledExpr& expr) {
      firstTable = expr.GetFirstTableName(nullptr);
      ForEachTokenPostOrder(expr.Tokens(), [&](TCVNExprToken& token) {
        if (token.TokenType() == ttROWCOLUMNREF)
          bound.emplace_back(token.SourceName(), token.SourceToken() != nullptr);
      });
    };
    statement.Compile();
    EXPECT_EQ(firstTable, u"orders") << c.Event;
    // The one assignment has two row columns, NewRow.total and OldRow.total; any other number
    // would make the checks below meaningless.
    ASSERT_EQ(bound.size(), 2u) << c.Event;
    for (const auto& [qualifier, isBound] : bound)
      EXPECT_EQ(isBound, qualifier == u"OldRow" ? c.OldBound : c.NewBound)
          << c.Event << " " << qualifier.size();
  }
}

TEST(CatalogExpr, RenameKeepsTheNameReadable) {
  struct Case {
    std::u16string Text;
    std::u16string NewName;
    std::u16string Expected;
  };
  // A name that was quoted stays quoted, even if the new one does not need it. "Book (old)" gets
  // quotes because of its blank and brackets, and a blank follows the name in all three results.
  const Case cases[] = {
      {u"PROCEDURE Post(IN a INTEGER) BEGIN END", u"Book", u"PROCEDURE Book (IN a INTEGER) BEGIN END"},
      {u"PROCEDURE \"Post it\"(IN a INTEGER) BEGIN END", u"Book",
       u"PROCEDURE \"Book\" (IN a INTEGER) BEGIN END"},
      {u"FUNCTION Post() RETURNS INTEGER BEGIN END", u"Book (old)",
       u"FUNCTION \"Book (old)\" () RETURNS INTEGER BEGIN END"},
  };
  TTestCatalogHost host;
  TTestRoutineOwner owner(&host, u"Post", false, 20500);
  for (const Case& c : cases) {
    // The same class renames the text that starts with FUNCTION, so the new name goes after
    // whichever keyword the text has. No compile is needed for it.
    TCVNProcedureRoutine routine(&owner);
    routine.SetExpression(c.Text);
    routine.Rename(c.NewName);
    EXPECT_EQ(routine.Expression(), c.Expected);
    EXPECT_FALSE(routine.Compiled());
  }
}

TEST(CatalogExpr, UserRoutinesRecordTheFunctionsTheyCall) {
  TTestCatalogHost host;
  TDbCatalog catalog(&host);
  TDbFunction& tax = catalog.Default().AddFunction(u"Tax", CVN_TYPE_DECIMAL);
  TTestRoutineOwner owner(&host, u"Post", false, 20500);
  TCVNProcedureRoutine routine(&owner);
  routine.SetCatalog(&catalog);
  routine.SetExpression(
      u"PROCEDURE Post BEGIN IF Tax(1) > Tax(2) THEN LOG INFORMATION EVENT 'high'; END IF; END");
  routine.Compile();
  // Tax is called twice but listed once, and the entry is the catalog's own function object, not a
  // copy.
  ASSERT_EQ(owner.Functions.Count(), 1);
  EXPECT_EQ(owner.Functions.GetConfigObject(0), &tax);
  routine.Decompile();
  EXPECT_EQ(owner.Functions.Count(), 0);
}

}  // namespace
}  // namespace cvn::test
