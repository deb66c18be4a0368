/*
 * Checks the searches that run down and up a token tree, the rearranging of joins in a FROM list
 * and the merging of optimize types. The trees are put together by hand from the support helpers,
 * so each test controls exactly which operators, positions and links a search sees. A root pointer
 * owns each tree; raw pointers taken before a part is moved into it stay usable and let results be
 * compared by identity. Tests of ReverseJoin first add entries and joins, then number the entries,
 * then reverse, and finally compare the list as text, which also checks the numbering.
 */
#include <gtest/gtest.h>

#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreesearch.h"
#include "tests/engine/sql/support/support_tokens.h"

namespace cvn {
namespace {

using test::AddFrom;
using test::AddJoin;
using test::At;
using test::Bin;
using test::Col;
using test::ColOf;
using test::Const;
using test::Node;
using test::Not;
using test::Query;
using test::Text;

// Takes over arg and wraps it in a call. The name is the same for every operator, so a walker can
// tell the calls apart only by op; further arguments can be added to the result.
TCVNExprTokenPtr Func(TCVNTokenOperator op, TCVNExprTokenPtr arg) {
  auto f = Node(ttFUNCREF, op, std::move(arg));
  f->SetName(u"f");
  return f;
}

TEST(TreeWalkerTest, ContainsWalkers) {
  auto sumPlusOne = Bin(toADD, Func(toSUM, Col(u"x")), Const(u"1"));
  auto subquery = Query();
  subquery->Argument(CVN_QUERY_SELECT)->AddArgument(Node(ttSELECTCOLUMN, toNONE, Func(toSUM, Col(u"x"))));
  auto queryPlusOne = Bin(toADD, std::move(subquery), Const(u"1"));
  // IN keeps its operands as arguments, so this tree shows that the walkers also look there.
  auto udf = Node(ttEXTBINARY, toIN, Col(u"a"), Func(toUDF, Const(u"1")));
  auto correlated = Not(Func(toEXISTS, Query()));
  // The query has no columns at all, so the operator set here is the only thing that can make it
  // count as correlated.
  correlated->LeftToken()->Argument(0)->SetTokenOperator(toCORRELATED);
  auto orderItem = Bin(toADD, Node(ttSELECTCOLUMNREF, toNONE, Col(u"a")), Const(u"1"));

  EXPECT_TRUE(ContainsAggregate(sumPlusOne.get()));
  EXPECT_FALSE(ContainsAggregate(queryPlusOne.get()));  // sub-queries are not entered
  EXPECT_TRUE(ContainsQuery(queryPlusOne.get()));
  EXPECT_FALSE(ContainsCorrelatedQuery(queryPlusOne.get()));
  EXPECT_TRUE(ContainsCorrelatedQuery(correlated.get()));
  EXPECT_TRUE(ContainsUDF(udf.get()));
  EXPECT_FALSE(ContainsUDF(sumPlusOne.get()));
  EXPECT_TRUE(ContainsColumnRef(udf.get()));
  // The only column, x, lies inside the sub-query, which this walker does not enter either.
  EXPECT_FALSE(ContainsColumnRef(queryPlusOne.get()));
  EXPECT_TRUE(ContainsSelectColumnRef(orderItem.get()));
  EXPECT_FALSE(ContainsColumnRef(orderItem.get()));  // the select column reference is not entered
  EXPECT_FALSE(ContainsColumnRef(nullptr));

  EXPECT_TRUE(IsColumnRefOrColumnRow(Col(u"a").get()));
  EXPECT_TRUE(IsColumnRefOrColumnRow(Node(ttROWVALUE, toNONE, Col(u"a"), Col(u"b")).get()));
  // An empty row passes because no element breaks the rule; one constant among the elements, as in
  // the next check, is enough to fail it.
  EXPECT_TRUE(IsColumnRefOrColumnRow(Node(ttROWVALUE, toNONE).get()));
  EXPECT_FALSE(IsColumnRefOrColumnRow(Node(ttROWVALUE, toNONE, Col(u"a"), Const(u"1")).get()));
  EXPECT_FALSE(IsColumnRefOrColumnRow(Const(u"1").get()));
}

TEST(TreeWalkerTest, FirstPositionedToken) {
  // b = a with b at column 1 and a at column 5.
  auto tree = Bin(toEQ, At(Col(u"b"), 1, 1), At(Col(u"a"), 1, 5));
  EXPECT_EQ(FirstPositionedToken(tree.get())->Name(), u"b");
  // A later line loses even with a smaller column; a tie goes to the right.
  auto lines = Bin(toEQ, At(Col(u"b"), 2, 1), At(Col(u"a"), 1, 9));
  EXPECT_EQ(FirstPositionedToken(lines.get())->Name(), u"a");
  auto tie = Bin(toEQ, At(Col(u"b"), 1, 3), At(Col(u"a"), 1, 3));
  EXPECT_EQ(FirstPositionedToken(tie.get())->Name(), u"a");
  // A unary token holds its operand on the left, not as an argument, so it is set separately. The
  // search has to go past the operator itself, which was given no position.
  auto negated = Node(ttUNARY, toNEGATE);
  negated->SetLeftToken(At(Col(u"n"), 4, 2));
  EXPECT_EQ(FirstPositionedToken(negated.get())->Name(), u"n");
}

TEST(TreeWalkerTest, FindNextColumnRefEnumeratesInTextOrder) {
  // a + b * c
  auto tree = Bin(toADD, At(Col(u"a"), 1, 1), Bin(toMUL, At(Col(u"b"), 1, 5), At(Col(u"c"), 1, 9)));
  std::vector<std::u16string> names;
  // Handing the last hit back asks for the one after it. A null pointer starts the search and is
  // also returned at the end, so three calls give a, b and c and the fourth ends the loop.
  for (TCVNExprToken* ref = FindNextColumnRef(tree.get(), nullptr); ref != nullptr;
       ref = FindNextColumnRef(tree.get(), ref)) {
    names.push_back(ref->Name());
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST(QueryInspectionTest, OptionClauses) {
  auto query = Query();
  EXPECT_FALSE(IsMultiTableQuery(query.get()));
  EXPECT_FALSE(HasRowConditions(query.get()));
  // Zero stands for a missing threshold clause.
  EXPECT_EQ(GetJoinIndexThreshold(query.get()), 0);
  TCVNExprToken* t = AddFrom(*query, u"t");
  EXPECT_FALSE(IsMultiTableQuery(query.get()));
  AddFrom(*query, u"u");
  EXPECT_TRUE(IsMultiTableQuery(query.get()));
  // A condition stored at a table entry counts as a row condition even though the query has no
  // WHERE.
  t->Argument(CVN_TABLEREF_CONDITIONS)->AddArgument(Bin(toEQ, Col(u"a"), Const(u"1")));
  EXPECT_TRUE(HasRowConditions(query.get()));

  // Option clauses are appended behind the 12 fixed slots of a query, so these three land at 12,
  // 13 and 14; the threshold is addressed as 14 below.
  query->AddArgument(Node(ttCLAUSE, toRANGE, Const(u"1"), nullptr));
  query->AddArgument(Node(ttCLAUSE, toNOJOINOPTIMIZE));
  query->AddArgument(Node(ttCLAUSE, toJOININDEXTHRESHHOLD, Const(u"25")));
  EXPECT_TRUE(HasNoJoinOptimize(query.get()));
  EXPECT_FALSE(HasJoinOptimizeCosts(query.get()));
  EXPECT_TRUE(HasJoinIndexThreshold(query.get()));
  // The clause holds a percentage and the function returns a fraction: 25 becomes 0.25.
  EXPECT_DOUBLE_EQ(GetJoinIndexThreshold(query.get()), 0.25);
  // Text that is no number gives 0, the same result as having no clause.
  query->Argument(14)->Argument(0)->SetTokenConstant(u"x5");
  EXPECT_EQ(GetJoinIndexThreshold(query.get()), 0);
}

TEST(AncestorSearchTest, QueriesRoutinesAndBlocks) {
  // SELECT ... FROM (SELECT x FROM s WHERE x IN (SELECT y ...)) d UNION SELECT ...
  auto outer = Query();
  TCVNExprToken* derivedEntry = AddFrom(*outer, u"d");
  derivedEntry->SetTokenOperator(toDERIVED);
  derivedEntry->SetArgument(CVN_TABLEREF_QUERY, Query());
  TCVNExprToken* derived = derivedEntry->Argument(CVN_TABLEREF_QUERY);
  auto sub = Query();
  sub->SetTokenOperator(toUNCORRELATED);
  // The raw pointer is taken before sub is moved into the IN expression, as sub is empty
  // afterwards; the same is done for y, second and z.
  TCVNExprToken* subquery = sub.get();
  auto inSub = Node(ttEXTBINARY, toIN, Col(u"x"), std::move(sub));
  TCVNExprToken* x = inSub->Argument(0);
  derived->SetArgument(CVN_QUERY_WHERE, Node(ttCLAUSE, toNONE, std::move(inSub)));
  auto column = Col(u"y");
  TCVNExprToken* y = column.get();
  subquery->Argument(CVN_QUERY_SELECT)->AddArgument(Node(ttSELECTCOLUMN, toNONE, std::move(column)));
  auto next = Query();
  next->Argument(CVN_QUERY_SETOPERATOR)->SetTokenOperator(toUNION);
  TCVNExprToken* second = next.get();
  auto column2 = Col(u"z");
  TCVNExprToken* z = column2.get();
  second->Argument(CVN_QUERY_SELECT)->AddArgument(Node(ttSELECTCOLUMN, toNONE, std::move(column2)));
  // The second query of the UNION hangs in a slot of the first, so a climb from z passes through
  // second and then reaches outer.
  outer->SetArgument(CVN_QUERY_NEXT, std::move(next));

  // The nearest query above wins: x sits in the WHERE of the derived table, y in the select list
  // of the sub-query inside it.
  EXPECT_EQ(FindQueryToken(x), derived);
  EXPECT_EQ(FindQueryToken(y), subquery);
  // The search starts above the token it is given, so a root query is not its own result.
  EXPECT_EQ(FindQueryToken(outer.get()), nullptr);
  EXPECT_EQ(FindBaseQueryToken(z), outer.get());  // the second query of the chain is not a base
  EXPECT_EQ(FindBaseQueryToken(y), subquery);
  // From y the climb goes through the IN sub-query and the derived table before it ends at outer.
  EXPECT_EQ(FindOutermostQueryToken(y), outer.get());
  EXPECT_EQ(FindOutermostQueryToken(x), outer.get());
  EXPECT_EQ(FindOutermostQueryToken(z), outer.get());

  // PROCEDURE p: BEGIN ... IF ... END
  auto routine = Node(ttPROCEDURE, toNONE);
  // The slots must exist before the block can be set into one of them.
  routine->SetNumArguments(CVN_ROUTINE_SLOT_COUNT);
  routine->SetArgument(CVN_ROUTINE_BLOCK, Node(ttBLOCK, toNAMED, nullptr, Node(ttBLOCKCLAUSE, toNONE)));
  TCVNExprToken* statements = routine->Argument(CVN_ROUTINE_BLOCK)->Argument(CVN_BLOCK_STATEMENTS);
  statements->AddArgument(Node(ttCONTROL, toIF, Node(ttCLAUSE, toIFOPTION, Col(u"c"))));
  // The path runs from the IF statement through its option clause to the condition, so both
  // searches below have to climb several levels.
  TCVNExprToken* c = statements->Argument(0)->Argument(0)->Argument(0);
  EXPECT_EQ(FindRoutineToken(c), routine.get());
  EXPECT_EQ(FindBlockToken(c), routine->Argument(CVN_ROUTINE_BLOCK));
  // The tree of x has no routine at its top, so the climb runs out and gives null.
  EXPECT_EQ(FindRoutineToken(x), nullptr);
}

TEST(TreeWalkerTest, ContainsInputParams) {
  auto query = Query();
  TCVNExprToken* t = AddFrom(*query, u"t");
  auto input = Node(ttDYNPARAM, toINPUT);
  auto output = Node(ttDYNPARAM, toOUTPUT);
  // The direction is stored at the declaration, not at the reference. References to input and
  // output differ only in their source token, which must outlive them because they hold a plain
  // pointer.
  auto ref = [](TCVNExprToken* declaration) {
    auto r = Node(ttDYNPARAMREF, toNONE);
    r->SetSourceToken(declaration);
    return r;
  };
  EXPECT_TRUE(ContainsInputParams(Bin(toADD, Col(u"a"), ref(input.get())).get()));
  EXPECT_FALSE(ContainsInputParams(Bin(toADD, Col(u"a"), ref(output.get())).get()));

  // A parameter in GROUP BY is not looked at; in a join condition it is.
  query->SetArgument(CVN_QUERY_GROUPBY,
                     Node(ttCLAUSE, toNONE, Node(ttSELECTCOLUMNREF, toNONE, ref(input.get()))));
  EXPECT_FALSE(ContainsInputParams(query.get()));
  TCVNExprToken* u = AddFrom(*query, u"u");
  AddJoin(*t, toINNERJOIN, u, Bin(toEQ, ColOf(u, u"a"), ref(input.get())));
  // Only the join was added since the last check, so the answer can change only through its
  // condition.
  EXPECT_TRUE(ContainsInputParams(query.get()));

  auto ranged = Query();
  ranged->AddArgument(Node(ttCLAUSE, toRANGE, Const(u"1"), ref(input.get())));
  // Unlike the aggregate search, this one enters a sub-query, and it looks at the limits of a
  // RANGE clause too.
  EXPECT_TRUE(ContainsInputParams(Func(toEXISTS, std::move(ranged)).get()));
  auto selected = Query();
  selected->Argument(CVN_QUERY_SELECT)->AddArgument(Node(ttSELECTCOLUMN, toNONE, ref(input.get())));
  EXPECT_TRUE(ContainsInputParams(selected.get()));
}

TEST(TreeWalkerTest, OuterAndCrossTableColumns) {
  auto query = Query();
  TCVNExprToken* t = AddFrom(*query, u"t");
  TCVNExprToken* u = AddFrom(*query, u"u");
  auto where = Node(ttCLAUSE, toNONE);
  TCVNExprToken* whereClause = where.get();
  query->SetArgument(CVN_QUERY_WHERE, std::move(where));
  // The clause takes ownership and the caller gets a raw pointer back, valid as long as query
  // lives.
  auto attach = [whereClause](TCVNExprTokenPtr condition) {
    TCVNExprToken* result = condition.get();
    whereClause->AddArgument(std::move(condition));
    return result;
  };
  TCVNExprToken* plain = attach(Bin(toEQ, ColOf(t, u"a"), ColOf(u, u"b")));
  // Here t.a + u.b mixes two tables within one operand of the comparison. That makes it a cross
  // table expression, while t.a = u.b on its own is not.
  TCVNExprToken* sum = attach(Bin(toEQ, Bin(toADD, ColOf(t, u"a"), ColOf(u, u"b")), Const(u"1")));
  // The call becomes CONCAT(t.a, '-', u.b): the tables meet only across its arguments, with a
  // constant between them.
  TCVNExprToken* call = attach(Func(toCONCAT, ColOf(t, u"a")));
  call->AddArgument(Const(u"'-'", 1));
  call->AddArgument(ColOf(u, u"b"));
  TCVNExprToken* same = attach(Bin(toEQ, Bin(toADD, ColOf(t, u"a"), ColOf(t, u"c")), Const(u"1")));

  EXPECT_FALSE(ContainsCrossTableExpr(plain));  // a plain comparison of two tables
  EXPECT_TRUE(ContainsCrossTableExpr(sum));
  EXPECT_TRUE(ContainsCrossTableExpr(call));
  EXPECT_FALSE(ContainsCrossTableExpr(same));

  EXPECT_FALSE(ContainsOuterColumnRef(same));  // every column is of the first entry
  // u.b belongs to the second entry, and one such column is enough.
  EXPECT_TRUE(ContainsOuterColumnRef(plain));
}

// The FROM list as text: each entry with its joins, e.g. "b[LEFT a: b.y < a.x] a[]".
std::string FromText(const TCVNExprToken& query) {
  std::string text;
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TCVNExprToken* entry = from->Argument(i);
    if (i > 0) text += " ";
    text += Utf16ToUtf8(entry->Name()) + "[";
    const TCVNExprToken* joins = entry->Argument(CVN_TABLEREF_JOINS);
    for (int32_t j = 0; j < joins->NumArguments(); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      if (j > 0) text += ", ";
      switch (join->TokenOperator()) {
        case toINNERJOIN:
          text += "INNER ";
          break;
        case toLEFTOUTERJOIN:
          text += "LEFT ";
          break;
        case toRIGHTOUTERJOIN:
          text += "RIGHT ";
          break;
        case toCROSSJOIN:
          text += "CROSS ";
          break;
        // Any other operator prints as a question mark, so a wrong join kind shows up as a
        // difference in the text.
        default:
          text += "? ";
      }
      text += Utf16ToUtf8(join->TargetToken()->Name());
      // A cross join has no condition and prints without the colon.
      if (join->NumArguments() > 0) text += ": " + Text(join->Argument(0));
    }
    text += "]";
    // Because of this check, every comparison of the text also proves that positions run from 0 in
    // list order.
    EXPECT_EQ(entry->Position(), i) << "entries are renumbered";
  }
  return text;
}

TEST(JoinReRootingTest, ReverseRightOuterJoin) {
  // FROM a RIGHT JOIN b ON a.x > b.y
  auto query = Query();
  TCVNExprToken* a = AddFrom(*query, u"a");
  TCVNExprToken* b = AddFrom(*query, u"b");
  AddJoin(*a, toRIGHTOUTERJOIN, b, Bin(toGT, ColOf(a, u"x"), ColOf(b, u"y")));
  NumberTableRefs(query.get(), true);

  // "a RIGHT JOIN b" turns into "b LEFT JOIN a". The operands change sides and the comparison is
  // mirrored with them, so a.x > b.y becomes b.y < a.x and keeps its meaning; b moves in front of
  // a.
  EXPECT_TRUE(ReverseJoin(query.get(), toRIGHTOUTERJOIN, b, false));
  EXPECT_EQ(FromText(*query), "b[LEFT a: b.y < a.x] a[]");
  TCVNExprToken* join = b->Argument(CVN_TABLEREF_JOINS)->Argument(0);
  // The join now belongs to b's list, and its upward link must say so, or searches that climb from
  // the condition would end up in the wrong entry.
  EXPECT_EQ(join->UpperToken(), b->Argument(CVN_TABLEREF_JOINS));
  EXPECT_TRUE(CheckJoinConditions(query.get()));
  EXPECT_FALSE(ReverseJoin(query.get(), toRIGHTOUTERJOIN, b, false));  // nothing reaches b any more
}

TEST(JoinReRootingTest, ReverseJoinChain) {
  // FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y: make c the driving entry.
  auto query = Query();
  TCVNExprToken* a = AddFrom(*query, u"a");
  TCVNExprToken* b = AddFrom(*query, u"b");
  TCVNExprToken* c = AddFrom(*query, u"c");
  AddJoin(*a, toINNERJOIN, b, Bin(toEQ, ColOf(a, u"x"), ColOf(b, u"x")));
  AddJoin(*b, toINNERJOIN, c, Bin(toEQ, ColOf(b, u"y"), ColOf(c, u"y")));
  NumberTableRefs(query.get(), true);
  EXPECT_TRUE(IsJoinedThrough(query.get(), toINNERJOIN, c));
  // b counts as a target because a joins it; a drives the list and is joined by nobody.
  EXPECT_TRUE(IsInnerJoinTarget(query.get(), b));
  EXPECT_FALSE(IsInnerJoinTarget(query.get(), a));

  // c is reached from b and b from a, so both links have to be turned, not just the last one.
  // Equality needs no mirrored operator, only exchanged operands.
  EXPECT_TRUE(ReverseJoin(query.get(), toINNERJOIN, c, false));
  EXPECT_EQ(FromText(*query), "c[INNER b: c.y = b.y] b[INNER a: b.x = a.x] a[]");
  EXPECT_TRUE(CheckJoinConditions(query.get()));
  EXPECT_EQ(FindJoinSource(query.get(), toINNERJOIN, a), b);
}

TEST(JoinReRootingTest, ReverseCrossJoinAndKeepPosition) {
  // FROM a, b JOIN c ON b.z = c.z: a cross-joins b.
  auto query = Query();
  TCVNExprToken* a = AddFrom(*query, u"a");
  TCVNExprToken* b = AddFrom(*query, u"b");
  TCVNExprToken* c = AddFrom(*query, u"c");
  AddJoin(*a, toCROSSJOIN, b);
  AddJoin(*b, toINNERJOIN, c, Bin(toEQ, ColOf(b, u"z"), ColOf(c, u"z")));
  NumberTableRefs(query.get(), true);
  // Asking for inner joins also turns the cross join: b gets a as a cross target without a
  // condition, ahead of its own join to c. Here c stays behind a.
  EXPECT_TRUE(ReverseJoin(query.get(), toINNERJOIN, b, true));
  EXPECT_EQ(FromText(*query), "b[CROSS a, INNER c: b.z = c.z] a[] c[]");
}

TEST(JoinReRootingTest, SourceWithSeveralJoinsShiftsTheEntries) {
  // FROM a JOIN b ON a.x = b.x JOIN d ON b.w = d.w, a JOIN c ON a.y = c.y; b joins d.
  auto query = Query();
  TCVNExprToken* a = AddFrom(*query, u"a");
  TCVNExprToken* b = AddFrom(*query, u"b");
  TCVNExprToken* c = AddFrom(*query, u"c");
  TCVNExprToken* d = AddFrom(*query, u"d");
  AddJoin(*a, toINNERJOIN, b, Bin(toEQ, ColOf(a, u"x"), ColOf(b, u"x")));
  AddJoin(*a, toINNERJOIN, c, Bin(toEQ, ColOf(a, u"y"), ColOf(c, u"y")));
  AddJoin(*b, toINNERJOIN, d, Bin(toEQ, ColOf(b, u"w"), ColOf(d, u"w")));
  NumberTableRefs(query.get(), true);
  // Only the join between a and b changes its owner; a keeps its join to c. The entries go from a,
  // b, c, d to b, d, a, c, so that each target still comes after the entry that joins it.
  EXPECT_TRUE(ReverseJoin(query.get(), toINNERJOIN, b, false));
  // b now drives a; b's other join target d moves before a as well.
  EXPECT_EQ(FromText(*query), "b[INNER a: b.x = a.x, INNER d: b.w = d.w] d[] a[INNER c: a.y = c.y] c[]");
}

TEST(JoinReRootingTest, CheckJoinConditions) {
  // FROM t1 JOIN t2 ON t2.x = t3.y JOIN t3 ON t3.z = t2.x
  auto query = Query();
  TCVNExprToken* t1 = AddFrom(*query, u"t1");
  TCVNExprToken* t2 = AddFrom(*query, u"t2");
  TCVNExprToken* t3 = AddFrom(*query, u"t3");
  TCVNExprToken* first = AddJoin(*t1, toINNERJOIN, t2, Bin(toEQ, ColOf(t2, u"x"), ColOf(t3, u"y")));
  TCVNExprToken* second = AddJoin(*t2, toINNERJOIN, t3, Bin(toEQ, ColOf(t3, u"z"), ColOf(t2, u"x")));
  NumberTableRefs(query.get(), true);
  // This condition uses t3, which is not joined until the second join, so it cannot be evaluated
  // when t2 is added.
  EXPECT_FALSE(JoinConditionValid(query.get(), t1, first));
  EXPECT_TRUE(JoinConditionValid(query.get(), t2, second));
  // One invalid join is enough to fail the whole query, although the second one is fine.
  EXPECT_FALSE(CheckJoinConditions(query.get()));

  EXPECT_TRUE(RefersToTable(first->Argument(0), t3));
  EXPECT_FALSE(RefersToTable(first->Argument(0), t1));
  EXPECT_TRUE(ArgumentsReferToTable(second, t2));
  // A negated column is a condition and is searched, whereas the sum in the next check is a value.
  EXPECT_TRUE(RefersToTable(Not(ColOf(t1, u"flag")).get(), t1));
  EXPECT_FALSE(RefersToTable(Bin(toADD, ColOf(t1, u"a"), Const(u"1")).get(), t1));  // not a condition
  // At this point the first join is the only one that targets t2, and it is excluded from the
  // search. The cross join added below provides the other one.
  EXPECT_FALSE(IsJoinTargetElsewhere(query.get(), first, t2));
  AddJoin(*t3, toCROSSJOIN, t2);
  EXPECT_TRUE(IsJoinTargetElsewhere(query.get(), first, t2));
}

TEST(JoinReRootingTest, FindJoinInsertPosAndMoveTableRef) {
  auto query = Query();
  TCVNExprToken* a = AddFrom(*query, u"a");
  TCVNExprToken* b = AddFrom(*query, u"b");
  TCVNExprToken* c = AddFrom(*query, u"c");
  TCVNExprToken* d = AddFrom(*query, u"d");
  AddJoin(*a, toINNERJOIN, b, Bin(toEQ, ColOf(a, u"x"), ColOf(b, u"x")));
  AddJoin(*a, toLEFTOUTERJOIN, c, Bin(toEQ, ColOf(a, u"x"), ColOf(c, u"x")));
  AddJoin(*a, toLEFTOUTERJOIN, d, Bin(toEQ, ColOf(a, u"x"), ColOf(d, u"x")));

  // These joins stay outside the query and have no target, so the position can follow only from
  // the operator and the condition.
  TCVNExprToken refersToB(ttJOIN, toLEFTOUTERJOIN);
  refersToB.AddArgument(Bin(toEQ, ColOf(b, u"k"), Const(u"1")));
  EXPECT_EQ(FindJoinInsertPos(a, &refersToB), 1);  // after the join that brings in b
  TCVNExprToken inner(ttJOIN, toINNERJOIN);
  inner.AddArgument(Bin(toEQ, Col(u"k"), Const(u"1")));
  // The joins of a are INNER b, LEFT c and LEFT d at 0 to 2, so the first outer join is at 1; k
  // names no table and demands no later place.
  EXPECT_EQ(FindJoinInsertPos(a, &inner), 1);  // before the first outer join
  TCVNExprToken outer(ttJOIN, toLEFTOUTERJOIN);
  // An outer join without a condition depends on nothing and may go first.
  EXPECT_EQ(FindJoinInsertPos(a, &outer), 0);

  // With false the two entries trade places: a goes from 0 to 2 and c from 2 to 0.
  MoveTableRef(query.get(), a, c, false);
  EXPECT_EQ(query->Argument(CVN_QUERY_FROM)->Argument(0), c);
  EXPECT_EQ(query->Argument(CVN_QUERY_FROM)->Argument(2), a);
  // With true d is put directly before b and the entries after it move up by one: c, b, a, d
  // becomes c, d, b, a.
  MoveTableRef(query.get(), b, d, true);
  const TCVNExprToken* from = query->Argument(CVN_QUERY_FROM);
  EXPECT_EQ(from->Argument(0), c);
  EXPECT_EQ(from->Argument(1), d);
  EXPECT_EQ(from->Argument(2), b);
  EXPECT_EQ(from->Argument(3), a);
  // The move renumbers the entries itself; NumberTableRefs is not called in this test.
  EXPECT_EQ(a->Position(), 3);
}

TEST(OptimizeTypeTest, Merging) {
  // Equal types are kept, while the unequal pairs below merge to 1, whichever side is the better
  // one.
  EXPECT_EQ(MergeOptimizeType(2, 2), 2);
  EXPECT_EQ(MergeOptimizeType(0, 0), 0);
  EXPECT_EQ(MergeOptimizeType(2, 0), 1);
  EXPECT_EQ(MergeOptimizeType(0, 1), 1);
  EXPECT_EQ(MergeExtOptimizeType(2, false, 2, true), 2);
  // For unequal types the flags decide: the result is 1 when the side with type 2 has its flag
  // set. Without the flag it is 0, and a set flag on type 1 does not help either.
  EXPECT_EQ(MergeExtOptimizeType(2, true, 0, false), 1);
  EXPECT_EQ(MergeExtOptimizeType(0, false, 2, true), 1);
  EXPECT_EQ(MergeExtOptimizeType(2, false, 0, false), 0);
  EXPECT_EQ(MergeExtOptimizeType(1, true, 0, false), 0);
}

}  // namespace
}  // namespace cvn
