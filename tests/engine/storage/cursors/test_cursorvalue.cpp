/*
 * Joins two small tables through TCVNCursorValue objects and checks which row combinations they
 * walk, forward and backward, and how a single value opens, reads and runs out of rows. The
 * fixture plays the compiler's part: it fills the tables, builds the FROM tokens by hand and hangs
 * a value on each table reference. Opening a value asks the host for a cursor on the table of the
 * token's name. The join's filter calls an evaluator that reads the outer value's active row, so
 * that value has to be open and known to the evaluator before combinations are walked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvncursorvalue.h"
#include "engine/storage/cursors/cvnlocalfilters.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// Opens the test tables by the token's name; counts the databases opened
// and closed.
class THost : public TCVNTableReferenceHost {
 public:
  // Plain pointers, since the fixture owns the tables. A token whose name has no entry here makes
  // at() throw std::out_of_range.
  std::map<std::u16string, TCursorTable*> Tables;
  int32_t Opened = 0;
  int32_t Closed = 0;
  std::unique_ptr<TCVNLocalCursor> OpenTableReference(TCVNExprToken& tableToken) override {
    ++Opened;
    auto cursor =
        std::make_unique<TCVNLocalCursor>(*Tables.at(tableToken.Name()), tableToken.Name(), false, false);
    cursor->MapDefaultTableColumns();
    return cursor;
  }
  void CloseTableReference(TCVNExprToken&) override { ++Closed; }
  bool CheckProgressInterval() override { return true; }
};

// The join condition: the joined row's Name equals the outer row's.
class TJoinEvaluator : public TCVNConditionEvaluator {
 public:
  TCVNCursorValue* Outer = nullptr;
  bool EvaluateCondition(TCVNExprToken&, TCVNRowValues& rowValues) override {
    // Column 1 is Name in both tables. The condition token is ignored, so the fixture can pass an
    // empty one; the outer row is read anew at each call and so follows the outer value's moves.
    const TCVNValue& outer = Outer->ActiveRow()->Values().Value(1);
    return !outer.Null() && !rowValues.Value(1).Null() && rowValues.Value(1).AsString() == outer.AsString();
  }
};

// SELECT ... FROM Guests <join> Stays ON Stays.Name = Guests.Name, as the
// compiler's tokens: a FROM clause holding both table references, the join
// hanging on Guests.
class CursorValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FGuests = MakeTable(FGuestsFolder, u"Guests", {u"Ann", u"Bob", u"Cy"});
    // Nights count up in order of insertion, so the stays are Cy 1, Ann 2 and Ann 3. Bob has none,
    // which is what tells an inner join from a left outer one.
    FStays = MakeTable(FStaysFolder, u"Stays", {u"Cy", u"Ann", u"Ann"});
    FHost.Tables = {{u"Guests", FGuests.get()}, {u"Stays", FStays.get()}};
  }
  std::unique_ptr<TCursorTable> MakeTable(TTempFolder& folder, std::u16string name,
                                          std::vector<std::u16string> names) {
    auto table = std::make_unique<TCursorTable>(FFiles, folder.Path(), csUnicode, name);
    table->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    table->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    table->OpenTable();
    int32_t nights = 1;
    for (const auto& n : names)
      table->AddRow([&](TCVNRowValues& values) {
        values.Value(1).SetAsString(n);
        values.Value(2).SetAsInteger(nights++);
      });
    return table;
  }
  static TCVNExprTokenPtr TableRef(std::u16string name) {
    auto token = std::make_unique<TCVNExprToken>(ttTABLEREF, toNONE);
    token->SetName(std::move(name));
    token->SetNumArguments(CVN_TABLEREF_SLOT_COUNT);
    // An empty clause is enough here: Build looks it up on Guests to add the join, and on Stays it
    // remains empty.
    token->SetArgument(CVN_TABLEREF_JOINS, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
    return token;
  }
  // Builds the tokens and values with the join operator and opens them.
  void Build(TCVNTokenOperator joinOperator) {
    FFrom = std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE);
    FFrom->AddArgument(TableRef(u"Guests"));
    FFrom->AddArgument(TableRef(u"Stays"));
    TCVNExprToken& guests = *FFrom->Argument(0);
    TCVNExprToken& stays = *FFrom->Argument(1);
    auto join = std::make_unique<TCVNExprToken>(ttJOIN, joinOperator);
    join->SetTargetToken(&stays);
    // Taken before the unique_ptr is moved away. The token itself stays at its address, so its
    // filter can still be set at the end.
    TCVNExprToken& joinToken = *join;
    guests.Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(join));
    guests.SetValue(std::make_unique<TCVNCursorValue>(FHost, csUnicode, guests));
    stays.SetValue(std::make_unique<TCVNCursorValue>(FHost, csUnicode, stays));
    // Borrowed pointers: the tokens own the values, so both are valid only as long as FFrom is.
    FOuter = static_cast<TCVNCursorValue*>(guests.Value());
    FInner = static_cast<TCVNCursorValue*>(stays.Value());
    FOuter->Open();
    FInner->Open();
    // Set before the filter is made, because the evaluator reads through this pointer. A cross
    // join has no condition and gets no filter.
    FEvaluator.Outer = FOuter;
    if (joinOperator != toCROSSJOIN)
      joinToken.SetFilterObject(&FInner->Cursor()->CreateQueryFilter(FCondition, FEvaluator));
  }
  // "guest-stay nights" of every combination, forward or backward.
  std::string Combinations(bool forward = true) {
    std::string text;
    bool continueRun = true;
    bool found = forward ? FOuter->FirstRow(false, continueRun) : FOuter->LastRow(false, continueRun);
    // The cross join's nine pairs are the longest walk expected, so the guard of 20 cuts nothing
    // off and still ends a walk that would go on for ever.
    for (int32_t guard = 0; found && guard < 20; ++guard) {
      const TCVNValue& stay = FInner->ActiveRow()->Values().Value(2);
      std::string item = Utf8(FOuter->ActiveRow()->Values().Value(1).AsString()) + "-" +
                         (stay.Null() ? std::string("null") : std::to_string(stay.AsInteger()));
      // Walking backward, each item goes in front, so both directions give the same text: Cy-1,
      // then Ann-3, then Ann-2 becomes "Ann-2 Ann-3 Cy-1 ".
      text = forward ? text + item + " " : item + " " + text;
      found = forward ? FOuter->NextRow(false, continueRun) : FOuter->PriorRow(false, continueRun);
    }
    return text;
  }
  static std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

  // Members are destroyed from last to first: the tokens with their values go before the host they
  // report to and the tables their cursors read, and the tables go before their files and folders.
  TTempFolder FGuestsFolder;
  TTempFolder FStaysFolder;
  TSharedOSFileManager FFiles;
  std::unique_ptr<TCursorTable> FGuests;
  std::unique_ptr<TCursorTable> FStays;
  THost FHost;
  TJoinEvaluator FEvaluator;
  TCVNExprToken FCondition;
  std::unique_ptr<TCVNExprToken> FFrom;
  TCVNCursorValue* FOuter = nullptr;
  TCVNCursorValue* FInner = nullptr;
};

TEST_F(CursorValueTest, AnInnerJoinSkipsTheOuterRowWithoutAMatch) {
  Build(toINNERJOIN);
  EXPECT_EQ(Combinations(), "Ann-2 Ann-3 Cy-1 ");
  EXPECT_EQ(Combinations(false), "Ann-2 Ann-3 Cy-1 ");
}

TEST_F(CursorValueTest, ALeftOuterJoinKeepsTheOuterRowWithNulls) {
  Build(toLEFTOUTERJOIN);
  EXPECT_EQ(Combinations(), "Ann-2 Ann-3 Bob-null Cy-1 ");
  EXPECT_EQ(Combinations(false), "Ann-2 Ann-3 Bob-null Cy-1 ");
}

TEST_F(CursorValueTest, ACrossJoinGivesEveryPair) {
  Build(toCROSSJOIN);
  EXPECT_EQ(Combinations(), "Ann-1 Ann-2 Ann-3 Bob-1 Bob-2 Bob-3 Cy-1 Cy-2 Cy-3 ");
}

// Open stands the value on its first row; a caller that moves it itself
// opens it without the read and reads the row it finds elsewhere in one
// step, which leaves the cursor where it stood.
TEST_F(CursorValueTest, OpenReadsTheFirstRowUnlessTheCallerMovesTheValueFirst) {
  TCVNExprTokenPtr guests = TableRef(u"Guests");
  TCVNCursorValue value(FHost, csUnicode, *guests);
  // Shows the cursor's position and the number of the row held in the value side by side, because
  // ReadRowAt changes the second without the first.
  const auto standing = [&value] {
    return std::to_string(value.Cursor()->GetRowNumber()) + " " + std::to_string(value.ActiveRow()->Number());
  };
  value.Open();
  EXPECT_EQ(standing(), "1 1");
  EXPECT_EQ(value.GetReferencedValue().AsString(), u"Ann");

  TCVNExprTokenPtr others = TableRef(u"Guests");
  TCVNCursorValue moved(FHost, csUnicode, *others);
  moved.Open(false);
  EXPECT_EQ(moved.Cursor()->GetRowNumber(), 0) << "not moved";
  EXPECT_TRUE(moved.ReadRowAt(3));
  EXPECT_EQ(moved.GetReferencedValue().AsString(), u"Cy");
  EXPECT_EQ(moved.Cursor()->GetRowNumber(), 0) << "not moved by the read";
  EXPECT_EQ(moved.ActiveRow()->Number(), 3);
  moved.Cursor()->SetRowNumber(1);
  EXPECT_TRUE(moved.ReadRowAt(2));
  EXPECT_EQ(moved.GetReferencedValue().AsString(), u"Bob");
  EXPECT_EQ(moved.Cursor()->GetRowNumber(), 1) << "still where it stood";
  EXPECT_EQ(moved.ActiveRow()->Number(), 2);
  // Past the table's last row: no row, every value NULL.
  EXPECT_FALSE(moved.ReadRowAt(4));
  EXPECT_EQ(moved.ActiveRow()->Number(), 0);
  EXPECT_TRUE(moved.GetReferencedValue().Null());
  // Row 2 is neither the row just read nor the first one, so the two ways of opening can be told
  // apart: without the read the cursor is still on 2, with it the cursor goes to 1.
  moved.Cursor()->SetRowNumber(2);
  // Opened again (refreshed), with the read and without it.
  moved.Open(false);
  EXPECT_EQ(moved.Cursor()->GetRowNumber(), 2);
  moved.Open();
  EXPECT_EQ(moved.GetReferencedValue().AsString(), u"Ann");
  EXPECT_EQ(moved.Cursor()->GetRowNumber(), 1);

  // A value with joins walks its combinations instead.
  Build(toINNERJOIN);
  EXPECT_THROW(FOuter->ReadRowAt(1), std::logic_error);
}

TEST_F(CursorValueTest, DeletedRowsArePassedOverAndAClosedReferenceRaises1000) {
  Build(toINNERJOIN);
  // Ann's stays deleted: only Cy is left.
  auto row = FInner->Cursor()->CreateRow(false);
  // Handle 1 is the join filter, the only one made on this cursor. Without it the inner value
  // shows its own rows whatever the outer row is, so from here on the test moves only the inner
  // value.
  FInner->Cursor()->DropQueryFilter(1);
  for (int32_t number : {2, 3}) {
    FInner->Cursor()->SetRowNumber(number);
    FInner->Cursor()->GetCurrentRow(*row, false);
    FInner->Cursor()->GetCurrentRow(*row, true);
    FInner->Cursor()->Delete(*row);
  }
  bool continueRun = true;
  EXPECT_TRUE(FInner->FirstRow(false, continueRun));
  EXPECT_EQ(FInner->GetReferencedValue().AsString(), u"Cy");
  EXPECT_FALSE(FInner->NextRow(false, continueRun));
  FInner->Cursor()->SetRowNumber(1);
  FInner->Cursor()->GetCurrentRow(*row, false);
  FInner->Cursor()->GetCurrentRow(*row, true);
  FInner->Cursor()->Delete(*row);
  EXPECT_FALSE(FInner->FirstRow(false, continueRun));
  // This value is never opened, so it has no cursor to read from and the host counts nothing for
  // it.
  TCVNExprToken token(ttTABLEREF, toNONE);
  token.SetName(u"Guests");
  TCVNCursorValue closed(FHost, csUnicode, token);
  try {
    closed.GetReferencedValue();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1000);
    EXPECT_NE(error.Message().find(u"closed cursor"), std::u16string::npos);
  }
  // Freeing the values closes the databases opened for them.
  FFrom.reset();
  // Two openings, Guests and Stays, and one closing for each as their tokens go.
  EXPECT_EQ(FHost.Opened, 2);
  EXPECT_EQ(FHost.Closed, 2);
}

}  // namespace
}  // namespace cvn::test
