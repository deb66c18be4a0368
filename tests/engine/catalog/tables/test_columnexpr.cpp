#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/support_schemacatalog.h"

namespace cvn::test {
namespace {

// A null list gives an empty vector, so a comparison with no names passes both for a missing list
// and for an empty one.
std::vector<std::u16string> Names(const TCVNSelectedConfigObjects* list) {
  std::vector<std::u16string> names;
  if (list)
    for (int32_t i = 0; i < list->Count(); ++i) names.push_back(list->GetConfigObject(i)->NameField());
  return names;
}

// Table t (a INTEGER, b INTEGER, name VARCHAR(20)) and the functions Tax and
// Fee in a small catalog.
struct TExprFixture {
  // The members are initialized before this body runs, so the table and catalog are ready here.
  // Tax is added before Fee, and the lists of referenced functions are expected in that order.
  TExprFixture() {
    Table.AddColumn(u"a", CVN_TYPE_INTEGER);
    Table.AddColumn(u"b", CVN_TYPE_INTEGER);
    Table.AddColumn(u"name", CVN_TYPE_CHAR, 20);
    Catalog.Default().AddFunction(u"Tax", CVN_TYPE_INTEGER);
    Catalog.Default().AddFunction(u"Fee", CVN_TYPE_INTEGER);
  }
  // A new INTEGER column c with the expression of that kind.
  TCVNColumn& AddExpressionColumn(const char* kind, std::u16string_view text) {
    TCVNColumn& column = Table.AddColumn(u"c", CVN_TYPE_INTEGER);
    TCVNColumnExpr* expr = nullptr;
    // The flag is set before the expression is fetched, because a column has no generate
    // expression while it is not generated. A kind other than "generated" or "computed" makes a
    // default expression.
    if (std::string(kind) == "generated") {
      column.SetGenerated(true);
      expr = column.GenerateExpr();
    } else if (std::string(kind) == "computed") {
      column.SetComputed(true);
      expr = column.ComputeExpr();
    } else {
      column.SetDefaulted(true);
      expr = column.DefaultExpr();
    }
    // This only stores the text. The tests call Compile themselves, so they can catch its errors.
    expr->SetExpression(TCVNString(text));
    return column;
  }

  TTestCatalogHost Host;
  TDbCatalog Catalog{&Host};
  TDbTable& Table = Catalog.Default().AddTable(u"t");
};

TEST(ColumnExpr, GeneratedExpressionsListWhatTheyUseOnce) {
  TExprFixture f;
  // The text names b before a, Fee before Tax, a three times and the column c itself. The lists
  // follow the order of the table and the catalog instead, hold each name once and leave c out.
  TCVNColumn& c = f.AddExpressionColumn("generated", u"b + a + Fee(b) + Tax(a) + c + a");
  c.Compile();
  EXPECT_EQ(f.Host.ValidaterService.LastRequiredDataType, CVN_TYPE_INTEGER);
  EXPECT_EQ(Names(c.ReferencedColumns()), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(Names(c.ReferencedFunctions()), (std::vector<std::u16string>{u"Tax", u"Fee"}));
  EXPECT_TRUE(c.ReferencesFunctions());

  c.Decompile();
  EXPECT_EQ(c.ReferencedColumns()->Count(), 0);
  f.Table.Columns.Compile();
  // The second call must neither list a and b twice nor enter c again among the columns that use
  // a.
  f.Table.Columns.Compile();
  EXPECT_EQ(Names(c.ReferencedColumns()), (std::vector<std::u16string>{u"a", u"b"}));
  TCVNColumn& a = *f.Table.Columns.FindColumn(u"a");
  EXPECT_EQ(Names(&a.ReferencingColumns()), std::vector<std::u16string>{u"c"});
  EXPECT_FALSE(f.Table.Columns.FindColumn(u"name")->HasReferencingColumns());

  // Uncompiled again, c no longer counts among the users of a.
  c.Decompile();
  EXPECT_FALSE(a.HasReferencingColumns());
}

TEST(ColumnExpr, UserFunctionsByKind) {
  struct Case {
    const char* Kind;
    bool Compiles;
  };
  const Case cases[] = {{"generated", true}, {"computed", false}, {"default", true}};
  for (const Case& c : cases) {
    // Each case needs its own fixture, since each adds a column named c to the table.
    TExprFixture f;
    TCVNColumn& column = f.AddExpressionColumn(c.Kind, u"a + Tax(a)");
    const TRaised raised = Raised([&] { column.Compile(); });
    if (!c.Compiles) {
      EXPECT_EQ(raised.Code, CVN_ERROR_COMPILE) << c.Kind;
      // The position points at the function: in "a + Tax(a)" the T is the fifth character, counted
      // from 1. Calling rfind with position 0 tests only the beginning of the message, so the
      // reason in the parentheses is left open.
      EXPECT_EQ(raised.Message.rfind(u"An error was found in the c computed column expression at line 1 and "
                                     u"column 5 (",
                                     0),
                0u)
          << Utf16ToUtf8(raised.Message);
      continue;
    }
    EXPECT_EQ(raised.Code, 0) << c.Kind;
    // A default keeps its references in lists of its own, apart from those shared by generated and
    // computed expressions. ReferencesFunctions does not look at them, so it stays false for the
    // default although that calls Tax.
    const bool isDefault = std::string(c.Kind) == "default";
    EXPECT_EQ(Names(isDefault ? column.ReferencedDefaultFunctions() : column.ReferencedFunctions()),
              std::vector<std::u16string>{u"Tax"})
        << c.Kind;
    EXPECT_EQ(Names(isDefault ? column.ReferencedDefaultColumns() : column.ReferencedColumns()),
              std::vector<std::u16string>{u"a"})
        << c.Kind;
    EXPECT_EQ(column.ReferencesFunctions(), !isDefault) << c.Kind;
  }
}

TEST(ColumnExpr, BuiltInFunctionsAreNotListed) {
  TExprFixture f;
  TCVNColumn& c = f.AddExpressionColumn("computed", u"LENGTH(UPPER(name))");
  c.Compile();
  // A built-in function sets this flag but has no catalog object to list, so the flag can be true
  // while the list is empty. It is also allowed in a computed column, where a user function is
  // not.
  EXPECT_TRUE(c.ReferencesFunctions());
  EXPECT_EQ(c.ReferencedFunctions()->Count(), 0);
  EXPECT_EQ(Names(c.ReferencedColumns()), std::vector<std::u16string>{u"name"});
  EXPECT_EQ(c.ComputeExpr()->Build(nullptr, false, false, false), u"LENGTH(UPPER(\"name\"))");
}

TEST(ColumnExpr, AMissingColumnIsACompileErrorAtItsPosition) {
  TExprFixture f;
  // The line break of two characters counts as one. The second line begins with a blank, so the
  // name starts at its column 2.
  TCVNColumn& c = f.AddExpressionColumn("default", u"a +\r\n nosuch");
  const TRaised raised = Raised([&] { c.Compile(); });
  EXPECT_EQ(raised.Code, CVN_ERROR_COMPILE);
  EXPECT_EQ(
      raised.Message,
      u"An error was found in the c column default expression at line 2 and column 2 (The column nosuch "
      u"does not exist in the table t)");
  EXPECT_FALSE(c.DefaultExpr()->Compiled());
}

TEST(ColumnExpr, AFailedValidationRestoresTheCatalogAndUnlocks) {
  TExprFixture f;
  TDbCatalog other(&f.Host);
  TCVNColumn& c = f.AddExpressionColumn("generated", u"a + 1");
  // The validater moves the expression to another catalog and then throws, so compilation stops at
  // the point where that catalog is still set.
  f.Host.ValidaterService.OnValidate = [&other](TCVNCompiledExpr& expr) {
    static_cast<TCVNCatalogExpr&>(expr).SetCatalog(&other);
    throw ECVNException(CVN_ERROR_COMPILE, u"type mismatch", 1, 3);
  };
  const TRaised raised = Raised([&] { c.Compile(); });
  EXPECT_EQ(raised.Message, u"type mismatch");
  // Compile must put the first catalog back and release the validater's lock on the error path
  // too. Otherwise the expression would look up names in the wrong catalog, and a later
  // compilation could find the validater still locked.
  EXPECT_EQ(c.GenerateExpr()->Catalog(), &f.Catalog);
  EXPECT_EQ(f.Host.ValidaterService.Unlocks, 1);
  // References found before the failure must not remain.
  EXPECT_EQ(c.ReferencedColumns()->Count(), 0);
}

TEST(ColumnExpr, CompiledByTheValidater) {
  struct Case {
    const char* Kind;
    std::u16string Text;
    std::vector<std::u16string> Columns;
    std::u16string Error;
  };
  const std::vector<Case> cases = {
      {"generated", u"a * 2 + b - a", {u"a", u"b"}, u""},
      {"default", u"-b", {u"b"}, u""},
      {"computed",
       u"b +\r\n name",
       {},
       u"An error was found in the c computed column expression at line 2 and column 2 (Expected "},
      {"generated",
       u"'text'",
       {},
       u"An error was found in the c generated column expression at line 1 and column 1 ("},
  };
  for (const Case& c : cases) {
    TExprFixture f;
    // Has to be set before compiling, as it decides which validation the expression goes through.
    f.Host.RealValidation = true;
    TCVNColumn& column = f.AddExpressionColumn(c.Kind, c.Text);
    const TRaised raised = Raised([&] { column.Compile(); });
    if (!c.Error.empty()) {
      EXPECT_EQ(raised.Code, CVN_ERROR_COMPILE) << Utf16ToUtf8(c.Text);
      EXPECT_EQ(raised.Message.rfind(c.Error, 0), 0u) << Utf16ToUtf8(raised.Message);
      EXPECT_EQ(Names(column.ReferencedColumns()), c.Columns) << Utf16ToUtf8(c.Text);
      continue;
    }
    EXPECT_EQ(raised.Code, 0) << Utf16ToUtf8(c.Text) << " " << Utf16ToUtf8(raised.Message);
    const bool isDefault = std::string(c.Kind) == "default";
    EXPECT_EQ(Names(isDefault ? column.ReferencedDefaultColumns() : column.ReferencedColumns()), c.Columns)
        << Utf16ToUtf8(c.Text);
  }
}

TEST(ColumnExpr, ColumnsOutsideACatalogUseTheirListsServices) {
  TTestCatalogHost host;
  TCVNColumns columns(&host, nullptr);
  TCVNRoutineParser parser;
  TTestBindingValidater validater;
  TCVNSQLTextBuilder builder;
  // With no catalog to supply them, the list must be given its parser, validater and builder
  // before a column is compiled or its text is built.
  columns.SetParser(&parser);
  columns.SetValidater(&validater);
  columns.SetBuilder(&builder);
  for (const char16_t* name : {u"qty", u"price"}) {
    std::unique_ptr<TCVNConfigObject> column = columns.GetNewObject();
    column->SetName(name);
    static_cast<TCVNColumn&>(*column).SetDataType(CVN_TYPE_INTEGER);
    columns.Add(std::move(column));
  }
  TCVNColumn& price = columns.GetColumn(1);
  price.SetComputed(true);
  // The qualifier "result." is accepted here and is gone from the built text, which has only the
  // quoted column name.
  price.ComputeExpr()->SetExpression(u"result.qty * 2");
  price.SetDefaulted(true);
  // Outside a catalog the default expression is not parsed. It reports itself as compiled but has
  // no tokens, so even this text, which is no valid expression, raises no error.
  price.DefaultExpr()->SetExpression(u"not compiled");
  price.Compile();
  EXPECT_TRUE(price.ComputeExpr()->Compiled());
  EXPECT_EQ(price.ComputeExpr()->GetSourceName(nullptr), u"Default");
  EXPECT_EQ(price.ComputeExpr()->GetFirstTableName(nullptr), u"");
  EXPECT_EQ(Names(price.ReferencedColumns()), std::vector<std::u16string>{u"qty"});
  EXPECT_TRUE(price.DefaultExpr()->Compiled());
  EXPECT_EQ(price.DefaultExpr()->Tokens(), nullptr);
  EXPECT_EQ(price.ComputeExpr()->Build(nullptr, false, false, false), u"\"qty\" * 2");

  // New text makes the next Compile do its work again. There is no table here, so the message ends
  // without naming one.
  price.ComputeExpr()->SetExpression(u"nosuch * 2");
  EXPECT_EQ(Raised([&] { price.Compile(); }).Message,
            u"An error was found in the price computed column expression at line 1 and column 1 (The column "
            u"nosuch does not exist)");
}

}  // namespace
}  // namespace cvn::test
