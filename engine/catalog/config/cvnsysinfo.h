#pragma once
// The engine's run-time state shown as read-only system information tables of
// the "Configuration" database: the event log, file and session statistics,
// backups and update files found on disk, the server's sessions and their
// locks, and the statements it logged. Each list class contributes only its
// table's name and definition (InfoTable); the engine fills the rows when the
// table is read. TCVNLog is the lockable object that stands for the event log
// file.

#include <string_view>

#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/objects/cvnlockable.h"

namespace cvn {

// The engine's event log: locked for reading, writing and transactions in the
// configuration's lock file. One session's object.
class TCVNLog : public TCVNLockableConfigObject {
 public:
  using TCVNLockableConfigObject::TCVNLockableConfigObject;
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override { return LogLockSpace(lockType); }
};

// A list class whose only contribution is the definition of its table.
class TCVNInformationList : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;
};

// "LogEvents"
class TCVNLogEvents : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

// "FileIOStatistics"
class TCVNFileIOStatistics : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

// "SessionStatistics"
class TCVNSessionStatistics : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

// "ServerSessionStatistics", the columns of the session statistics
class TCVNServerStatistics : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

// "Backups"
class TCVNBackups : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

// "Updates"
class TCVNUpdates : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

// "ServerSessions"
class TCVNServerSessions : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

// "ServerSessionLocks"
class TCVNServerSessionLocks : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

// "LoggedStatements"
class TCVNStatementsLogged : public TCVNInformationList {
 public:
  using TCVNInformationList::TCVNInformationList;
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

}  // namespace cvn
