#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// A Unicode table: "__RowID", Name VARCHAR(8), Nights INTEGER, with the
// indexes ByName (Name) and ByNightsName (Nights, Name); an indexed cursor on
// ByName.
class IndexedCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FTable = std::make_unique<TCursorTable>(FFiles, FFolder.Path());
    FTable->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    FTable->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    FTable->Definition.AddIndex(u"ByName", 0, {u"Name"});
    FTable->Definition.AddIndex(u"ByNightsName", 0, {u"Nights", u"Name"});
    FTable->OpenTable();
  }
  // Names in the order given, Nights nights[i] (1 when not given).
  void AddGuests(std::vector<std::u16string> names, std::vector<int32_t> nights = {}) {
    for (size_t i = 0; i < names.size(); ++i) {
      FTable->AddRow([&](TCVNRowValues& values) {
        values.Value(1).SetAsString(names[i]);
        values.Value(2).SetAsInteger(i < nights.size() ? nights[i] : 1);
      });
    }
  }
  std::unique_ptr<TCVNIndexedLocalCursor> Open(int32_t index = 0) {
    auto cursor = std::make_unique<TCVNIndexedLocalCursor>(*FTable, u"Guests", false, false);
    cursor->MapDefaultTableColumns();
    cursor->SetActiveIndex(index);
    return cursor;
  }
  static std::u16string NameOf(TCVNLocalCursor& cursor) {
    auto row = cursor.CreateRow(false);
    cursor.GetCurrentRow(*row, false);
    return row->Values().Value(1).AsString();
  }
  // The names First to EoF, then Last to BoF (reversed back), joined by ",".
  static std::u16string Walk(TCVNLocalCursor& cursor) {
    std::u16string forward;
    cursor.First();
    while (cursor.RowNumber() != 0) {
      forward += NameOf(cursor) + u",";
      cursor.Next();
      if (cursor.EoF()) break;
    }
    std::vector<std::u16string> back;
    cursor.Last();
    while (cursor.RowNumber() != 0) {
      back.insert(back.begin(), NameOf(cursor));
      cursor.Prior();
      if (cursor.BoF()) break;
    }
    std::u16string backward;
    for (const auto& name : back) backward += name + u",";
    EXPECT_EQ(forward, backward);
    return forward;
  }
  // A key of values from a row of the cursor.
  struct TKey {
    std::unique_ptr<TCVNCursorRow> Row;
    std::unique_ptr<TCVNIndexKeyValues> Key;
  };
  static TKey MakeKey(TCVNLocalCursor& cursor, int32_t index, std::u16string name, int32_t nights = -1) {
    TKey result{cursor.CreateRow(false), nullptr};
    result.Key = std::make_unique<TCVNIndexKeyValues>(csUnicode, cursor.Indexes().GetIndex(index));
    if (nights >= 0) {
      result.Row->Values().Value(2).SetAsInteger(nights);
      result.Key->Add(result.Row->Values().Value(2));
    }
    if (!name.empty()) {
      result.Row->Values().Value(1).SetAsString(name);
      result.Key->Add(result.Row->Values().Value(1));
    }
    return result;
  }

  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FTable;
};

TEST_F(IndexedCursorTest, WalksTheActiveIndexInKeyOrder) {
  AddGuests({u"Dan", u"Ann", u"Eve", u"Bob", u"Cy"}, {2, 3, 1, 3, 2});
  auto cursor = Open();
  EXPECT_EQ(Walk(*cursor), u"Ann,Bob,Cy,Dan,Eve,");
  cursor->SetActiveIndex(1);
  EXPECT_EQ(Walk(*cursor), u"Eve,Cy,Dan,Ann,Bob,");
  // Sequence numbers count in index order; a bookmark finds its row exactly.
  cursor->SetToSequenceNumber(4);
  EXPECT_EQ(NameOf(*cursor), u"Ann");
  cursor->SetActiveIndex(0);
  EXPECT_EQ(NameOf(*cursor), u"Ann");
  TKey bob = MakeKey(*cursor, 0, u"Bob");
  bob.Key->SetRowID(4);  // Bob's: a bookmark on this index carries the row's ID
  EXPECT_TRUE(cursor->SetToBookmark(*bob.Key));
  EXPECT_EQ(NameOf(*cursor), u"Bob");
  EXPECT_EQ(cursor->RowCount(), 5);
}

TEST_F(IndexedCursorTest, FindWithAndWithoutNearestMatch) {
  AddGuests({u"Ann", u"Cy", u"Eve"});
  auto cursor = Open();
  TKey cy = MakeKey(*cursor, 0, u"Cy");
  EXPECT_TRUE(cursor->Find(*cy.Key, false, false));
  EXPECT_EQ(NameOf(*cursor), u"Cy");
  TKey bob = MakeKey(*cursor, 0, u"Bob");
  EXPECT_FALSE(cursor->Find(*bob.Key, true, false));
  EXPECT_EQ(NameOf(*cursor), u"Cy");
  EXPECT_FALSE(cursor->Find(*bob.Key, false, false));
}

TEST_F(IndexedCursorTest, ARangeShowsTheKeysFromStartToEndBothIncluded) {
  AddGuests({u"E", u"A", u"D", u"B", u"C", u"F"}, {1, 2, 1, 2, 1, 2});
  auto cursor = Open();
  TKey b = MakeKey(*cursor, 0, u"B");
  TKey d = MakeKey(*cursor, 0, u"D");
  cursor->SetRange(*b.Key, *d.Key);
  EXPECT_TRUE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->RowCount(), 3);
  EXPECT_EQ(Walk(*cursor), u"B,C,D,");
  // Another session's insert inside the range is seen by the next move.
  TCursorTable other(FFiles, FFolder.Path());
  other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  other.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  other.Definition.AddIndex(u"ByName", 0, {u"Name"});
  other.Definition.AddIndex(u"ByNightsName", 0, {u"Nights", u"Name"});
  other.OpenTable();
  other.AddRow([](TCVNRowValues& values) {
    values.Value(1).SetAsString(u"Ca");
    values.Value(2).SetAsInteger(1);
  });
  other.CloseTable();
  EXPECT_EQ(Walk(*cursor), u"B,C,Ca,D,");
  cursor->CancelRange();
  EXPECT_FALSE(cursor->RangeInEffect());
  EXPECT_EQ(Walk(*cursor), u"A,B,C,Ca,D,E,F,");
  // On a two-column index a one-value range compares the first column only;
  // changing the active index ends a range.
  cursor->SetActiveIndex(1);
  TKey two = MakeKey(*cursor, 1, u"", 2);
  cursor->SetRange(*two.Key, *two.Key);
  EXPECT_EQ(Walk(*cursor), u"A,B,F,");
  cursor->SetActiveIndex(0);
  EXPECT_FALSE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->RowCount(), 7);
}

// The walks compare keys with the range through comparisons prepared once:
// a range set again (the cursor keeps its bound objects and copies the new
// values into them) is what the next walks and counts follow.
TEST_F(IndexedCursorTest, ARangeSetAgainIsTheOneTheWalksFollow) {
  AddGuests({u"E", u"A", u"D", u"B", u"C", u"F", u"G"}, {5, 1, 4, 2, 3, 6, 7});
  auto cursor = Open();
  cursor->SetActiveIndex(1);  // Nights, Name: the key's bytes compare directly
  TKey two = MakeKey(*cursor, 1, u"", 2);
  TKey three = MakeKey(*cursor, 1, u"", 3);
  TKey four = MakeKey(*cursor, 1, u"", 4);
  TKey six = MakeKey(*cursor, 1, u"", 6);
  cursor->SetRange(*two.Key, *four.Key);
  EXPECT_EQ(Walk(*cursor), u"B,C,D,");
  cursor->SetRange(*two.Key, *six.Key);
  EXPECT_EQ(cursor->RowCount(), 5);
  EXPECT_EQ(Walk(*cursor), u"B,C,D,E,F,");
  cursor->SetRange(*three.Key, *four.Key);
  EXPECT_EQ(cursor->RowCount(), 2);
  EXPECT_EQ(Walk(*cursor), u"C,D,");
  // The sequence range's bounds change under the same objects as well.
  cursor->CancelRange();
  cursor->SetSequenceRange(2, 3);
  EXPECT_EQ(Walk(*cursor), u"B,C,");
  cursor->SetSequenceRange(4, 7);
  EXPECT_EQ(Walk(*cursor), u"D,E,F,G,");
}

TEST_F(IndexedCursorTest, AConstrainedCursorRefusesRowsOutsideItsRangeWith1009) {
  AddGuests({u"A", u"B", u"C", u"D", u"E"});
  auto cursor = Open();
  TKey b = MakeKey(*cursor, 0, u"B");
  TKey d = MakeKey(*cursor, 0, u"D");
  cursor->SetRange(*b.Key, *d.Key);
  cursor->SetConstrained(true);
  auto row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsString(u"Z");
  try {
    cursor->Insert(*row);
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1009);
  }
  EXPECT_EQ(FTable->RowCount(), 5);
  row->Values().Value(1).SetAsString(u"Bb");
  cursor->Insert(*row);
  EXPECT_EQ(NameOf(*cursor), u"Bb");
  EXPECT_EQ(cursor->RowCount(), 4);
  // An update that would move the row out of the range is refused too.
  cursor->GetCurrentRow(*row, true);
  row->Values().Value(1).SetAsString(u"A");
  EXPECT_THROW(cursor->Update(*row), ECVNException);
  cursor->Cancel(*row);
  // Unconstrained, the row leaves the range and the cursor's rows.
  cursor->SetConstrained(false);
  cursor->GetCurrentRow(*row, true);
  row->Values().Value(1).SetAsString(u"A0");
  cursor->Update(*row);
  EXPECT_EQ(cursor->RowCount(), 3);
  EXPECT_EQ(Walk(*cursor), u"B,C,D,");
}

TEST_F(IndexedCursorTest, ASequenceRangeShowsThoseKeysOfTheIndex) {
  AddGuests({u"G7", u"G3", u"G9", u"G1", u"G5", u"G2", u"G8", u"G4", u"G6", u"G0"});
  auto cursor = Open();
  cursor->CancelSequenceRange();
  EXPECT_FALSE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->RowCount(), 10);
  cursor->SetSequenceRange(3, 5);
  EXPECT_TRUE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->RowCount(), 3);
  EXPECT_EQ(Walk(*cursor), u"G2,G3,G4,");
  ASSERT_NE(cursor->RangeStartValues(), nullptr);
  EXPECT_EQ(cursor->RangeStartValues()->Items(0)->AsString(), u"G2");
  EXPECT_EQ(cursor->RangeEndValues()->Items(0)->AsString(), u"G4");
  // A sequence range and a key range together show the rows of both.
  TKey g3 = MakeKey(*cursor, 0, u"G3");
  TKey g9 = MakeKey(*cursor, 0, u"G9");
  cursor->SetRange(*g3.Key, *g9.Key);
  EXPECT_EQ(Walk(*cursor), u"G3,G4,");
  // The bounds are the envelope of both ranges' keys.
  EXPECT_EQ(cursor->RangeStartValues()->Items(0)->AsString(), u"G2");
  EXPECT_EQ(cursor->RangeEndValues()->Items(0)->AsString(), u"G9");
  cursor->CancelSequenceRange();
  EXPECT_EQ(Walk(*cursor), u"G3,G4,G5,G6,G7,G8,G9,");
  cursor->CancelRange();
  // The end beyond the index and a start beyond it.
  cursor->SetSequenceRange(9, 20);
  EXPECT_EQ(Walk(*cursor), u"G8,G9,");
  cursor->SetSequenceRange(11, 20);
  EXPECT_EQ(cursor->RowCount(), 0);
  cursor->First();
  EXPECT_TRUE(cursor->BoF() && cursor->EoF());
}

TEST_F(IndexedCursorTest, EditsFollowTheRowToItsNewKeyAndDeletesLandOnTheNextKey) {
  AddGuests({u"A", u"C", u"E"});
  auto cursor = Open();
  cursor->First();
  auto row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  cursor->GetCurrentRow(*row, true);
  row->Values().Value(1).SetAsString(u"D");
  cursor->Update(*row);
  EXPECT_EQ(NameOf(*cursor), u"D");
  cursor->Next();
  EXPECT_EQ(NameOf(*cursor), u"E");
  cursor->Prior();
  cursor->Prior();
  EXPECT_EQ(NameOf(*cursor), u"C");
  cursor->GetCurrentRow(*row, false);
  cursor->GetCurrentRow(*row, true);
  cursor->Delete(*row);
  EXPECT_EQ(NameOf(*cursor), u"D");
  EXPECT_EQ(Walk(*cursor), u"D,E,");
}

TEST_F(IndexedCursorTest, ActiveIndexMustBeAnIndexOfTheTable) {
  auto cursor = Open();
  EXPECT_THROW(cursor->SetActiveIndex(2), std::out_of_range);
  EXPECT_EQ(cursor->ActiveIndex(), 0);
}

}  // namespace
}  // namespace cvn::test
