/*
 * Checks how config objects are collected and ordered, and how two such sets are turned into
 * statements. Nodes with references go into a list, a selection gathers them from it with Build,
 * and a difference takes two selections and yields entries whose GetAlterSQL gives the text. Order
 * is the main concern: prerequisites come first when creating and last when dropping. The lists
 * are declared before the selections made from them, so they outlive them. The final test checks
 * the table definitions that several of these classes describe themselves with.
 */
#include <gtest/gtest.h>

#include "engine/catalog/config/cvndatatypes.h"
#include "engine/catalog/objects/cvnselection.h"
#include "tests/engine/catalog/support/support_testconfig.h"

namespace cvn::test {
namespace {

// The constructor is not explicit and has defaults for the description and the hidden flag, so the
// case tables can write a node as just its name in braces.
struct TNodeSpec {
  TNodeSpec(std::u16string name, std::u16string description = {}, bool hidden = false)
      : Name(std::move(name)), Description(std::move(description)), Hidden(hidden) {}
  std::u16string Name;
  std::u16string Description;
  bool Hidden;
};
// "A>B": node A refers to node B, so A depends on B.
using TEdges = std::vector<std::u16string>;

// Adds the nodes in order (so their IDs ascend in that order) and their references.
void FillNodes(TTestNodes& nodes, const std::vector<TNodeSpec>& specs, const TEdges& edges) {
  // All nodes are added before the first edge is read, since an edge may point to a later node, as
  // A>B does when A is added first.
  for (const TNodeSpec& spec : specs) nodes.AddNode(spec.Name, spec.Description).SetHidden(spec.Hidden);
  for (const std::u16string& edge : edges) {
    // Both names must belong to nodes already in the list: the first result is dereferenced at
    // once and the second is stored as it is. A>B splits at position 1 into A and B.
    const size_t arrow = edge.find(u'>');
    auto& from = static_cast<TTestNode&>(*nodes.FindByName(edge.substr(0, arrow), true));
    from.Refers.push_back(nodes.FindByName(edge.substr(arrow + 1), true));
  }
}

// Reads the names in the selection's present order, so one comparison checks both membership and
// order.
std::vector<std::u16string> MemberNames(const TCVNSelectedConfigObjects& selection) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < selection.Count(); ++i) names.push_back(selection.GetConfigObject(i)->NameField());
  return names;
}

TEST(Selection, DependencyOrderPutsPrerequisitesFirst) {
  struct Case {
    const char* What;
    std::vector<std::u16string> Nodes;  // in ID order
    TEdges Edges;
    std::vector<std::u16string> Order;
  };
  // In the diamond the IDs ascend as D, C, B, A. A refers to nothing and comes first; C and B need
  // just A, so the tie goes to C with the lower ID; D needs both and comes last. In a cycle no
  // order can satisfy every edge: the pair A and B still precedes C, which needs A, and the ring
  // of three stays in ID order. The edge A>A is passed over, so A waits for B alone.
  const Case cases[] = {
      {"no references keep ID order", {u"A", u"B", u"C"}, {}, {u"A", u"B", u"C"}},
      {"a chain", {u"A", u"B", u"C"}, {u"A>B", u"B>C"}, {u"C", u"B", u"A"}},
      {"a diamond", {u"D", u"C", u"B", u"A"}, {u"D>C", u"D>B", u"C>A", u"B>A"}, {u"A", u"C", u"B", u"D"}},
      {"a mutual pair is ranked in one pass",
       {u"A", u"B", u"C"},
       {u"A>B", u"B>A", u"C>A"},
       {u"A", u"B", u"C"}},
      {"a longer cycle keeps member order", {u"A", u"B", u"C"}, {u"A>B", u"B>C", u"C>A"}, {u"A", u"B", u"C"}},
      {"a self reference does not block", {u"A", u"B"}, {u"A>A", u"A>B"}, {u"B", u"A"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own config and list, so nodes of one case cannot enter the order of the
    // next.
    TTestConfig config;
    TTestNodes nodes(&config);
    std::vector<TNodeSpec> specs;
    for (const std::u16string& name : c.Nodes) specs.push_back({name});
    FillNodes(nodes, specs, c.Edges);
    TTestNodeSelection selection(&config, nodes);
    // Build both collects the nodes and ranks them; no separate sort is called.
    selection.Build();
    EXPECT_TRUE(selection.Built());
    EXPECT_EQ(MemberNames(selection), c.Order) << c.What;
  }
}

TEST(Selection, HiddenObjectsAreLeftOutAndSortsKeepEqualKeys) {
  TTestConfig config;
  TTestNodes nodes(&config);
  // The hidden node stands between visible ones, so leaving it out must not disturb the ID order
  // of the rest: b, A, c.
  FillNodes(nodes, {{u"b"}, {u"Hidden", u"", true}, {u"A"}, {u"c"}}, {});
  TTestNodeSelection selection(&config, nodes);
  selection.Build();
  EXPECT_EQ(MemberNames(selection), (std::vector<std::u16string>{u"b", u"A", u"c"}));
  selection.SortByName();
  EXPECT_EQ(MemberNames(selection), (std::vector<std::u16string>{u"A", u"b", u"c"}));

  // Built once: a second Build keeps what the first found.
  nodes.AddNode(u"Late");
  selection.Build();
  EXPECT_EQ(selection.Count(), 3);
  // Clear is what makes the next Build search again: the count goes from 3 to 4 because Late is
  // now found, while the hidden node still stays out.
  selection.Clear();
  selection.Build();
  EXPECT_EQ(selection.Count(), 4);
}

TEST(Selection, RemoveDuplicatesAndChangeReferencedID) {
  TTestConfig config;
  TTestNodes nodes(&config);
  FillNodes(nodes, {{u"A"}, {u"B"}}, {});
  TTestNode owner(&config);
  TCVNSelectedConfigObjects refs(&config);
  refs.SetParent(&owner);
  // Adds B, A, B, A. SortByID brings equal members together as A, A, B, B, and RemoveDuplicates
  // then leaves one of each.
  for (int32_t i : {1, 0, 1, 0}) refs.AddReference(nodes.Node(i));
  refs.SortByID();
  refs.RemoveDuplicates();
  EXPECT_EQ(MemberNames(refs), (std::vector<std::u16string>{u"A", u"B"}));

  // The selection's owner depends on each member it holds.
  refs.AddReferenceDependency(nodes.Node(1));
  // An ASSERT, because the next check reads entry 0 and needs it to exist.
  ASSERT_EQ(nodes.Node(1).GetDependencies().Count(), 1);
  EXPECT_EQ(nodes.Node(1).GetDependencies().GetConfigObject(0), &owner);

  // The call changes the node's own ID and leaves the selection in ID order: with 99, A now ranks
  // after B.
  refs.ChangeReferencedID(nodes.Node(0), 99);
  EXPECT_EQ(nodes.Node(0).ID(), 99);
  EXPECT_EQ(MemberNames(refs), (std::vector<std::u16string>{u"B", u"A"}));
}

TEST(Difference, StatementsTurnSourceIntoTarget) {
  struct Case {
    const char* What;
    std::vector<TNodeSpec> Source;
    TEdges SourceEdges;
    std::vector<TNodeSpec> Target;
    TEdges TargetEdges;
    std::vector<std::u16string> Statements;
  };
  // In the first case names are matched without regard to letter case, so a with description 1
  // equals A and gives nothing. B is in both sets with different descriptions and is altered, D is
  // only in the target and is created, C is only in the source and is dropped. The drop comes
  // after the entries made for the target.
  const Case cases[] = {
      {"create, alter and drop",
       {{u"A", u"1"}, {u"B", u"2"}, {u"C", u"3"}},
       {},
       {{u"a", u"1"}, {u"B", u"x"}, {u"D", u"4"}},
       {},
       {u"ALTER NODE B x;", u"CREATE NODE D;", u"DROP NODE C;"}},
      {"creates follow the dependency order",
       {},
       {},
       {{u"A"}, {u"B"}},
       {u"A>B"},
       {u"CREATE NODE B;", u"CREATE NODE A;"}},
      {"drops run in reverse dependency order",
       {{u"A"}, {u"B"}},
       {u"A>B"},
       {},
       {},
       {u"DROP NODE A;", u"DROP NODE B;"}},
      {"hidden objects are neither created nor dropped",
       {{u"S", u"", true}},
       {},
       {{u"T", u"", true}},
       {},
       {}},
      {"equal sets give nothing", {{u"A", u"1"}}, {}, {{u"A", u"1"}}, {}, {}},
  };
  for (const Case& c : cases) {
    TTestConfig config;
    TTestNodes sourceNodes(&config), targetNodes(&config);
    FillNodes(sourceNodes, c.Source, c.SourceEdges);
    FillNodes(targetNodes, c.Target, c.TargetEdges);
    TTestNodeSelection source(&config, sourceNodes), target(&config, targetNodes);
    TCVNConfigObjectsDifference difference(&config);
    // The direction matters: source is the state to start from and target the state to reach.
    // Neither selection has been built by the test, so the difference has to see to that itself.
    difference.Build(source, target, u';');
    std::vector<std::u16string> statements;
    for (int32_t i = 0; i < difference.Count(); ++i)
      statements.push_back(difference.GetConfigObject(i)->GetAlterSQL());
    EXPECT_EQ(statements, c.Statements) << c.What;
  }
}

TEST(Difference, ClearFreesTheCreatedObjects) {
  TTestConfig config;
  TTestNodes sourceNodes(&config), targetNodes(&config);
  targetNodes.AddNode(u"New", u"described");
  TTestNodeSelection source(&config, sourceNodes), target(&config, targetNodes);
  // Declared last, so the difference is destroyed before the selections and lists it was built
  // from.
  TCVNConfigObjectsDifference difference(&config);
  difference.Build(source, target, u';');
  ASSERT_EQ(difference.NewObjectCount(), 1);
  // For a create the difference makes an object of its own instead of pointing at the target's
  // node, which is why it has something to free. The reference must not be used after Clear.
  TCVNConfigObject& created = *difference.GetConfigObject(0);
  EXPECT_NE(&created, targetNodes.Objects(0));
  EXPECT_EQ(created.Description(), u"described");  // assigned from the target
  difference.Clear();
  EXPECT_EQ(difference.Count(), 0);
  EXPECT_EQ(difference.NewObjectCount(), 0);
}

TEST(InfoTables, DefinitionsAndBuild) {
  TTestInfoTarget target;
  // The character set decides the blob block size: 64 for csAnsi here, 128 for csUnicode in the
  // loop below.
  BuildInfoTable(TCVNSelectedConfigObjects::InfoTable(), csAnsi, target);
  EXPECT_EQ(TCVNSelectedConfigObjects::GetTableName(), u"ConfigObjects");
  EXPECT_EQ(target.BlobBlockSize, 64);
  EXPECT_EQ(target.MaxRowBufferSize, 4096);
  EXPECT_EQ(target.MaxIndexBufferSize, 8192);
  EXPECT_EQ(target.MaxBlobBufferSize, 4096);
  EXPECT_EQ(target.Columns, (std::vector<std::u16string>{
                                u"ParentName VARCHAR(40) CI", u"ParentType VARCHAR(30) CI",
                                u"Name VARCHAR(40) CI", u"Type VARCHAR(30) CI", u"CreateSQL CLOB CI",
                                u"PostCreateSQL CLOB CI", u"PreDropSQL CLOB CI", u"DropSQL CLOB CI"}));
  EXPECT_EQ(target.Indexes, (std::vector<std::u16string>{u"ParentName(ParentName)", u"ParentType(ParentType)",
                                                         u"Name(Name)", u"Type(Type)"}));

  // Pins just the name, the two counts and the last column, which is enough to notice a column
  // added or dropped without repeating whole lists.
  struct Row {
    std::u16string_view Name;
    const TCVNInfoTable& Table;
    size_t Columns, Indexes;
    std::u16string LastColumn;
  };
  const Row rows[] = {
      {u"ConfigDifference", TCVNConfigObjectsDifference::InfoTable(), 5, 4, u"AlterSQL CLOB CI"},
      {u"Dependencies", TCVNDependencies::InfoTable(), 8, 8, u"DependentType VARCHAR(40) CI"},
      {u"DataTypes", TCVNDataTypes::InfoTable(), 3, 1, u"BinarySize INTEGER"},
      {u"Collations", TCVNCollations::InfoTable(), 2, 1, u"Description CLOB"},
  };
  for (const Row& row : rows) {
    // A fresh target for each table, so the counts belong to that table alone.
    TTestInfoTarget built;
    BuildInfoTable(row.Table, csUnicode, built);
    EXPECT_EQ(row.Table.Name, row.Name);
    EXPECT_EQ(built.BlobBlockSize, 128);
    EXPECT_EQ(built.Columns.size(), row.Columns) << Utf16ToUtf8(row.Name);
    EXPECT_EQ(built.Indexes.size(), row.Indexes) << Utf16ToUtf8(row.Name);
    EXPECT_EQ(built.Columns.back(), row.LastColumn) << Utf16ToUtf8(row.Name);
  }
  EXPECT_EQ(TCVNConfigObjects::GetTableName(), u"");
}

}  // namespace
}  // namespace cvn::test
