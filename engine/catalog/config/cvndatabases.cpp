/*
 * Holds a database's settings, writes them as a record and as SQL text, and carries the renaming
 * or dropping of referenced objects into the schema of the attached catalog. Such a change runs
 * between a begin and an end or cancel raised through the configuration's services, for one
 * database alone or for the whole list through one update holder. A flag in each container tells
 * the reference hooks that the catalog is open already, which leaves the writing or discarding to
 * whoever opened it. Locks and transactions pass through the container to the default schema.
 */
#include "engine/catalog/config/cvndatabases.h"

#include <stdexcept>

#include "engine/catalog/objects/cvnselection.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// DefaultCollation is a text column here, while the container keeps the collation as an integer.
// The session limit has no column.
constexpr TCVNInfoColumn kDatabaseColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoVarChar(u"Path", 255, true),
    InfoColumn(u"InMemory", CVN_TYPE_BOOLEAN),
    InfoColumn(u"EncryptedCatalog", CVN_TYPE_BOOLEAN),
    InfoVarChar(u"DefaultCollation", 40, true),
    InfoVarChar(u"CatalogCharacterSet", 30, true),
    InfoColumn(u"CatalogVersion", CVN_TYPE_DECIMAL, 0, 2),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};

// The catalogs of a set of databases, opened for one change.
class TDatabaseCatalogUpdates : public TCVNCatalogUpdates {
 public:
  void Open(TCVNDatabaseContainer& database) {
    // The database is recorded only after its begin succeeded. A failed begin has already
    // cancelled itself, so the destructor must not cancel it again.
    database.BeginCatalogUpdate();
    FOpened.push_back(&database);
  }
  void End() override {
    // A database leaves the list only once its end succeeded. With A, B and C open and B's end
    // raising, A stays written, while B and C remain listed for the destructor to cancel.
    while (!FOpened.empty()) {
      FOpened.front()->EndCatalogUpdate();
      FOpened.erase(FOpened.begin());
    }
  }
  // Cancels what End did not finish, and does nothing after a complete End. Exceptions are
  // swallowed because this may run while another one unwinds, and the remaining databases must
  // still get their cancel. The pointers are not owned, so the databases must outlive this object.
  ~TDatabaseCatalogUpdates() override {
    for (TCVNDatabaseContainer* database : FOpened) {
      try {
        database->CancelCatalogUpdate();
      } catch (...) {
        // A handler that cannot discard a change leaves nothing more to undo here.
      }
    }
  }

 private:
  std::vector<TCVNDatabaseContainer*> FOpened;
};

}  // namespace

const TCVNInfoTable& TCVNDatabasePrivileges::InfoTable() {
  static const TCVNInfoTable table = PrivilegesInfoTable(u"DatabasePrivileges");
  return table;
}

TCVNDatabaseContainer::TCVNDatabaseContainer(TCVNConfigRoot* ownerConfig, TCVNUser* ownerUser)
    : TCVNPrivilegedConfigObject(ownerConfig, ownerUser,
                                 std::make_unique<TCVNDatabasePrivileges>(ownerConfig)) {}

void TCVNDatabaseContainer::SetPath(std::u16string_view value) {
  // An equal value returns before SetModified, so setting the same path again does not mark the
  // object as changed. The other setters follow the same pattern.
  if (value == FPath) return;
  FPath = value;
  SetModified(true);
}

void TCVNDatabaseContainer::SetInMemory(bool value) {
  if (value == FInMemory) return;
  FInMemory = value;
  SetModified(true);
}

void TCVNDatabaseContainer::SetEncryptedCatalog(bool value) {
  if (value == FEncryptedCatalog) return;
  FEncryptedCatalog = value;
  SetModified(true);
}

void TCVNDatabaseContainer::SetDefaultCollation(int32_t value) {
  if (value == FDefaultCollation) return;
  FDefaultCollation = value;
  SetModified(true);
}

void TCVNDatabaseContainer::SetMaxSessionCount(int32_t value) {
  if (value == FMaxSessionCount) return;
  FMaxSessionCount = value;
  SetModified(true);
}

void TCVNDatabaseContainer::CatalogNotReadError() const {
  RaiseMetadataError(u"The catalog was not read properly");
  // Keeps the [[noreturn]] promise of the declaration even if RaiseMetadataError came back.
  throw std::logic_error("RaiseMetadataError returned");
}

// Looked up afresh on each call, so the same catalog has to stay attached between a Lock and its
// Unlock, or between the start and end of a transaction, for the schema's calls to pair up.
TCVNPrivilegedConfigObject* TCVNDatabaseContainer::DefaultSchema() const {
  return FCatalog ? FCatalog->DefaultSchemaObject() : nullptr;
}

// ---- Catalog updates ------------------------------------------------------------------------

void TCVNDatabaseContainer::BeginCatalogUpdate() {
  // Set before the handler runs, so a reference hook reached from inside it finds the catalog open
  // and does not begin a second update.
  FCatalogUpdating = true;
  try {
    if (TCVNConfigServices* services = ConfigServices(*this)) services->DoBeginUpdateCatalog(*this);
    // Checked after the handler because the handler is what may attach the catalog. Without a
    // configuration no handler runs, and a catalog must be attached beforehand.
    if (!FCatalog) CatalogNotReadError();
  } catch (...) {
    CancelCatalogUpdate();
    throw;
  }
}

void TCVNDatabaseContainer::EndCatalogUpdate() {
  if (TCVNConfigServices* services = ConfigServices(*this)) services->DoEndUpdateCatalog(*this);
  // Cleared only after the handler returned. If it raises, the flag stays set and the caller still
  // has to cancel.
  FCatalogUpdating = false;
}

void TCVNDatabaseContainer::CancelCatalogUpdate() {
  // Cleared before the handler, so the update counts as closed even when discarding it raises.
  FCatalogUpdating = false;
  if (TCVNConfigServices* services = ConfigServices(*this)) services->DoCancelUpdateCatalog(*this);
}

template <typename TChange>
void TCVNDatabaseContainer::ChangeSchema(TChange&& change) {
  // Remembers whether this call opened the catalog. Inside an update begun elsewhere it is false,
  // and this call then neither ends nor cancels, even on an error, which only passes on to the
  // opener.
  const bool opened = !FCatalogUpdating;
  if (opened) BeginCatalogUpdate();
  try {
    // The catalog needs no null check here, since an update stays open only if BeginCatalogUpdate
    // found one attached.
    for (TCVNConfigObjects* list : FCatalog->DefaultSchemaCollections()) change(*list);
  } catch (...) {
    if (opened) CancelCatalogUpdate();
    throw;
  }
  if (opened) {
    try {
      EndCatalogUpdate();
    } catch (...) {
      // A failed end leaves the update open, so it is cancelled here before the error passes on.
      CancelCatalogUpdate();
      throw;
    }
  }
}

void TCVNDatabaseContainer::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  TCVNPrivilegedConfigObject::AddReferenceDependency(referencedObject);
  TCVNConfigServices* services = ConfigServices(*this);
  if (services) services->DoBeginReadCatalog(*this);
  // Declared after the begin call, so a begin that raises gets no matching end, while an error
  // further down, including the missing catalog, still does.
  const TCVNFinally endRead([&] {
    if (services) services->DoEndReadCatalog(*this);
  });
  if (!FCatalog) CatalogNotReadError();
  for (TCVNConfigObjects* list : FCatalog->DefaultSchemaCollections())
    list->AddReferenceDependency(referencedObject);
}

void TCVNDatabaseContainer::ChangeReferencedName(TCVNConfigObject& referencedObject,
                                                 std::u16string_view newName) {
  TCVNPrivilegedConfigObject::ChangeReferencedName(referencedObject, newName);
  ChangeSchema([&](TCVNConfigObjects& list) { list.ChangeReferencedName(referencedObject, newName); });
}

void TCVNDatabaseContainer::DropReferencedObject(TCVNConfigObject& referencedObject) {
  TCVNPrivilegedConfigObject::DropReferencedObject(referencedObject);
  ChangeSchema([&](TCVNConfigObjects& list) { list.DropReferencedObject(referencedObject); });
}

// ---- Locks and transactions -----------------------------------------------------------------

void TCVNDatabaseContainer::Lock(TCVNLockType lockType) {
  TCVNPrivilegedConfigObject::Lock(lockType);
  if (TCVNPrivilegedConfigObject* schema = DefaultSchema()) schema->Lock(lockType);
}

void TCVNDatabaseContainer::Unlock(TCVNLockType lockType) {
  // Reverse order of Lock: the schema is released while the container is still locked. The
  // transaction pairs below nest the same way.
  if (TCVNPrivilegedConfigObject* schema = DefaultSchema()) schema->Unlock(lockType);
  TCVNPrivilegedConfigObject::Unlock(lockType);
}

void TCVNDatabaseContainer::IncTransactionLockCount() {
  TCVNPrivilegedConfigObject::IncTransactionLockCount();
  if (TCVNPrivilegedConfigObject* schema = DefaultSchema()) schema->IncTransactionLockCount();
}

void TCVNDatabaseContainer::DecTransactionLockCount() {
  if (TCVNPrivilegedConfigObject* schema = DefaultSchema()) schema->DecTransactionLockCount();
  TCVNPrivilegedConfigObject::DecTransactionLockCount();
}

void TCVNDatabaseContainer::StartTransaction() {
  TCVNPrivilegedConfigObject::StartTransaction();
  if (TCVNPrivilegedConfigObject* schema = DefaultSchema()) schema->StartTransaction();
}

void TCVNDatabaseContainer::EndTransaction() {
  if (TCVNPrivilegedConfigObject* schema = DefaultSchema()) schema->EndTransaction();
  TCVNPrivilegedConfigObject::EndTransaction();
}

// ---- Grants, copies and records ---------------------------------------------------------------

void TCVNDatabaseContainer::GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  for (int32_t number : {prSelect, prCreate, prAlter, prDrop, prMaintain, prBackup, prRestore})
    GrantPrivilege(effectiveUser, grantTo, number);
}

void TCVNDatabaseContainer::GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  GrantPrivilege(effectiveUser, grantTo, prSelect);
}

void TCVNDatabaseContainer::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNPrivilegedConfigObject::Assign(fromObject, copyReferences);
  // An object of another type contributes only its privileged part. The attached catalog, the
  // session isolation and the update flag are not copied, as they belong to the running container
  // and not to its definition.
  if (const auto* from = dynamic_cast<const TCVNDatabaseContainer*>(&fromObject)) {
    FPath = from->FPath;
    FInMemory = from->FInMemory;
    FEncryptedCatalog = from->FEncryptedCatalog;
    FMaxSessionCount = from->FMaxSessionCount;
    FDefaultCollation = from->FDefaultCollation;
  }
}

void TCVNDatabaseContainer::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNPrivilegedConfigObject::Save(stream, crcOnly);
  // The order and widths must match Load, which reads by position. crcOnly affects only the
  // inherited part.
  stream.WriteString(FPath);
  stream.WriteBoolean(FInMemory);
  stream.WriteBoolean(FEncryptedCatalog);
  stream.WriteInteger(FMaxSessionCount);
  stream.WriteInteger(FDefaultCollation);
}

void TCVNDatabaseContainer::Load(TCVNMemoryStream& stream) {
  TCVNPrivilegedConfigObject::Load(stream);
  FPath = stream.ReadString();
  FInMemory = stream.ReadBoolean();
  // A field that the stored version lacks is not read, and the member keeps its present value. In
  // a 1.06 record the integer after InMemory is already the session limit, so reading a boolean
  // there would shift everything behind it.
  if (GetConfigVersion() > CVN_VERSION_1_06) FEncryptedCatalog = stream.ReadBoolean();
  FMaxSessionCount = stream.ReadInteger();
  if (GetConfigVersion() >= CVN_VERSION_2_04) FDefaultCollation = stream.ReadInteger();
}

// The first two flags have no effect on the text. The default collation and the session limit do
// not appear in it either, so the statement alone does not reproduce them.
TCVNString TCVNDatabaseContainer::GetCreateSQL(bool, bool, bool restricted) const {
  std::vector<TCVNString> lines{u"CREATE DATABASE " + QuoteSQLName(NameField())};
  if (FInMemory)
    lines.emplace_back(u"IN MEMORY");
  else
    lines.push_back(u"PATH " + QuoteSQLName(restricted ? u"" : FPath, u'\''));
  lines.emplace_back(FEncryptedCatalog ? u"ENCRYPTED CATALOG" : u"UNENCRYPTED CATALOG");
  return JoinCreateText(std::move(lines), Description(), Attributes());
}

TCVNString TCVNDatabaseContainer::GetDropSQL(bool, bool) const {
  return u"DROP DATABASE " + QuoteSQLName(NameField());
}

int32_t TCVNDatabaseContainer::GetMemorySize() {
  // Path characters are UTF-16 units of two bytes, so a path of 10 units adds 20. The attached
  // catalog is counted although it is not owned.
  return TCVNPrivilegedConfigObject::GetMemorySize() + 2 * static_cast<int32_t>(FPath.size()) +
         (FCatalog ? FCatalog->GetMemorySize() : 0);
}

int32_t TCVNDatabaseContainer::GetMemoryCount() {
  return TCVNPrivilegedConfigObject::GetMemoryCount() + (FCatalog ? FCatalog->GetMemoryCount() : 0);
}

// ---- The list -------------------------------------------------------------------------------

const TCVNInfoTable& TCVNDatabaseContainers::InfoTable() {
  static const TCVNInfoTable table{u"Databases", kDatabaseColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNDatabaseContainers::CreateObject() {
  // No owner is passed, so the constructor's null default applies, unlike in
  // CreatePrivilegedObject.
  return std::make_unique<TCVNDatabaseContainer>(Config());
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNDatabaseContainers::CreatePrivilegedObject(
    TCVNUser* ownerUser) {
  return std::make_unique<TCVNDatabaseContainer>(Config(), ownerUser);
}

std::unique_ptr<TCVNCatalogUpdates> TCVNDatabaseContainers::BeginCatalogUpdates() {
  auto updates = std::make_unique<TDatabaseCatalogUpdates>();
  // If one Open raises, unwinding destroys the holder, and its destructor cancels the databases
  // opened before. On success the caller must call End, because destroying the holder without it
  // discards the changes.
  for (int32_t i = 0; i < Count(); ++i) updates->Open(GetDatabase(i));
  return updates;
}

}  // namespace cvn
