// The execution plan text: line wrapping, and whole plans of a query over two
// joined tables, a UNION, a live result, a query without FROM and the data
// statements, compared with golden texts (LF in the files, CR LF in the plan).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/exec/plan/cvnexecplan.h"
#include "engine/exec/plan/cvnplantree.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/parse/cvnparseproc.h"

namespace cvn {
namespace {

// A query or data statement parsed (not validated) through the engine's parser.
class TParsed : public TCVNCompiledExpr {
 public:
  TParsed(std::u16string_view text, bool statement) : FStatement(statement) {
    SetExpression(TCVNString(text));
    Compile();
  }
  ~TParsed() override { Clear(); }
  TCVNString GetTypeName() const override { return u"query"; }
  bool AllowTableQualifier() override { return true; }
  TCVNExprTokenPtr ParseTokens() override {
    FParser.Initialize(*this);
    return FStatement ? FParser.ParseStatement({}) : FParser.ParseQuery({});
  }
  const TCVNExprToken& Tree() const { return *Tokens(); }

 private:
  bool FStatement;
  TCVNRoutineParser FParser;
};

std::u16string Golden(const std::string& name) {
  std::ifstream file(std::string(CVN_SOURCE_DIR) + "/tests/engine/exec/plan/" + name, std::ios::binary);
  if (!file) throw std::runtime_error("missing golden file " + name);
  std::stringstream content;
  content << file.rdbuf();
  std::u16string text;
  for (char16_t c : Utf8ToUtf16(content.str())) {
    if (c == u'\n') text += u'\r';
    text += c;
  }
  return text;
}

// Shows the plan with LF line ends, for a readable failure message.
std::string Shown(const std::u16string& plan) {
  std::string text = Utf16ToUtf8(plan);
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shown += text[i];
  return shown;
}

void ExpectGolden(const TCVNExecutionPlan& plan, const std::string& name) {
  EXPECT_EQ(Shown(plan.Text()), Shown(Golden(name))) << name;
  EXPECT_EQ(plan.Text(), Golden(name)) << name << ": the line ends differ";
}

TCVNPlanBufferStatistics Buffers(std::u16string name, int64_t size, int64_t maxCount, int64_t count,
                                 int64_t hits, int64_t misses, int64_t reads, int64_t writes) {
  return {std::move(name), size, maxCount, count, hits, misses, reads, reads * size, writes, writes * size};
}

TEST(ExecutionPlan, LinesWrapAtTheLastBlankOrCommaBeforeTheWidth) {
  TCVNExecutionPlan plan;
  plan.AddBlankLine();
  EXPECT_TRUE(plan.Empty());  // nothing to separate from yet
  const std::u16string word(10, u'w');
  // Nine words of ten and their blanks pass 80: the break takes the place of the last blank.
  std::u16string line;
  for (int i = 0; i < 9; ++i) line += (i ? u" " : u"") + word;
  plan.AddLine(line);
  plan.AddBlankLine();
  // A comma is a break point too; a line without either stays whole.
  plan.AddLine(std::u16string(70, u'a') + u",bbbbbbbbbbbbbbbb");
  plan.AddLine(std::u16string(100, u'x'));
  plan.AddLine(line, false);
  const std::u16string seven = line.substr(0, 7 * 11 - 1);
  EXPECT_EQ(plan.Text(), seven + u"\r\n" + word + u" " + word + u"\r\n\r\n" + std::u16string(70, u'a') +
                             u"\r\nbbbbbbbbbbbbbbbb\r\n" + std::u16string(100, u'x') + u"\r\n" + line);
  plan.SetText(u"kept");
  plan.AddHeading(u"Joins");
  EXPECT_EQ(plan.Text(), u"kept\r\nJoins\r\n-----\r\n");
  plan.Clear();
  EXPECT_TRUE(plan.Empty());
}

TEST(ExecutionPlan, TableNamesAndJoinListsComeFromTheTree) {
  TParsed query(
      u"SELECT * FROM guests g INNER JOIN stays ON g.GuestID = stays.GuestID AND (stays.RoomNo = 1 OR "
      u"stays.RoomNo = 2) LEFT OUTER JOIN rooms r ON r.RoomNo = stays.RoomNo, charges",
      false);
  TCVNSQLTextBuilder builder;
  const TCVNPlanJoinList joins = PlanJoinList(builder, query.Tree());
  EXPECT_EQ(joins.Driver, u"guests (g)");
  ASSERT_EQ(joins.Joins.size(), 2u);  // the comma's cross join is not listed
  EXPECT_EQ(joins.Joins[0].Entry, u"guests (g)");
  EXPECT_EQ(joins.Joins[0].Joined, u"stays");
  EXPECT_EQ(joins.Joins[0].JoinKind, u"inner join");
  // On one line; the parsed tree (not bound to tables) shows its columns bare.
  EXPECT_EQ(joins.Joins[0].Condition, u"\"GuestID\" = \"GuestID\" AND (\"RoomNo\" = 1 OR \"RoomNo\" = 2)");
  EXPECT_EQ(joins.Joins[1].Entry, u"stays");
  EXPECT_EQ(joins.Joins[1].Joined, u"rooms (r)");
  EXPECT_EQ(joins.Joins[1].JoinKind, u"left outer join");
  EXPECT_TRUE(builder.ExpressionLiteral().empty());
  EXPECT_TRUE(PlanJoinList(builder, TParsed(u"SELECT 1", false).Tree()).Driver.empty());
}

// A query over two tables into a result table: header, sources, filters, joins
// re-ordered by the optimizer, I/O statistics of a table with BLOB columns.
TEST(ExecutionPlan, QueryOverTwoJoinedTables) {
  TParsed query(
      u"SELECT g.Name, s.Arrival, s.Notes FROM guests g INNER JOIN stays s ON s.GuestID = g.GuestID WHERE "
      u"g.City = 'Lisbon' AND s.Nights > 2",
      false);
  TCVNSQLTextBuilder builder;
  const TCVNExprToken& tree = query.Tree();
  const TCVNExprToken& where = *tree.Argument(CVN_QUERY_WHERE)->Argument(CVN_WHERE_CONDITION);
  const TCVNExprToken& from = *tree.Argument(CVN_QUERY_FROM);

  TCVNExecutionPlan plan;
  plan.AddQueryHeader(PlanStatementSQL(builder, tree), false, true);
  plan.AddSourceLine(PlanTableName(*from.Argument(0)), 1200);
  plan.AddSourceLine(PlanTableName(*from.Argument(1)), 48);
  plan.AddBlankLine();
  plan.AddTableResultSet(false);
  plan.AddHeading(u"Filtering");
  plan.AddFilterBlock(PlanTableName(*from.Argument(0)),
                      u"\"g\".\"City\" = 'Lisbon'\r\n\r\nIndex scan (GuestCity)");
  plan.AddRowConditionBlock(PlanConditionSQL(builder, *where.RightToken()));
  const TCVNPlanJoinList declared = PlanJoinList(builder, tree);
  TCVNPlanJoinList reordered{u"stays (s)",
                             {{u"stays (s)", u"guests (g)", u"inner join",
                               u"\"s\".\"GuestID\" = "
                               u"\"g\".\"GuestID\""}}};
  plan.AddJoins(declared, false, true, reordered);
  plan.AddJoinFilterBlock(u"guests (g)",
                          u"\"s\".\"GuestID\" = \"g\".\"GuestID\"\r\n\r\nIndex scan (GuestKey)");
  plan.AddIOStatistics(
      1248, {Buffers(u"row", 4096, 256, 3, 10, 2, 2, 3), Buffers(u"index page", 8192, 256, 2, 0, 0, 0, 2),
             Buffers(u"BLOB block", 512, 4096, 0, 1, 2, 3, 0)});
  plan.AddQueryTrailer(31, 1250, false);
  ExpectGolden(plan, "query_join.txt");
}

// A UNION: the second query writes its plan without header rules and trailer,
// and the first adds it as the merged plan; the joins kept their order.
TEST(ExecutionPlan, UnionWithMergedQueryPlan) {
  TParsed first(u"SELECT RoomNo FROM rooms WHERE Rate > 100", false);
  TParsed second(u"SELECT RoomNo FROM stays", false);
  TCVNSQLTextBuilder builder;
  TCVNExecutionPlan next;
  next.AddQueryHeader(PlanStatementSQL(builder, second.Tree()), true, true);
  next.AddSourceLine(u"stays", 48);
  next.AddBlankLine();
  next.AddTableResultSet(false);

  TCVNExecutionPlan plan;
  plan.AddQueryHeader(PlanStatementSQL(builder, first.Tree()), false, true);
  plan.AddSourceLine(u"rooms", 20);
  plan.AddBlankLine();
  plan.AddTableResultSet(false);
  plan.AddHeading(u"Filtering");
  plan.AddFilterBlock(u"rooms", u"\"Rate\" > 100\r\n\r\nRow scan (rooms)");
  plan.AddMergedQueryPlan(next.Text());
  plan.AddIOStatistics(
      68, {Buffers(u"row", 1024, 1024, 1, 0, 0, 0, 1), Buffers(u"index page", 4096, 512, 1, 5, 0, 0, 1)});
  plan.AddQueryTrailer(22, 0, false);
  ExpectGolden(plan, "query_union.txt");
}

// A live result ordered by the table's natural order, a query without FROM,
// an aborted query, and the cached-plan note in front of a stored plan.
TEST(ExecutionPlan, LiveNoFromAbortedAndCachedPlans) {
  TCVNSQLTextBuilder builder;
  TParsed live(u"SELECT * FROM guests WHERE City = 'Porto'", false);
  TCVNExecutionPlan plan;
  plan.AddQueryHeader(PlanStatementSQL(builder, live.Tree()), false, true);
  plan.AddSourceLine(u"guests", 1200);
  plan.AddBlankLine();
  plan.AddLiveResultSet(u"__primarykey");
  plan.AddHeading(u"Filtering");
  plan.AddFilterBlock(u"guests", u"\"City\" = 'Porto'\r\n\r\nRow scan (guests)");
  plan.AddQueryTrailer(7, 15, false);
  ExpectGolden(plan, "query_live.txt");

  // Ordered by an index of the user's; the query is then aborted.
  plan.AddQueryHeader(PlanStatementSQL(builder, live.Tree()), false, true);
  plan.AddSourceLine(u"guests", 1200);
  plan.AddBlankLine();
  plan.AddLiveResultSet(u"GuestCity");
  plan.AddQueryTrailer(3, 2000, true);
  ExpectGolden(plan, "query_aborted.txt");

  TParsed noFrom(u"SELECT CURRENT_DATE AS Today", false);
  plan.AddQueryHeader(PlanStatementSQL(builder, noFrom.Tree()), false, false);
  plan.AddTableResultSet(true);
  plan.AddIOStatistics(
      0, {Buffers(u"row", 1024, 1024, 1, 0, 0, 0, 1), Buffers(u"index page", 4096, 512, 1, 0, 0, 0, 1)});
  plan.AddQueryTrailer(1, 1, false);
  ExpectGolden(plan, "query_nofrom.txt");

  plan.SetText(u"Stored plan\r\n");
  plan.AddCachedPlanPrefix();
  ExpectGolden(plan, "query_cached.txt");
}

TEST(ExecutionPlan, DataStatements) {
  TCVNSQLTextBuilder builder;
  TParsed update(u"UPDATE rooms SET Rate = Rate * 1.1 WHERE RoomType = 'Suite'", true);
  TCVNExecutionPlan plan;
  plan.AddStatementHeader(TCVNPlanStatement::Update, PlanStatementSQL(builder, update.Tree()));
  plan.AddTargetLine(u"rooms", 20);
  plan.AddHeading(u"Filtering");
  plan.AddFilterBlock(u"rooms", u"\"RoomType\" = 'Suite'\r\n\r\nRow scan (rooms)");
  plan.AddStatementTrailer(TCVNPlanStatement::Update, 4, 5, false);
  ExpectGolden(plan, "update.txt");

  TParsed insert(u"INSERT INTO rooms (RoomNo, RoomType) VALUES (101, 'Double')", true);
  plan.AddStatementHeader(TCVNPlanStatement::Insert, PlanStatementSQL(builder, insert.Tree()));
  plan.AddTargetLine(u"rooms", 20);
  plan.AddStatementTrailer(TCVNPlanStatement::Insert, 1, 0, false);
  ExpectGolden(plan, "insert.txt");

  TParsed remove(u"DELETE FROM charges", true);
  plan.AddStatementHeader(TCVNPlanStatement::Delete, PlanStatementSQL(builder, remove.Tree()));
  plan.AddTargetLine(u"charges", 9000);
  plan.AddStatementTrailer(TCVNPlanStatement::Delete, 4500, 60500, true);
  ExpectGolden(plan, "delete.txt");

  EXPECT_THROW(plan.AddStatementHeader(TCVNPlanStatement::Query, u""), std::invalid_argument);
}

}  // namespace
}  // namespace cvn
