// Value lists and key values: growth, compare, search, sort, save and load.

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvnvalues.h"
#include "tests/engine/foundation/value/value_test_support.h"

namespace cvn {
namespace {

using namespace cvn::testing;

// An owning list that makes Integer values.
class TIntegerValues : public TCVNValues {
 public:
  TIntegerValues() : TCVNValues(csUnicode) {}
  std::unique_ptr<TCVNValue> CreateValue(int32_t) override { return MakeValue(kInteger); }
};

void AddValues(TCVNValues& list, TTypeShape shape, std::initializer_list<const char16_t*> texts) {
  for (const char16_t* text : texts) list.Add(MakeValue(shape, text));
}

std::u16string Texts(const TCVNValues& list) {
  std::u16string result;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i > 0) result += u",";
    result += list[i].Null() ? u"NULL" : list[i].AsString();
  }
  return result;
}

TEST(TCVNValues, GrowsInStepsOfEightAndHandsDeletedValuesBack) {
  TIntegerValues list;
  for (int i = 0; i < 8; ++i) list.Add(MakeValue(kInteger, IntToStr16(i).c_str()));
  EXPECT_EQ(list.Capacity(), 8);
  list.Add(MakeValue(kInteger, u"8"));
  EXPECT_EQ(list.Capacity(), 16);
  EXPECT_EQ(list.Count(), 9);
  std::unique_ptr<TCVNValue> deleted = list.Delete(0);
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(deleted->AsInteger(), 0);
  EXPECT_EQ(list.Capacity(), 16);
  EXPECT_EQ(Texts(list), u"1,2,3,4,5,6,7,8");
  list.Insert(1, MakeValue(kInteger, u"9"));
  EXPECT_EQ(Texts(list), u"1,9,2,3,4,5,6,7,8");
  auto borrowed = MakeValue(kInteger, u"42");
  list.Insert(0, *borrowed);
  EXPECT_EQ(list.Delete(0), nullptr);  // a borrowed value stays its owner's
  EXPECT_EQ(borrowed->AsInteger(), 42);
  EXPECT_THROW(list.Insert(100, *borrowed), std::out_of_range);
  list.SetCapacity(3);  // below the count: the values beyond it go
  EXPECT_EQ(list.Capacity(), 8);
  EXPECT_EQ(list.Count(), 8);
  list.SetCapacity(0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Delete(0), nullptr);
  AddValues(list, kInteger, {u"1", u"2"});
  list.Clear();
  EXPECT_EQ(Texts(list), u"NULL,NULL");
  list.DeleteAll();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TCVNValues, CompareUpToTheShorterList) {
  TIntegerValues a, b, c;
  AddValues(a, kInteger, {u"1", u"2"});
  AddValues(b, kInteger, {u"1", u"2", u"3"});
  AddValues(c, kInteger, {u"1", u"3"});
  EXPECT_EQ(a.Compare(b), 0);
  EXPECT_EQ(c.Compare(a), 1);
  EXPECT_EQ(a.Compare(c), -1);
  // Text compares with the value's own collation; the partial length applies
  // only at the last value of the other list.
  TCVNValues x(csUnicode), y(csUnicode);
  AddValues(x, kVarChar, {u"abc", u"xyz"});
  AddValues(y, kVarChar, {u"abd", u"xya"});
  EXPECT_EQ(x.Compare(y, 2), -1);
  y.Delete(1);
  EXPECT_EQ(x.Compare(y, 2), 0);
  x[0].SetCollation(1 << 20);  // ignore case
  y[0].SetAsString(u"ABC");
  EXPECT_EQ(x.Compare(y), 0);
}

TEST(TCVNValues, FindValueGivesTheInsertionPoint) {
  TIntegerValues list;
  auto probe = MakeValue(kInteger, u"5");
  int32_t index = -1;
  EXPECT_EQ(list.FindValue(*probe, 0, index), 1);
  EXPECT_EQ(index, 0);
  AddValues(list, kInteger, {u"1", u"3", u"7"});
  struct Case {
    const char16_t* value;
    int32_t result;
    int32_t index;
  };
  for (const Case& c :
       {Case{u"5", 1, 2}, Case{u"9", -1, 3}, Case{u"3", 0, 1}, Case{u"0", 1, 0}, Case{u"1", 0, 0}}) {
    probe->SetAsString(c.value);
    EXPECT_EQ(list.FindValue(*probe, 0, index), c.result) << U8(c.value);
    EXPECT_EQ(index, c.index) << U8(c.value);
  }
}

TEST(TCVNValues, SortPutsNullThenNaNFirst) {
  TCVNValues list(csUnicode);
  AddValues(list, kFloat, {u"3", u"NAN", nullptr, u"-INF", u"1", u"NAN", nullptr, u"INF", u"-0", u"0.5"});
  list.Sort(0);
  EXPECT_EQ(Texts(list), u"NULL,NULL,NAN,NAN,-INF,0,0.5,1,3,INF");
  // Mixed numeric types sort by value.
  TCVNValues mixed(csUnicode);
  AddValues(mixed, kInteger, {u"3", nullptr});
  AddValues(mixed, kDecimal4, {u"2.5"});
  AddValues(mixed, kFloat, {u"NAN", u"-1"});
  AddValues(mixed, kBoolean, {u"TRUE"});
  mixed.Sort(0);
  EXPECT_EQ(Texts(mixed), u"NULL,NAN,-1,TRUE,2.5000,3");
  auto probe = MakeValue(kFloat, u"NAN");
  int32_t index = -1;
  EXPECT_EQ(mixed.FindValue(*probe, 0, index), 0);
  EXPECT_EQ(index, 1);
}

TEST(TCVNValues, SortOrdersRandomListsAndCollations) {
  std::mt19937 random(99);
  for (const int32_t size : {0, 1, 2, 3, 17, 500}) {
    TCVNValues list(csUnicode);
    for (int i = 0; i < size; ++i) {
      std::u16string text;
      for (int n = static_cast<int>(random() % 4); n > 0; --n) text.push_back(u"aAbB "[random() % 5]);
      list.Add(MakeValue(kVarChar, text.c_str()));
    }
    for (const int32_t collation : {0, 1 << 20, 0x0409}) {
      list.Sort(collation);
      for (int32_t i = 1; i < list.Count(); ++i)
        ASSERT_LE(list[i - 1].Compare(list[i], 0, false, collation), 0) << size << " " << collation;
    }
  }
  // Many equal values and already sorted or reversed input.
  TIntegerValues same;
  for (int i = 0; i < 300; ++i) same.Add(MakeValue(kInteger, IntToStr16(i % 3 == 0 ? 7 : 300 - i).c_str()));
  same.Sort(0);
  for (int32_t i = 1; i < same.Count(); ++i) ASSERT_LE(same[i - 1].AsInteger(), same[i].AsInteger());
  same.Sort(0);
  for (int32_t i = 1; i < same.Count(); ++i) ASSERT_LE(same[i - 1].AsInteger(), same[i].AsInteger());
}

// Each kind the sort reads in place, and mixes it leaves to Compare, with
// NULLs among the values: the result is ordered by Compare.
TEST(TCVNValues, SortOrdersEveryKindAsCompareDoes) {
  struct Case {
    std::vector<TTypeShape> shapes;  // one picked at random per value
    std::vector<const char16_t*> texts;
    int32_t collation;
  };
  const Case cases[] = {
      {{kInteger}, {u"3", u"-7", u"2147483647", u"0", u"-2147483648"}, 0},
      {{kSmallInt, kInteger, kBigInt}, {u"1", u"0", u"-5", u"9"}, 0},
      {{kFloat}, {u"NAN", u"-INF", u"1.5", u"-0", u"0", u"1E300"}, 0},
      {{kDecimal4}, {u"1.5", u"-2.25", u"0"}, 0},
      {{kDate}, {u"2021-05-01", u"1999-12-31", u"2021-05-02"}, 0},
      {{kTimeStamp}, {u"2021-05-01 10:00", u"1999-12-31 23:59:59.999"}, 0},
      {{kDayToMSecond}, {u"1 00:00:00.000", u"-2 10:00:00.000"}, 0},
      {{kVarChar, kClob}, {u"abc", u"ABC", u"abc  ", u"ab", u"\u00E9", u"", u"b"}, 0},
      {{kVarChar}, {u"abc", u"ABC", u"abc  ", u"ab", u"\u00E9", u"\u00C9", u"b"}, 1 << 20},
      {{kVarChar}, {u"abc", u"ABC", u"abc  ", u"\u00E9", u"e", u"f", u"\u00C9"}, 0x0409 | (1 << 20)},
      {{kInteger, kFloat, kDecimal4, kVarChar}, {u"3", u"7", u"-1", u"0"}, 0},
      {{kVarByte}, {u"0A", u"FF", u"", u"0A00"}, 0},
  };
  std::mt19937 random(31);
  for (size_t c = 0; c < std::size(cases); ++c) {
    TCVNValues list(csUnicode);
    for (int i = 0; i < 200; ++i) {
      const TTypeShape shape = cases[c].shapes[random() % cases[c].shapes.size()];
      const bool null = random() % 8 == 0;
      list.Add(MakeValue(shape, null ? nullptr : cases[c].texts[random() % cases[c].texts.size()]));
    }
    list.Sort(cases[c].collation);
    for (int32_t i = 1; i < list.Count(); ++i)
      ASSERT_LE(list[i - 1].Compare(list[i], 0, false, cases[c].collation), 0) << "case " << c << " at " << i;
  }
}

// A value whose comparisons are inconsistent: the sort must still stay
// inside its array and end. Bytes are ordered through Compare, so the sort
// asks the erratic one.
class TErraticValue : public TCVNContainedValue {
 public:
  explicit TErraticValue(std::mt19937& random) : TCVNContainedValue(csUnicode), FRandom(random) {
    SetDataType(CVN_TYPE_BYTE);
    SetAsBytes({});
  }
  int32_t Compare(const TCVNValue&, int32_t, bool, int32_t) const override {
    return static_cast<int32_t>(FRandom() % 3) - 1;
  }

 private:
  std::mt19937& FRandom;
};

TEST(TCVNValues, SortNeverLeavesItsArray) {
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    TCVNValues list(csUnicode);
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) list.Add(std::make_unique<TErraticValue>(random));
    list.Sort(0);
    EXPECT_EQ(list.Count(), count);
  }
}

TEST(TCVNValues, SaveAndLoad) {
  TIntegerValues list;
  AddValues(list, kInteger, {u"1", nullptr, u"3"});
  TCVNMemoryStream stream(csUnicode);
  list.Save(stream);
  EXPECT_EQ(stream.Size(), 4 + 5 + 1 + 5);
  stream.SetPosition(0);
  TIntegerValues loaded;
  loaded.Load(stream);
  EXPECT_EQ(Texts(loaded), u"1,NULL,3");
  EXPECT_EQ(loaded.Compare(list), 0);
  // A count of 0 empties an owning list.
  TCVNMemoryStream empty(csUnicode);
  empty.WriteInteger(0);
  empty.SetPosition(0);
  loaded.Load(empty);
  EXPECT_EQ(loaded.Count(), 0);
  // A list without a factory has nothing to load into an empty slot: the
  // stream's tuple is not one of its tuples, and the list stays as it was.
  TCVNValues plain(csUnicode);
  stream.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { plain.Load(stream); }, CVN_ERROR_CORRUPT),
            u"The stream data is corrupt (3 values for a list that can take 0)");
  EXPECT_EQ(plain.Count(), 0);
  // A count that the stream cannot hold is refused before anything is made.
  for (const int32_t count : {-1, 1000000}) {
    TCVNMemoryStream bad(csUnicode);
    bad.WriteInteger(count);
    bad.WriteBoolean(true);
    bad.SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { loaded.Load(bad); }, CVN_ERROR_CORRUPT),
              u"The stream data is corrupt (" + IntToStr16(count) + u" values cannot fit in 1 bytes)");
  }
}

TEST(TCVNValues, AssignByValueOrByReference) {
  TIntegerValues owning, source;
  AddValues(owning, kInteger, {u"0", u"0", u"0"});
  AddValues(source, kInteger, {u"7", u"8"});
  owning.Assign(source);
  EXPECT_EQ(Texts(owning), u"7,8,0");
  EXPECT_NE(&owning[0], &source[0]);
  // A borrowing list takes the references for its own count.
  class TBorrowing : public TCVNValues {
   public:
    TBorrowing() : TCVNValues(csUnicode, false) {}
  } borrowing;
  auto own = MakeValue(kInteger, u"1");
  borrowing.Add(*own);
  borrowing.Assign(source);
  EXPECT_EQ(borrowing.Count(), 1);
  EXPECT_EQ(&borrowing[0], &source[0]);
  EXPECT_EQ(borrowing.Items(1), nullptr);
}

// ---- Key values ----------------------------------------------------------------------

class TTestKey : public TCVNKeyValues {
 public:
  TTestKey(std::vector<bool> descending = {}, std::vector<int32_t> collations = {})
      : TCVNKeyValues(csUnicode), FDescending(std::move(descending)), FCollations(std::move(collations)) {}
  int32_t GetColumnCollation(int32_t index) const override {
    return static_cast<size_t>(index) < FCollations.size() ? FCollations[static_cast<size_t>(index)] : 0;
  }
  bool GetColumnDescending(int32_t index) const override {
    return static_cast<size_t>(index) < FDescending.size() && FDescending[static_cast<size_t>(index)];
  }
  int32_t RowID() const override { return FRowID; }
  void SetRowID(int32_t value) override { FRowID = value; }

 private:
  std::vector<bool> FDescending;
  std::vector<int32_t> FCollations;
  int32_t FRowID = 0;
};

TEST(TCVNKeyValues, DescendingColumnsAndEmptyKeys) {
  auto two = MakeValue(kInteger, u"2");
  auto one = MakeValue(kInteger, u"1");
  TTestKey a({true}), b({true});
  a.Add(*two);
  b.Add(*one);
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  TTestKey ascending;
  ascending.Add(*two);
  EXPECT_EQ(ascending.Compare(b), 1);
  TTestKey empty1, empty2;
  EXPECT_EQ(empty1.Compare(empty2), 0);
  EXPECT_EQ(empty1.Compare(a), 0);
  // The second column decides, descending, under the column's collation.
  auto abc = MakeValue(kVarChar, u"abc");
  auto ABD = MakeValue(kVarChar, u"ABD");
  TTestKey c({false, true}, {0, 1 << 20}), d({false, true}, {0, 1 << 20});
  c.Add(*one);
  c.Add(*abc);
  d.Add(*one);
  d.Add(*ABD);
  EXPECT_EQ(c.Compare(d), 1);
  EXPECT_EQ(c.Compare(d, 2), 0);  // partial length at the other key's last column
  TTestKey e({false, true});
  e.Add(*one);
  e.Add(*abc);
  EXPECT_EQ(e.Compare(d), -1);  // binary, case-sensitive: 'a' > 'A', negated
}

// Keys of several columns (descending ones, case-insensitive text, NULLs,
// a column of mixed types) come out in the order of their Compare; keys that
// describe their columns differently are still ordered pair by pair.
TEST(TCVNKeyValues, SortKeyValuesOrdersAsCompareDoes) {
  std::mt19937 random(8);
  std::vector<std::unique_ptr<TCVNValue>> values;
  auto value = [&](TTypeShape shape, std::initializer_list<const char16_t*> texts) -> TCVNValue& {
    const bool null = random() % 6 == 0;
    values.push_back(MakeValue(shape, null ? nullptr : texts.begin()[random() % texts.size()]));
    return *values.back();
  };
  for (const bool alike : {true, false}) {
    std::vector<std::unique_ptr<TTestKey>> keys;
    std::vector<TCVNKeyValues*> order;
    for (int i = 0; i < 300; ++i) {
      const bool firstDescending = alike || i % 2 == 0;
      keys.push_back(std::make_unique<TTestKey>(std::vector<bool>{firstDescending, false, true, false},
                                                std::vector<int32_t>{0, 1 << 20, 0, 0}));
      TTestKey& key = *keys.back();
      key.Add(value(kInteger, {u"1", u"2", u"3"}));
      key.Add(value(kVarChar, {u"a", u"A", u"b", u"a  "}));
      key.Add(value(kFloat, {u"NAN", u"0.5", u"-1"}));
      key.Add(random() % 2 ? value(kInteger, {u"4", u"5"}) : value(kVarChar, {u"4.5", u"6"}));
      order.push_back(&key);
    }
    SortKeyValues(order);
    ASSERT_EQ(order.size(), keys.size());
    if (alike) {
      for (size_t i = 1; i < order.size(); ++i) ASSERT_LE(order[i - 1]->Compare(*order[i]), 0) << i;
    }
  }
}

TEST(TCVNKeyValues, RowIDTravelsWithAssignSaveAndLoad) {
  auto one = MakeValue(kInteger, u"1");
  TTestKey key;
  key.Add(*one);
  key.SetRowID(77);
  auto placeholder = MakeValue(kInteger);
  TTestKey copy;
  copy.Add(*placeholder);  // a borrowing list keeps its count and takes the references
  copy.Assign(key);
  EXPECT_EQ(copy.RowID(), 77);
  EXPECT_EQ(&copy[0], one.get());
  TCVNMemoryStream stream(csUnicode);
  key.Save(stream);
  stream.SetPosition(0);
  auto target = MakeValue(kInteger);
  TTestKey loaded;
  loaded.Add(*target);
  loaded.Load(stream);
  EXPECT_EQ(loaded.RowID(), 77);
  EXPECT_EQ(target->AsInteger(), 1);
  // A borrowing list without a value for every key column cannot read on;
  // the values it has keep their contents.
  auto two = MakeValue(kInteger, u"2");
  key.Add(*two);
  TCVNMemoryStream pair(csUnicode);
  key.Save(pair);
  TTestKey noColumns;
  auto only = MakeValue(kInteger, u"5");
  noColumns.Add(*only);
  pair.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { noColumns.Load(pair); }, CVN_ERROR_CORRUPT),
            u"The stream data is corrupt (2 values for a list that can take 1)");
  EXPECT_EQ(noColumns.Count(), 1);
  EXPECT_EQ(only->AsInteger(), 5);
}

}  // namespace
}  // namespace cvn
