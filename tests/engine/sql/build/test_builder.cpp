// SQL text builder on hand-made trees: the query layout with and without line
// breaks, literal forms, function spellings, parentheses by precedence, data
// statements and the plan and hint lines.

#include <gtest/gtest.h>

#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/build/cvnbuilder.h"
#include "tests/engine/sql/support/support_tokens.h"

namespace cvn {
namespace {

using test::Bin;
using test::Col;
using test::Const;
using test::Node;

// Builds with a fresh builder, so no text is left from an earlier call. Indentation level -1 gives
// line breaks with no spaces after them, which keeps the expected texts short; level 0 would
// already indent by three.
std::string Built(const TCVNExprToken* token, bool lineBreaks = false) {
  TCVNSQLTextBuilder builder;
  builder.SetIndentationLevel(-1);
  builder.SetIncludeLineBreaks(lineBreaks);
  // A query built as an expression is a sub-query, always on one line.
  if (token->TokenType() == ttQUERY)
    builder.BuildQuery(token, false);
  else
    builder.BuildStatement(token);
  return Utf16ToUtf8(builder.ExpressionLiteral());
}

// A clause without arguments marks a slot that is present but empty. Such clauses add nothing to
// the text, yet callers can still give them an operator or arguments later.
TCVNExprTokenPtr Clause(TCVNTokenOperator op = toNONE) {
  return std::make_unique<TCVNExprToken>(ttCLAUSE, op);
}

// Node takes raw pointers, so release hands the expression over to the new tree. An empty alias
// writes no alias.
TCVNExprTokenPtr SelectColumn(TCVNExprTokenPtr expression, const std::u16string& alias = u"") {
  auto column = Node(ttSELECTCOLUMN, toNONE, expression.release());
  column->SetCorrelationName(alias);
  return column;
}

// The null first argument is where a derived table has its query. The two empty clauses fill the
// slots behind it; one of them is reached as CVN_TABLEREF_JOINS, so joins can be added without
// creating it first.
TCVNExprTokenPtr TableRef(const std::u16string& name, const std::u16string& alias = u"") {
  auto entry = Node(ttTABLEREF, toNONE, nullptr, Clause().release(), Clause().release());
  entry->SetName(name);
  entry->SetCorrelationName(alias);
  return entry;
}

// A query with the twelve fixed slots; the select list holds the given columns.
TCVNExprTokenPtr Query(std::vector<TCVNExprTokenPtr> columns, bool distinct = false) {
  // The order of these calls fixes the slots: two empty clauses take 0 and 1, and the select
  // clause takes 2. SetNumArguments then extends the list to its fixed size, so SetArgument can
  // fill the later slots by index, and whatever AddArgument appends afterwards lands behind them,
  // where the options belong.
  auto query = std::make_unique<TCVNExprToken>(ttQUERY, toNONE);
  query->AddArgument(Clause());
  query->AddArgument(Clause());
  auto select = Clause(distinct ? toDISTINCT : toALL);
  for (auto& column : columns) select->AddArgument(std::move(column));
  query->AddArgument(std::move(select));
  query->SetNumArguments(CVN_QUERY_SLOT_COUNT);
  return query;
}

// The WHERE slot holds a clause around the condition. The HAVING slot differs: the set operator
// test puts its comparison there without a wrapper.
TCVNExprTokenPtr Where(TCVNExprTokenPtr condition) {
  auto clause = Clause();
  clause->AddArgument(std::move(condition));
  return clause;
}

// The direction is the third argument, so the second is passed as null to hold its place. With no
// direction a null is added and no keyword is written: ORDER BY "b", against ORDER BY 1 DESC.
// GROUP BY entries use the same shape.
TCVNExprTokenPtr OrderItem(TCVNExprTokenPtr expression, TCVNTokenOperator direction = toNONE) {
  auto item = Node(ttSELECTCOLUMNREF, toNONE, expression.release(), nullptr);
  item->AddArgument(direction == toNONE ? nullptr : Clause(direction));
  return item;
}

// The vector is filled by push_back because an initializer list would have to copy its elements,
// and these pointers can only be moved. A null second expression gives a one-column list.
std::vector<TCVNExprTokenPtr> Columns(TCVNExprTokenPtr a, TCVNExprTokenPtr b = nullptr) {
  std::vector<TCVNExprTokenPtr> result;
  result.push_back(SelectColumn(std::move(a)));
  if (b != nullptr) result.push_back(SelectColumn(std::move(b)));
  return result;
}

TCVNExprTokenPtr Typed(TCVNExprTokenPtr token, int32_t dataType, int32_t subType) {
  token->SetDataType(dataType);
  token->SetSubType(subType);
  return token;
}

// A null argument here is left out, not stored as an empty slot, so the list gets shorter. A call
// that needs a gap between arguments, like CAST, must add the null itself.
TCVNExprTokenPtr Func(TCVNTokenOperator op, TCVNExprTokenPtr a = nullptr, TCVNExprTokenPtr b = nullptr) {
  auto call = std::make_unique<TCVNExprToken>(ttFUNCREF, op);
  if (a != nullptr) call->AddArgument(std::move(a));
  if (b != nullptr) call->AddArgument(std::move(b));
  return call;
}

// The tested value is argument 0 and its operands follow in the order they are written. For "a"
// NOT BETWEEN 1 AND 2 the arguments are the column, 1 and 2; for LIKE they are the column, the
// pattern and the escape character.
TCVNExprTokenPtr Pred(TCVNTokenOperator op, TCVNExprTokenPtr value, TCVNExprTokenPtr a = nullptr,
                      TCVNExprTokenPtr b = nullptr) {
  auto predicate = std::make_unique<TCVNExprToken>(ttEXTBINARY, op);
  predicate->AddArgument(std::move(value));
  if (a != nullptr) predicate->AddArgument(std::move(a));
  if (b != nullptr) predicate->AddArgument(std::move(b));
  return predicate;
}

// The operand goes to the left token, not to the argument list that function calls and predicates
// use.
TCVNExprTokenPtr Unary(TCVNTokenOperator op, TCVNExprTokenPtr operand) {
  auto token = std::make_unique<TCVNExprToken>(ttUNARY, op);
  token->SetLeftToken(std::move(operand));
  return token;
}

// SELECT a, b FROM t WHERE a = 1 ORDER BY b
TCVNExprTokenPtr SampleQuery() {
  auto query = Query(Columns(Col(u"a"), Col(u"b")));
  auto from = Clause();
  from->AddArgument(TableRef(u"t"));
  query->SetArgument(CVN_QUERY_FROM, std::move(from));
  query->SetArgument(CVN_QUERY_WHERE, Where(Bin(toEQ, Col(u"a"), Const(u"1"))));
  auto orderBy = Clause();
  orderBy->AddArgument(OrderItem(Col(u"b")));
  query->SetArgument(CVN_QUERY_ORDERBY, std::move(orderBy));
  return query;
}

// One tree is built twice, which also shows that building leaves it unchanged. Breaks come after
// SELECT ALL, after the comma between columns and before each later clause: five breaks make six
// lines, and in the other form each becomes one space.
TEST(BuilderQueryTest, SixLinesWithLineBreaksAndOneLineWithout) {
  auto query = SampleQuery();
  EXPECT_EQ(Built(query.get(), true),
            "SELECT ALL\r\n\"a\",\r\n\"b\"\r\nFROM \"t\"\r\nWHERE \"a\" = 1\r\nORDER BY \"b\"");
  EXPECT_EQ(Built(query.get(), false), "SELECT ALL \"a\", \"b\" FROM \"t\" WHERE \"a\" = 1 ORDER BY \"b\"");
}

TEST(BuilderQueryTest, IndentationFollowsEachLineBreak) {
  auto query = Query(Columns(Col(u"a")));
  TCVNSQLTextBuilder builder;
  builder.SetIncludeLineBreaks(true);
  // Level 0 puts three spaces after the break, where the -1 used by Built puts none.
  builder.SetIndentationLevel(0);
  builder.BuildQuery(query.get(), false);
  EXPECT_EQ(Utf16ToUtf8(builder.ExpressionLiteral()), "SELECT ALL\r\n   \"a\"");
  builder.ClearExpr();
  EXPECT_TRUE(builder.ExpressionLiteral().empty());
}

TEST(BuilderQueryTest, SubQueryInConditionStaysOnOneLine) {
  auto inner = Query(Columns(Col(u"x")), true);
  auto innerFrom = Clause();
  innerFrom->AddArgument(TableRef(u"s"));
  inner->SetArgument(CVN_QUERY_FROM, std::move(innerFrom));
  // The uncorrelated mark leaves no trace in the text. IN writes the parentheses around the
  // sub-query although none were set on it, and the line breaks asked for reach only the outer
  // query.
  inner->SetTokenOperator(toUNCORRELATED);
  auto query = Query(Columns(Col(u"a")));
  query->SetArgument(CVN_QUERY_WHERE, Where(Pred(toIN, Col(u"a"), std::move(inner))));
  EXPECT_EQ(Built(query.get(), true),
            "SELECT ALL\r\n\"a\"\r\nWHERE \"a\" IN (SELECT DISTINCT \"x\" FROM \"s\")");
}

TEST(BuilderQueryTest, JoinsCrossJoinsDerivedTablesAndOptions) {
  // FROM t1 AS x LEFT OUTER JOIN t2 ON c1, (SELECT ...) AS d RANGE 1 TO 5
  auto query = Query(Columns(Col(u"*")));
  // All three tables are arguments of the from clause, and the joins hang on the first entry and
  // point at the other two. A table that is the target of a join is written by that join and not a
  // second time, so "t2" and "d" each appear once.
  auto from = Clause();
  from->AddArgument(TableRef(u"t1", u"x"));
  from->AddArgument(TableRef(u"t2"));
  auto derivedQuery = Query(Columns(Const(u"1")));
  // The derived table has its query as first argument. Its name and its correlation name are both
  // d, but the text carries only AS "d".
  auto derived = Node(ttTABLEREF, toDERIVED, derivedQuery.release(), Clause().release(), Clause().release());
  derived->SetName(u"d");
  derived->SetCorrelationName(u"d");
  derived->SetParentheses(true);
  from->AddArgument(std::move(derived));
  auto join = Node(ttJOIN, toLEFTOUTERJOIN, Bin(toEQ, Col(u"k", u"x"), Col(u"k", u"t2")).release());
  join->SetTargetToken(from->Argument(1));
  // A cross join is written as a comma, without a condition.
  auto cross = std::make_unique<TCVNExprToken>(ttJOIN, toCROSSJOIN);
  cross->SetTargetToken(from->Argument(2));
  from->Argument(0)->Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(join));
  from->Argument(0)->Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(cross));
  query->SetArgument(CVN_QUERY_FROM, std::move(from));
  // Query options go behind the fixed slots and are therefore added last, after the slots are
  // filled. They close the text in the order they were added.
  query->AddArgument(Node(ttCLAUSE, toRANGE, Const(u"1").release(), Const(u"5").release()));
  query->AddArgument(Clause(toNOJOINOPTIMIZE));
  EXPECT_EQ(Built(query.get()),
            "SELECT ALL * FROM \"t1\" AS \"x\" LEFT OUTER JOIN \"t2\" ON \"x\".\"k\" = \"t2\".\"k\", "
            "(SELECT ALL 1) AS \"d\" RANGE 1 TO 5 NOJOINOPTIMIZE");
}

TEST(BuilderQueryTest, SetOperatorChainGroupByHavingAndWildcardAlias) {
  // A star is written without quotes while its table name keeps them. The alias of a select column
  // follows without AS, unlike the alias of a table.
  auto first = Query(Columns(Col(u"*", u"t")));
  first->Argument(CVN_QUERY_SELECT)->Argument(0)->SetCorrelationName(u"w");
  auto groupBy = Clause();
  groupBy->AddArgument(OrderItem(Col(u"a")));
  first->SetArgument(CVN_QUERY_GROUPBY, std::move(groupBy));
  first->SetArgument(CVN_QUERY_HAVING, Bin(toGT, Func(toCOUNT, Col(u"*")), Const(u"1")));
  auto second = Query(Columns(Col(u"b")));
  // The set operator belongs to the query on its right: the second query carries UNION ALL, and
  // the first one links to it through its next slot. The ORDER BY stays on the first query but is
  // written after the whole chain.
  second->Argument(CVN_QUERY_SETOPERATOR)->SetTokenOperator(toUNIONALL);
  second->SetParentheses(true);
  first->SetArgument(CVN_QUERY_NEXT, std::move(second));
  auto orderBy = Clause();
  orderBy->AddArgument(OrderItem(Const(u"1"), toDESC));
  first->SetArgument(CVN_QUERY_ORDERBY, std::move(orderBy));
  EXPECT_EQ(Built(first.get()),
            "SELECT ALL \"t\".* \"w\" GROUP BY \"a\" HAVING COUNT(*) > 1 UNION ALL (SELECT ALL \"b\") "
            "ORDER BY 1 DESC");
}

TEST(BuilderLiteralTest, LiteralForms) {
  // The data type picks the form and the sub-type refines it. Type 3 gives X'0A' with sub-type 0
  // but a quoted string with 150, and type 14 gives DAY TO HOUR with 192 but MSECOND with 8.
  // Quoted text doubles its inner quotes; numbers, TRUE and NULL are written as they stand.
  struct Case {
    const char16_t* text;
    int32_t dataType;
    int32_t subType;
    const char* expected;
  } cases[] = {
      {u"it's", 1, 0, "'it''s'"},
      {u"2020-01-31", 10, 0, "DATE '2020-01-31'"},
      {u"12:30", 11, 0, "TIME '12:30'"},
      {u"2020-01-31 12:30", 12, 0, "TIMESTAMP '2020-01-31 12:30'"},
      {u"3 4", 14, 192, "INTERVAL '3 4' DAY TO HOUR"},
      {u"1-2", 13, 6, "INTERVAL '1-2' YEAR TO MONTH"},
      {u"5", 14, 8, "INTERVAL '5' MSECOND"},
      {u"00FF", 2, 0, "X'00FF'"},
      {u"0A", 3, 0, "X'0A'"},
      {u"long 'text'", 3, 150, "'long ''text'''"},
      {u"-12.5", 8, 0, "-12.5"},
      {u"TRUE", 4, 0, "TRUE"},
      {u"NULL", 0, 0, "NULL"},
  };
  for (const Case& c : cases) {
    auto token = Typed(Const(c.text, c.dataType), c.dataType, c.subType);
    // The expected text is added to the message so that a failure shows which row of the table it
    // came from.
    EXPECT_EQ(Built(token.get()), c.expected) << c.expected;
  }
}

TEST(BuilderLiteralTest, NamesAreQuotedWithInnerQuotesDoubled) {
  auto column = Col(u"a\"b", u"my t");
  EXPECT_EQ(Built(column.get()), "\"my t\".\"a\"\"b\"");
  // Inside a quoted name the lexer reads a doubled single quote as one too.
  auto quote = Col(u"it's");
  EXPECT_EQ(Built(quote.get()), "\"it''s\"");
  auto table = TableRef(u"t", u"x");
  // Qualifiers are written from the outermost in, each quoted on its own: database, source, table,
  // then the alias.
  table->SetDatabaseName(u"db");
  table->SetSourceName(u"Default");
  EXPECT_EQ(Built(table.get()), "\"db\".\"Default\".\"t\" AS \"x\"");
}

TEST(BuilderLiteralTest, DynamicParameterIsAQuestionMarkOrItsValue) {
  auto parameter = std::make_unique<TCVNExprToken>(ttDYNPARAMREF, toNONE);
  parameter->SetDataType(1);
  // The builder appends: four calls without ClearExpr give one text with nothing between the
  // parts. Those are ? with values off, ? again with values on but none set, 'it''s' for the
  // value, and NULL once the value is null.
  TCVNSQLTextBuilder builder;
  builder.BuildExpr(parameter.get());
  builder.SetIncludeParameterValues(true);
  builder.BuildExpr(parameter.get());  // no value yet
  auto value = std::make_unique<TCVNContainedValue>(csUnicode);
  value->SetDataType(1);
  value->SetAsString(u"it's");
  parameter->SetValue(std::move(value));
  builder.BuildExpr(parameter.get());
  parameter->Value()->SetNull(true);
  builder.BuildExpr(parameter.get());
  EXPECT_EQ(Utf16ToUtf8(builder.ExpressionLiteral()),
            "?"
            "?'it''s'NULL");
  // The parameter still has its value here, so the question mark comes from the switch alone.
  builder.SetIncludeParameterValues(false);
  builder.ClearExpr();
  builder.BuildExpr(parameter.get());
  EXPECT_EQ(Utf16ToUtf8(builder.ExpressionLiteral()), "?");
}

TEST(BuilderExprTest, PredicatesAndFunctionSpellings) {
  auto like = Pred(toLIKE, Col(u"a"), Const(u"x!%", 1), Const(u"!", 1));
  EXPECT_EQ(Built(like.get()), "\"a\" LIKE 'x!%' ESCAPE '!'");
  auto list = Func(toLIST, Col(u"a"), Const(u";", 1));
  // With token ID 2, LIST writes ORDERED before its first argument.
  list->SetTokenID(2);
  EXPECT_EQ(Built(list.get()), "LIST(ORDERED \"a\", ';')");
  auto cardinality = Func(toCARDINALITY, Col(u"arr"));
  EXPECT_EQ(Built(cardinality.get()), "CARDINALITY(\"arr\")");
  auto between = Pred(toNOTBETWEEN, Col(u"a"), Const(u"1"), Const(u"2"));
  EXPECT_EQ(Built(between.get()), "\"a\" NOT BETWEEN 1 AND 2");
  // NULL is passed as an ordinary argument of the predicate, yet it must appear only once in the
  // text.
  auto isNull = Pred(toISNOTNULL, Col(u"a"), Const(u"NULL", 0));
  EXPECT_EQ(Built(isNull.get()), "\"a\" IS NOT NULL");
  auto contains = Pred(toNOTCONTAINSANY, Col(u"a"), Const(u"w", 1));
  EXPECT_EQ(Built(contains.get()), "\"a\" DOES NOT CONTAIN ANY 'w'");
  auto extract = Func(toEXTRACTDAYOFWEEK, Col(u"d"));
  EXPECT_EQ(Built(extract.get()), "EXTRACT(DAYOFWEEK, \"d\")");
  auto trim = Func(toTRIMLEADING, Const(u" ", 1), Col(u"s"));
  EXPECT_EQ(Built(trim.get()), "TRIM(LEADING ' ', \"s\")");
  // The OR needs no parentheses inside the call, since commas already bound each argument. Func
  // takes two arguments at most, so the third is added afterwards.
  auto iif = Func(toIIF, Bin(toOR, Col(u"a"), Col(u"b")), Const(u"1"));
  iif->AddArgument(Const(u"2"));
  EXPECT_EQ(Built(iif.get()), "IF(\"a\" OR \"b\", 1, 2)");
  // The function name is written as given, without the quotes that columns and tables get.
  auto udf = Func(toUDF, Col(u"x"));
  udf->SetName(u"MyFunc");
  EXPECT_EQ(Built(udf.get()), "MyFunc(\"x\")");
  // The time zone is a string constant, but this call writes it without quotes.
  auto today = Func(toCURDATE, Const(u"UTC", 1));
  EXPECT_EQ(Built(today.get()), "CURRENT_DATE(UTC)");
  auto exists = Func(toEXISTS, Query(Columns(Const(u"1"))));
  EXPECT_EQ(Built(exists.get()), "EXISTS (SELECT ALL 1)");
}

TEST(BuilderExprTest, CastWithTypeAndFormats) {
  // CAST reads its arguments by position: the value, the type, then the formats. The nulls at 2
  // and 4 write nothing but must be there, because they keep the time format at 3 and the clause
  // with the two boolean literals at 5.
  auto type = Typed(Node(ttDATATYPE, toNONE, Const(u"10").release()), 1, 0);
  auto cast = Func(toCAST, Col(u"a"), std::move(type));
  cast->AddArgument(nullptr);
  cast->AddArgument(Node(ttCONST, toNONE, nullptr, nullptr));
  cast->Argument(3)->SetTokenConstant(u"hh:mm");
  cast->Argument(3)->SetDataType(1);
  cast->AddArgument(nullptr);
  cast->AddArgument(Node(ttCLAUSE, toNONE, Const(u"Y", 1).release(), Const(u"N", 1).release()));
  EXPECT_EQ(Built(cast.get()),
            "CAST(\"a\", VARCHAR(10) TIME FORMAT 'hh:mm' BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')");
  auto decimal = Typed(Node(ttDATATYPE, toNONE, Const(u"10").release(), Const(u"2").release()), 9, 0);
  EXPECT_EQ(Built(decimal.get()), "DECIMAL(10, 2)");
  auto interval = Typed(std::make_unique<TCVNExprToken>(ttDATATYPE, toNONE), 14, 240);
  EXPECT_EQ(Built(interval.get()), "INTERVAL DAY TO SECOND");
  // Sub-type 130 turns the VARCHAR of type 1 into CHAR. The collation takes argument 1, the place
  // where DECIMAL has its scale, so Node first makes that slot with a null.
  auto fixed = Typed(Node(ttDATATYPE, toNONE, Const(u"1").release(), nullptr), 1, 130);
  auto collation = std::make_unique<TCVNExprToken>(ttCOLLATIONREF, toNONE);
  collation->SetName(u"ANSI_CI");
  fixed->SetArgument(1, std::move(collation));
  EXPECT_EQ(Built(fixed.get()), "CHAR(1) COLLATE \"ANSI_CI\"");
}

TEST(BuilderExprTest, CaseWritesConditionsAndElse) {
  // CASE is held as two lists matched by position: conditions in one, results in the other. Here
  // "x" = 1 pairs with 'a', and the constant marked toDEFAULT pairs with NULL and is written as
  // ELSE. The two spaces after CASE are part of the expected text.
  auto options = Func(toCASEOPTION, Bin(toEQ, Col(u"x"), Const(u"1")));
  auto otherwise = Const(u"TRUE", 4);
  otherwise->SetTokenOperator(toDEFAULT);
  options->AddArgument(std::move(otherwise));
  auto results = Func(toCASERESULT, Const(u"a", 1), Const(u"NULL", 0));
  auto call = Func(toICASE, std::move(options), std::move(results));
  EXPECT_EQ(Built(call.get()), "CASE  WHEN \"x\" = 1 THEN 'a' ELSE NULL END");
}

TEST(BuilderExprTest, ParenthesesFollowPrecedenceWhateverWasWritten) {
  struct Case {
    TCVNExprTokenPtr tree;
    const char* expected;
  };
  // None of these trees has parentheses set, so each pair comes from the operators alone. On the
  // same level a left operand stays bare and a right one is enclosed: ("a" - "b") - "c" loses its
  // pair, "a" - ("b" - "c") keeps it, and so does OR on the right. Comparisons enclose a
  // comparison on the left as well. The constant -5 is bare after * but enclosed under a minus.
  Case cases[] = {
      {Bin(toSUB, Col(u"a"), Bin(toSUB, Col(u"b"), Col(u"c"))), "\"a\" - (\"b\" - \"c\")"},
      {Bin(toSUB, Bin(toSUB, Col(u"a"), Col(u"b")), Col(u"c")), "\"a\" - \"b\" - \"c\""},
      {Bin(toMUL, Bin(toADD, Col(u"a"), Col(u"b")), Col(u"c")), "(\"a\" + \"b\") * \"c\""},
      {Bin(toAND, Bin(toOR, Col(u"a"), Col(u"b")), Col(u"c")), "(\"a\" OR \"b\") AND \"c\""},
      {Bin(toOR, Col(u"a"), Bin(toOR, Col(u"b"), Col(u"c"))), "\"a\" OR (\"b\" OR \"c\")"},
      {Unary(toNOT, Unary(toNOT, Col(u"a"))), "NOT (NOT \"a\")"},
      {Unary(toNOT, Bin(toAND, Col(u"a"), Col(u"b"))), "NOT (\"a\" AND \"b\")"},
      {Unary(toNEGATE, Bin(toADD, Col(u"a"), Col(u"b"))), "- (\"a\" + \"b\")"},
      {Bin(toEQ, Bin(toEQ, Col(u"a"), Col(u"b")), Col(u"c")), "(\"a\" = \"b\") = \"c\""},
      {Bin(toMUL, Col(u"a"), Const(u"-5")), "\"a\" * -5"},
      {Unary(toNEGATE, Const(u"-5")), "- (-5)"},
      {Pred(toISNULL, Bin(toEQ, Col(u"a"), Col(u"b")), Const(u"NULL", 0)), "(\"a\" = \"b\") IS NULL"},
      {Bin(toEQ, Col(u"a"), Query(Columns(Const(u"1")))), "\"a\" = SELECT ALL 1"},
  };
  // The loop takes a reference because a case owns its tree and cannot be copied.
  for (Case& c : cases) EXPECT_EQ(Built(c.tree.get()), c.expected);
  auto written = Bin(toADD, Col(u"a"), Col(u"b"));
  // Parentheses set on the token are kept even where precedence asks for none.
  written->SetParentheses(true);
  EXPECT_EQ(Built(written.get()), "(\"a\" + \"b\")");
}

TEST(BuilderExprTest, IntervalSubtractionAndRowValues) {
  // The qualifier DAY TO SECOND follows the closing parenthesis and comes from type 14 with
  // sub-type 240, the same pair that spells the interval type in the cast test.
  auto subtraction = Bin(toSUBINTERVAL, Col(u"e"), Col(u"s"));
  subtraction->SetParentheses(true);
  subtraction->SetDataType(14);
  subtraction->SetSubType(240);
  EXPECT_EQ(Built(subtraction.get()), "(\"e\" - \"s\") DAY TO SECOND");
  auto row = Node(ttROWVALUE, toNONE, Col(u"a").release(), Const(u"1").release());
  // Only the left row has parentheses set, yet both rows are written with exactly one pair.
  row->SetParentheses(true);
  auto compare = Bin(toEQ, std::move(row), Node(ttROWVALUE, toNONE, Const(u"2").release()));
  EXPECT_EQ(Built(compare.get()), "(\"a\", 1) = (2)");
}

// A data statement root whose query has the target entry in slot 6.
TCVNExprTokenPtr DataStatement(TCVNTokenOperator op, TCVNExprTokenPtr columns, TCVNExprTokenPtr values,
                               TCVNExprTokenPtr source, TCVNExprTokenPtr where) {
  // The slots are filled strictly in order: two empty clauses, then columns, values, source query,
  // a null, and the target at 6. Parts that a statement lacks are still added as null, or the
  // target would move. The condition follows at 7, except for INSERT, which drops it.
  auto query = std::make_unique<TCVNExprToken>(ttQUERY, toNONE);
  query->AddArgument(Clause());
  query->AddArgument(Clause());
  query->AddArgument(std::move(columns));
  query->AddArgument(std::move(values));
  query->AddArgument(std::move(source));
  query->AddArgument(nullptr);
  auto from = Clause();
  from->AddArgument(TableRef(u"t"));
  query->AddArgument(std::move(from));
  if (op != toINSERT) query->AddArgument(std::move(where));
  auto root = std::make_unique<TCVNExprToken>(ttDYNSTATEMENT, op);
  root->AddArgument(std::move(query));
  return root;
}

TEST(BuilderStatementTest, DataStatements) {
  // VALUES holds one row value for each row. The text of a data statement starts with a line
  // break, or with a single space when breaks are off.
  auto insert =
      DataStatement(toINSERT, Node(ttCLAUSE, toNONE, Col(u"a").release(), Col(u"b").release()),
                    Node(ttCLAUSE, toNONE,
                         Node(ttROWVALUE, toNONE, Const(u"1").release(), Const(u"x", 1).release()).release()),
                    nullptr, nullptr);
  EXPECT_EQ(Built(insert.get(), true), "\r\nINSERT INTO \"t\"\r\n(\"a\", \"b\")\r\nVALUES (1, 'x')");
  auto copy = DataStatement(toINSERT, Clause(), Clause(), Query(Columns(Col(u"c"))), nullptr);
  // The source query has parentheses set, but INSERT writes it without them. The empty column and
  // value clauses leave out both lists.
  copy->Argument(0)->Argument(CVN_DML_SOURCE_QUERY)->SetParentheses(true);
  EXPECT_EQ(Built(copy.get()), " INSERT INTO \"t\" SELECT ALL \"c\"");
  // Columns and values are two lists matched by position: "a" takes 1 and "b" takes "b" + 1.
  auto update = DataStatement(
      toUPDATE, Node(ttCLAUSE, toNONE, Col(u"a").release(), Col(u"b").release()),
      Node(ttCLAUSE, toNONE, Const(u"1").release(), Bin(toADD, Col(u"b"), Const(u"1")).release()), nullptr,
      Where(Bin(toGT, Col(u"c"), Const(u"2"))));
  EXPECT_EQ(Built(update.get(), true),
            "\r\nUPDATE \"t\"\r\nSET \"a\" = 1,\r\n\"b\" = \"b\" + 1\r\nWHERE \"c\" > 2");
  auto erase = DataStatement(toDELETE, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Built(erase.get()), " DELETE FROM \"t\"");
  // For this CREATE statement the builder gives an empty text and raises no error.
  auto create = std::make_unique<TCVNExprToken>(ttDYNSTATEMENT, toCREATE);
  create->SetTokenID(CVN_OBJECT_TABLE);
  create->AddArgument(Node(ttTABLE, toNONE));
  EXPECT_EQ(Built(create.get()), "");
}

// A comparison marked by the optimiser.
TCVNExprTokenPtr Marked(TCVNExprTokenPtr token, int32_t type, const std::u16string& name, int32_t count,
                        int64_t cost, const std::u16string& hint = u"") {
  // The tests use type 2 for an index scan and 0 for a row scan. The name is that of the index or
  // the table scanned, and an empty hint name gives no hint line.
  token->SetOptimizeType(type);
  token->SetOptimizeName(name);
  token->SetOptimizeCount(count);
  token->SetOptimizeCost(cost);
  token->SetOptimizeHintName(hint);
  return token;
}

// The plan lines have their own switch, and the costs a second one. BuildExpr is called directly
// because the marked tokens are conditions, not statements.
std::string Planned(const TCVNExprToken* token, bool costs) {
  TCVNSQLTextBuilder builder;
  builder.SetIndentationLevel(-1);
  builder.SetIncludePlan(true);
  builder.SetIncludePlanCosts(costs);
  builder.BuildExpr(token);
  return Utf16ToUtf8(builder.ExpressionLiteral());
}

TEST(BuilderPlanTest, IndexScanRowScanAndHint) {
  // With costs on, the count and the cost follow the scan line: 2048 is written as 2KB, and 512
  // below as 512B. An index scan counts keys, a row scan counts rows.
  auto indexed = Marked(Bin(toEQ, Col(u"a"), Const(u"1")), 2, u"IdxA", 12, 2048);
  EXPECT_EQ(Planned(indexed.get(), false), "\"a\" = 1\r\n\r\nIndex scan (IdxA)");
  EXPECT_EQ(Planned(indexed.get(), true), "\"a\" = 1\r\n\r\nIndex scan (IdxA): 12 keys, 2KB estimated cost");

  auto scanned = Marked(Pred(toLIKE, Col(u"b"), Const(u"x*", 1)), 0, u"t", 1000, 512, u"b");
  scanned->SetPartialLength(1);
  EXPECT_EQ(
      Planned(scanned.get(), true),
      "\"b\" LIKE 'x*'\r\n\r\nPartial length match on 1 char(s) Row scan (t): 1000 rows, 512B estimated "
      "cost\r\n\r\nHint: Create index(es) (t) on column(s) b for possible better performance");
  // A last type of 2 with a present type of 0 changes the row scan line to say that index scans
  // were dropped for their cost. The hint is written with costs off too.
  scanned->SetLastOptimizeType(2);
  EXPECT_EQ(Planned(scanned.get(), false),
            "\"b\" LIKE 'x*'\r\n\r\nPartial length match on 1 char(s) Row scan with one or more index scans "
            "eliminated due to cost (t)\r\n\r\nHint: Create index(es) (t) on column(s) b for possible better "
            "performance");

  // No column takes part in this comparison, so its marks write no plan line.
  auto noColumn = Marked(Bin(toEQ, Const(u"1"), Const(u"1")), 2, u"IdxA", 1, 1);
  EXPECT_EQ(Planned(noColumn.get(), false), "1 = 1");
}

TEST(BuilderPlanTest, AndOrConditions) {
  // The AND itself is not marked, so each side gets its own scan line and the operator stands in a
  // paragraph between them.
  auto both = Bin(toAND, Marked(Bin(toEQ, Col(u"a"), Const(u"1")), 2, u"Idx", 1, 1),
                  Marked(Bin(toEQ, Col(u"b"), Const(u"2")), 0, u"t", 9, 9, u"b"));
  EXPECT_EQ(Planned(both.get(), false),
            "\"a\" = 1\r\n\r\nIndex scan (Idx)\r\n\r\nAND\r\n\r\n\"b\" = 2\r\n\r\nRow scan (t)\r\n\r\nHint: "
            "Create index(es) (t) on column(s) b for possible better performance");
  // Served as one condition: one plan line, hints for the operands that differ.
  both = Marked(std::move(both), 1, u"Idx", 1, 1);
  // With type 1 on the AND, both comparisons stay on one line and their own scan lines are gone.
  // Only the right operand has a hint name, so one hint follows.
  EXPECT_EQ(Planned(both.get(), false),
            "\"a\" = 1 AND \"b\" = 2\r\n\r\nHint: Create index(es) (t) on column(s) b for possible "
            "better performance");
}

}  // namespace
}  // namespace cvn
