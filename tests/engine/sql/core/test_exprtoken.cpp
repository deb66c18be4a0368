/*
 * Exercises the expression token tree, whose nodes own their argument slots, point back to their
 * parent through UpperToken and refer to other nodes through SourceToken and TargetToken without
 * owning them. Most tests build a small tree with the helpers from support_tokens.h, run one
 * operation on it such as PushDownNot, CloneTree or SetTokens, and check the result by its
 * rendered Text or by node addresses. Addresses are compared where ownership or relinking matters,
 * since two trees can print the same text and still share nodes. The last tests put trees into
 * TCVNExpr, which holds either a clone of its own or a borrowed pointer.
 */
#include <gtest/gtest.h>

#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntreesearch.h"
#include "tests/engine/sql/support/support_tokens.h"

namespace cvn {
namespace {

using test::Bin;
using test::Col;
using test::Const;
using test::Node;
using test::Not;
using test::Text;

// Pins the ends of the operator ranges, which lie back to back: 16 and 17, 110 and 111, 144 and
// 145, 173 and 174, 208 and 209 are neighbours. An operator inserted into one range shifts those
// after it and fails here.
TEST(TokenEnumsTest, FixedValuesAndRanges) {
  EXPECT_EQ(ttNONE, 0);
  EXPECT_EQ(ttQUERY, 39);
  EXPECT_EQ(ttWORDGEN, 60);
  EXPECT_EQ(toSUBINTERVAL, 16);
  EXPECT_EQ(toABORTED, 17);
  EXPECT_EQ(toUPPER, 110);
  EXPECT_EQ(toBETWEEN, 111);
  EXPECT_EQ(toUNCORRELATED, 144);
  EXPECT_EQ(toAFTER, 145);
  EXPECT_EQ(toUNIQUE, 173);
  EXPECT_EQ(toABORT, 174);
  EXPECT_EQ(toWHILE, 208);
  EXPECT_EQ(toALTER, 209);
  EXPECT_EQ(toVERIFYTABLE, 245);
  // Each handler count is the width of one range with both ends included: 110 - 17 + 1 = 94, 208 -
  // 174 + 1 = 35 and 245 - 209 + 1 = 37. A range and its count have to change together.
  EXPECT_EQ(CVN_FUNCTION_HANDLER_COUNT, 94);
  EXPECT_EQ(CVN_CONTROL_HANDLER_COUNT, 35);
  EXPECT_EQ(CVN_STATEMENT_HANDLER_COUNT, 37);
  // The comparisons are exactly 4-8 and 11.
  for (int op = 0; op < CVN_TOKEN_OPERATOR_COUNT; ++op) {
    // Walking all operator numbers catches an operator wrongly added to the comparisons as well as
    // one missing from them.
    EXPECT_EQ(IsComparisonOperator(static_cast<TCVNTokenOperator>(op)), (op >= 4 && op <= 8) || op == 11)
        << op;
  }
}

TEST(ParseOptionsTest, SetOperations) {
  TCVNParseOptions options{poAllowQueries, poAllowTableQualifier};
  EXPECT_TRUE(options.Contains(poAllowQueries));
  EXPECT_FALSE(options.Contains(poAllowInto));
  // Each option owns one bit, and these two take bits 6 and 11, so the mask is 64 + 2048 = 2112.
  EXPECT_EQ(options.Mask(), (1u << 6) | (1u << 11));
  TCVNParseOptions more = options + poConvertDynamic - poAllowQueries;
  EXPECT_TRUE(more.Contains(poConvertDynamic));
  EXPECT_FALSE(more.Contains(poAllowQueries));
  // poConvertDynamic takes bit 31, so the mask must be unsigned: a negative 32-bit signed value
  // shifted right by 31 would commonly give -1 and not 1.
  EXPECT_EQ(more.Mask() >> 31, 1u);
}

// A fresh node has no slots and reserves none, so its capacity is 0 until arguments are added.
// Position starts at -1, which keeps it apart from position 0.
TEST(ExprTokenTest, CreateDefaults) {
  TCVNExprToken token;
  EXPECT_EQ(token.TokenType(), ttNONE);
  EXPECT_EQ(token.Position(), -1);
  EXPECT_EQ(token.NumArguments(), 0);
  EXPECT_EQ(token.ArgumentTokensCapacity(), 0);
  EXPECT_EQ(token.UpperToken(), nullptr);
  EXPECT_EQ(token.Bitmap(), nullptr);
  EXPECT_EQ(token.Value(), nullptr);
}

TEST(ExprTokenTest, TypeSettersApplyTheTypeRules) {
  TCVNExprToken token(ttCOLUMNREF, toNONE);
  // Set the data type first and its attributes afterwards, because a type change clears attributes
  // that do not fit the new type, as the collation shows below.
  token.SetDataType(CVN_TYPE_CHAR);
  token.SetLength(20);
  token.SetCollation(CVN_COLLATION_IGNORE_CASE);
  EXPECT_EQ(token.Length(), 20);
  EXPECT_TRUE(token.IgnoreCase());
  token.SetDataType(CVN_TYPE_INTEGER);  // a type change resets what no longer applies
  EXPECT_EQ(token.Collation(), 0);
  token.SetDataType(CVN_TYPE_DECIMAL);
  token.SetScale(2);
  EXPECT_EQ(token.Scale(), 2);

  // Both flags share the collation value and are set and cleared independently of each other. The
  // token is DECIMAL by now, so these setters store their flags whatever the data type is.
  token.SetIgnoreAccent(true);
  token.SetIgnoreWidth(true);
  EXPECT_EQ(token.Collation(), CVN_COLLATION_IGNORE_ACCENT | CVN_COLLATION_IGNORE_WIDTH);
  token.SetIgnoreAccent(false);
  EXPECT_EQ(token.Collation(), CVN_COLLATION_IGNORE_WIDTH);

  TCVNExprToken param(ttDYNPARAM, toNONE);
  TCVNExprToken varchar(ttCOLUMNREF, toNONE);
  varchar.SetDataType(CVN_TYPE_CHAR);
  varchar.SetLength(30);
  param.AssignType(varchar);
  EXPECT_EQ(param.DataType(), CVN_TYPE_CHAR);
  EXPECT_EQ(param.Length(), 0);  // a parameter takes a variable-length type without its length
}

// The text alone does not make a null constant. The node must be a constant and its data type must
// fit: NULL in any letter case counts with type 0 or 6, but not with CVN_TYPE_CHAR, and a column
// called NULL does not count either.
TEST(ExprTokenTest, NullConstant) {
  EXPECT_TRUE(Const(u"null", 0)->NullConstant());
  EXPECT_TRUE(Const(u"NULL", 6)->NullConstant());
  EXPECT_FALSE(Const(u"NULL", CVN_TYPE_CHAR)->NullConstant());  // the string 'NULL'
  EXPECT_FALSE(Col(u"NULL")->NullConstant());
}

// An empty slot still counts, so NumArguments is the number of slots in use and not the number of
// children. Code that walks the arguments has to expect nullptr between them.
TEST(ExprTokenTest, ArgumentSlots) {
  TCVNExprToken node(ttFUNCREF, toCOALESCE);
  node.AddArgument(Col(u"a"));
  node.AddArgument(nullptr);
  node.AddArgument(Col(u"c"));
  EXPECT_EQ(node.NumArguments(), 3);
  EXPECT_EQ(node.ArgumentTokensCapacity(), 8);
  EXPECT_EQ(node.Argument(1), nullptr);
  EXPECT_EQ(node.Argument(0)->UpperToken(), &node);

  // Inserting at NumArguments appends.
  node.InsertArgument(3, Col(u"d"));
  EXPECT_EQ(node.Argument(3)->Name(), u"d");
  // Inserting in front moves all four slots up by one, the empty one included: a goes from slot 0
  // to 1 and d from 3 to 4.
  node.InsertArgument(0, Col(u"first"));
  EXPECT_EQ(Text(&node), "(first, a, <nil>, c, d)");
  EXPECT_EQ(node.NumArguments(), 5);

  // Deleting the last slot only clears it; the child comes back to the caller.
  TCVNExprTokenPtr last = node.DeleteArgument(4);
  EXPECT_EQ(last->Name(), u"d");
  EXPECT_EQ(node.NumArguments(), 4);
  EXPECT_EQ(node.Argument(4), nullptr);
  // Deleting in front closes the gap: (first, a, <nil>, c) becomes (a, <nil>, c), so c moves from
  // slot 3 to 2.
  TCVNExprTokenPtr first = node.DeleteArgument(0);
  EXPECT_EQ(first->Name(), u"first");
  EXPECT_EQ(node.Argument(0)->Name(), u"a");
  EXPECT_EQ(node.Argument(2)->Name(), u"c");

  // Capacity grows in steps of 8 and never shrinks.
  for (int i = 0; i < 6; ++i) node.AddArgument(nullptr);
  // Three slots were left and six were added, and the ninth no longer fits into the first block of
  // 8, hence the capacity of 16.
  EXPECT_EQ(node.NumArguments(), 9);
  EXPECT_EQ(node.ArgumentTokensCapacity(), 16);
  node.SetNumArguments(2);
  EXPECT_EQ(node.ArgumentTokensCapacity(), 16);
  // Slot 2 held c before the count went down to 2. Raising the count to 3 again yields an empty
  // slot, although the capacity never changed in between.
  node.SetNumArguments(3);
  EXPECT_EQ(node.Argument(2), nullptr);  // a slot dropped by shrinking does not come back

  // With three slots in use, SetArgument takes indexes 0 to 2. InsertArgument also takes 3, which
  // appends, so 4 is the first index too high for it.
  EXPECT_THROW(node.SetArgument(3, nullptr), std::out_of_range);
  EXPECT_THROW(node.InsertArgument(4, nullptr), std::out_of_range);
  EXPECT_THROW((void)node.DeleteArgument(-1), std::out_of_range);
  EXPECT_THROW(node.SetNumArguments(-1), std::out_of_range);
  // Reading outside the slots gives nullptr on either side, while the changing calls above throw.
  // Callers can thus ask for an optional argument without checking the count first.
  EXPECT_EQ(node.Argument(-1), nullptr);
  EXPECT_EQ(node.Argument(100), nullptr);
}

TEST(ExprTokenTest, BitmapIsCreatedOnce) {
  TCVNExprToken token(ttBINARY, toEQ);
  EXPECT_TRUE(token.CheckBitmap());
  ASSERT_NE(token.Bitmap(), nullptr);
  EXPECT_TRUE(token.Bitmap()->OwnsObjects());
  EXPECT_TRUE(token.Bitmap()->Minimal());
  token.Bitmap()->SetBit(5);
  // CheckBitmap returns true only when it had to create the bitmap. The second call keeps the
  // existing one, and bit 5 survives; a second bitmap in its place would lose what the first had
  // gathered.
  EXPECT_FALSE(token.CheckBitmap());
  EXPECT_TRUE(token.Bitmap()->BitSet(5));
  token.FreeBitmap();
  EXPECT_EQ(token.Bitmap(), nullptr);
}

TEST(ExprTokenTest, FreeTokenTreeClearsTheReference) {
  TCVNExprTokenPtr tree = Bin(toAND, Bin(toEQ, Col(u"a"), Const(u"1")), Not(Col(u"b")));
  // The bitmap gives the root a run-time object, so the tree being freed holds more than nodes.
  tree->CheckBitmap();
  FreeTokenTree(tree);
  EXPECT_EQ(tree, nullptr);
  FreeTokenTree(tree);  // an empty reference is left alone
}

TEST(ExprTokenTest, DeepTreeIsFreedWithoutRecursion) {
  // A left-deep OR chain as long as a generated filter may be.
  TCVNExprTokenPtr tree = Col(u"x");
  // Each pass makes the tree so far the left operand of a new OR, so x ends up below 200000 nested
  // nodes. Freeing them by nested destructor calls would take stack space for each level and could
  // overflow the stack.
  for (int i = 0; i < 200000; ++i) tree = Bin(toOR, std::move(tree), Const(u"1"));
  FreeTokenTree(tree);
  EXPECT_EQ(tree, nullptr);
}

TEST(ExprTokenTest, CompareNodes) {
  // Letter case counts or not depending on the kind of node and its data type, the number passed
  // to Const: names, hex digits, Booleans and number texts ignore it, strings do not. With
  // includeConstant false the constant's text is left out of the comparison.
  struct Case {
    TCVNExprTokenPtr a, b;
    bool includeConstant;
    bool equal;
    const char* what;
  };
  Case cases[] = {
      {Col(u"Name", u"T"), Col(u"NAME", u"t"), true, true, "names ignore case"},
      {Col(u"a"), Col(u"b"), true, false, "different names"},
      {Const(u"abc", 1), Const(u"ABC", 1), true, false, "string constants keep their case"},
      {Const(u"abc", 1), Const(u"ABC", 1), false, true, "texts ignored without includeConstant"},
      {Const(u"abc", 1), Const(u"abc", 1), true, true, "same string"},
      {Const(u"0aff", 2), Const(u"0AFF", 2), true, true, "hex digits name the same bytes"},
      {Const(u"0aff", 2), Const(u"0afe", 2), true, false, "different bytes"},
      {Const(u"true", 4), Const(u"TRUE", 4), true, true, "Boolean constants ignore case"},
      {Const(u"1e5", 8), Const(u"1E5", 8), true, true, "number texts ignore case"},
      {Const(u"1", 6), Const(u"1", 7), true, false, "different data types"},
  };
  for (Case& c : cases) EXPECT_EQ(c.a->Compare(*c.b, c.includeConstant), c.equal) << c.what;

  TCVNExprTokenPtr a = Col(u"x"), b = Col(u"x");
  // Partial length and token ID belong to a node's identity, even if the names match. The partial
  // length goes back to 0 before the ID is set, so the second check can fail on the ID alone.
  b->SetPartialLength(2);
  EXPECT_FALSE(a->Compare(*b, true));
  b->SetPartialLength(0);
  b->SetTokenID(1);
  EXPECT_FALSE(a->Compare(*b, true));
}

TEST(ExprTokenTest, CompareTreeWithEmptySlots) {
  // Builds SUBSTRING(x, 2), or the same call with slot 1 empty. Each call makes a new tree, so no
  // comparison can succeed merely because both sides are the same object.
  auto call = [](bool secondEmpty) {
    auto f = Node(ttFUNCREF, toSUBSTRING, Col(u"x"), secondEmpty ? nullptr : Const(u"2"));
    f->SetName(u"SUBSTRING");
    return f;
  };
  EXPECT_TRUE(SameTree(call(false).get(), call(false).get()));
  EXPECT_TRUE(SameTree(call(true).get(), call(true).get()));
  // Filled against empty is tried in both directions, because a null check on just one side would
  // pass one of them and miss or crash on the other.
  EXPECT_FALSE(SameTree(call(false).get(), call(true).get()));
  EXPECT_FALSE(SameTree(call(true).get(), call(false).get()));
  EXPECT_TRUE(SameTree(nullptr, nullptr));
  EXPECT_FALSE(SameTree(call(true).get(), nullptr));

  // Different argument counts, different operands.
  auto three = call(false);
  // The extra slot is empty, so both calls have the same children, x and 2. They differ by count
  // alone, 2 against 3.
  three->AddArgument(nullptr);
  EXPECT_FALSE(SameTree(call(false).get(), three.get()));
  EXPECT_FALSE(SameTree(Bin(toEQ, Col(u"a"), Const(u"1")).get(), Bin(toEQ, Col(u"a"), Const(u"2")).get()));
  // The case rules of single nodes hold inside a tree too: 'x' and 'X' make two comparisons
  // different, while columns A and a do not.
  EXPECT_FALSE(
      SameTree(Bin(toEQ, Col(u"a"), Const(u"'x'", 1)).get(), Bin(toEQ, Col(u"a"), Const(u"'X'", 1)).get()));
  EXPECT_TRUE(SameTree(Bin(toEQ, Col(u"A"), Const(u"1")).get(), Bin(toEQ, Col(u"a"), Const(u"1")).get()));
}

// Mirroring keeps the meaning when the operands change places: a > b is b < a. Negating keeps the
// operands and turns the result round: a > b becomes a <= b. AND and OR mirror to themselves but
// negate to each other, as De Morgan's laws need. Operators such as toADD have no counterpart and
// come back unchanged.
TEST(OperatorRewriteTest, MirrorAndNegateTables) {
  struct Row {
    TCVNTokenOperator op, mirrored, negated;
  };
  const Row rows[] = {
      {toEQ, toEQ, toNE},    {toNE, toNE, toEQ},    {toGE, toLE, toLT},    {toLE, toGE, toGT},
      {toGT, toLT, toLE},    {toLT, toGT, toGE},    {toAND, toAND, toOR},  {toOR, toOR, toAND},
      {toADD, toADD, toADD}, {toSUB, toSUB, toSUB}, {toNOT, toNOT, toNOT},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MirrorOperator(row.op), row.mirrored) << int(row.op);
    EXPECT_EQ(NegateOperator(row.op), row.negated) << int(row.op);
    EXPECT_EQ(NegateOperator(NegateOperator(row.op)), row.op);
  }
  const std::pair<TCVNTokenOperator, TCVNTokenOperator> ext[] = {
      {toBETWEEN, toNOTBETWEEN}, {toCONTAINS, toNOTCONTAINS}, {toCONTAINSANY, toNOTCONTAINSANY},
      {toIN, toNOTIN},           {toLIKE, toNOTLIKE},         {toISNULL, toISNOTNULL},
  };
  // Both directions are checked, so a pair entered one way only would fail here.
  for (auto [op, negated] : ext) {
    EXPECT_EQ(NegateExtOperator(op), negated);
    EXPECT_EQ(NegateExtOperator(negated), op);
  }
  // A plain comparison is left to NegateOperator, which turns toEQ into toNE. A caller has to pick
  // the function that fits the operator.
  EXPECT_EQ(NegateExtOperator(toEQ), toEQ);
}

TEST(OperatorRewriteTest, CommuteAndCommuteComparisons) {
  auto tree = Bin(toOR, Bin(toGT, Col(u"a", u"t"), Col(u"b", u"u")), Not(Bin(toLE, Col(u"c"), Const(u"3"))));
  // Comparisons are commuted at any depth: a > b becomes b < a, and c <= 3 below the NOT becomes 3
  // >= c. The OR keeps its operands in their order.
  CommuteComparisons(tree.get());
  EXPECT_EQ(Text(tree.get()), "(u.b < t.a OR NOT 3 >= c)");
  // The exchanged operand must still name its comparison as parent, or a later climb through
  // UpperToken would go wrong.
  EXPECT_EQ(tree->LeftToken()->LeftToken()->UpperToken(), tree->LeftToken());

  auto sum = Bin(toSUB, Col(u"a"), Col(u"b"));
  CommuteComparisons(sum.get());  // arithmetic is left alone
  EXPECT_EQ(Text(sum.get()), "a - b");
}

// A negation moves down through AND and OR, exchanging the two, until a comparison or extended
// operator takes it in: NOT (a = 1 AND b > 2) becomes a <> 1 OR b <= 2. Two NOTs cancel out.
TEST(OperatorRewriteTest, PushDownNot) {
  struct Case {
    TCVNExprTokenPtr tree;
    // True asks for the negation of the whole tree although it has no NOT at the top, as in the
    // AND case that comes out as a <> 1 OR b NOT IN 1.
    bool negate;
    const char* expected;
  };
  Case cases[] = {
      {Not(Bin(toAND, Bin(toEQ, Col(u"a"), Const(u"1")), Bin(toGT, Col(u"b"), Const(u"2")))), false,
       "(a <> 1 OR b <= 2)"},
      {Not(Node(ttEXTBINARY, toISNULL, Col(u"x"), Const(u"NULL", 0))), false, "x IS NOT NULL"},
      {Not(Not(Bin(toLT, Col(u"a"), Const(u"1")))), false, "a < 1"},
      {Bin(toOR, Not(Bin(toGE, Col(u"a"), Const(u"1"))), Bin(toEQ, Col(u"b"), Const(u"2"))), false,
       "(a < 1 OR b = 2)"},
      {Bin(toAND, Bin(toEQ, Col(u"a"), Const(u"1")), Node(ttEXTBINARY, toIN, Col(u"b"), Const(u"1"))), true,
       "(a <> 1 OR b NOT IN 1)"},
      {Not(Node(ttEXTBINARY, toNOTLIKE, Col(u"n"), Const(u"x%", 1))), false, "n LIKE 'x%'"},
      {Bin(toEQ, Col(u"a"), Const(u"1")), false, "a = 1"},
      // A negation that no operator can absorb stays a NOT node instead of
      // being lost.
      {Not(Col(u"flag")), false, "NOT flag"},
      {Not(Bin(toOR, Col(u"p"), Bin(toEQ, Col(u"a"), Const(u"1")))), false, "(NOT p AND a <> 1)"},
  };
  for (Case& c : cases) {
    // The tree is handed over, and the root that comes back may be another node, so callers must
    // go on with the returned pointer.
    TCVNExprTokenPtr result = PushDownNot(std::move(c.tree), c.negate);
    EXPECT_EQ(Text(result.get()), c.expected);
  }
}

TEST(OperatorRewriteTest, PushDownNotKeepsTheParentLink) {
  TCVNExprToken where(ttCLAUSE, toNONE);
  where.AddArgument(Not(Bin(toEQ, Col(u"a"), Const(u"1"))));
  // The released NOT node still names where as its parent, although slot 0 no longer owns it. That
  // link is what the returned node must carry.
  TCVNExprTokenPtr result = PushDownNot(where.ReleaseArgument(0), false);
  EXPECT_EQ(result->UpperToken(), &where);  // the replacement takes over the NOT node's parent
  where.SetArgument(0, std::move(result));
  EXPECT_EQ(Text(where.Argument(0)), "a <> 1");
}

TEST(OperatorRewriteTest, SwapTokenPositions) {
  // (a = 1 AND b = 2) AND c = 3: swap a = 1 with c = 3.
  auto tree = Bin(toAND, Bin(toAND, Bin(toEQ, Col(u"a"), Const(u"1")), Bin(toEQ, Col(u"b"), Const(u"2"))),
                  Bin(toEQ, Col(u"c"), Const(u"3")));
  // These pointers follow the nodes and not the places: after the swap a is still a = 1, but now
  // sits to the right of the root.
  TCVNExprToken* a = tree->LeftToken()->LeftToken();
  TCVNExprToken* c = tree->RightToken();
  SwapTokenPositions(a, c);
  EXPECT_EQ(Text(tree.get()), "((c = 3 AND b = 2) AND a = 1)");
  EXPECT_EQ(a->UpperToken(), tree.get());
  EXPECT_EQ(c->UpperToken(), tree->LeftToken());

  // Under one parent the two operands change places.
  SwapTokenPositions(tree->LeftToken(), tree->RightToken());
  EXPECT_EQ(Text(tree.get()), "(a = 1 AND (c = 3 AND b = 2))");

  // An ancestor and its descendant are left alone.
  SwapTokenPositions(tree->RightToken(), tree->RightToken()->LeftToken());
  // The AND contains c = 3, so a swap would put the AND below itself and cut both off from the
  // root. The call changes nothing instead.
  EXPECT_EQ(Text(tree.get()), "(a = 1 AND (c = 3 AND b = 2))");
}

// SELECT t.a FROM t JOIN u ON t.a = u.b WHERE t.a > ?
struct QueryFixture {
  // Owns the whole tree. The raw pointers below lead into it and dangle as soon as query is reset.
  TCVNExprTokenPtr query;
  TCVNExprToken* t = nullptr;
  TCVNExprToken* u = nullptr;
  TCVNExprToken* param = nullptr;
  TCVNExprToken* join = nullptr;

  QueryFixture() {
    query = std::make_unique<TCVNExprToken>(ttQUERY, toNONE);
    // The slots must exist before the clauses are stored, since SetArgument throws for an index
    // beyond the count.
    query->SetNumArguments(CVN_QUERY_SLOT_COUNT);
    query->SetArgument(CVN_QUERY_PARAMS, Node(ttCLAUSE, toNONE, Node(ttDYNPARAM, toINPUT)));
    param = query->Argument(CVN_QUERY_PARAMS)->Argument(0);
    query->SetArgument(CVN_QUERY_SETOPERATOR, Node(ttCLAUSE, toNONE));
    auto from = Node(ttCLAUSE, toNONE);
    auto tableT = Node(ttTABLEREF, toNONE, nullptr, Node(ttCLAUSE, toNONE), Node(ttCLAUSE, toNONE));
    tableT->SetName(u"t");
    auto tableU = Node(ttTABLEREF, toNONE, nullptr, Node(ttCLAUSE, toNONE), Node(ttCLAUSE, toNONE));
    tableU->SetName(u"u");
    // The addresses are taken before the moves below. Moving the owning pointer leaves the node
    // where it is, so t and u stay valid while tableT and tableU become empty.
    t = tableT.get();
    u = tableU.get();
    from->AddArgument(std::move(tableT));
    from->AddArgument(std::move(tableU));
    query->SetArgument(CVN_QUERY_FROM, std::move(from));
    auto on = Bin(toEQ, Col(u"a", u"t"), Col(u"b", u"u"));
    on->LeftToken()->SetSourceToken(t);
    on->RightToken()->SetSourceToken(u);
    auto joinNode = Node(ttJOIN, toINNERJOIN, std::move(on));
    // The join hangs below t but targets u, another entry of the FROM clause. Such a link across
    // branches is what a copy has to redirect.
    joinNode->SetTargetToken(u);
    join = joinNode.get();
    t->Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(joinNode));
    auto select = Node(ttSELECTCOLUMN, toNONE, Col(u"a", u"t"));
    select->Argument(0)->SetSourceToken(t);
    query->SetArgument(CVN_QUERY_SELECT, Node(ttCLAUSE, toALL, std::move(select)));
    auto cond = Bin(toGT, Col(u"a", u"t"), Node(ttDYNPARAMREF, toNONE));
    cond->LeftToken()->SetSourceToken(t);
    // The ? in WHERE is a reference node of its own whose source is the declared entry in the
    // parameter clause.
    cond->RightToken()->SetSourceToken(param);
    query->SetArgument(CVN_QUERY_WHERE, Node(ttCLAUSE, toNONE, std::move(cond)));
  }
};

// A plain copy of the links would leave the clone pointing into the source. CloneTree redirects
// every checked link whose target was copied along: the join's target, the column sources and the
// parameter.
TEST(CopyTreeTest, CloneTreeRelinksReferencesIntoTheCopy) {
  QueryFixture source;
  TCVNExprTokenPtr copy = CloneTree(source.query.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(SameTree(copy.get(), source.query.get()));

  TCVNExprToken* from = copy->Argument(CVN_QUERY_FROM);
  TCVNExprToken* copyT = from->Argument(0);
  TCVNExprToken* copyU = from->Argument(1);
  TCVNExprToken* copyJoin = copyT->Argument(CVN_TABLEREF_JOINS)->Argument(0);
  TCVNExprToken* copySelect = copy->Argument(CVN_QUERY_SELECT)->Argument(0)->Argument(0);
  TCVNExprToken* copyCond = copy->Argument(CVN_QUERY_WHERE)->Argument(0);
  // The join sits below t, and u comes after t in FROM, so this link points forward: its target
  // may not have been copied yet when the join is.
  EXPECT_EQ(copyJoin->TargetToken(), copyU);
  EXPECT_EQ(copyJoin->Argument(0)->LeftToken()->SourceToken(), copyT);
  EXPECT_EQ(copyJoin->Argument(0)->RightToken()->SourceToken(), copyU);
  EXPECT_EQ(copySelect->SourceToken(), copyT);
  EXPECT_EQ(copyCond->LeftToken()->SourceToken(), copyT);
  EXPECT_EQ(copyCond->RightToken()->SourceToken(), copy->Argument(CVN_QUERY_PARAMS)->Argument(0));
  // A copied node remembers the node it was made from, and this link does lead back into the
  // source tree.
  EXPECT_EQ(copyT->AssignedToken(), source.t);

  // The source still points to its own entries.
  EXPECT_EQ(source.join->TargetToken(), source.u);
  EXPECT_EQ(source.query->Argument(CVN_QUERY_WHERE)->Argument(0)->LeftToken()->SourceToken(), source.t);

  // Parent links inside the copy are the copy's own.
  EXPECT_EQ(copyT->UpperToken(), from);
  EXPECT_EQ(from->UpperToken(), copy.get());

  // The copy survives the source.
  source.query.reset();
  // With the source tree freed, source.t, source.u, source.param and source.join dangle and must
  // not be used. The parameter reference prints as <node>.
  EXPECT_EQ(Text(copyCond), "t.a > <node>");
}

// Here only the WHERE condition is copied, without FROM. Its link to t therefore leads out of the
// copied part, and both CopyTree and CloneTree leave it as it is.
TEST(CopyTreeTest, CopyTreeKeepsReferencesAndTheRootsParent) {
  QueryFixture source;
  TCVNExprToken* where = source.query->Argument(CVN_QUERY_WHERE);
  TCVNExprTokenPtr copy = CopyTree(where->Argument(0));
  // The copy names where as its parent although slot 0 still holds the original. The caller owns
  // the copy and has to place it.
  EXPECT_EQ(copy->UpperToken(), where);
  EXPECT_EQ(copy->LeftToken()->SourceToken(), source.t);  // outside the copied tree: unchanged
  EXPECT_EQ(copy->LeftToken()->UpperToken(), copy.get());

  // A clone of a part keeps references to nodes outside it.
  TCVNExprTokenPtr clone = CloneTree(where->Argument(0));
  EXPECT_EQ(clone->LeftToken()->SourceToken(), source.t);
  EXPECT_EQ(CloneTree(nullptr), nullptr);
}

TEST(CopyTreeTest, AssignTakingChildrenMovesThem) {
  auto source = Node(ttFUNCREF, toCONCAT, Col(u"a"), Col(u"b"));
  source->SetName(u"CONCAT");
  TCVNExprToken* a = source->Argument(0);
  TCVNExprToken target;
  target.Assign(*source, true);
  EXPECT_EQ(target.Name(), u"CONCAT");
  EXPECT_EQ(target.NumArguments(), 2);
  // The same address proves that the child itself moved and was not copied. Its parent link has to
  // move with it, as the next check shows.
  EXPECT_EQ(target.Argument(0), a);
  EXPECT_EQ(a->UpperToken(), &target);
  EXPECT_EQ(source->Argument(0), nullptr);  // one owner per child
  EXPECT_EQ(target.AssignedToken(), source.get());

  TCVNExprToken shape;
  shape.Assign(target);
  EXPECT_EQ(shape.NumArguments(), 2);
  EXPECT_EQ(shape.Argument(0), nullptr);
}

TEST(CopyTreeTest, AssignFromOwnSubtree) {
  // A NOT node takes over its operand's place: fields and children move up.
  auto tree = Not(Bin(toEQ, Col(u"a"), Const(u"1")));
  TCVNExprToken* comparison = tree->LeftToken();
  // The comparison belongs to the very node being overwritten, so its fields and children must be
  // taken out before the old slots are dropped. Treat the comparison pointer as dead after this
  // call.
  tree->Assign(*comparison, true);
  EXPECT_EQ(Text(tree.get()), "a = 1");
  EXPECT_EQ(tree->UpperToken(), nullptr);
  EXPECT_EQ(tree->LeftToken()->UpperToken(), tree.get());

  auto shape = Node(ttFUNCREF, toCOALESCE, Node(ttFUNCREF, toCONCAT, Col(u"x"), Col(u"y")));
  shape->Assign(*shape->Argument(0));  // without children: empty slots of the source's count
  EXPECT_EQ(shape->TokenOperator(), toCONCAT);
  EXPECT_EQ(shape->UpperToken(), nullptr);
  EXPECT_EQ(shape->NumArguments(), 2);
  EXPECT_EQ(shape->Argument(0), nullptr);

  auto parent = Node(ttFUNCREF, toCOALESCE, Col(u"x"));
  // The other direction is refused: a child that took over its ancestor's children would end up
  // owning itself.
  EXPECT_THROW(parent->Argument(0)->Assign(*parent, true), std::invalid_argument);
}

TEST(CopyTreeTest, ReplaceReferences) {
  QueryFixture source;
  TCVNExprToken other(ttTABLEREF, toNONE);
  // References to t are changed both in WHERE and in the ON condition below t itself. The new
  // target lives on the stack outside the tree, which works because a reference does not own its
  // node.
  ReplaceReferences(source.query.get(), source.t, &other);
  EXPECT_EQ(source.query->Argument(CVN_QUERY_WHERE)->Argument(0)->LeftToken()->SourceToken(), &other);
  EXPECT_EQ(source.join->Argument(0)->LeftToken()->SourceToken(), &other);
  EXPECT_EQ(source.join->TargetToken(), source.u);
}

TEST(ExprTokenTest, MemorySizeCountsTextsChildrenAndSlots) {
  auto leaf = Col(u"abcd");
  const int64_t leafSize = leaf->MemorySize();
  // The 8 bytes are the name: four UTF-16 units of two bytes each.
  EXPECT_EQ(leafSize, static_cast<int64_t>(sizeof(TCVNExprToken)) + 8);
  auto node = Node(ttFUNCREF, toUPPER, std::move(leaf));
  // The parent adds its own size, the whole child and 32 bytes for its slots, although it was
  // given just one child.
  EXPECT_EQ(node->MemorySize(), static_cast<int64_t>(sizeof(TCVNExprToken)) + leafSize + 4 * 8);
}

TEST(ExprTokenTest, OwnsItsValues) {
  auto node = Col(u"a");
  // Measured before a value is attached, so the later difference is the size of the value alone.
  const int64_t bare = node->MemorySize();
  auto value = std::make_unique<TCVNContainedValue>(csUnicode);
  value->SetDataType(CVN_TYPE_INTEGER);
  const int64_t valueSize = value->MemorySize();
  node->SetValue(std::move(value));
  ASSERT_NE(node->Value(), nullptr);
  EXPECT_EQ(node->MemorySize(), bare + valueSize);
  node->SetValue(std::make_unique<TCVNContainedValue>(csAnsi));  // the previous value is freed
  node->SetBitmapValue(std::make_unique<TCVNContainedValue>(csUnicode));
  EXPECT_NE(node->BitmapValue(), nullptr);

  // Copies never share the run-time objects.
  node->CheckBitmap();
  TCVNExprTokenPtr copy = CopyTree(node.get());
  EXPECT_EQ(copy->Value(), nullptr);
  EXPECT_EQ(copy->Bitmap(), nullptr);
  EXPECT_EQ(copy->BitmapValue(), nullptr);
}

// A memo stays with its node's tree only: a copy gets none, a node that
// takes another's content drops its own, and each memo has a serial of its
// own, so that one made in a freed memo's place is told apart.
TEST(ExprTokenTest, AMemoStaysWithItsNodeOnly) {
  // Counts its living instances in an int of the test, which shows when a node frees its memo. The
  // override means a memo is destroyed properly through the base pointer that the node holds.
  struct TCounted : TCVNTokenMemo {
    explicit TCounted(int& alive) : Alive(alive) { ++Alive; }
    ~TCounted() override { --Alive; }
    int& Alive;
  };
  // Declared before node and so destroyed after it, since each memo's destructor still writes to
  // this counter.
  int alive = 0;
  auto node = Node(ttFUNCREF, toUPPER, Col(u"a"));
  node->SetMemo(std::make_unique<TCounted>(alive));
  ASSERT_NE(node->Memo(), nullptr);
  const uint64_t first = node->Memo()->Serial();
  // The copy is a temporary that is gone at the end of the statement. The count staying at 1 shows
  // that neither making nor freeing it touched the memo.
  EXPECT_EQ(CopyTree(node.get())->Memo(), nullptr);
  EXPECT_EQ(alive, 1);
  // Another memo in its place: the first goes, the serial moves on.
  node->SetMemo(std::make_unique<TCounted>(alive));
  EXPECT_EQ(alive, 1);
  EXPECT_NE(node->Memo()->Serial(), first);

  auto other = Col(u"b");
  node->Assign(*other);
  EXPECT_EQ(node->Memo(), nullptr);
  EXPECT_EQ(alive, 0);
  node->SetMemo(std::make_unique<TCounted>(alive));
  auto source = Node(ttFUNCREF, toLOWER, Col(u"c"));
  // Assign drops the memo in both its forms, with the children taken over as here and without them
  // as above.
  node->Assign(*source, true);
  EXPECT_EQ(node->Memo(), nullptr);
  EXPECT_EQ(alive, 0);
  node->SetMemo(std::make_unique<TCounted>(alive));
  node.reset();
  EXPECT_EQ(alive, 0);
}

TEST(ExprTest, OwnsACloneAndComparesTrees) {
  QueryFixture source;
  TCVNExpr expr;
  EXPECT_EQ(expr.TypeName(), u"expression");
  EXPECT_TRUE(expr.OwnsTokens());
  expr.SetTokens(source.query.get());
  ASSERT_NE(expr.Tokens(), nullptr);
  EXPECT_NE(expr.Tokens(), source.query.get());

  TCVNExpr other;
  other.Assign(expr, true);
  EXPECT_TRUE(other.Compare(expr));
  other.Assign(expr, false);  // without references nothing is copied
  // Still equal because the tree from the first Assign was left in place.
  EXPECT_TRUE(other.Compare(expr));
  // The argument lies inside the tree being replaced, so the clone has to be finished before the
  // old tree is freed.
  other.SetTokens(other.Tokens()->Argument(CVN_QUERY_FROM));  // a part of its own tree
  EXPECT_EQ(other.Tokens()->NumArguments(), 2);
  other.Clear();
  EXPECT_EQ(other.Tokens(), nullptr);
  EXPECT_FALSE(other.Compare(expr));
  EXPECT_GT(expr.MemorySize(), source.query->MemorySize());
}

// A part of the expression's own tree handed to SetTokens: the clone may not
// keep links into the tree that is freed in its place.
TEST(ExprTest, SetTokensFromOwnTreeLeavesNoLinksIntoTheFreedTree) {
  QueryFixture source;
  TCVNExpr expr;
  expr.SetTokens(source.query.get());
  expr.SetTokens(expr.Tokens()->Argument(CVN_QUERY_WHERE)->Argument(0));
  TCVNExprToken* root = expr.Tokens();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Text(root), "t.a > <node>");
  EXPECT_EQ(root->UpperToken(), nullptr);
  EXPECT_EQ(FindQueryToken(root->LeftToken()), nullptr);  // climbs no further than the root
  // CloneTree would keep this link since it leads outside the copied part. Here the outside is the
  // tree being freed, so the link must be cleared.
  EXPECT_EQ(root->LeftToken()->SourceToken(), nullptr);   // the FROM entry went with the old tree
  EXPECT_EQ(root->RightToken()->SourceToken(), nullptr);

  // From another tree: the clone is a root of its own; references outside
  // the copied part stay as they were.
  TCVNExpr other;
  other.SetTokens(source.query->Argument(CVN_QUERY_WHERE)->Argument(0));
  EXPECT_EQ(other.Tokens()->UpperToken(), nullptr);
  // This link may stay because source.query is still alive. Whoever uses it has to keep that tree
  // alive as long.
  EXPECT_EQ(other.Tokens()->LeftToken()->SourceToken(), source.t);
}

// Answering false here switches SetTokens from cloning to storing the given pointer, and makes
// Clear forget the tree without freeing it.
class BorrowingExpr : public TCVNExpr {
 public:
  bool GetOwnsTokens() const override { return false; }
};

TEST(ExprTest, NotOwningRefersToTheTree) {
  // Declared before expr, so the borrowed tree outlives the expression that points to it.
  auto tree = Bin(toEQ, Col(u"a"), Const(u"1"));
  BorrowingExpr expr;
  expr.SetTokens(tree.get());
  EXPECT_EQ(expr.Tokens(), tree.get());
  expr.Clear();
  EXPECT_EQ(expr.Tokens(), nullptr);
  EXPECT_EQ(tree->LeftToken()->Name(), u"a");  // still alive
  expr.AdoptTokens(Col(u"x"));                 // a tree handed over is owned all the same
  EXPECT_EQ(expr.Tokens()->Name(), u"x");
}

}  // namespace
}  // namespace cvn
