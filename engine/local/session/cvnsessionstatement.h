#pragma once
// TCVNSessionStatement: the frame of one configuration statement of a local
// session: the update of the configuration file around it and the status
// texts it reports. Begin the update, report the start once the object is
// found, end the update (which reports completion); when the work fails, the
// start reported means "did not complete" is reported, and an update still
// open is cancelled, so that the configuration reads back what its file
// holds. The three-step statements keep the update open from Begin (Hold)
// to End (Resume) or Cancel (CancelHeld). Lives on the stack of the
// session's thread.

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/local/engine/cvnstatustexts.h"

namespace cvn {

class TCVNConfigObject;
class TCVNLocalSessionManager;

class TCVNSessionStatement {
 public:
  TCVNSessionStatement(TCVNLocalSessionManager& session, TCVNStatusAction action,
                       std::u16string_view typeName, std::u16string_view name);
  virtual ~TCVNSessionStatement() = default;
  TCVNSessionStatement(const TCVNSessionStatement&) = delete;
  TCVNSessionStatement& operator=(const TCVNSessionStatement&) = delete;

  void BeginUpdate();
  // The update and the start belong to an earlier step of the statement.
  void Resume() noexcept { FBegun = FStarted = true; }
  // Reports the start for the statement's object (or the one found).
  void Started();
  void Started(const TCVNConfigObject& object);
  // The work succeeds with the update left open for the statement's next step.
  void Hold() noexcept { FHeld = true; }
  // Ends the update (the configuration file is written) and reports completion.
  void EndUpdate();
  // Runs when the work ends, either way, after the update is ended or cancelled.
  void OnEnd(std::function<void()> action) { FOnEnd = std::move(action); }

  template <typename TWork>
  decltype(auto) Run(TWork work) {
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        Finish();
      } else {
        decltype(auto) result = work();
        Finish();
        return result;
      }
    } catch (...) {
      Fail();
      throw;
    }
  }

  // The Cancel of a three-step statement: when its update is still open,
  // "did not complete" for the object (when there is one) and the update
  // cancelled; nothing after an End that failed (and cancelled).
  static void CancelHeld(TCVNLocalSessionManager& session, TCVNStatusAction action,
                         const TCVNConfigObject* object);

 protected:
  virtual std::u16string Text(TCVNStatusKind kind) const;
  void Report(TCVNStatusKind kind) const;

  TCVNLocalSessionManager& FSession;
  TCVNStatusAction FAction;
  std::u16string FTypeName;
  std::u16string FName;

 private:
  void Finish();
  void Fail() noexcept;

  bool FBegun = false;
  bool FStarted = false;
  bool FEnded = false;
  bool FHeld = false;
  std::function<void()> FOnEnd;
};

// GRANT and REVOKE of a role to or from a user.
class TCVNSessionRoleStatement : public TCVNSessionStatement {
 public:
  TCVNSessionRoleStatement(TCVNLocalSessionManager& session, bool grant, std::u16string_view userName,
                           std::u16string_view roleName);

 protected:
  std::u16string Text(TCVNStatusKind kind) const override;

 private:
  bool FGrant;
  std::u16string FRoleName;
};

// GRANT and REVOKE of a privilege on a database or store (the object found).
class TCVNSessionPrivilegeStatement : public TCVNSessionStatement {
 public:
  TCVNSessionPrivilegeStatement(TCVNLocalSessionManager& session, bool grant,
                                std::u16string_view privilegeName);

 protected:
  std::u16string Text(TCVNStatusKind kind) const override;

 private:
  bool FGrant;
  std::u16string FPrivilegeName;
};

}  // namespace cvn
