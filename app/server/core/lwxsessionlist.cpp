/*
 * Keeps the list of session rows up to date by applying one event at a time: Apply finds the row
 * by session ID, then adds, alters or erases it.
 */
#include "app/server/core/lwxsessionlist.h"

#include <algorithm>

namespace cvn {

// The pointer goes into FRows, so it holds only until a row is added or erased.
TSessionRow* TSessionListModel::FindRow(int32_t sessionID) {
  auto found = std::find_if(FRows.begin(), FRows.end(),
                            [sessionID](const TSessionRow& row) { return row.SessionID == sessionID; });
  return found == FRows.end() ? nullptr : &*found;
}

const TSessionRow* TSessionListModel::Find(int32_t sessionID) const {
  return const_cast<TSessionListModel*>(this)->FindRow(sessionID);
}

bool TSessionListModel::Apply(const TSessionEvent& event) {
  TSessionRow* row = FindRow(event.SessionID);
  if (event.Kind == TSessionEventKind::Connect) {
    if (row != nullptr) return false;
    TSessionRow added;
    added.SessionID = event.SessionID;
    // The number stands in as the caption until a Login puts the user name there.
    added.Caption = std::to_string(event.SessionID);
    added.SubItems = {event.Address, event.ProcessName, event.LocalTime};
    FRows.push_back(std::move(added));
    return true;
  }
  if (row == nullptr) return false;
  switch (event.Kind) {
    case TSessionEventKind::Open:
      row->ImageIndex = kSessionImageConnected;
      // Replaces the whole list, so the process and time set by the connect are gone.
      row->SubItems = {event.Address};
      return true;
    case TSessionEventKind::Login:
      row->Caption = event.UserName;
      row->ImageIndex = kSessionImageConnected;
      return true;
    case TSessionEventKind::Logout:
      row->SubItems = {"Disconnected (" + event.Address + ")"};
      row->ImageIndex = kSessionImageDisconnected;
      return true;
    case TSessionEventKind::Disconnect:
      // A disconnect that reports the session as still connected changes nothing.
      if (event.Connected) return false;
      row->ImageIndex = kSessionImageDisconnected;
      return true;
    case TSessionEventKind::Close:
      FRows.erase(FRows.begin() + (row - FRows.data()));
      return true;
    case TSessionEventKind::Connect:
      break;
  }
  return false;
}

}  // namespace cvn
