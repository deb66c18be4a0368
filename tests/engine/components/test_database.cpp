// The database component: its session by owner and by name, aliases unique
// within a session, open and close with their events, restricted and whole
// transactions, and TableInTransaction as a table of cases.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnsession.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

// The process's engine with the memory database Lodge, and a local session
// "Desk" logged in as the administrator.
struct TLodge {
  TLodge() {
    session.SetSessionName(u"Desk");
    session.SetLoginUser(u"Administrator");
    session.SetLoginPassword(u"KTWStandby");
    // The session's handle is used here without an earlier call to Open, so name and login have to
    // be set first.
    CreateLodge(session.Handle());
  }
  // Declared before the session, so the engine is constructed first and destroyed last. Swapping
  // the two would leave the session without its engine at both ends.
  TProcessEngine process;
  TCVNSession session;
};

TEST(Database, ItBelongsToItsOwnerSessionOrTheDefaultOne) {
  TLodge lodge;
  TCVNDatabase owned(&lodge.session);
  EXPECT_EQ(owned.Session(), &lodge.session);
  EXPECT_EQ(owned.SessionName(), u"Desk");
  EXPECT_TRUE(owned.KeepConnection());
  EXPECT_EQ(owned.EngineVersion(), u"2.31 Build 12");
  TCVNDatabase loose;
  EXPECT_EQ(loose.Session(), &GetDefaultSession());
  EXPECT_EQ(loose.SessionName(), u"Default");
  // Renamed to another session: it moves there.
  loose.SetSessionName(u"desk");
  // Session names are compared without regard to case, so "desk" finds Desk. The count of 2 is the
  // owned database and the one that moved in.
  EXPECT_EQ(loose.Session(), &lodge.session);
  EXPECT_EQ(lodge.session.DatabaseCount(), 2);
  // A name no session has: unbound until it connects, which refuses.
  loose.SetSessionName(u"Nobody");
  // Setting an unknown name raises nothing. The database merely has no session until Open looks
  // the name up again and refuses.
  EXPECT_EQ(loose.Session(), nullptr);
  // Given a name first, so that Open stops at the missing session and not at a missing database
  // name.
  loose.SetDatabaseName(u"Stays");
  EXPECT_EQ(MessageOf([&] { loose.Open(); }), u"Session name 'Nobody' is not valid");
  // A session that goes sends its databases to the default session.
  auto night = std::make_unique<TCVNSession>();
  night->SetSessionName(u"Night");
  TCVNDatabase late(night.get());
  // The session is destroyed while its database lives on, so the database must not keep a pointer
  // to it.
  night.reset();
  EXPECT_EQ(late.Session(), &GetDefaultSession());
}

TEST(Database, AliasesAreUniqueWithinASession) {
  TLodge lodge;
  TCVNDatabase first(&lodge.session);
  first.SetDatabaseName(u"Stays");
  TCVNDatabase second(&lodge.session);
  // Stays and STAYS count as the same alias, and the message quotes the spelling that was just
  // asked for.
  EXPECT_EQ(MessageOf([&] { second.SetDatabaseName(u"STAYS"); }), u"Database name 'STAYS' already exists");
  // An unused temporary database gives its alias up.
  TCVNDatabase& temporary = lodge.session.OpenDatabase(u"Lodge");
  // Refused while the temporary database is still in use, as it holds the alias Lodge.
  EXPECT_EQ(MessageOf([&] { second.SetDatabaseName(u"lodge"); }), u"Database name 'lodge' already exists");
  lodge.session.CloseDatabase(temporary);
  // Taking the alias removes the idle temporary database, so its reference must not be used from
  // here on. The count of 2 below is first and second alone.
  second.SetDatabaseName(u"lodge");
  EXPECT_EQ(lodge.session.FindDatabase(u"Lodge"), &second);
  EXPECT_EQ(lodge.session.DatabaseCount(), 2);
}

TEST(Database, OpenAndCloseWithTheirEventsAndChecks) {
  TLodge lodge;
  std::vector<std::string> heard;
  TCVNDatabase database(&lodge.session);
  database.SetBeforeConnect([&] { heard.push_back("BeforeConnect"); });
  database.SetAfterConnect([&] { heard.push_back("AfterConnect"); });
  database.SetBeforeDisconnect([&] { heard.push_back("BeforeDisconnect"); });
  database.SetAfterDisconnect([&] { heard.push_back("AfterDisconnect"); });
  // The alias is checked before any engine database is looked for, so this is a component message
  // and not an engine error.
  EXPECT_EQ(MessageOf([&] { database.Open(); }), u"Database name is missing");
  database.SetDatabaseName(u"Stays");
  // No engine database: the engine's own error.
  EXPECT_NE(CodeOf([&] { database.Open(); }), 0);
  EXPECT_FALSE(database.Connected());
  database.SetDatabase(u"Lodge");
  // Drops whatever the two failed attempts recorded, so the list checked below belongs to one
  // successful open and close.
  heard.clear();
  database.Open();
  ASSERT_NE(database.Handle(), nullptr);
  const std::function<void()> closedOnly[] = {
      [&] { database.SetDatabaseName(u"Other"); },
      [&] { database.SetDatabase(u"Other"); },
      [&] { database.SetSessionName(u"Other"); },
  };
  // Alias, engine database and session are fixed while the database is open. Each setter gets a
  // new value here, since an equal one is accepted without effect.
  for (const auto& set : closedOnly) EXPECT_EQ(MessageOf(set), kDatabaseOpenMessage);
  database.SetDatabase(u"LODGE");  // the same name: nothing
  database.Close();
  // Four events in exactly this order. The refused setters and the repeated name in between must
  // not add any.
  EXPECT_EQ(heard, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect",
                                             "AfterDisconnect"}));
  // KeepConnection false closes a database nobody uses at once.
  database.Open();
  database.SetKeepConnection(false);
  EXPECT_FALSE(database.Connected());
}

TEST(Database, TransactionsStartEndAndRefuseTheirMisuse) {
  TLodge lodge;
  TCVNDatabase database(&lodge.session);
  database.SetDatabaseName(u"Stays");
  database.SetDatabase(u"Lodge");
  const std::u16string closed = u"Cannot perform this operation on a closed database";
  // All four calls check the connection before the transaction, so they give the closed message
  // and not the one about a missing transaction.
  EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }), closed);
  EXPECT_EQ(MessageOf([&] { database.Commit(); }), closed);
  EXPECT_EQ(MessageOf([&] { database.Rollback(); }), closed);
  EXPECT_EQ(MessageOf([&] { database.TableInTransaction(u"Stays"); }), closed);
  database.Open();
  EXPECT_EQ(MessageOf([&] { database.Commit(); }), u"Database 'Stays' has no active transaction");
  database.StartTransaction({u"Stays"});
  // Transactions do not nest: a second start is refused even when the first covers only one table,
  // and the first stays open for the insert below.
  EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }),
            u"Database 'Stays' already has an active transaction");
  Execute(*database.Handle(), u"INSERT INTO Stays VALUES (3, 103, 1)");
  database.Rollback();
  // The inserted row is gone and the two original ones remain. The next transaction can therefore
  // insert the same row again, and after its commit the count is 3.
  EXPECT_EQ(SelectInteger(*database.Handle(), u"SELECT COUNT(*) FROM Stays"), 2);
  database.StartTransaction();
  Execute(*database.Handle(), u"INSERT INTO Stays VALUES (3, 103, 1)");
  database.Commit(true);
  // Shows that Commit with an argument ended the transaction as well.
  EXPECT_EQ(MessageOf([&] { database.Commit(); }), u"Database 'Stays' has no active transaction");
  EXPECT_EQ(SelectInteger(*database.Handle(), u"SELECT COUNT(*) FROM Stays"), 3);
  // Closing inside a transaction ends it (the engine rolls it back).
  database.StartTransaction();
  Execute(*database.Handle(), u"INSERT INTO Stays VALUES (4, 104, 1)");
  database.Close();
  EXPECT_FALSE(database.InTransaction());
  database.Open();
  // Row 4 was never committed, so the count is still 3 after the database is opened again.
  EXPECT_EQ(SelectInteger(*database.Handle(), u"SELECT COUNT(*) FROM Stays"), 3);
  // Tagged values: texts only.
  EXPECT_EQ(MessageOf([&] {
              // Positions count from 0, so the number 7 in second place is reported as position 1.
              database.StartTransaction({TCVNVariant::FromString(u"Stays"), TCVNVariant::FromInteger(7)}, -1);
            }),
            u"Invalid table name passed to StartTransaction in position 1");
  // The list is checked before the transaction starts, so a bad entry leaves nothing behind that
  // would need a rollback.
  EXPECT_FALSE(database.InTransaction());
  // Wide and narrow texts are both accepted as table names, and Guest is then found in lower case.
  database.StartTransaction({TCVNVariant::FromString(u"Stays"), TCVNVariant::FromAnsiString("Guest")}, -1);
  EXPECT_TRUE(database.TableInTransaction(u"guest"));
  database.Rollback();
}

TEST(Database, TableInTransactionCases) {
  TLodge lodge;
  TCVNDatabase database(&lodge.session);
  database.SetDatabaseName(u"Stays");
  database.SetDatabase(u"Lodge");
  database.Open();
  // An empty list of tables with Started set means the whole database. With Started false the list
  // is not used.
  const struct {
    const char* Name;
    bool Started;
    std::vector<std::u16string> Tables;
    std::u16string Asked;
    bool Answer;
  } cases[] = {
      {"no transaction", false, {}, u"Stays", false},
      {"whole database, a table", true, {}, u"Stays", true},
      {"whole database, another case", true, {}, u"GUEST", true},
      {"whole database, a view", true, {}, u"Arrivals", false},
      {"whole database, no such table", true, {}, u"Master", false},
      {"restricted, listed", true, {u"Stays", u"Guest"}, u"Guest", true},
      {"restricted, listed in capitals", true, {u"Stays", u"Guest"}, u"GUEST", true},
      {"restricted, not listed", true, {u"Stays"}, u"Guest", false},
      {"restricted, no such table", true, {u"Stays", u"Guest"}, u"Master", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // One call serves both kinds of transaction, since an empty list covers every table, though
    // views and unknown names still answer false.
    if (c.Started) database.StartTransaction(c.Tables);
    EXPECT_EQ(database.TableInTransaction(c.Asked), c.Answer);
    // Ends the transaction so that the next case can start its own. EXPECT_EQ lets the loop go on
    // after a mismatch, so this also runs for a failed case.
    if (c.Started) database.Rollback();
  }
}

}  // namespace
}  // namespace cvn::test
