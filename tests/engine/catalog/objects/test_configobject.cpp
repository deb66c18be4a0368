/*
 * Exercises one configuration object at a time: its saved bytes and checksum, name rules, modified
 * flag, error texts, comparison and dependencies. The fixture links a gadget, a list and its
 * widgets by parent pointers, and error texts follow that chain to reach the gadget's name.
 * Widgets made by NewWidget are members of the list, while those built on the stack have no parent
 * until a test sets one. Raised runs a call and turns its outcome into a code and a message, with
 * 0 and an empty text when nothing was thrown. The last test covers free helper functions and
 * needs no fixture.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/catalog/objects/cvnconfigobject.h"
#include "engine/foundation/base/cvnnumeric.h"
#include "tests/engine/catalog/support/support_testconfig.h"

namespace cvn::test {
namespace {

// A widget owned by a list whose owner is the gadget "G", in a Unicode
// configuration.
class ConfigObjectTest : public ::testing::Test {
 protected:
  // A widget reaches the gadget through the list, so the list is what needs the parent. The
  // owner's name is what makes messages end in "in the gadget G".
  ConfigObjectTest() {
    Widgets.SetParent(&Owner);
    Owner.SetName(u"G");
  }
  // Adding a member marks the configuration modified, so the flag is cleared afterwards and a test
  // sees just the changes it makes itself. The list keeps the widget; the returned reference must
  // not outlive Widgets.
  TTestWidget& NewWidget(std::u16string_view name) {
    TTestWidget& widget = Widgets.AddWidget(name);
    Config.SetModified(false);
    return widget;
  }

  // Config comes first because Owner and Widgets are built with its address. Members are destroyed
  // in reverse order, so it also outlives both.
  TTestConfig Config;
  TTestOwner Owner{&Config};
  TTestWidgets Widgets{&Config};
};

TEST_F(ConfigObjectTest, RecordAndChecksumFormAreByteExact) {
  TTestWidget& widget = NewWidget(u"Ab");
  widget.SetID(9);
  widget.SetDescription(u"d");
  widget.SetReadOnly(true);
  widget.SetAttributes(u"x");
  // 258 is 0x0102. Its two low bytes differ, so the stored form 02 01 00 00 shows that the low
  // byte comes first.
  widget.Number = 258;
  widget.Text = u"t";

  TCVNMemoryStream record(csUnicode);
  widget.Save(record, false);
  // In order: ID 9, the name with its count of 2 characters, the description with a count of 1,
  // Hidden 00, read-only 01, the attributes, then the widget's own Number and Text. Changing this
  // order or a width would make existing records unreadable.
  EXPECT_EQ(HexBytes(record),
            "09 00 00 00 02 00 00 00 41 00 62 00 01 00 00 00 64 00 00 01 01 00 00 00 78 00 "
            "02 01 00 00 01 00 00 00 74 00");

  // Name and Hidden of the base, then what the widget puts in: no ID,
  // description, read-only flag, attributes or text.
  TCVNMemoryStream checksum(csUnicode);
  widget.Save(checksum, true);
  EXPECT_EQ(HexBytes(checksum), "02 00 00 00 41 00 62 00 00 02 01 00 00");
  // The checksum is the CRC of exactly the bytes Save writes when its second argument is true, so
  // a field added to that form changes the checksum.
  EXPECT_EQ(widget.GetCRC32(), CalculateCRC32(checksum.Memory(), static_cast<size_t>(checksum.Size())));

  // An ANSI configuration stores one byte per character.
  TTestConfig ansi(csAnsi);
  // The counts stay four bytes wide and just the five characters A, b, d, x and t shrink, so the
  // record takes 31 bytes instead of 36. Assign also has to carry over the ID and the read-only
  // flag for the bytes to match.
  TTestWidget ansiWidget(&ansi);
  ansiWidget.Assign(widget, false);
  TCVNMemoryStream ansiRecord(csAnsi);
  ansiWidget.Save(ansiRecord, false);
  EXPECT_EQ(HexBytes(ansiRecord),
            "09 00 00 00 02 00 00 00 41 62 01 00 00 00 64 00 01 01 00 00 00 78 02 01 00 00 01 00 00 00 74");

  // Reading the record back gives an equal object, marked loaded, with the
  // internal name taken from the name.
  record.SetPosition(0);
  TTestWidget loaded(&Config);
  loaded.Load(record);
  EXPECT_TRUE(loaded.Compare(widget, true));
  EXPECT_TRUE(loaded.Loaded());
  EXPECT_TRUE(loaded.ReadOnly());
  EXPECT_EQ(loaded.InternalName(), u"Ab");
  // Load must consume exactly what Save wrote. A list stores its members' records one after
  // another, so a byte too many or too few would shift the next record.
  EXPECT_EQ(record.Available(), 0);
}

// One checksum is taken at the start and later states are compared with it. Four fields change
// before the first comparison, so none of them may count.
TEST_F(ConfigObjectTest, ChecksumFollowsOnlyTheChecksumForm) {
  TTestWidget& widget = NewWidget(u"W");
  const uint32_t crc = widget.GetCRC32();
  widget.SetDescription(u"other");
  widget.SetID(77);
  widget.SetAttributes(u"attr");
  widget.Text = u"text";
  EXPECT_EQ(widget.GetCRC32(), crc);
  widget.SetHidden(true);
  EXPECT_NE(widget.GetCRC32(), crc);
  // Hidden returns to its first value so that the difference found next can come from the name
  // alone.
  widget.SetHidden(false);
  widget.SetName(u"w");  // case counts in the checksum
  EXPECT_NE(widget.GetCRC32(), crc);
}

TEST_F(ConfigObjectTest, NameValidation) {
  struct Case {
    std::u16string Name;
    bool Temporary;
    std::u16string Error;  // empty when valid
  };
  // 40 characters is the longest name a permanent object may have. With 41 the name is refused,
  // unless the object is temporary.
  const std::u16string forty(40, u'a');
  const Case cases[] = {
      {forty, false, u""},
      {forty + u"a", false, u"Invalid widget identifier '" + forty + u"a' in the gadget G"},
      {forty + u"a", true, u""},
      {u"", false, u"Invalid widget identifier '' in the gadget G"},
      {u"1abc", false, u"Invalid widget identifier '1abc' in the gadget G"},
      {u"a.b", false, u"Invalid widget identifier 'a.b' in the gadget G"},
      {u"_a1", false, u""},
  };
  // The widget points to the list as its parent without being a member, which is enough for the
  // text to name the gadget. The temporary flag is set before ValidateName because it decides
  // whether the length counts.
  for (const Case& c : cases) {
    TTestWidget widget(&Config);
    widget.SetParent(&Widgets);
    widget.SetTemporary(c.Temporary);
    const TRaised raised = Raised([&] { widget.ValidateName(c.Name); });
    EXPECT_EQ(raised.Message, c.Error) << Utf16ToUtf8(c.Name);
    EXPECT_EQ(raised.Code, c.Error.empty() ? 0 : 406);
  }
  // Without a named parent the short form.
  TTestWidget freeStanding(&Config);
  EXPECT_EQ(Raised([&] { freeStanding.Validate(); }).Message, u"Invalid widget identifier ''");
}

TEST_F(ConfigObjectTest, SetNameTrimsAndMarksModifiedOnlyOnChange) {
  TTestWidget& widget = NewWidget(u"W");
  widget.SetName(u"Name  ");
  EXPECT_EQ(widget.NameField(), u"Name");
  EXPECT_TRUE(Config.GetModified());
  Config.SetModified(false);
  // Trailing blanks are trimmed before the comparison with the current name, so "Name  " equals
  // the held "Name" and is no change. Comparing the raw text would mark the configuration
  // modified.
  widget.SetName(u"Name  ");
  widget.SetName(u"Name");
  widget.SetDescription(widget.Description());
  EXPECT_FALSE(Config.GetModified());
  EXPECT_EQ(widget.InternalName(), u"");  // the internal name is not touched

  // System objects, temporary objects and objects without a parent never mark
  // the configuration modified.
  TTestWidget& system = NewWidget(u"S");
  system.SetSystemObject(true);
  TTestWidget& temporary = NewWidget(u"T");
  temporary.SetTemporary(true);
  TTestWidget free(&Config);
  // The flag was last cleared inside NewWidget(u"T"), so the first pass also shows that
  // SetTemporary left it alone.
  for (TTestWidget* w : {&system, &temporary, &free}) {
    w->SetDescription(u"changed");
    EXPECT_FALSE(Config.GetModified());
  }
}

// The dependency text has two optional parts, one for the parent of each object, so four rows
// cover every combination of named and missing parents.
TEST_F(ConfigObjectTest, ErrorTexts) {
  TTestWidget& widget = NewWidget(u"W");
  TTestWidget free(&Config);
  free.SetName(u"F");
  TTestNodes nodes(&Config);
  TTestNode& node = nodes.AddNode(u"N");  // a dependent without a named parent

  struct Case {
    const char* What;
    // The lambdas capture the test's local objects by reference and run in the loop below, while
    // those objects still exist.
    std::function<void()> Raise;
    int32_t Code;
    std::u16string Message;
  };
  const Case cases[] = {
      {"metadata", [&] { widget.RaiseMetadataError(u"why", 3, 4); }, 100,
       u"There is an error in the metadata for the widget W in the gadget G (why)"},
      {"metadata, no parent", [&] { free.RaiseMetadataError(u"why"); }, 100,
       u"There is an error in the metadata for the widget F (why)"},
      {"system", [&] { widget.SystemObjectError(); }, 200,
       u"This operation cannot be performed on the system widget W in the gadget G or any privileges granted "
       u"to it"},
      {"dependency, both parents", [&] { widget.DependencyError(widget, u"dropped"); }, 201,
       u"The widget W in the gadget G cannot be dropped because it is still referenced by the widget W in "
       u"the "
       u"gadget G"},
      {"dependency, own parent", [&] { widget.DependencyError(node, u"altered"); }, 201,
       u"The widget W in the gadget G cannot be altered because it is still referenced by the node N"},
      {"dependency, dependent's parent", [&] { free.DependencyError(widget, u"dropped"); }, 201,
       u"The widget F cannot be dropped because it is still referenced by the widget W in the gadget G"},
      {"dependency, no parents", [&] { free.DependencyError(node, u"dropped"); }, 201,
       u"The widget F cannot be dropped because it is still referenced by the node N"},
      {"newer version", [&] { free.CheckVersion(20600); }, 100,
       u"There is an error in the metadata for the widget F (The object has been updated by a newer version "
       u"of "
       u"the engine)"},
      {"current version", [&] { free.CheckVersion(20500); }, 0, u""},
  };
  for (const Case& c : cases) {
    const TRaised raised = Raised(c.Raise);
    EXPECT_EQ(raised.Code, c.Code) << c.What;
    EXPECT_EQ(raised.Message, c.Message) << c.What;
  }
  try {
    widget.RaiseMetadataError(u"why", 3, 4);
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorLine(), 3);
    EXPECT_EQ(e.ErrorColumn(), 4);
  }
  EXPECT_EQ(Raised([&] { free.CheckSystemObject(); }).Code, 0);
  free.SetSystemObject(true);
  EXPECT_EQ(Raised([&] { free.CheckSystemObject(); }).Code, 200);
}

// The widget's direct parent is the list, yet the answer comes from the list's own parent, the
// gadget. The search stops at the first parent that is a real object, and without any parent the
// name is empty.
TEST_F(ConfigObjectTest, ParentNamesPassThroughLists) {
  TTestWidget& widget = NewWidget(u"W");
  EXPECT_EQ(widget.GetParentName(), u"G");
  EXPECT_EQ(widget.GetParentTypeName(), u"gadget");
  // A child of the widget itself names the widget.
  TTestWidget child(&Config);
  child.SetParent(&widget);
  EXPECT_EQ(child.GetParentName(), u"W");
  EXPECT_EQ(child.GetParentTypeName(), u"widget");
  TTestWidget free(&Config);
  EXPECT_EQ(free.GetParentName(), u"");
}

TEST_F(ConfigObjectTest, AssignCompareAndSame) {
  TTestWidget& a = NewWidget(u"Alpha");
  a.SetDescription(u"Desc");
  a.Number = 5;
  TTestWidget b(&Config);
  // Assign takes over the ID and the position too; otherwise the comparison with IDs and the
  // position check below would fail.
  b.Assign(a, false);
  EXPECT_TRUE(b.Compare(a, true));
  EXPECT_EQ(b.Position(), a.Position());
  b.SetName(u"ALPHA");  // names compare ignoring case
  EXPECT_TRUE(b.Compare(a, true));
  EXPECT_TRUE(b.Same(a));
  b.SetDescription(u"desc");  // descriptions compare exactly
  EXPECT_FALSE(b.Compare(a, true));
  b.SetDescription(u"Desc");
  // The second argument of Compare decides whether IDs count: with IDs one apart, true reports a
  // difference and false does not.
  b.SetID(a.ID() + 1);
  EXPECT_FALSE(b.Compare(a, true));
  EXPECT_TRUE(b.Compare(a, false));
  TTestNode node(&Config);
  node.SetName(u"Alpha");
  EXPECT_FALSE(node.Same(a));  // another class
}

TEST_F(ConfigObjectTest, ResetIDLetsDependentsSeeTheOldID) {
  TTestNodes nodes(&Config);
  TTestNode& target = nodes.AddNode(u"T");
  TTestNode& referrer = nodes.AddNode(u"R");
  referrer.Refers.push_back(&target);
  // ResetID replaces the ID, so the old one is saved first. A referring object is given both
  // values, which lets it swap an ID it holds.
  const int32_t oldID = target.ID();
  target.ResetID();
  EXPECT_EQ(target.ID(), Config.LastID);
  ASSERT_EQ(referrer.IDChanges.size(), 1u);
  EXPECT_EQ(referrer.IDChanges[0], std::make_pair(oldID, Config.LastID));

  // Without a configuration the ID becomes 0.
  TTestWidget free(nullptr);
  // New IDs are drawn from the configuration's counter, and with a null configuration there is
  // none to draw from.
  free.SetID(12);
  free.ResetID();
  EXPECT_EQ(free.ID(), 0);
}

TEST_F(ConfigObjectTest, CheckDependenciesNamesTheLowestID) {
  TTestNodes nodes(&Config);
  TTestNode& target = nodes.AddNode(u"T");
  TTestNode& high = nodes.AddNode(u"High");
  TTestNode& low = nodes.AddNode(u"Low");
  // Low is added last and refers to the target last, so its ID alone can put it first. Naming the
  // first dependent found would give High.
  low.SetID(1);  // below both others
  high.Refers.push_back(&target);
  low.Refers.push_back(&target);
  low.Refers.push_back(&target);  // a repeated reference is listed once
  EXPECT_TRUE(target.GetHasDependencies());
  EXPECT_EQ(target.GetDependencies().Count(), 2);
  EXPECT_EQ(Raised([&] { target.CheckDependencies(u"dropped"); }).Message,
            u"The node T cannot be dropped because it is still referenced by the node Low");
  // A dependency runs one way: High refers to the target, but nothing refers to High, so its check
  // passes.
  EXPECT_FALSE(high.GetHasDependencies());
  EXPECT_EQ(Raised([&] { high.CheckDependencies(u"dropped"); }).Code, 0);

  // Mutual dependencies: the target refers back to one of its dependents.
  EXPECT_FALSE(target.GetHasMutualDependencies());
  target.Refers.push_back(&high);
  // Refers is changed directly, without a call to the node, so both nodes are told to clear their
  // references before the question is asked again. This does not empty Refers, since the answer
  // below rests on the links in both directions.
  target.ClearReferences();
  high.ClearReferences();
  EXPECT_TRUE(target.GetHasMutualDependencies());
}

TEST(ConfigObjectHelpers, TrimSQLTextAndSizeTables) {
  EXPECT_EQ(TrimSQLText(u"text  \r\n\r\n"), u"text  ");  // blanks first, then the line breaks
  EXPECT_EQ(TrimSQLText(u"text\r\n  "), u"text");
  // A line feed alone at the end stays, as does a carriage return inside the text; the rows above
  // lose pairs of the two.
  EXPECT_EQ(TrimSQLText(u"a\rb\n"), u"a\rb\n");
  struct Row {
    // In C++17 noexcept is part of the function type, so a function without it cannot go into this
    // table.
    int32_t (*Size)(int32_t) noexcept;
    int32_t Ansi, Unicode;
  };
  const Row rows[] = {{GetMinIndexPageSize, 1024, 2048}, {GetDefaultIndexPageSize, 4096, 8192},
                      {GetMinBlobBlockSize, 64, 128},    {GetDefaultBlobBlockSize, 512, 1024},
                      {GetMinPublishBlockSize, 64, 128}, {GetDefaultPublishBlockSize, 512, 1024}};
  // Each Unicode size is twice the ANSI one. The value 2 is neither character set and gives 0
  // rather than an error.
  for (const Row& row : rows) {
    EXPECT_EQ(row.Size(csAnsi), row.Ansi);
    EXPECT_EQ(row.Size(csUnicode), row.Unicode);
    EXPECT_EQ(row.Size(2), 0);
  }
  // The counter's starting value is not fixed, so the second number is checked relative to the
  // first.
  const int32_t first = NextInternalNameCounter();
  EXPECT_EQ(NextInternalNameCounter(), first + 1);
}

}  // namespace
}  // namespace cvn::test
