// The session list as the server's session events change it.

#include <gtest/gtest.h>

#include "app/server/core/lwxsessionlist.h"

namespace cvn::test {
namespace {

// Drives the session list model with hand-made events and checks both the rows and the answer of
// Apply, which is true when the event changed the list. A Connect makes the row, later events find
// it by session ID, and Close removes it. The events share their user, process, address and time
// unless a test alters one, so a changed caption or sub-item comes from the kind of event.
TSessionEvent Event(TSessionEventKind kind, int32_t id, bool connected = true) {
  TSessionEvent event;
  event.Kind = kind;
  event.SessionID = id;
  event.UserName = "Clerk";
  event.ProcessName = "frontdesk";
  event.Address = "10.0.0.9";
  event.Connected = connected;
  event.LocalTime = "2026-12-16 09:15:02";
  return event;
}

TEST(SessionList, ASessionsRowFollowsItsConnectLoginLogoutAndClose) {
  TSessionListModel model;
  // The event already carries the user name, yet the caption is the session ID until a Login
  // arrives.
  EXPECT_TRUE(model.Apply(Event(TSessionEventKind::Connect, 12)));
  ASSERT_EQ(model.Rows().size(), 1u);
  EXPECT_EQ(model.Rows()[0].Caption, "12");
  EXPECT_EQ(model.Rows()[0].SubItems,
            (std::vector<std::string>{"10.0.0.9", "frontdesk", "2026-12-16 09:15:02"}));
  EXPECT_EQ(model.Rows()[0].ImageIndex, 0);

  EXPECT_TRUE(model.Apply(Event(TSessionEventKind::Login, 12)));
  EXPECT_EQ(model.Rows()[0].Caption, "Clerk");
  EXPECT_EQ(model.Rows()[0].ImageIndex, 0);

  // Logout keeps the row but replaces its three sub-items with a single one that holds the
  // address.
  EXPECT_TRUE(model.Apply(Event(TSessionEventKind::Logout, 12)));
  EXPECT_EQ(model.Rows()[0].SubItems, (std::vector<std::string>{"Disconnected (10.0.0.9)"}));
  EXPECT_EQ(model.Rows()[0].ImageIndex, 1);

  EXPECT_TRUE(model.Apply(Event(TSessionEventKind::Close, 12)));
  EXPECT_TRUE(model.Rows().empty());
}

TEST(SessionList, EventsOtherThanConnectChangeOnlyASessionWithARow) {
  TSessionListModel model;
  for (TSessionEventKind kind : {TSessionEventKind::Open, TSessionEventKind::Login, TSessionEventKind::Logout,
                                 TSessionEventKind::Disconnect, TSessionEventKind::Close})
    EXPECT_FALSE(model.Apply(Event(kind, 3))) << static_cast<int>(kind);
  EXPECT_TRUE(model.Rows().empty());
}

TEST(SessionList, ASecondConnectChangesNothing) {
  TSessionListModel model;
  model.Apply(Event(TSessionEventKind::Connect, 3));
  model.Apply(Event(TSessionEventKind::Login, 3));
  // The new address would show up if the row were overwritten, and the caption would fall back
  // from "Clerk" to "3" if it were made anew.
  TSessionEvent again = Event(TSessionEventKind::Connect, 3);
  again.Address = "10.0.0.10";
  EXPECT_FALSE(model.Apply(again));
  EXPECT_EQ(model.Rows()[0].Caption, "Clerk");
  EXPECT_EQ(model.Rows()[0].SubItems[0], "10.0.0.9");
}

TEST(SessionList, DisconnectMarksOnlyASessionNoLongerConnectedAndOpenResetsTheRow) {
  TSessionListModel model;
  model.Apply(Event(TSessionEventKind::Connect, 3));
  // The Connected flag decides: the same event is ignored while it is true and marks the row once
  // it is false.
  EXPECT_FALSE(model.Apply(Event(TSessionEventKind::Disconnect, 3, true)));
  EXPECT_EQ(model.Rows()[0].ImageIndex, 0);
  EXPECT_TRUE(model.Apply(Event(TSessionEventKind::Disconnect, 3, false)));
  EXPECT_EQ(model.Rows()[0].ImageIndex, 1);
  EXPECT_TRUE(model.Apply(Event(TSessionEventKind::Open, 3)));
  EXPECT_EQ(model.Rows()[0].ImageIndex, 0);
  // Open brings back the address alone; the process name and time from the Connect do not return.
  EXPECT_EQ(model.Rows()[0].SubItems, (std::vector<std::string>{"10.0.0.9"}));
}

TEST(SessionList, RowsOfSeveralSessionsStayApart) {
  TSessionListModel model;
  model.Apply(Event(TSessionEventKind::Connect, 1));
  model.Apply(Event(TSessionEventKind::Connect, 2));
  model.Apply(Event(TSessionEventKind::Close, 1));
  ASSERT_EQ(model.Rows().size(), 1u);
  // Session 2 has moved up to index 0, so a row's position does not identify its session; Find
  // goes by ID and gives null for the closed one.
  EXPECT_EQ(model.Rows()[0].SessionID, 2);
  EXPECT_NE(model.Find(2), nullptr);
  EXPECT_EQ(model.Find(1), nullptr);
}

}  // namespace
}  // namespace cvn::test
