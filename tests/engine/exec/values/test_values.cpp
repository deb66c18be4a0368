/*
 * Checks the values a running routine works with: arrays, variables and parameters, the value sets
 * behind aggregates, and the cache of prepared statements. No parser takes part, so the tests
 * build declaration and reference tokens by hand. A value takes its type, length or size from its
 * declaring token, and a reference finds the value through its source token. The declaration must
 * therefore hold a value before a reference to it is written or read. Engine errors are checked by
 * code, and for some by their full text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/exec/context/cvnelementref.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/exec/values/cvnaggregatevalues.h"
#include "engine/exec/values/cvnstmtcache.h"
#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn::test {
namespace {

constexpr int32_t kUnicode = 1;

// DECLARE <name> INTEGER ARRAY [size]: the DECLARE node with its name list and
// the evaluated size expression.
struct TArrayDeclaration {
  TCVNExprTokenPtr Declare = std::make_unique<TCVNExprToken>(ttCONTROL, toDECLARE);
  // Points into the tree that Declare owns, so it is valid only while this struct lives.
  TCVNExprToken* Array = nullptr;

  // The argument slots are sized first and then filled by index, one with the list of names and
  // one with the size constant.
  TArrayDeclaration(const char16_t* name, int32_t size, int32_t dataType = CVN_TYPE_INTEGER) {
    Declare->SetNumArguments(CVN_DECLARE_SLOT_COUNT);
    auto names = std::make_unique<TCVNExprToken>(ttBLOCKCLAUSE, toNONE);
    auto array = std::make_unique<TCVNExprToken>(ttARRAY, toNONE);
    array->SetName(name);
    array->SetDataType(dataType);
    if (dataType == CVN_TYPE_CHAR) array->SetLength(3);
    // The raw pointer is taken before the move below, which leaves the local unique_ptr null. The
    // node itself stays where it is.
    Array = array.get();
    names->AddArgument(std::move(array));
    Declare->SetArgument(CVN_DECLARE_NAMES, std::move(names));
    auto sizeToken = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
    auto sizeValue = std::make_unique<TCVNContainedValue>(kUnicode);
    sizeValue->SetDataType(CVN_TYPE_INTEGER);
    sizeValue->SetAsInteger(size);
    sizeToken->SetValue(std::move(sizeValue));
    Declare->SetArgument(CVN_DECLARE_ARRAYSIZE, std::move(sizeToken));
  }
};

// Answers the code of the engine error that action raises, or 0 when it raises none, so a test
// expecting 1011 fails if the call succeeds. Exceptions of other types pass through to the test
// framework. The message is written only when an error was caught.
int32_t ErrorCodeOf(const std::function<void()>& action, std::u16string* message = nullptr) {
  try {
    action();
  } catch (const ECVNException& error) {
    if (message != nullptr) *message = error.ErrorMsg();
    return error.ErrorCode();
  }
  return 0;
}

// Subscripts run from 1 to the declared size, so with size 3 both 0 and 4 are refused. Cardinality
// follows the subscript reached: touching element 2 alone gives 2, although only one element was
// asked for.
TEST(ValuesArrays, IndexRangeAndCardinality) {
  TArrayDeclaration declaration(u"a", 3);
  TCVNArrayValuesValue array(kUnicode, *declaration.Array);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { array.GetValue(0); }, &message), 1011);
  EXPECT_EQ(
      message,
      u"An error occurred with the array a (The value 0 is out of the range of permissible index values)");
  EXPECT_EQ(ErrorCodeOf([&] { array.GetValue(4); }), 1011);
  // The two refused subscripts must not have created an element.
  EXPECT_EQ(array.Cardinality(), 0);
  EXPECT_TRUE(array.GetValue(2).Null());  // reading makes the element exist
  EXPECT_EQ(array.Cardinality(), 2);
  EXPECT_EQ(array.GetValue(2).DataType(), CVN_TYPE_INTEGER);
}

// A scalar is spread over the full declared size, while an array source changes only the positions
// it has itself.
TEST(ValuesArrays, AssignFromScalarAndFromArray) {
  TArrayDeclaration target(u"t", 3);
  TCVNArrayValuesValue array(kUnicode, *target.Array);
  TCVNContainedValue seven(kUnicode);
  seven.SetDataType(CVN_TYPE_INTEGER);
  seven.SetAsInteger(7);
  array.Assign(seven);
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(array.GetValue(i).AsInteger(), 7);

  TArrayDeclaration other(u"o", 3);
  TCVNArrayValuesValue second(kUnicode, *other.Array);
  // Gives the target a value where the source has none. An assignment that cleared the missing
  // positions would lose the 20.
  second.GetValue(2).SetAsInteger(20);
  TArrayDeclaration sourceDeclaration(u"s", 3);
  TCVNArrayValuesValue source(kUnicode, *sourceDeclaration.Array);
  source.GetValue(1).SetAsInteger(1);
  source.GetValue(3).SetAsInteger(3);
  second.Assign(source);
  EXPECT_EQ(second.GetValue(1).AsInteger(), 1);
  EXPECT_EQ(second.GetValue(2).AsInteger(), 20);  // the source lacks element 2
  EXPECT_EQ(second.GetValue(3).AsInteger(), 3);
}

// The declared length of 3 refuses the four characters of abcd, and the error carries the declared
// name. The second half shows that a reference stores nothing itself: writes land in the value the
// declaration holds at that moment.
TEST(ValuesVariables, TypeLengthAndErrorsNameTheVariable) {
  TCVNExprToken declaration(ttVARIABLE, toNONE);
  declaration.SetName(u"Guest");
  declaration.SetDataType(CVN_TYPE_CHAR);
  declaration.SetLength(3);
  TCVNVariableValue variable(kUnicode, declaration);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { variable.SetAsString(u"abcd"); }, &message), 1011);
  EXPECT_EQ(message,
            u"An error occurred with the variable Guest (The value abcd would result in truncation)");
  variable.SetAsString(u"abc");

  TCVNExprToken reference(ttVARIABLEREF, toNONE);
  reference.SetSourceToken(&declaration);
  // This is a second value, separate from the local variable above. The reference reaches it
  // through the declaration and never sees the local one.
  declaration.SetValue(std::make_unique<TCVNVariableValue>(kUnicode, declaration));
  TCVNVariableReferenceValue through(kUnicode, reference);
  through.SetAsString(u"xy");
  EXPECT_EQ(declaration.Value()->AsString(), u"xy");
  // A new value on the declaration (a recursive run) is what the reference reaches.
  auto outer = std::make_unique<TCVNVariableValue>(kUnicode, declaration);
  // The reference object is kept while the value behind it is replaced. Had it remembered the
  // earlier value, it would still answer xy instead of null.
  declaration.SetValue(std::move(outer));
  EXPECT_TRUE(through.Null());

  TCVNExprToken param(ttPARAM, toINPUTOUTPUT);
  param.SetName(u"P");
  param.SetDataType(CVN_TYPE_INTEGER);
  TCVNRoutineParamValue paramValue(kUnicode, param);
  EXPECT_EQ(paramValue.ParamType(), ptInputOutput);
  EXPECT_EQ(paramValue.Name(), u"P");
}

// The subscript is an expression under the element token, here a clause holding the constant 2,
// which is why the reference needs an evaluator. Writing 42 through it must land in element 2 of
// the declared array.
TEST(ValuesArrays, ElementReferenceEvaluatesItsSubscript) {
  TArrayDeclaration declaration(u"a", 3);
  TCVNExprEvaluator evaluator(kUnicode);
  declaration.Array->SetValue(std::make_unique<TCVNArrayValuesValue>(kUnicode, *declaration.Array));
  TCVNExprToken element(ttARRAYELEMENTREF, toNONE);
  element.SetSourceToken(declaration.Array);
  element.SetDataType(CVN_TYPE_INTEGER);
  auto subscript = std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE);
  auto index = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  index->SetDataType(CVN_TYPE_INTEGER);
  index->SetTokenConstant(u"2");
  subscript->AddArgument(std::move(index));
  element.AddArgument(std::move(subscript));
  TCVNArrayElementReferenceValue reference(evaluator, element, kUnicode);
  reference.SetAsInteger(42);
  // The cast holds because the value put on this token above was created as exactly this type.
  auto& array = static_cast<TCVNArrayValuesValue&>(*declaration.Array->Value());
  EXPECT_EQ(array.GetValue(2).AsInteger(), 42);
  TCVNExprToken arrayRef(ttARRAYREF, toNONE);
  arrayRef.SetSourceToken(declaration.Array);
  // A reference to the whole array passes the cardinality on: 2, since element 2 was written.
  EXPECT_EQ(TCVNVariableReferenceValue(kUnicode, arrayRef).Cardinality(), 2);
}

// Callers pass the result as a temporary that dies right after AddValue, so the set needs its own
// copy for later reads.
std::unique_ptr<TCVNContainedValue> Text(const char16_t* text, int32_t collation = 0) {
  auto value = std::make_unique<TCVNContainedValue>(kUnicode);
  value->SetDataType(CVN_TYPE_CHAR);
  value->SetCollation(collation);
  value->SetAsString(text);
  return value;
}

// Values come out sorted whatever the order of adding. With the second argument true a repeated
// value is refused, and the result tells whether the value was new: b, a, b gives true, true,
// false.
TEST(ValuesAggregates, SortedDistinctAndOrderedSets) {
  TCVNAggregateValues ordered(kUnicode);
  for (const char16_t* text : {u"b", u"a", u"b"}) ordered.AddValue(*Text(text), false);
  EXPECT_EQ(ordered.GetValuesAsString(u","), u"a,b,b");
  TCVNAggregateValues distinct(kUnicode);
  std::vector<bool> fresh;
  for (const char16_t* text : {u"b", u"a", u"b"}) fresh.push_back(distinct.AddValue(*Text(text), true));
  EXPECT_EQ(fresh, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(distinct.GetValuesAsString(u"; "), u"a; b");
  EXPECT_EQ(distinct.Capacity(), 256);
  distinct.FreeValues();
  EXPECT_EQ(distinct.GetValuesAsString(u","), u"");
  // Many values keep their order and grow in steps of 256.
  TCVNAggregateValues numbers(kUnicode);
  for (int32_t i = 0; i < 300; ++i) {
    TCVNContainedValue value(kUnicode);
    value.SetDataType(CVN_TYPE_INTEGER);
    // 37 and 300 share no factor, so the 300 steps give each number from 0 to 299 once, in
    // scattered order: 0, 37, 74, and 33 at i = 9. No value is a duplicate, and sorting has real
    // work to do.
    value.SetAsInteger((i * 37) % 300);
    EXPECT_TRUE(numbers.AddValue(value, true));
  }
  // The 257th value no longer fits the first 256 places, so a second step is added.
  EXPECT_EQ(numbers.Capacity(), 512);
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(numbers.Values(i).AsInteger(), i);
}

// A prepared manager that records its freeing.
class TFakeStatement : public TCVNStatementManager {
 public:
  // Keeps a reference to the test's counter, which must outlive the manager. The tests declare the
  // counter before the cache for that reason.
  explicit TFakeStatement(int32_t& freed) : FFreed(freed) {}
  ~TFakeStatement() override { ++FFreed; }
  std::unique_ptr<TCVNParamValues> CreateParamValues() override {
    return std::make_unique<TCVNParamValues>(kUnicode);
  }
  uint32_t GetElapsedTime() const override { return 0; }
  TCVNCursor* Execute() override { return nullptr; }
  bool GetLiveResult() const override { return false; }
  std::u16string GetExecutionPlan() const override { return u""; }
  int32_t GetAffectedRowCount() const override { return 0; }
  bool GetStmtResult() const override { return false; }

 private:
  int32_t& FFreed;
};

// Add hands out a manager already in use, Put makes it idle, and Get finds only idle ones and
// marks them in use again.
TEST(ValuesStatementCache, KeyedByTextUserAndDatabaseAndOneUserAtATime) {
  int32_t freed = 0;
  {
    TCVNCachedStatementManagers cache(4);
    const std::u16string key = TCVNCachedStatementManagers::MakeKey(u"SELECT 1", u"Admin", u"Hotel");
    EXPECT_EQ(cache.Get(key), nullptr);
    TCVNPreparedManager* first = cache.Add(key, std::make_unique<TFakeStatement>(freed));
    EXPECT_TRUE(first->Cached());
    // In use: a second prepare of the same text gets a new manager.
    EXPECT_EQ(cache.Get(key), nullptr);
    TCVNPreparedManager* second = cache.Add(key, std::make_unique<TFakeStatement>(freed));
    EXPECT_NE(first, second);
    cache.Put(*first);
    EXPECT_EQ(cache.Get(key), first);
    // Another user or database is another entry.
    cache.Put(*first);
    EXPECT_EQ(cache.Get(TCVNCachedStatementManagers::MakeKey(u"SELECT 1", u"Clerk", u"Hotel")), nullptr);
    EXPECT_EQ(cache.Get(TCVNCachedStatementManagers::MakeKey(u"SELECT 1", u"Admin", u"Other")), nullptr);
    // Of the five lookups so far only one found an idle manager under its key.
    EXPECT_EQ(cache.Hits(), 1);
    // Clearing frees the idle manager and hands the one in use to its user.
    cache.Clear();
    // Only first was idle. The other manager is still in use, so it survives and is merely marked
    // as uncached.
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(second->Cached());
    delete second;  // its user frees an uncached manager
    EXPECT_EQ(freed, 2);
  }
}

TEST(ValuesStatementCache, SameChecksumDifferentTextIsAMiss) {
  // Two keys with one CRC-32 must not share a manager: the hit compares the
  // whole key. Forge the collision by caching under a key and asking with a
  // different text whose ID is made equal through a manager whose key differs.
  int32_t freed = 0;
  TCVNCachedStatementManagers cache(4);
  const std::u16string key = TCVNCachedStatementManagers::MakeKey(u"SELECT 1", u"A", u"D");
  TCVNPreparedManager* manager = cache.Add(key, std::make_unique<TFakeStatement>(freed));
  // The manager must be idle here. While in use it would be passed over anyway, and the miss below
  // would prove nothing about comparing keys.
  cache.Put(*manager);
  manager->SetCacheKey(key + u" ");  // same ID in the cache, other text
  EXPECT_EQ(cache.Get(key), nullptr);
}

}  // namespace
}  // namespace cvn::test
