/*
 * Brackets a change to the configuration between the manager's BeginUpdate and EndUpdate and sends
 * the session a status text at the stages between. Run in the header calls the work, then Finish
 * when it returns or Fail when it throws; the flags set on the way tell Fail which text and which
 * cancel are still due. The derived classes change the wording alone, through Text, which Report
 * calls. The session is held by reference and must outlive the statement.
 */
#include "engine/local/session/cvnsessionstatement.h"

#include "engine/catalog/objects/cvnconfigobject.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/local/session/cvnlocalsession.h"

namespace cvn {

TCVNSessionStatement::TCVNSessionStatement(TCVNLocalSessionManager& session, TCVNStatusAction action,
                                           std::u16string_view typeName, std::u16string_view name)
    : FSession(session), FAction(action), FTypeName(typeName), FName(name) {}

void TCVNSessionStatement::BeginUpdate() {
  FSession.Configuration().ConfigManager().BeginUpdate();
  // Set after the call, so that a BeginUpdate that throws leaves Fail no update to cancel.
  FBegun = true;
}

void TCVNSessionStatement::Started() {
  // Set before the text is sent: should sending it throw, Fail still reports that the statement
  // did not complete.
  FStarted = true;
  Report(skStarting);
}

void TCVNSessionStatement::Started(const TCVNConfigObject& object) {
  FTypeName = object.GetTypeName();
  FName = object.Name();
  Started();
}

void TCVNSessionStatement::EndUpdate() {
  FSession.Configuration().ConfigManager().EndUpdate();
  // An EndUpdate that throws leaves this false, and Fail then cancels the update.
  FEnded = true;
  if (FStarted) Report(skCompleted);
}

std::u16string TCVNSessionStatement::Text(TCVNStatusKind kind) const {
  return ObjectStatusText(FAction, kind, FTypeName, FName);
}

void TCVNSessionStatement::Report(TCVNStatusKind kind) const { FSession.StatusMessage(Text(kind)); }

void TCVNSessionStatement::Finish() {
  if (FOnEnd) FOnEnd();
}

void TCVNSessionStatement::Fail() noexcept {
  // Fail is noexcept, so an exception leaving it would end the process; the steps are wrapped one
  // by one.
  Quietly([&] {
    if (FStarted) Report(skNotCompleted);
  });
  if (FBegun && !FEnded) {
    // The statement's failure is the one to report.
    Quietly([&] { FSession.Configuration().ConfigManager().CancelUpdate(); });
  }
  Quietly([&] {
    if (FOnEnd) FOnEnd();
  });
}

void TCVNSessionStatement::CancelHeld(TCVNLocalSessionManager& session, TCVNStatusAction action,
                                      const TCVNConfigObject* object) {
  TCVNConfigManager& manager = session.Configuration().ConfigManager();
  if (!manager.Updating()) return;
  Quietly([&] {
    if (object != nullptr)
      session.StatusMessage(ObjectStatusText(action, skNotCompleted, object->GetTypeName(), object->Name()));
  });
  // Outside Quietly, so a cancel that fails reaches the caller.
  manager.CancelUpdate();
}

TCVNSessionRoleStatement::TCVNSessionRoleStatement(TCVNLocalSessionManager& session, bool grant,
                                                   std::u16string_view userName, std::u16string_view roleName)
    : TCVNSessionStatement(session, TCVNStatusAction::Alter, u"user", userName),
      FGrant(grant),
      FRoleName(roleName) {}

std::u16string TCVNSessionRoleStatement::Text(TCVNStatusKind kind) const {
  return RoleStatusText(FGrant, kind, FTypeName, FName, u"role", FRoleName);
}

TCVNSessionPrivilegeStatement::TCVNSessionPrivilegeStatement(TCVNLocalSessionManager& session, bool grant,
                                                             std::u16string_view privilegeName)
    : TCVNSessionStatement(session, TCVNStatusAction::Alter, {}, {}),
      FGrant(grant),
      FPrivilegeName(privilegeName) {}

std::u16string TCVNSessionPrivilegeStatement::Text(TCVNStatusKind kind) const {
  return PrivilegeStatusText(FGrant, kind, FTypeName, FName, FPrivilegeName);
}

}  // namespace cvn
