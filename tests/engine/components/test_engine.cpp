// The engine component: every component a view of the one engine instance
// (settings, the setter rule and clamps through any of them, the count of
// components), the default session, the server queries of a local engine,
// and the SQL literal routines, QuotedSQLStr read back by the engine's own
// lexer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnsession.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/core/cvnlexer.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

// The count is compared with a value taken beforehand, so components that already exist do not
// disturb it. Two are added inside the block and both are gone at its closing brace, one through
// the explicit reset and the other by leaving scope.
TEST(Engine, EveryComponentIsAViewOfTheOneEngine) {
  TProcessEngine process;
  const int32_t before = TCVNEngine::EngineCount();
  {
    // This component lives on the heap so that it can be destroyed ahead of the other one, while
    // the engine is running.
    auto first = std::make_unique<TCVNEngine>();
    TCVNEngine second;
    EXPECT_EQ(TCVNEngine::EngineCount(), before + 2);
    // Addresses are compared, not values: two components must hand out the very same instance, not
    // equal copies.
    EXPECT_EQ(&first->Instance(), &GetEngine().Instance());
    first->SetServerPort(12011);
    EXPECT_EQ(second.ServerPort(), 12011);
    EXPECT_EQ(GetEngine().ServerPort(), 12011);
    // The port goes back to 12010 while the engine is still stopped; after Open the setter would
    // refuse the change.
    second.SetServerPort(12010);
    first->Open();
    first.reset();  // the engine runs on
    EXPECT_TRUE(second.Active());
    EXPECT_EQ(second.EngineVersion(), u"2.31 Build 12");
    // The surviving component stops the engine that the destroyed one started, so the right to
    // close it is not tied to whoever opened it.
    second.Close();
  }
  EXPECT_EQ(TCVNEngine::EngineCount(), before);
}

// One setting through one component: the value given, the value read back
// through another, and whether a started engine refuses the change.
struct TEngineCase {
  // Besides labelling a failure, the name is matched in the test loop to pick out the two cases
  // whose restore changes nothing. Renaming either of them needs the same edit there.
  const char* Name;
  std::function<void(TCVNEngine&)> Set;
  std::function<std::string(const TCVNEngine&)> Read;
  // What Read must give after Set, once the value has been clamped or normalised: 1000 given as
  // MaxLogFileSize reads back as 262144, and the extension Rows reads back as .Rows.
  std::string Stored;
  // Gives the setting its default again. The test also uses it as the change a started engine has
  // to refuse, so it must give something other than Stored, except in the two cases the loop
  // names.
  std::function<void(TCVNEngine&)> Restore;
};

// All values are read back as text so that numbers, flags, enumerations and strings can share one
// expected field; std::to_string turns true into 1. The Signature case differs from its default in
// letter case alone, so it also shows that this setter takes a change of case for another value.
std::vector<TEngineCase> EngineCases() {
  return {
      {"MaxLogFileSize 1000", [](TCVNEngine& e) { e.SetMaxLogFileSize(1000); },
       [](const TCVNEngine& e) { return std::to_string(e.MaxLogFileSize()); }, "262144",
       [](TCVNEngine& e) { e.SetMaxLogFileSize(16777216); }},
      {"ServerSessionTimeout 10", [](TCVNEngine& e) { e.SetServerSessionTimeout(10); },
       [](const TCVNEngine& e) { return std::to_string(e.ServerSessionTimeout()); }, "60",
       [](TCVNEngine& e) { e.SetServerSessionTimeout(180); }},
      {"ServerDeadSessionExpiration 0", [](TCVNEngine& e) { e.SetServerDeadSessionExpiration(0); },
       [](const TCVNEngine& e) { return std::to_string(e.ServerDeadSessionExpiration()); }, "0",
       [](TCVNEngine& e) { e.SetServerDeadSessionExpiration(300); }},
      {"ServerDeadSessionExpiration 5", [](TCVNEngine& e) { e.SetServerDeadSessionExpiration(5); },
       [](const TCVNEngine& e) { return std::to_string(e.ServerDeadSessionExpiration()); }, "10",
       [](TCVNEngine& e) { e.SetServerDeadSessionExpiration(300); }},
      {"ServerThreadCacheSize 0", [](TCVNEngine& e) { e.SetServerThreadCacheSize(0); },
       [](const TCVNEngine& e) { return std::to_string(e.ServerThreadCacheSize()); }, "1",
       [](TCVNEngine& e) { e.SetServerThreadCacheSize(10); }},
      {"ServerDeadSessionInterval 5", [](TCVNEngine& e) { e.SetServerDeadSessionInterval(5); },
       [](const TCVNEngine& e) { return std::to_string(e.ServerDeadSessionInterval()); }, "30",
       [](TCVNEngine& e) { e.SetServerDeadSessionInterval(30); }},
      {"ServerMaxDeadSessions 0", [](TCVNEngine& e) { e.SetServerMaxDeadSessions(0); },
       [](const TCVNEngine& e) { return std::to_string(e.ServerMaxDeadSessions()); }, "1",
       [](TCVNEngine& e) { e.SetServerMaxDeadSessions(64); }},
      {"TableExtension Rows", [](TCVNEngine& e) { e.SetTableExtension(u"Rows"); },
       [](const TCVNEngine& e) { return Utf16ToUtf8(e.TableExtension()); }, ".Rows",
       [](TCVNEngine& e) { e.SetTableExtension(u".CVNTbl"); }},
      {"TableExtension empty", [](TCVNEngine& e) { e.SetTableExtension(u""); },
       [](const TCVNEngine& e) { return Utf16ToUtf8(e.TableExtension()); }, ".CVNTbl", [](TCVNEngine&) {}},
      {"Signature", [](TCVNEngine& e) { e.SetSignature(u"PQX_hallmarks"); },
       [](const TCVNEngine& e) { return Utf16ToUtf8(e.Signature()); }, "PQX_hallmarks",
       [](TCVNEngine& e) { e.SetSignature(u"pqx_hallmarks"); }},
      {"ServerJobCategory", [](TCVNEngine& e) { e.SetServerJobCategory(u"Night"); },
       [](const TCVNEngine& e) { return Utf16ToUtf8(e.ServerJobCategory()); }, "Night",
       [](TCVNEngine& e) { e.SetServerJobCategory(u""); }},
      {"ServerAuthorizedAddresses", [](TCVNEngine& e) { e.SetServerAuthorizedAddresses({u"10.0.0.*"}); },
       [](const TCVNEngine& e) { return Utf16ToUtf8(e.ServerAuthorizedAddresses().at(0)); }, "10.0.0.*",
       [](TCVNEngine& e) { e.SetServerAuthorizedAddresses({u"*"}); }},
      {"ShowUserPasswords", [](TCVNEngine& e) { e.SetShowUserPasswords(true); },
       [](const TCVNEngine& e) { return std::to_string(e.ShowUserPasswords()); }, "1",
       [](TCVNEngine& e) { e.SetShowUserPasswords(false); }},
      {"CharacterSet", [](TCVNEngine& e) { e.SetCharacterSet(csAnsi); },
       [](const TCVNEngine& e) { return std::to_string(e.CharacterSet()); }, std::to_string(csAnsi),
       [](TCVNEngine& e) { e.SetCharacterSet(csUnicode); }},
  };
}

// Each case passes through three phases: set while stopped, refused while started, restored after
// the stop. Writing and reading go through different components throughout, so a value held by a
// component rather than by the engine would show up as a mismatch.
TEST(Engine, SettingsFollowTheSetterRuleAndClampsThroughAnyComponent) {
  TProcessEngine process;
  TCVNEngine other;
  for (const TEngineCase& c : EngineCases()) {
    SCOPED_TRACE(c.Name);
    // The engine is stopped at this point in every round, because the loop closes it again before
    // its last step. Otherwise this call would be refused.
    c.Set(GetEngine());
    EXPECT_EQ(c.Read(other), c.Stored);
    // While started another value is refused and the stored one kept.
    GetEngine().Open();
    // (Two cases stored what their restore gives: nothing changes.)
    const std::string name = c.Name;
    // One of these restores has an empty body, and the other gives 30 where the clamp has already
    // stored 30. Neither asks for a different value, so no error may be raised.
    const bool unchanged = name == "TableExtension empty" || name == "ServerDeadSessionInterval 5";
    // The restore stands in for an attempted change on the running engine, and it comes through
    // the component that did not open it.
    EXPECT_EQ(MessageOf([&] { c.Restore(other); }), unchanged ? u"(no error)" : kEngineStartedMessage);
    // A refusal has to leave the old value whole, so the clamped or normalised text from before
    // the start is read once more.
    EXPECT_EQ(c.Read(GetEngine()), c.Stored);
    GetEngine().Close();
    // The same call that was refused a moment ago now goes through, and it leaves the default
    // behind for the next case.
    c.Restore(other);
  }
  // Free while started: the trace switch of a local engine (ignored), the
  // buffered-I/O lines and StoreActive.
  GetEngine().Open();
  // The call raises no error although the value differs from the stored one; the switch simply
  // stays off, because the engine is not of the server type.
  other.SetServerTrace(true);
  EXPECT_FALSE(GetEngine().ServerTrace());
  other.SetStoreActive(false);
  EXPECT_FALSE(GetEngine().StoreActive());
  // True is the default of this flag. It is put back because the engine is shared by all
  // components.
  other.SetStoreActive(true);
}

// The handlers are set through one component, the start is asked of another and the stop of the
// first again. Hearing all four in order shows that handlers belong to the shared engine and not
// to the component that received them.
TEST(Engine, StartAndStopHandlersRunThroughTheComponent) {
  TProcessEngine process;
  std::vector<std::string> heard;
  TCVNEngine engine;
  engine.SetBeforeStart([&] { heard.push_back("BeforeStart"); });
  engine.SetAfterStart([&] { heard.push_back("AfterStart"); });
  engine.SetBeforeStop([&] { heard.push_back("BeforeStop"); });
  engine.SetAfterStop([&] { heard.push_back("AfterStop"); });
  // SetActive(true) has the effect of Open, and SetActive(false) further down that of Close.
  GetEngine().SetActive(true);
  EXPECT_TRUE(engine.Active());
  // The component's own flag and the state of the manager behind it must agree once the start is
  // done.
  EXPECT_TRUE(engine.Handle().Opened());
  engine.SetActive(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"BeforeStart", "AfterStart", "BeforeStop", "AfterStop"}));
}

TEST(Engine, ServerQueriesOfALocalEngine) {
  TProcessEngine process;
  const std::u16string notStarted = u"Cannot perform this operation when the engine has not been started";
  // These checks have to come before Open: the same two calls raise an error on a stopped engine
  // and return plain values on a started one.
  EXPECT_EQ(MessageOf([] { GetEngine().GetServerUpTime(); }), notStarted);
  EXPECT_EQ(MessageOf([] { GetEngine().GetServerSessionCount(); }), notStarted);
  GetEngine().Open();
  // A started local engine answers instead of raising an error. The up time is -1, which no real
  // duration can be, while the counts and the date-time are 0.
  EXPECT_EQ(GetEngine().GetServerUpTime(), -1);
  EXPECT_EQ(GetEngine().GetServerSessionCount(), 0);
  EXPECT_EQ(GetEngine().GetServerConnectedSessionCount(), 0);
  // With no sessions to be found, an unknown number is reported by a false result and not by an
  // exception.
  EXPECT_FALSE(GetEngine().DisconnectServerSession(1));
  EXPECT_FALSE(GetEngine().RemoveServerSession(1));
  EXPECT_EQ(GetEngine().GetServerUTCDateTime(), 0);
  EXPECT_FALSE(TCVNEngine::GetTempTablesPath().empty());
}

TEST(Engine, TheDefaultSessionServesEveryEmptyName) {
  TProcessEngine process;
  TCVNSession& session = GetDefaultSession();
  EXPECT_EQ(session.SessionName(), u"Default");
  EXPECT_EQ(session.SessionDescription(), u"Auto-Created Default Session");
  // An empty name and two other spellings of Default must all lead to one object, which is why
  // addresses are compared. The name lookup therefore ignores case.
  EXPECT_EQ(GetEngine().FindSession(u""), &session);
  EXPECT_EQ(GetEngine().FindSession(u"default"), &session);
  EXPECT_EQ(&GetEngine().GetSessionByName(u"DEFAULT"), &session);
  // The two lookups differ for an unknown name: FindSession returns a null pointer that the caller
  // has to check, whereas GetSessionByName returns a reference and so must raise an error.
  EXPECT_EQ(GetEngine().FindSession(u"Nightly"), nullptr);
  EXPECT_EQ(MessageOf([] { GetEngine().GetSessionByName(u"Nightly"); }),
            u"Session name 'Nightly' is not valid");
  std::vector<std::u16string> names;
  GetEngine().GetSessionNames(names);
  // An assertion that ends the test is needed here, since front() on an empty vector is undefined.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), u"Default");  // registered first
}

// ---- SQL literals -------------------------------------------------------------------------------

// The text the engine's lexer reads from a literal: string literals,
// character codes and the "+" between them.
std::u16string ReadBack(const std::u16string& literal) {
  // For the literal 'a'+#9+'b' the loop meets a string, a plus, the code 9, a plus and a string,
  // and the result is a, tab, b. Expectations that fail in here are charged to the calling test,
  // which still gets the text gathered so far.
  TCVNLexer lexer;
  lexer.InitializeText(literal);
  std::u16string text;
  bool wantValue = true;
  // The first token is current as soon as the text is set, so the loop looks before it advances.
  // The flag flips in the loop's step, and so it also flips after the continue below; values and
  // plus signs must strictly alternate.
  for (; lexer.Token() != tkEndOfText; lexer.NextToken(), wantValue = !wantValue) {
    if (!wantValue) {
      EXPECT_EQ(lexer.Token(), u'+') << Utf16ToUtf8(literal);
      continue;
    }
    if (lexer.Token() == tkStringLiteral) {
      // The token text is the content without its enclosing quotes and with doubled quotes made
      // single, so 'O''Brien' adds O'Brien.
      text += lexer.GetTokenText();
    } else {
      // Starting at zero keeps the value defined when the conversion fails, because a failed
      // EXPECT_TRUE is recorded and the loop goes on to append it.
      char16_t code = 0;
      EXPECT_EQ(lexer.Token(), tkCharCode) << Utf16ToUtf8(literal);
      EXPECT_TRUE(TryStringToCharCode(lexer.RawTokenText(), code));
      text += code;
    }
  }
  // The flag is false only after a value. A literal that ends in a plus fails here, and so does
  // one without tokens, which is why an empty text must still be written as a pair of quotes.
  EXPECT_FALSE(wantValue) << "ends with a value";
  return text;
}

TEST(Engine, QuotedSQLStrWritesTheLiteralsOfTheEngine) {
  EXPECT_EQ(TCVNEngine::QuotedSQLStr(u"O'Brien"), u"'O''Brien'");
  EXPECT_EQ(TCVNEngine::QuotedSQLStr(u""), u"''");
  // A tab cannot stay inside the quotes: the string is closed, the character is written as its
  // code, and a new string is opened, all joined by plus signs.
  EXPECT_EQ(TCVNEngine::QuotedSQLStr(u"a\tb"), u"'a'+#9+'b'");
  // Carriage return and line feed are the exception among control characters and remain inside the
  // quotes unchanged.
  EXPECT_EQ(TCVNEngine::QuotedSQLStr(u"Suite\r\n12"), u"'Suite\r\n12'");
}

TEST(Engine, TheLexerReadsBackEveryQuotedText) {
  std::vector<std::u16string> texts;
  std::u16string all;
  // Each code from 0 to 127 is tried alone, where a control character has no string on either
  // side, and between two letters, where a string must close before it and reopen after it. The
  // strings are built by count, so code 0 is a character and not a terminator.
  for (char16_t code = 0; code < 128; ++code) {
    texts.push_back(std::u16string(1, code));
    texts.push_back(u"x" + std::u16string(1, code) + u"y");
    // Joining all 128 codes puts many control characters side by side, which tests codes following
    // one another with no string between them.
    all += code;
  }
  texts.push_back(all);
  texts.push_back(u"'");
  texts.push_back(u"''");
  texts.push_back(u"It's Mr O'Brien's 'room'");
  texts.push_back(u"\r\n");
  texts.push_back(u"line one\r\nline two\nline three\r");
  // Each of these symbols takes two UTF-16 units, and both units must come back in their order.
  texts.push_back(u"Gast \U0001F3E8 Zimmer \U0001D11E");  // outside the Basic Multilingual Plane
  texts.push_back(u"\U0001F3E8");
  // Control codes, a surrogate pair and a quote stand next to each other here. The hexadecimal
  // escape ends at the quote, since that is not a hexadecimal digit.
  texts.push_back(u"\t\U0001F3E8\x1f'");
  for (const std::u16string& text : texts) {
    const std::u16string literal = TCVNEngine::QuotedSQLStr(text);
    EXPECT_EQ(ReadBack(literal), text) << Utf16ToUtf8(literal);
  }
}

TEST(Engine, LiteralConversionsAndTheirErrors) {
  // 2024-01-01 18:30:15.250 as a platform date-time.
  const double evening = 45292.0 + (18 * 3600 + 30 * 60 + 15.25) / 86400.0;
  // 45292 is the day number of 2024-01-01 and the time is the fraction of the day, here 66615.25 /
  // 86400. The date routine ignores that fraction and the time routine ignores the whole days.
  EXPECT_EQ(TCVNEngine::DateToSQLStr(evening), u"2024-01-01");
  EXPECT_EQ(TCVNEngine::TimeToSQLStr(evening), u"18:30:15.250");
  // 0.75 of a day is 18 hours. Seconds and milliseconds are left out when they are zero.
  EXPECT_EQ(TCVNEngine::TimeToSQLStr(0.75), u"18:00");
  EXPECT_EQ(TCVNEngine::DateTimeToSQLStr(45292.75), u"2024-01-01 18:00");
  // The tolerance of 1e-8 days is under a millisecond. It is needed because this fraction has no
  // exact binary form, while 0.75 further down does and can be compared for equality.
  EXPECT_NEAR(TCVNEngine::SQLStrToDateTime(TCVNEngine::DateTimeToSQLStr(evening)), evening, 1e-8);
  EXPECT_EQ(TCVNEngine::SQLStrToDate(u"2024-01-01"), 45292.0);
  EXPECT_EQ(TCVNEngine::SQLStrToTime(u"18:00"), 0.75);
  EXPECT_EQ(TCVNEngine::BooleanToSQLStr(true), u"TRUE");
  EXPECT_TRUE(TCVNEngine::SQLStrToBoolean(u"true"));
  EXPECT_FALSE(TCVNEngine::SQLStrToBoolean(u"False"));
  EXPECT_EQ(TCVNEngine::FloatToSQLStr(2.5), u"2.5");
  EXPECT_EQ(TCVNEngine::SQLStrToFloat(u"2.5"), 2.5);
  // Currency is an integer with four implied decimals, so 1234500 stands for 123.45; the second
  // argument asks for two decimals in the text.
  EXPECT_EQ(TCVNEngine::CurrToSQLStr(1234500, 2), u"123.45");
  EXPECT_EQ(TCVNEngine::SQLStrToCurr(u"123.45"), 1234500);
  // Each byte becomes two upper-case hexadecimal digits, with the leading zero kept.
  EXPECT_EQ(TCVNEngine::BinaryToSQLStr({0x0a, 0xff}), u"0AFF");
  EXPECT_EQ(TCVNEngine::SQLStrToBinary(u"0AFF"), (TCVNBytes{0x0a, 0xff}));
  // The value counts months: 14 are one year and two months, and the month part is padded to two
  // digits.
  EXPECT_EQ(TCVNEngine::YearMonthIntervalToSQLStr(14, TCVNYearMonthIntervalType::ymYearMonth), u"1-02");
  EXPECT_EQ(TCVNEngine::SQLStrToYearMonthInterval(u"1-02", TCVNYearMonthIntervalType::ymYearMonth), 14);
  // The value counts milliseconds: -90000 is minus 90 seconds, written as one minute and thirty
  // seconds with a single sign in front.
  EXPECT_EQ(TCVNEngine::DayTimeIntervalToSQLStr(-90000, TCVNDayTimeIntervalType::dtMinuteSecond), u"-1:30");
  EXPECT_EQ(TCVNEngine::SQLStrToDayTimeInterval(u"-1:30", TCVNDayTimeIntervalType::dtMinuteSecond), -90000);
  // An unknown interval type is not an error. It writes an empty text, and reading gives 0
  // whatever the text holds, so even junk is accepted below.
  EXPECT_EQ(TCVNEngine::DayTimeIntervalToSQLStr(5, TCVNDayTimeIntervalType::dtUnknown), u"");
  EXPECT_EQ(TCVNEngine::YearMonthIntervalToSQLStr(5, TCVNYearMonthIntervalType::ymUnknown), u"");
  EXPECT_EQ(TCVNEngine::SQLStrToDayTimeInterval(u"junk", TCVNDayTimeIntervalType::dtUnknown), 0);
  EXPECT_EQ(TCVNEngine::SQLStrToYearMonthInterval(u"junk", TCVNYearMonthIntervalType::ymUnknown), 0);
  EXPECT_EQ(DayTimeIntervalQualifier(TCVNDayTimeIntervalType::dtDayMSecond), 248);
  EXPECT_EQ(DayTimeIntervalQualifier(TCVNDayTimeIntervalType::dtSecondMSecond), 24);
  EXPECT_EQ(YearMonthIntervalQualifier(TCVNYearMonthIntervalType::ymYear), 4);

  // The rows cover values out of range as well as malformed text: month 13, hour 25, a
  // twenty-digit amount and an exponent beyond a double. The two interval rows use the separator
  // that belongs to the other kind of interval.
  const struct {
    std::function<void()> Convert;
    std::u16string Message;
  } failures[] = {
      {[] { TCVNEngine::SQLStrToDate(u"2024-13-01"); }, u"Invalid SQL-formatted date string"},
      {[] { TCVNEngine::SQLStrToTime(u"25:00"); }, u"Invalid SQL-formatted time string"},
      {[] { TCVNEngine::SQLStrToDateTime(u"tomorrow"); }, u"Invalid SQL date/time values"},
      {[] { TCVNEngine::SQLStrToBoolean(u"yes"); }, u"Invalid SQL-formatted boolean string"},
      {[] { TCVNEngine::SQLStrToFloat(u"2,5"); }, u"Invalid SQL-formatted float string"},
      {[] { TCVNEngine::SQLStrToCurr(u"12.3.4"); }, u"Invalid SQL-formatted currency string"},
      {[] { TCVNEngine::SQLStrToCurr(u"99999999999999999999"); }, u"Invalid SQL-formatted currency string"},
      {[] { TCVNEngine::SQLStrToFloat(u"1e999"); }, u"Invalid SQL-formatted float string"},
      {[] { TCVNEngine::SQLStrToBinary(u"0G"); }, u"Invalid SQL-formatted binary string"},
      {[] { TCVNEngine::SQLStrToYearMonthInterval(u"1:02", TCVNYearMonthIntervalType::ymYearMonth); },
       u"Invalid SQL-formatted year-month interval string"},
      {[] { TCVNEngine::SQLStrToDayTimeInterval(u"1-30", TCVNDayTimeIntervalType::dtMinuteSecond); },
       u"Invalid SQL-formatted day-time interval string"},
  };
  for (const auto& failure : failures) {
    try {
      failure.Convert();
      // Reached only when the conversion did not throw. The failure is recorded and the next row
      // still runs, whereas an exception of an unrelated type would leave the loop and end the
      // test.
      ADD_FAILURE() << "converted: " << Utf16ToUtf8(failure.Message);
    } catch (const ECVNConvertError& e) {
      EXPECT_EQ(e.Message(), failure.Message);
    }
  }
}

TEST(Engine, DateArithmeticOverPlatformDateTimes) {
  using YM = TCVNYearMonthIntervalType;
  using DT = TCVNDayTimeIntervalType;
  const double january31 = TCVNEngine::SQLStrToDate(u"2020-01-31");
  // February 2020 has no 31st, so the day is cut to the last one of the target month, the 29th in
  // a leap year.
  EXPECT_EQ(TCVNEngine::DateToSQLStr(TCVNEngine::AddYearMonthToDate(january31, 1, YM::ymMonth)),
            u"2020-02-29");
  // The amount is in months even when the type names years: 12 means one year here, not twelve.
  EXPECT_EQ(TCVNEngine::DateToSQLStr(TCVNEngine::SubtractYearMonthFromDate(january31, 12, YM::ymYear)),
            u"2019-01-31");
  const double evening = TCVNEngine::SQLStrToDateTime(u"2024-01-01 23:30");
  // 3600000 milliseconds are one hour, which carries 23:30 past midnight into the next day.
  EXPECT_EQ(TCVNEngine::DateTimeToSQLStr(TCVNEngine::AddDayTimeToDateTime(evening, 3600000, DT::dtHour)),
            u"2024-01-02 00:30");
  EXPECT_EQ(TCVNEngine::DateTimeToSQLStr(TCVNEngine::AddYearMonthToDateTime(evening, 14, YM::ymYearMonth)),
            u"2025-03-01 23:30");
  EXPECT_EQ(TCVNEngine::DateTimeToSQLStr(TCVNEngine::SubtractYearMonthFromDateTime(evening, 1, YM::ymMonth)),
            u"2023-12-01 23:30");
  EXPECT_EQ(
      TCVNEngine::DateTimeToSQLStr(TCVNEngine::SubtractDayTimeFromDateTime(evening, 86400000, DT::dtDay)),
      u"2023-12-31 23:30");
  const double lateTime = TCVNEngine::SQLStrToTime(u"23:30");
  // A time has no date to carry into, so the same hour wraps round to 00:30.
  EXPECT_EQ(TCVNEngine::TimeToSQLStr(TCVNEngine::AddDayTimeToTime(lateTime, 3600000, DT::dtHour)), u"00:30");
  EXPECT_EQ(TCVNEngine::TimeToSQLStr(TCVNEngine::SubtractDayTimeFromTime(lateTime, 60000, DT::dtMinute)),
            u"23:29");
  const double march1 = TCVNEngine::SQLStrToDate(u"2020-03-01");
  // Only the calendar months are counted, March minus January, although just 30 days lie between
  // the two dates.
  EXPECT_EQ(TCVNEngine::SubtractDateFromDateAsYearMonth(march1, january31, YM::ymMonth), 2);
  // The 29 days of February and one more make 30. The LL suffix is needed because the product,
  // 2592000000, does not fit a 32-bit integer.
  EXPECT_EQ(TCVNEngine::SubtractDateFromDateAsDayTime(march1, january31, DT::dtDay), 30 * 86400000LL);
  // Differences come back in milliseconds even when the type names minutes: from 22:00 to 23:30 is
  // 5400000.
  EXPECT_EQ(
      TCVNEngine::SubtractTimeFromTimeAsDayTime(lateTime, TCVNEngine::SQLStrToTime(u"22:00"), DT::dtMinute),
      90 * 60000LL);
  EXPECT_EQ(TCVNEngine::SubtractDateTimeFromDateTimeAsDayTime(
                evening, TCVNEngine::SQLStrToDateTime(u"2024-01-01 00:00"), DT::dtHourMinute),
            (23 * 60 + 30) * 60000LL);
}

}  // namespace
}  // namespace cvn::test
