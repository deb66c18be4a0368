/*
 * Tests the life of a compiled expression: setting its text, compiling it into a tree, and then
 * renaming, normalizing, linking, optimizing, saving and assigning it. Most tests go through
 * Compiler, whose stub parser returns a tree built by hand, so text and tree agree just as far as
 * the test makes them agree. Optimizer adds a catalog table with known row counts, which makes the
 * expected counts and costs easy to work out. Stub services and the catalog's hook log record
 * which calls were made and in what order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvnexprservices.h"
#include "tests/engine/sql/support/support_testcatalog.h"
#include "tests/engine/sql/support/support_tokens.h"

namespace cvn {
namespace {

using test::AddFrom;
using test::At;
using test::Bin;
using test::Col;
using test::ColOf;
using test::Const;
using test::Node;
using test::Not;
using test::Query;
using test::TCVNTestCatalogExpr;
using test::TCVNTestColumn;
using test::TCVNTestTable;
using test::Text;

// A parser whose every entry builds the tree the test gives it.
class StubParser : public TCVNExprParser {
 public:
  // Receives the expression being compiled, so a test can raise a parse error through it. While
  // Make is empty, the parser returns a null tree.
  std::function<TCVNExprTokenPtr(TCVNCompiledExpr&)> Make;
  TCVNParseOptions LastOptions;
  int Calls = 0;

 protected:
  TCVNExprTokenPtr Parse(TCVNParseOptions options) {
    // Counted and recorded before Make runs, so a parse that throws is still seen.
    ++Calls;
    LastOptions = options;
    return Make ? Make(*Expr()) : nullptr;
  }
  // The entries all share one path, so the resulting tree does not tell which of them was called.
  TCVNExprTokenPtr DoParseExpr(TCVNParseOptions o) override { return Parse(o); }
  TCVNExprTokenPtr DoParseQuery(TCVNParseOptions o) override { return Parse(o); }
  TCVNExprTokenPtr DoParseStatement(TCVNParseOptions o) override { return Parse(o); }
  TCVNExprTokenPtr DoParseScriptRoutine(TCVNParseOptions o) override { return Parse(o); }
  TCVNExprTokenPtr DoParseFunctionRoutine(TCVNParseOptions o) override { return Parse(o); }
  TCVNExprTokenPtr DoParseProcedureRoutine(TCVNParseOptions o) override { return Parse(o); }
  TCVNExprTokenPtr DoParseJobRoutine(TCVNParseOptions o) override { return Parse(o); }
  TCVNExprTokenPtr DoParseTriggerRoutine(TCVNParseOptions o) override { return Parse(o); }
};

class StubValidater : public TCVNExprValidater {
 public:
  // May throw through the expression to play a failed validation; while it is empty, any tree
  // passes.
  std::function<void(TCVNCompiledExpr&)> Check;
  // Lets a test see that the unlock also ran after Check threw.
  int Unlocks = 0;

 protected:
  void DoValidate() override {
    if (Check) Check(*Expr());
  }
  void DoUnlock() override { ++Unlocks; }
};

class StubBuilder : public TCVNExprBuilder {
 public:
  // Collects markers instead of SQL, which show the entry and flags a build used. Text is appended
  // until DoClearExpr empties it.
  std::u16string Text;

 protected:
  void DoBuildQuery(const TCVNExprToken*, bool noLineBreaks) override {
    Text += noLineBreaks ? u"QUERY-ONELINE" : u"QUERY";
  }
  void DoBuildStatement(const TCVNExprToken*) override { Text += u"STATEMENT"; }
  void DoBuildExpr(const TCVNExprToken*) override {
    Text += u"EXPR";
    // The suffixes come in a fixed order: plan, costs, values. The strings expected in PlanTest
    // rely on it.
    if (IncludePlan()) Text += u"+PLAN";
    if (IncludePlanCosts()) Text += u"+COSTS";
    if (IncludeParameterValues()) Text += u"+VALUES";
  }
  TCVNString GetExpressionLiteral() const override { return Text; }
  void DoClearExpr() override { Text.clear(); }
};

// A test catalog with stub services attached.
struct Compiler {
  // The services are declared before expr. Members are destroyed in reverse order, so the
  // expression goes first, while the services it was given still exist.
  StubParser parser;
  StubValidater validater;
  StubBuilder builder;
  TCVNTestCatalogExpr expr;

  // The expression receives the addresses of its sibling members, so a Compiler has to stay where
  // it was created.
  Compiler() {
    expr.SetParser(&parser);
    expr.SetValidater(&validater);
    expr.SetBuilder(&builder);
  }
  // Compiles text into the tree make builds.
  void Compile(const std::u16string& text, std::function<TCVNExprTokenPtr()> make) {
    parser.Make = [make](TCVNCompiledExpr&) { return make(); };
    // Setting the text it already holds keeps the compiled tree, and Compile then does nothing. A
    // second call on the same object with the same text would therefore not run the new make.
    expr.SetExpression(text);
    expr.Compile();
  }
};

TEST(CompiledExprTest, CreateDefaults) {
  TCVNCompiledExpr expr;
  EXPECT_EQ(expr.LineTerm(), u';');
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Expression(), u"");
  EXPECT_EQ(expr.ExpressionLength(), 0);
  EXPECT_EQ(expr.TypeName(), u"expression");
  EXPECT_FALSE(expr.AllowTableQualifier());
  EXPECT_EQ(expr.Plan(), u"");
  // The base parses nothing, yet counts as compiled.
  expr.SetExpression(u"a = 1");
  expr.Compile();
  EXPECT_TRUE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
}

TEST(CompiledExprTest, SetExpressionKeepsOrDropsTheTree) {
  Compiler c;
  c.Compile(u"a = 1", [] { return Bin(toEQ, Col(u"a"), Const(u"1")); });
  ASSERT_TRUE(c.expr.Compiled());
  TCVNExprToken* tree = c.expr.Tokens();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(c.expr.ExpressionLength(), 5);

  // Equal text keeps the very same tree object, so pointers into the tree stay valid. Any tree
  // pointer taken before a real change of text is dead afterwards.
  c.expr.SetExpression(u"a = 1");
  EXPECT_TRUE(c.expr.Compiled());
  EXPECT_EQ(c.expr.Tokens(), tree);

  c.expr.SetExpression(u"a = 2");
  EXPECT_FALSE(c.expr.Compiled());
  EXPECT_EQ(c.expr.Tokens(), nullptr);
  EXPECT_EQ(c.expr.ExpressionLength(), 5);
  // Setting text does not parse; the single call came from Compile.
  EXPECT_EQ(c.parser.Calls, 1);
}

TEST(CompiledExprTest, CompileCallsParseValidateAndAfterCompileInOrder) {
  // Overrides the hooks themselves, so the order is seen without any attached service.
  struct Recording : TCVNCompiledExpr {
    std::vector<std::string> calls;
    bool failValidate = false;
    TCVNExprTokenPtr ParseTokens() override {
      calls.push_back("parse");
      return Col(u"x");
    }
    void ValidateTokens() override {
      calls.push_back("validate");
      // Thrown after ParseTokens has returned its tree, so the failure path has a tree to drop.
      if (failValidate) ExprError(u"bad", 1, 1);
      SetCompiled(false);  // re-entry from a hook does nothing
    }
    void AfterCompile() override { calls.push_back("after compile"); }
    void AfterDecompile() override { calls.push_back("after decompile"); }
  } expr;

  expr.Compile();
  EXPECT_EQ(expr.calls, (std::vector<std::string>{"parse", "validate", "after compile"}));
  EXPECT_TRUE(expr.Compiled());
  expr.Compile();  // already compiled: nothing
  EXPECT_EQ(expr.calls.size(), 3u);
  expr.Decompile();
  EXPECT_EQ(expr.calls.back(), "after decompile");
  EXPECT_EQ(expr.Tokens(), nullptr);

  expr.failValidate = true;
  EXPECT_THROW(expr.Compile(), ECVNException);
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
  expr.failValidate = false;
  expr.Compile();  // the guard was released by the failure
  EXPECT_TRUE(expr.Compiled());
}

TEST(CompiledExprTest, FailedValidationUnlocksAndLeavesNoTree) {
  Compiler c;
  // The error comes from the validater, when the parser has already delivered a good tree.
  c.validater.Check = [](TCVNCompiledExpr& expr) { expr.ExprError(u"unknown column", 1, 3); };
  EXPECT_THROW(c.Compile(u"zz = 1", [] { return Bin(toEQ, Col(u"zz"), Const(u"1")); }), ECVNException);
  EXPECT_FALSE(c.expr.Compiled());
  EXPECT_EQ(c.expr.Tokens(), nullptr);
  EXPECT_EQ(c.expr.Expression(), u"zz = 1");  // the text stays
  // One unlock, even though the check ended by an exception.
  EXPECT_EQ(c.validater.Unlocks, 1);
}

TEST(CompiledExprTest, Error700LineAndColumn) {
  struct Case {
    // The first pair is set on the expression, the second is what the parser reports, and the
    // third is what the exception must carry.
    int32_t startLine, startColumn, line, column;
    int32_t expectLine, expectColumn;
  };
  const Case cases[] = {
      {0, 0, 3, 7, 3, 7},
      {12, 0, 3, 7, 12, 7},
      {0, 5, 3, 7, 3, 5},
      {12, 5, 3, 7, 12, 5},
  };
  for (const Case& c : cases) {
    Compiler compiler;
    compiler.expr.SetTypeName(u"view definition");
    compiler.expr.SetStartLine(c.startLine);
    compiler.expr.SetStartColumn(c.startColumn);
    compiler.parser.Make = [&c](TCVNCompiledExpr& expr) -> TCVNExprTokenPtr {
      expr.ExprError(u"Expected FROM but instead found WHERE", c.line, c.column);
      // ExprError throws; the return just gives the lambda a result on its last path.
      return nullptr;
    };
    compiler.expr.SetExpression(u"SELECT a WHERE");
    try {
      compiler.expr.Compile();
      // Reached when Compile does not throw. FAIL() returns from the test, so the remaining cases
      // are skipped.
      FAIL() << "no error";
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), 700);
      EXPECT_EQ(e.ErrorLine(), c.expectLine);
      EXPECT_EQ(e.ErrorColumn(), c.expectColumn);
      EXPECT_EQ(e.ErrorMsg(), FormatStr(u"An error was found in the view definition at line %s and column %s "
                                        u"(Expected FROM but instead found WHERE)",
                                        {IntToStr16(c.expectLine), IntToStr16(c.expectColumn)}));
    }
    EXPECT_FALSE(compiler.expr.Compiled());
  }
}

TEST(CompiledExprTest, CompareTexts) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  // Letter case, trailing blanks and trailing CR LF pairs do not count. Case is ignored inside
  // string literals too, so 'x' equals 'X'.
  const Case cases[] = {
      {u"a = 1  ", u"A = 1\r\n", true}, {u"a = 1\r\n\r\n", u"a = 1", true},
      {u"a = 1", u"a = 2", false},      {u"a = 1\n", u"a = 1", false},  // only CR LF pairs are dropped
      {u"'x'", u"'X'", true},
  };
  for (const Case& c : cases) {
    TCVNCompiledExpr a, b;
    a.SetExpression(c.a);
    b.SetExpression(c.b);
    EXPECT_EQ(a.Compare(b), c.equal) << Utf16ToUtf8(c.a);
  }
  TCVNCompiledExpr compiled;
  TCVNExpr plain;
  // An expression of the plain base type does not compare equal to a compiled one.
  EXPECT_FALSE(compiled.Compare(plain));
}

TEST(CompiledExprTest, SaveAndLoad) {
  Compiler c;
  c.Compile(u"a = 'é'", [] { return Bin(toEQ, Col(u"a"), Const(u"é", 1)); });
  TCVNExprToken* tree = c.expr.Tokens();
  for (int32_t characterSet : {csAnsi, csUnicode}) {
    TCVNMemoryStream stream(characterSet);
    c.expr.Save(stream);
    // The text has seven characters, which take 7 bytes in ANSI and 14 in Unicode. Four more bytes
    // are stored with it, so the sizes are 11 and 18.
    EXPECT_EQ(stream.Size(), 4 + (characterSet == csUnicode ? 14 : 7));
    // Saving leaves the stream at its end, so it has to be rewound before each load.
    stream.SetPosition(0);
    c.expr.Load(stream);  // the same text keeps the compiled tree
    EXPECT_TRUE(c.expr.Compiled());
    EXPECT_EQ(c.expr.Tokens(), tree);

    TCVNCompiledExpr other;
    stream.SetPosition(0);
    other.Load(stream);
    EXPECT_EQ(other.Expression(), u"a = 'é'");
    EXPECT_EQ(other.ExpressionLength(), 7);
  }
  TCVNMemoryStream stream(csUnicode);
  TCVNCompiledExpr different;
  different.SetExpression(u"b > 2");
  different.Save(stream);
  stream.SetPosition(0);
  // Loading other text drops the tree, just as setting other text does.
  c.expr.Load(stream);
  EXPECT_EQ(c.expr.Expression(), u"b > 2");
  EXPECT_FALSE(c.expr.Compiled());
  EXPECT_EQ(c.expr.Tokens(), nullptr);
}

TEST(CompiledExprTest, AssignAndSetTokens) {
  Compiler c;
  c.Compile(u"a = 1", [] { return Bin(toEQ, Col(u"a"), Const(u"1")); });

  TCVNCompiledExpr copy;
  // With true the tree is copied as well: equal in content but made of separate tokens, so either
  // expression can change or go away without touching the other.
  copy.Assign(c.expr, true);
  EXPECT_EQ(copy.Expression(), u"a = 1");
  EXPECT_TRUE(copy.Compiled());
  ASSERT_NE(copy.Tokens(), nullptr);
  EXPECT_NE(copy.Tokens(), c.expr.Tokens());
  EXPECT_TRUE(SameTree(copy.Tokens(), c.expr.Tokens()));

  TCVNCompiledExpr textOnly;
  // Filled with a tree first, so that the next call has one to drop. Assign with false discards
  // the tree even though the text is the same, unlike SetExpression.
  textOnly.Assign(copy, true);
  textOnly.Assign(c.expr, false);
  EXPECT_EQ(textOnly.Expression(), u"a = 1");
  EXPECT_FALSE(textOnly.Compiled());
  EXPECT_EQ(textOnly.Tokens(), nullptr);

  // A select column keeps its expression's text; its expression handed to a
  // compiled expression brings that text along.
  auto column = Node(ttSELECTCOLUMN, toNONE, Bin(toADD, Col(u"a"), Const(u"1")));
  column->SetTokenConstant(u"a + 1");
  TCVNCompiledExpr computed;
  // The tokens are copied, so column still owns its argument afterwards.
  computed.SetTokens(column->Argument(0));
  EXPECT_EQ(computed.Expression(), u"a + 1");
  EXPECT_TRUE(computed.Compiled());
  EXPECT_NE(computed.Tokens(), column->Argument(0));
  // No select column encloses this tree, so there is no text to bring along, and the earlier "a +
  // 1" is cleared instead of being left beside a tree it does not describe.
  auto orphan = Bin(toADD, Col(u"a"), Const(u"1"));
  computed.SetTokens(orphan.get());
  EXPECT_EQ(computed.Expression(), u"");
  computed.SetTokens(nullptr);
  EXPECT_FALSE(computed.Compiled());
  EXPECT_EQ(computed.Tokens(), nullptr);
}

TEST(CompiledExprTest, ClearAsksReleaseResolvedNodeChildrenFirst) {
  Compiler c;
  c.Compile(u"SELECT * FROM (SELECT * FROM (SELECT 1) d2) d1", [] {
    auto outer = Query();
    // AddFrom returns a plain pointer into the tree that outer owns. Here d2 stands in the query
    // of d1, so the two derived tables are nested.
    TCVNExprToken* d1 = AddFrom(*outer, u"d1");
    d1->SetTokenOperator(toDERIVED);
    d1->SetID(1001);
    d1->SetArgument(CVN_TABLEREF_QUERY, Query());
    TCVNExprToken* d2 = AddFrom(*d1->Argument(CVN_TABLEREF_QUERY), u"d2");
    d2->SetTokenOperator(toDERIVED);
    d2->SetID(1002);
    return outer;
  });
  c.expr.ClearHookLog();
  c.expr.Decompile();
  // The inner table comes before the one that contains it, so the hook for d1 runs when d2 has
  // already been dealt with.
  EXPECT_EQ(c.expr.HookLog(), (std::vector<std::string>{"27:d2", "27:d1"}));
}

TEST(CompiledExprTest, BaseHookAnswers) {
  TCVNCompiledExpr expr;
  auto column = Col(u"a");
  // Starts from another operator, so that the reset to toNONE can be seen.
  column->SetTokenOperator(toDEFAULT);
  expr.PrepareColumnReference(column.get());
  EXPECT_EQ(column->TokenOperator(), toNONE);
  EXPECT_FALSE(expr.EntryHasColumn(column.get(), column.get()));
  EXPECT_FALSE(expr.HasTextIndex(column.get()));
  EXPECT_EQ(expr.FunctionParameterType(u"f", 0), nullptr);
  EXPECT_EQ(expr.ProcedureParameterType(u"p", 0), nullptr);
  EXPECT_EQ(expr.FilterRowSize(), 0);
  EXPECT_EQ(expr.FilterRowCount(), 0);
  EXPECT_EQ(expr.FilterTableName(), u"");
  // Type and name are filled in beforehand, because a hook that did nothing would otherwise pass.
  column->SetOptimizeType(2);
  column->SetOptimizeName(u"x");
  expr.EstimateFilterCondition(column.get());
  EXPECT_EQ(column->OptimizeType(), 0);
  EXPECT_EQ(column->OptimizeName(), u"");

  // The first FROM entry of a column's query names database, schema and table.
  auto query = Query();
  TCVNExprToken* t = AddFrom(*query, u"t");
  t->SetDatabaseName(u"sales");
  t->SetSourceName(u"Default");
  AddFrom(*query, u"u");
  // The column sits inside the WHERE clause, so the lookups must climb through the comparison and
  // the clause to the query before they can read its FROM list.
  query->SetArgument(CVN_QUERY_WHERE, Node(ttCLAUSE, toNONE, Bin(toEQ, Col(u"a"), Const(u"1"))));
  TCVNExprToken* a = query->Argument(CVN_QUERY_WHERE)->Argument(0)->LeftToken();
  EXPECT_EQ(expr.GetDatabaseName(a), u"sales");
  EXPECT_EQ(expr.GetSourceName(a), u"Default");
  EXPECT_EQ(expr.GetFirstTableName(a), u"t");
  EXPECT_EQ(expr.GetDatabaseName(a->UpperToken()), u"");  // only column references
  EXPECT_EQ(expr.GetDatabaseName(column.get()), u"");     // no enclosing query
}

// ---- Renaming
// ----------------------------------------------------------------------------------------------

TEST(RenameSymbolsTest, ReplacesEachWrittenOccurrence) {
  struct Case {
    std::u16string text;
    std::vector<std::pair<std::u16string, int32_t>> columns;  // name (qualifier.name) and position
    std::u16string newName;
    std::u16string expected;
  };
  // Positions count from 1. A new name is quoted if the old one was, or if it could not be read
  // back bare, as with a blank, NULL or a function name. Quotes inside it are doubled: New"Name is
  // written as "New""Name".
  const Case cases[] = {
      {u"C + C", {{u"C", 1}, {u"C", 5}}, u"LONGNAME", u"LONGNAME + LONGNAME"},
      {u"LONGNAME+C", {{u"LONGNAME", 1}, {u"C", 10}}, u"X", u"LONGNAME+X"},
      {u"\"C\" + t.c + t . \"c\"",
       {{u"C", 1}, {u"t.c", 7}, {u"t.c", 13}},
       u"New\"Name",
       u"\"New\"\"Name\" + t.\"New\"\"Name\" + t . \"New\"\"Name\""},
      {u"\"c\" * 2", {{u"c", 1}}, u"Plain", u"\"Plain\" * 2"},
      {u"c = 1", {{u"c", 1}}, u"two words", u"\"two words\" = 1"},
      {u"c = 1", {{u"c", 1}}, u"NULL", u"\"NULL\" = 1"},
      {u"c = 1", {{u"c", 1}}, u"upper", u"\"upper\" = 1"},   // a function name would call the function
      {u"cc + c", {{u"c", 6}, {u"c", 3}}, u"d", u"cc + d"},  // a stale position leaves the text alone
      // Inside a quoted name the lexer reads a doubled single quote as one.
      {u"c = 1", {{u"c", 1}}, u"it''s", u"\"it''''s\" = 1"},
      {u"t /* x */ . \"c\" = 1", {{u"t.c", 1}}, u"d", u"t /* x */ . \"d\" = 1"},
  };
  for (const Case& c : cases) {
    Compiler compiler;
    compiler.Compile(c.text, [&c] {
      // The function node just holds any number of columns as arguments; the text need not be a
      // COALESCE call.
      auto call = Node(ttFUNCREF, toCOALESCE);
      for (const auto& [name, pos] : c.columns) {
        // "t.c" becomes column c with qualifier t. Its position is that of the qualifier, so the
        // rename has to find the name behind the dot, even across blanks or a comment.
        const size_t dot = name.find(u'.');
        auto column =
            dot == std::u16string::npos ? Col(name) : Col(name.substr(dot + 1), name.substr(0, dot));
        call->AddArgument(At(std::move(column), 1, pos, pos));
      }
      return call;
    });
    // The old name is given in lower case and also matches "C", so names are matched without
    // regard to case.
    compiler.expr.RenameSymbols(ttCOLUMNREF, u"c", c.newName);
    EXPECT_EQ(compiler.expr.Expression(), c.expected) << Utf16ToUtf8(c.text);
    EXPECT_EQ(compiler.expr.ExpressionLength(), static_cast<int32_t>(c.expected.size()));
    // The tree is changed in place, so no new compile is needed.
    EXPECT_TRUE(compiler.expr.Compiled());
    // Tokens are renamed even where a stale position left the text alone, so no argument may still
    // be called c.
    for (int32_t i = 0; i < compiler.expr.Tokens()->NumArguments(); ++i) {
      const TCVNExprToken* column = compiler.expr.Tokens()->Argument(i);
      if (SameTextIgnoreCase(column->Name(), u"c")) ADD_FAILURE() << "tree not renamed";
    }
  }
}

// Each rename moves the positions of what follows, so a second one finds
// every occurrence where it now stands.
TEST(RenameSymbolsTest, RenamesInTurnFindEveryOccurrence) {
  Compiler compiler;
  compiler.Compile(u"a + bb * a + \"bb\"", [] {
    auto call = Node(ttFUNCREF, toCOALESCE);
    // Positions in the original text: a at 1 and 10, bb at 5 and, with its opening quote, at 14.
    for (const auto& [name, pos] : {std::pair{u"a", 1}, {u"bb", 5}, {u"a", 10}, {u"bb", 14}})
      call->AddArgument(At(Col(name), 1, pos, pos));
    return call;
  });
  // Each replaced a adds five characters. The bare bb moves from 5 to 10 and the quoted one, with
  // two renamed names before it, from 14 to 24. The next rename would miss both if the positions
  // had stayed.
  compiler.expr.RenameSymbols(ttCOLUMNREF, u"a", u"longer");
  EXPECT_EQ(compiler.expr.Expression(), u"longer + bb * longer + \"bb\"");
  compiler.expr.RenameSymbols(ttCOLUMNREF, u"bb", u"c");
  EXPECT_EQ(compiler.expr.Expression(), u"longer + c * longer + \"c\"");
  // Shrinks the text again, so positions must also be able to move to the left.
  compiler.expr.RenameSymbols(ttCOLUMNREF, u"longer", u"a");
  EXPECT_EQ(compiler.expr.Expression(), u"a + c * a + \"c\"");
}

TEST(RenameSymbolsTest, FindsQuotedNamesAsTheLexerReadsThem) {
  for (const char16_t* name : {u"a'b", u"x\"y"}) {
    Compiler compiler;
    // The tokens hold the names as read, a'b and x"y, while the text holds them with doubled
    // quotes. The first takes six characters, so the second starts at 10.
    compiler.Compile(u"\"a''b\" + \"x\"\"y\"",
                     [] { return Bin(toADD, At(Col(u"a'b"), 1, 1, 1), At(Col(u"x\"y"), 1, 10, 10)); });
    compiler.expr.RenameSymbols(ttCOLUMNREF, name, u"c");
    EXPECT_EQ(compiler.expr.Expression(), name[0] == u'a' ? u"\"c\" + \"x\"\"y\"" : u"\"a''b\" + \"c\"");
  }
}

TEST(RenameSymbolsTest, OnlyTheGivenKind) {
  Compiler compiler;
  compiler.Compile(u"c + c(1)", [] {
    // Function and column share the name c, so just the token type can tell them apart.
    auto udf = At(Node(ttFUNCREF, toUDF, Const(u"1")), 1, 5, 5);
    udf->SetName(u"c");
    return Bin(toADD, At(Col(u"c"), 1, 1, 1), std::move(udf));
  });
  compiler.expr.RenameSymbols(ttFUNCREF, u"C", u"f2");
  EXPECT_EQ(compiler.expr.Expression(), u"c + f2(1)");
  EXPECT_EQ(compiler.expr.Tokens()->LeftToken()->Name(), u"c");
  EXPECT_EQ(compiler.expr.Tokens()->RightToken()->Name(), u"f2");
}

// ---- Row filters
// ---------------------------------------------------------------------------------------------

TEST(NormalizeTest, RowFilterConditions) {
  struct Case {
    std::function<TCVNExprTokenPtr()> make;
    bool caseInsensitive, noPartial;
    const char* expected;
    int32_t partialLength;
    bool ignoreCase;
  };
  // "Sm*" becomes 'Sm' with partial length 2, unless noPartial keeps the star as an ordinary
  // character. A lone "*" matches any value, so = turns into IS NOT NULL and <> into IS NULL. A
  // constant on the left changes sides and the operator turns with it: 5 < qty becomes qty > 5.
  // Comparisons with numbers do not get the ignore-case mark.
  const Case cases[] = {
      {[] { return Bin(toEQ, Col(u"Name"), Const(u"Sm*", 1)); }, true, false, "Name = 'Sm'", 2, true},
      {[] { return Bin(toEQ, Col(u"Name"), Const(u"Sm**", 1)); }, false, false, "Name = 'Sm'", 2, false},
      {[] { return Bin(toEQ, Col(u"Name"), Const(u"Sm*", 1)); }, true, true, "Name = 'Sm*'", 0, true},
      // Only a trailing run of "*" is a prefix; one inside keeps the text as it is.
      {[] { return Bin(toEQ, Col(u"Name"), Const(u"a*b*", 1)); }, false, false, "Name = 'a*b*'", 0, false},
      {[] { return Bin(toNE, Col(u"Name"), Const(u"**b*", 1)); }, false, false, "Name <> '**b*'", 0, false},
      {[] { return Bin(toEQ, Col(u"Name"), Const(u"*", 1)); }, true, false, "Name IS NOT NULL", 0, true},
      {[] { return Bin(toNE, Col(u"Name"), Const(u"*", 1)); }, true, false, "Name IS NULL", 0, true},
      {[] { return Bin(toEQ, Const(u"Sm*", 1), Col(u"Name")); }, true, false, "Name = 'Sm'", 2, true},
      {[] { return Bin(toLT, Const(u"5"), Col(u"qty")); }, true, false, "qty > 5", 0, false},
      {[] { return Not(Bin(toEQ, Col(u"a"), Const(u"1"))); }, true, false, "a <> 1", 0, false},
      {[] { return Bin(toEQ, Col(u"a"), Col(u"b")); }, true, false, "a = b", 0, false},
  };
  for (const Case& c : cases) {
    Compiler compiler;
    compiler.Compile(u"x", c.make);
    compiler.expr.Normalize(c.caseInsensitive, c.noPartial);
    const TCVNExprToken* tree = compiler.expr.Tokens();
    EXPECT_EQ(Text(tree), c.expected);
    EXPECT_EQ(tree->PartialLength(), c.partialLength) << c.expected;
    // The IS NULL forms keep their tested value in argument 0, while plain comparisons keep it on
    // the left.
    const TCVNExprToken* column = tree->TokenType() == ttEXTBINARY ? tree->Argument(0) : tree->LeftToken();
    EXPECT_EQ(column->IgnoreCase(), c.ignoreCase) << c.expected;
    // Normalizing can put another node at the root, as when a NOT is folded away. The new root
    // must not keep a link to the node that stood above it.
    EXPECT_EQ(tree->UpperToken(), nullptr);
  }

  // Predicates make their tested value ignore case too; functions are walked.
  Compiler compiler;
  compiler.Compile(u"x", [] {
    return Bin(toAND, Node(ttEXTBINARY, toLIKE, Col(u"n"), Const(u"a%", 1)),
               Node(ttFUNCREF, toUPPER, Bin(toEQ, Col(u"m"), Const(u"x*", 1))));
  });
  compiler.expr.Normalize(true, false);
  EXPECT_TRUE(compiler.expr.Tokens()->LeftToken()->Argument(0)->IgnoreCase());
  EXPECT_EQ(compiler.expr.Tokens()->RightToken()->Argument(0)->PartialLength(), 1);

  TCVNCompiledExpr notCompiled;
  notCompiled.Normalize(true, false);  // nothing to do
}

TEST(RowFilterTest, LinkedColumnsAndBitmaps) {
  // Declared before the compiler, because the column tokens refer to FROM entries that this query
  // owns.
  auto query = Query();
  TCVNExprToken* t = AddFrom(*query, u"t");
  TCVNExprToken* u = AddFrom(*query, u"u");
  Compiler compiler;
  compiler.Compile(u"x", [&] { return Bin(toAND, Bin(toEQ, ColOf(t, u"a"), ColOf(u, u"b")), Col(u"flag")); });
  TCVNExprToken* comparison = compiler.expr.Tokens()->LeftToken();
  // Seen from t, a column of another table is the linked one, so u's b is marked and t's a stays
  // plain.
  compiler.expr.SetupLinkedColumns(t);
  EXPECT_EQ(comparison->LeftToken()->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(comparison->RightToken()->TokenType(), ttLINKEDCOLUMNREF);
  EXPECT_EQ(compiler.expr.Tokens()->RightToken()->TokenType(), ttCOLUMNREF);  // no source
  // A second call works from scratch: the mark on b is taken back and a is marked instead.
  compiler.expr.SetupLinkedColumns(u);
  EXPECT_EQ(comparison->LeftToken()->TokenType(), ttLINKEDCOLUMNREF);
  EXPECT_EQ(comparison->RightToken()->TokenType(), ttCOLUMNREF);
  // With no table given, all marks are removed.
  compiler.expr.SetupLinkedColumns(nullptr);
  EXPECT_EQ(comparison->LeftToken()->TokenType(), ttCOLUMNREF);

  // Done for a node below the root as well, so a reset that stopped at the root would be noticed.
  comparison->CheckBitmap();
  compiler.expr.Tokens()->CheckBitmap();
  compiler.expr.ResetBitmaps();
  EXPECT_EQ(comparison->Bitmap(), nullptr);
  EXPECT_EQ(compiler.expr.Tokens()->Bitmap(), nullptr);
}

TEST(PlanTest, GetPlanBuildsWithPlanAndCosts) {
  Compiler compiler;
  EXPECT_EQ(compiler.expr.Plan(), u"");  // not compiled
  compiler.Compile(u"a = 1", [] { return Bin(toEQ, Col(u"a"), Const(u"1")); });
  // Parameter values are part of the plan in both modes, while costs appear just when cost
  // optimisation is on.
  EXPECT_EQ(compiler.expr.Plan(), u"EXPR+PLAN+VALUES");
  compiler.expr.SetCostOptimization(true);
  EXPECT_EQ(compiler.expr.Plan(), u"EXPR+PLAN+COSTS+VALUES");
}

// ---- Optimiser
// ------------------------------------------------------------------------------------------------

// A filter over table t (1000 rows of 100 bytes): a, c without index, b indexed.
struct Optimizer : Compiler {
  // The estimate is the number of rows the index on b is expected to give.
  explicit Optimizer(int32_t bEstimate = 10) {
    TCVNTestTable table;
    table.Name = u"t";
    table.Rows = 1000;
    table.RowSize = 100;
    for (const char16_t* name : {u"a", u"b", u"c"}) {
      TCVNTestColumn column;
      column.Name = name;
      column.DataType = CVN_TYPE_INTEGER;
      table.Columns.push_back(column);
    }
    // Index 1 is b, following the order of the names in the loop above.
    table.Columns[1].Indexed = true;
    table.Columns[1].Estimate = bEstimate;
    // The table is copied into the catalog, so it has to be complete by now.
    expr.Tables().push_back(table);
    expr.SetFilterTable(u"t");
  }
  TCVNExprToken* Optimize(std::function<TCVNExprTokenPtr()> make) {
    // The text is the same for each call, so a second call on one object would keep the first
    // tree. Tests therefore make a new Optimizer for each tree.
    Compile(u"filter", std::move(make));
    expr.Optimize();
    // Read after optimising, because reordering may change the root. The tree still belongs to
    // expr, so the pointer is good while this object lives and stays compiled.
    return expr.Tokens();
  }
};

TCVNExprTokenPtr Eq(const char16_t* column, const char16_t* value) {
  return Bin(toEQ, Col(column), Const(value));
}

TEST(OptimizeTest, IndexedTermGoesFirst) {
  for (bool costs : {false, true}) {
    Optimizer o;
    o.expr.SetCostOptimization(costs);
    // The estimate of 10 rows in 1000 is a share of 0.01, far below 0.5, so the index is kept.
    o.expr.SetNoIndexThreshhold(0.5);
    TCVNExprToken* root = o.Optimize([] { return Bin(toAND, Eq(u"a", u"1"), Eq(u"b", u"2")); });
    EXPECT_EQ(Text(root), "(b = 2 AND a = 1)") << costs;
    EXPECT_EQ(root->LeftToken()->OptimizeType(), 2);
    EXPECT_EQ(root->LeftToken()->OptimizeName(), u"idx_b");
    EXPECT_EQ(root->RightToken()->OptimizeType(), 0);
    EXPECT_EQ(root->OptimizeType(), 1);  // partly index-assisted
    EXPECT_EQ(root->OptimizeName(), u"");
    if (costs) {
      // a = 1 is tested on the 10 rows the index gives instead of scanning all.
      EXPECT_EQ(root->RightToken()->OptimizeCount(), 10);
      // 10 rows of 100 bytes make 1000. The index side costs the same, which gives the 2000 of the
      // AND.
      EXPECT_EQ(root->RightToken()->OptimizeCost(), 1000);
      EXPECT_EQ(root->OptimizeCount(), 10);
      EXPECT_EQ(root->OptimizeCost(), 2000);
    }
  }
}

TEST(OptimizeTest, BestTermOfALongerChainMovesLeftmost) {
  Optimizer o;
  TCVNExprToken* root =
      o.Optimize([] { return Bin(toAND, Bin(toAND, Eq(u"a", u"1"), Eq(u"c", u"3")), Eq(u"b", u"2")); });
  // Terms of equal rank change places each time: the order among them carries no meaning.
  EXPECT_EQ(Text(root), "(b = 2 AND (c = 3 AND a = 1))");
  // Terms move between nodes, so the levels have to be right for the new shape.
  EXPECT_EQ(root->Level(), 1);

  Optimizer deep;
  // The same terms nested to the right: the indexed one starts as the deepest node and still has
  // to come out leftmost.
  root = deep.Optimize([] { return Bin(toAND, Eq(u"a", u"1"), Bin(toAND, Eq(u"c", u"3"), Eq(u"b", u"2"))); });
  EXPECT_EQ(Text(root), "(b = 2 AND (a = 1 AND c = 3))");
}

TEST(OptimizeTest, RowScanFallBackAtTheThreshold) {
  struct Case {
    int32_t estimate;
    double threshold;
    bool fallsBack;
  };
  // The estimate is taken as a share of the 1000 rows. 900 is 0.9 and exceeds 0.5, so the index is
  // given up. 500 is exactly 0.5 and keeps it, so the share must be greater than the threshold. At
  // threshold 0, a single row is already too many.
  const Case cases[] = {{900, 0.5, true}, {400, 0.5, false}, {500, 0.5, false}, {1, 0, true}};
  for (const Case& c : cases) {
    Optimizer o(c.estimate);
    o.expr.SetCostOptimization(true);
    o.expr.SetNoIndexThreshhold(c.threshold);
    TCVNExprToken* root = o.Optimize([] { return Eq(u"b", u"2"); });
    if (c.fallsBack) {
      EXPECT_EQ(root->OptimizeType(), 0);
      // The type chosen before the fallback is kept, so it can still be seen that an index was
      // available.
      EXPECT_EQ(root->LastOptimizeType(), 2);
      EXPECT_EQ(root->OptimizeCount(), 1000);
      // A full scan: 1000 rows of 100 bytes.
      EXPECT_EQ(root->OptimizeCost(), 100000);
      EXPECT_EQ(root->OptimizeName(), u"t");
      EXPECT_EQ(root->OptimizeNumber(), -1);
    } else {
      EXPECT_EQ(root->OptimizeType(), 2);
      EXPECT_EQ(root->OptimizeCount(), c.estimate);
    }
  }
  // Without cost optimisation the threshold does not apply.
  Optimizer o(900);
  o.expr.SetNoIndexThreshhold(0.5);
  EXPECT_EQ(o.Optimize([] { return Eq(u"b", u"2"); })->OptimizeType(), 2);
}

TEST(OptimizeTest, MergingTypesAndNames) {
  Optimizer o;
  o.expr.SetCostOptimization(true);
  // At threshold 1 no estimate within the table's size can force a row scan, so just the merging
  // is tested.
  o.expr.SetNoIndexThreshhold(1);
  TCVNExprToken* both = o.Optimize([] { return Bin(toOR, Eq(u"b", u"1"), Eq(u"b", u"2")); });
  EXPECT_EQ(both->OptimizeType(), 2);
  EXPECT_EQ(both->OptimizeName(), u"idx_b");
  // The rows of an OR add up: 10 + 10 = 20, and 20 rows of 100 bytes cost 2000.
  EXPECT_EQ(both->OptimizeCount(), 20);
  EXPECT_EQ(both->OptimizeCost(), 2000);

  Optimizer mixed;
  TCVNExprToken* either = mixed.Optimize([] { return Bin(toOR, Eq(u"a", u"1"), Eq(u"b", u"2")); });
  EXPECT_EQ(either->OptimizeType(), 0);  // an OR with a scanned side scans
  EXPECT_EQ(Text(either), "(a = 1 OR b = 2)");

  // Two scanned terms share the table name and join their index hints.
  Optimizer scans;
  TCVNExprToken* hints = scans.Optimize([] { return Bin(toAND, Eq(u"a", u"1"), Eq(u"c", u"3")); });
  EXPECT_EQ(hints->OptimizeType(), 0);
  EXPECT_EQ(hints->OptimizeName(), u"t");
  // The hints follow the order after optimising: the two equal terms have changed places, so c
  // comes before a.
  EXPECT_EQ(hints->OptimizeHintName(), u"c,a");

  // Without a column the filter hook is asked once for the node; other nodes
  // keep the row scan.
  Optimizer constant;
  TCVNExprToken* one = constant.Optimize([] { return Bin(toEQ, Const(u"1"), Const(u"1")); });
  EXPECT_EQ(constant.expr.HookLog(), std::vector<std::string>{"37"});
  EXPECT_EQ(one->OptimizeType(), 0);
  Optimizer expression;
  // The index on b does not help here, because the comparison tests b + 1 and not the column
  // itself.
  TCVNExprToken* sum =
      expression.Optimize([] { return Bin(toEQ, Bin(toADD, Col(u"b"), Const(u"1")), Const(u"2")); });
  EXPECT_EQ(sum->OptimizeType(), 0);
  EXPECT_EQ(sum->OptimizeName(), u"t");
  EXPECT_EQ(sum->OptimizeNumber(), -1);
}

TEST(OptimizeTest, PredicatesOnColumns) {
  Optimizer o;
  TCVNExprToken* between =
      o.Optimize([] { return Node(ttEXTBINARY, toBETWEEN, Col(u"b"), Const(u"1"), Const(u"5")); });
  EXPECT_EQ(between->OptimizeType(), 2);
  Optimizer columnBound;
  // One bound is a column, so its value changes from row to row. The node keeps the row scan, and
  // the empty log shows that the filter hook was not even asked.
  TCVNExprToken* bounded =
      columnBound.Optimize([] { return Node(ttEXTBINARY, toBETWEEN, Col(u"b"), Col(u"a"), Const(u"5")); });
  EXPECT_EQ(bounded->OptimizeType(), 0);
  EXPECT_EQ(columnBound.expr.HookLog(), std::vector<std::string>{});
  Optimizer isNull;
  EXPECT_EQ(isNull.Optimize([] { return Node(ttEXTBINARY, toISNULL, Col(u"b"), Const(u"NULL", 0)); })
                ->OptimizeType(),
            2);
}

TEST(OptimizeTest, NothingWhileNotCompiled) {
  Optimizer o;
  o.expr.Optimize();
  // The log is empty, so Optimize returned before it asked the catalog anything.
  EXPECT_TRUE(o.expr.HookLog().empty());
}

// ---- Session services
// ---------------------------------------------------------------------------------------

TEST(SessionServicesTest, ParserBindsTheExpressionAndPassesOptions) {
  Compiler c;
  c.expr.SetParseEntry(test::TCVNTestParseEntry::Statement);
  c.expr.SetParseOptions({poAllowQueries, poAllowInto});
  TCVNCompiledExpr* validated = nullptr;
  // The binding has to be read during the check, because it is gone once Compile returns.
  c.validater.Check = [&validated, &c](TCVNCompiledExpr&) { validated = c.validater.Expr(); };
  c.Compile(u"SELECT 1", [] { return Query(); });
  // The parser stays bound after compiling, unlike the validater.
  EXPECT_EQ(c.parser.Expr(), &c.expr);
  // Bound while validating; the validater returns to what it held before afterwards.
  EXPECT_EQ(validated, &c.expr);
  EXPECT_EQ(c.validater.Expr(), nullptr);
  EXPECT_EQ(c.parser.LastOptions, (TCVNParseOptions{poAllowQueries, poAllowInto}));
  // With a null tree, the expression's own tree is built. Its root is a query, so the query entry
  // is used although the text was parsed as a statement.
  EXPECT_EQ(c.expr.Build(nullptr, false, false, false), u"QUERY");
}

#ifndef NDEBUG
// Built in debug builds only, where the check for two threads is expected to stop the program.
TEST(SessionServicesThreadsDeathTest, TwoThreadsAtOnceAreRefused) {
  // This style runs the test program again for the child process instead of going on from a plain
  // fork, which matters because the test starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Nested use on one thread and handing over between threads are fine.
  TCVNSingleThreadUse use;
  {
    TCVNSingleThreadUse::TScope outer(use);
    TCVNSingleThreadUse::TScope nested(use);
  }
  // Both scopes above have ended, and join waits for the thread, so the two uses follow each other
  // and do not overlap.
  std::thread([&use] { TCVNSingleThreadUse::TScope later(use); }).join();
  // Here held is still open on the first thread when the second one enters. The block runs in a
  // child process, which must die with a message containing "two threads".
  EXPECT_DEATH(
      {
        TCVNSingleThreadUse shared;
        TCVNSingleThreadUse::TScope held(shared);
        std::thread([&shared] { TCVNSingleThreadUse::TScope other(shared); }).join();
      },
      "two threads");
}
#endif

}  // namespace
}  // namespace cvn
