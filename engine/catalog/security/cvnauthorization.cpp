#include "engine/catalog/security/cvnauthorization.h"

#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kAuthorizationColumns[] = {
    InfoVarChar(u"Name", 40, true), InfoClob(u"Description", false), InfoClob(u"Attributes", false),
    InfoClob(u"CreateSQL", true),   InfoClob(u"DropSQL", true),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};

// Runs change over every list that refers to authorizations, with the database
// catalogs opened for it first (so that a catalog that cannot be changed stops
// the change before anything is touched) and written after it.
template <typename TChange>
void ChangeReferrers(TCVNSecurityRoot& root, TChange&& change) {
  std::unique_ptr<TCVNCatalogUpdates> catalogs = root.BeginCatalogUpdates();
  for (TCVNConfigObjects* referrers : root.AuthorizationReferrers()) change(*referrers);
  if (catalogs) catalogs->End();
  root.NewAuthorizationEpoch();
}

}  // namespace

bool TCVNAuthorization::IsValidObjectName(std::u16string_view name) const { return IsValidName(name); }

void TCVNAuthorization::BuildDependencies() {
  if (TCVNSecurityRoot* root = SecurityRoot(*this))
    for (TCVNConfigObjects* referrers : root->AuthorizationReferrers())
      referrers->AddReferenceDependency(*this);
}

void TCVNAuthorization::RenameInDependents(std::u16string_view newName) {
  if (TCVNSecurityRoot* root = SecurityRoot(*this))
    ChangeReferrers(*root, [&](TCVNConfigObjects& list) { list.ChangeReferencedName(*this, newName); });
}

void TCVNAuthorization::DropDependents() {
  if (TCVNSecurityRoot* root = SecurityRoot(*this))
    ChangeReferrers(*root, [&](TCVNConfigObjects& list) { list.DropReferencedObject(*this); });
}

const TCVNInfoTable& TCVNAuthorizations::InfoTable() {
  static const TCVNInfoTable table{u"Authorizations", kAuthorizationColumns, kNameIndex};
  return table;
}

void TCVNAuthorizations::Refill(const TCVNUsers& users, const TCVNRoles& roles) {
  Clear();
  for (int32_t i = 0; i < users.Count(); ++i) AddReference(users.GetUser(i));
  for (int32_t i = 0; i < roles.Count(); ++i) AddReference(roles.GetRole(i));
}

}  // namespace cvn
