/*
 * Keeps a catalog's schema collection, ID counter, format version and modified flag consistent
 * while it is built, copied, loaded and saved. The constructor adds the two standard schemas and
 * remembers pointers to them; Assign and Load change the collection's content, so both look the
 * schemas up by name again afterwards. GetNextID counts upwards until the counter can no longer be
 * trusted, then searches the object tree for gaps. Construction, destruction, Assign and Load each
 * move the process-wide change count, so that decisions kept from a catalog are taken again.
 */
#include "engine/catalog/catalog/cvncatalog.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

constexpr std::u16string_view kInformationSchemaName = u"Information";
constexpr std::u16string_view kDefaultSchemaName = u"Default";

// Calls visit for every object below root, depth first.
void VisitTree(TCVNConfigObject& root, const TCVNObjectVisitor& visit) {
  // The root itself is not visited, which is why FreeIDFrom adds the catalog's own ID separately.
  root.ForEachOwnedObject([&visit](TCVNConfigObject& object) {
    visit(object);
    VisitTree(object, visit);
  });
}

}  // namespace

// Prefers the host that the configuration root offers; with no root or no host there, the request
// goes on to RequiredSeam.
TCVNCatalogHost* CatalogHost(const TCVNConfigObject& object) {
  if (TCVNConfigRoot* root = object.Config())
    if (TCVNCatalogHost* host = root->CatalogHostSeam()) return host;
  return RequiredSeam<TCVNCatalogHost>(object.Config(), "TCVNCatalogHost");
}

TCVNCatalog::TCVNCatalog(TCVNConfigRoot* ownerConfig, const TCVNSchemasFactory& makeSchemas)
    : TCVNCustomCatalog(ownerConfig), FVersion(CVN_FORMAT_VERSION) {
  // A new catalog may take a freed one's place.
  NoteChange();
  SetID(1);
  FSchemas = makeSchemas(*this);
  if (!FSchemas) throw std::invalid_argument("a catalog needs a schema collection");
  FSchemas->SetParent(this);

  // FLastID starts at 2, so the schemas made here take IDs 3 and 4 when the collection draws its
  // IDs from this catalog. Swapping the two blocks would swap the IDs.
  std::unique_ptr<TCVNConfigObject> information = FSchemas->GetNewObject();
  information->SetName(kInformationSchemaName);
  information->SetDescription(u"Information Schema");
  information->SetSystemObject(true);
  // The collection owns the schema; the member is only a borrowed pointer to it.
  FInformationSchema = &FSchemas->Add(std::move(information));

  std::unique_ptr<TCVNConfigObject> defaultSchema = FSchemas->GetNewObject();
  defaultSchema->SetName(kDefaultSchemaName);
  defaultSchema->SetDescription(u"Default Schema");
  SetDefaultSchema(&FSchemas->Add(std::move(defaultSchema)));
  // Its read lock is taken around every look-up; its lock space never changes.
  KeepReadLockSpace();
}

TCVNCatalog::TCVNCatalog(TCVNConfigRoot* ownerConfig)
    : TCVNCatalog(ownerConfig, [ownerConfig](TCVNCatalog& catalog) {
        return std::make_unique<TCVNSchemas>(ownerConfig, &catalog);
      }) {}

TCVNCatalog::~TCVNCatalog() {
  NoteChange();
  // Derived tables released while the catalog goes are announced to no one:
  // whoever listened may be gone already.
  FOnAddTemporaryView = nullptr;
  FOnRemoveTemporaryView = nullptr;
  // Compiled SQL is released while the schemas still exist, since FSchemas itself is destroyed
  // only after this body ends.
  if (FSchemas) FSchemas->Decompile();
}

TCVNDatabaseContainer* TCVNCatalog::Database() const noexcept {
  return dynamic_cast<TCVNDatabaseContainer*>(Parent());
}

TCVNPrivilegedConfigObject* TCVNCatalog::DefaultSchemaObject() {
  return dynamic_cast<TCVNPrivilegedConfigObject*>(FDefaultSchema);
}

std::vector<TCVNConfigObjects*> TCVNCatalog::DefaultSchemaCollections() {
  if (TCVNSchemaCollections* schema = SchemaCollectionsOf(FDefaultSchema))
    return {&schema->Tables(), &schema->Views(), &schema->Procedures(), &schema->Functions()};
  // A schema of another class may lack the four engine lists; the answer is then whichever owned
  // objects are lists, in the order they are visited.
  std::vector<TCVNConfigObjects*> lists;
  if (FDefaultSchema)
    FDefaultSchema->ForEachOwnedObject([&lists](TCVNConfigObject& owned) {
      if (auto* list = dynamic_cast<TCVNConfigObjects*>(&owned)) lists.push_back(list);
    });
  return lists;
}

void TCVNCatalog::SetVersion(int64_t value) {
  if (value == FVersion) return;
  FVersion = value;
  FModified = true;
}

// ---- IDs -------------------------------------------------------------------------------------

int32_t TCVNCatalog::GetNextID() {
  int32_t candidate = 1;
  // With a last ID of 41 the answer is 42. At 2147483647 adding one would overflow, so the search
  // starts again from 1.
  if (FLastID < 1 || FLastID == std::numeric_limits<int32_t>::max()) {
    // The counter has run out (or a stored one was never valid): from now on
    // every ID is checked against the objects that hold one.
    FIDsWrapped = true;
  } else {
    candidate = FLastID + 1;
  }
  // Once the flag is set, the counter only says where to start looking, because the IDs after it
  // may be in use.
  if (FIDsWrapped) candidate = FreeIDFrom(candidate);
  FLastID = candidate;
  FModified = true;
  return candidate;
}

int32_t TCVNCatalog::FreeIDFrom(int32_t candidate) {
  std::vector<int32_t> used{ID()};
  VisitTree(*this, [&used](TCVNConfigObject& object) {
    // Objects without a positive ID occupy no number and are left out.
    if (object.ID() > 0) used.push_back(object.ID());
  });
  std::sort(used.begin(), used.end());
  // The scan below moves through IDs and list in step, so duplicates must go: with 5, 5, 6 it
  // would meet the second 5 while testing 6 and call 6 free.
  used.erase(std::unique(used.begin(), used.end()), used.end());
  // From candidate up to the largest ID, then from 1 up to candidate.
  auto firstFree = [&used](int32_t from, int32_t to, int32_t& found) {
    auto it = std::lower_bound(used.begin(), used.end(), from);
    // The 64-bit counter lets the loop pass an upper bound of 2147483647 without overflowing.
    for (int64_t id = from; id <= to; ++id, ++it) {
      // The first mismatch is a gap: with 1, 2, 4 in use, ID 3 meets the entry 4 and is free.
      if (it == used.end() || *it != id) {
        found = static_cast<int32_t>(id);
        return true;
      }
    }
    return false;
  };
  int32_t found = 0;
  // A candidate of 1 makes the second range run from 1 to 0, which is empty.
  if (firstFree(candidate, std::numeric_limits<int32_t>::max(), found) || firstFree(1, candidate - 1, found))
    return found;
  throw ECVNException(TCVNErrorTemplate::MaxObjects,
                      {u"object", IntToStr16(std::numeric_limits<int32_t>::max())});
}

bool TCVNCatalog::IDsAboveLastID() {
  bool above = false;
  // Load uses this to tell whether the stored counter can still be followed without checks.
  VisitTree(*this, [this, &above](TCVNConfigObject& object) {
    if (object.ID() > FLastID) above = true;
  });
  return above;
}

// ---- Configuration object ------------------------------------------------------------------

void TCVNCatalog::SetTemporary(bool value) {
  TCVNCustomCatalog::SetTemporary(value);
  if (FDefaultSchema) FDefaultSchema->SetTemporary(value);
}

void TCVNCatalog::SetTemporaryForSession(bool value) {
  TCVNCustomCatalog::SetTemporaryForSession(value);
  if (FDefaultSchema) FDefaultSchema->SetTemporaryForSession(value);
}

TCVNLockSpace TCVNCatalog::GetLockSpace(TCVNLockType lockType) const { return CatalogLockSpace(lockType); }

void TCVNCatalog::Reset() {
  TCVNCustomCatalog::Reset();
  if (FDefaultSchema) FDefaultSchema->Reset();
}

void TCVNCatalog::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  NoteChange();
  TCVNCustomCatalog::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNCatalog*>(&fromObject);
  // From an object of another class only the inherited attributes are copied; the schemas and the
  // counter stay as they were.
  if (!from) return;
  FVersion = from->FVersion;
  FLastID = from->FLastID;
  FIDsWrapped = from->FIDsWrapped;
  FSchemas->Assign(*from->FSchemas, true);
  // The remembered schema pointers are renewed here because the copy may have replaced the objects
  // they pointed to.
  FindSystemSchemas();
}

bool TCVNCatalog::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  // LastID and the modified flag take no part, so catalogs with the same content but different
  // counters compare equal.
  const auto* other = dynamic_cast<const TCVNCatalog*>(&objectToCompare);
  return other && TCVNCustomCatalog::Compare(objectToCompare, compareID) && FVersion == other->FVersion &&
         FSchemas->Compare(*other->FSchemas, true);
}

void TCVNCatalog::Validate() {
  TCVNCustomCatalog::Validate();
  FSchemas->Validate();
}

void TCVNCatalog::ForEachOwnedObject(const TCVNObjectVisitor& visit) { visit(*FSchemas); }

void TCVNCatalog::Save(TCVNMemoryStream& stream, bool crcOnly) {
  // Every object writes its current layout, so the body says so.
  FVersion = CVN_FORMAT_VERSION;
  // Load reads the fields in this same order; a change here needs the matching change there.
  stream.WriteCurrency(FVersion);
  stream.WriteInteger(FLastID);
  FSchemas->Save(stream, crcOnly);
  // A pass for the CRC alone leaves the flag set, so the changes still count as unsaved.
  if (!crcOnly) FModified = false;
}

void TCVNCatalog::Load(TCVNMemoryStream& stream) {
  // Counted before anything is read: a load that fails half-way changed it too.
  NoteChange();
  const int64_t version = stream.ReadCurrency();
  CheckVersion(version);
  // Set before the schemas are read, since GetConfigVersion answers with it and objects choose
  // their optional fields by the stored version.
  FVersion = version;
  FLastID = stream.ReadInteger();
  FSchemas->Load(stream);
  FindSystemSchemas();
  // The wrapped state is not stored, so it is worked out once all objects are in: a LastID of 10
  // beside an object with ID 50 means that counting on could meet a used number.
  FIDsWrapped = FLastID < 1 || IDsAboveLastID();
  SetLoaded(true);
  FModified = false;
}

TCVNSchemaCollections& TCVNCatalog::DefaultSchemaLists() {
  // A catalog read from a file without the schema "Default" has nowhere to
  // put an object: 401 names the schema.
  if (FDefaultSchema == nullptr) FSchemas->FindByName(kDefaultSchemaName, true);
  TCVNSchemaCollections* lists = SchemaCollectionsOf(FDefaultSchema);
  // Reached when a custom collection supplies a Default schema of another kind, a programming
  // error and not a missing object.
  if (lists == nullptr)
    throw std::logic_error("the schema Default of a catalog must hold schema collections");
  return *lists;
}

// Either schema may be missing here and leaves a null pointer, so users of FDefaultSchema test it
// first.
void TCVNCatalog::FindSystemSchemas() {
  FInformationSchema = FSchemas->FindByName(kInformationSchemaName, false);
  SetDefaultSchema(FSchemas->FindByName(kDefaultSchemaName, false));
}

// Both members change together here, so the remembered lists belong to the current default schema;
// setting one alone would send look-ups to the wrong lists.
void TCVNCatalog::SetDefaultSchema(TCVNConfigObject* schema) {
  FDefaultSchema = schema;
  FDefaultSchemaLists = schema != nullptr ? SchemaCollectionsOf(schema) : nullptr;
}

int32_t TCVNCatalog::GetMemorySize() {
  return TCVNCustomCatalog::GetMemorySize() + static_cast<int32_t>(sizeof(TCVNCatalog)) +
         FSchemas->GetMemorySize();
}

int32_t TCVNCatalog::GetMemoryCount() {
  return TCVNCustomCatalog::GetMemoryCount() + FSchemas->GetMemoryCount();
}

}  // namespace cvn
