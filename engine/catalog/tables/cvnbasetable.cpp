/*
 * Keeps the definition of a table in memory: a virtual table owns columns, indexes and triggers,
 * and a base table adds constraints, storage sizes and publishing data. Most operations handle the
 * table's own part first and then pass the call on to these collections. Save and Load go through
 * the members in one fixed order, so a change to one needs the same change in the other. While a
 * table is being maintained, changes of references go to the parts of its maintenance copy.
 * Statement text is built whole for CREATE, or from the differences to another table for ALTER.
 */
#include "engine/catalog/tables/cvnbasetable.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "engine/catalog/objects/cvnflagscope.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"

namespace cvn {

namespace {

// Sizes of the files are kept in multiples of 8 bytes. A value that cannot be
// raised within 32 bits stays as it is (and fails validation).
int32_t RaiseToMultipleOf8(int32_t value) noexcept {
  // The sum is taken in 64 bits so that adding 7 cannot overflow: 4097 gives 4104, and 4096 stays
  // 4096. For 2147483647 the result would be 2147483648, which does not fit, so the next line
  // returns the value as given.
  const int64_t raised = (int64_t{value} + 7) / 8 * 8;
  if (value <= 0 || raised > std::numeric_limits<int32_t>::max()) return value;
  return static_cast<int32_t>(raised);
}

// The text of one size for an ALTER statement. Nothing is put between keyword and number, so the
// keyword has to bring its own trailing blank: "INDEX PAGE SIZE " with 4096 gives "INDEX PAGE SIZE
// 4096" after a line break.
TCVNString SizeLine(std::u16string_view keyword, int32_t value) {
  return u"\r\n" + TCVNString(keyword) + IntToStr16(value);
}

// The size lines of a table's text ("\r\nINDEX PAGE SIZE 4096" ...), written
// straight into the text's own buffer in one pass: a table's text has eight
// of these, made for every row of the information tables that show it.
struct TSizeLine {
  // A view, not a copy: the characters must outlive the call. It ends with a blank, because the
  // number is written directly behind it.
  std::u16string_view Keyword;
  int32_t Value;
};

// Works in three steps: grow the text to the largest size the lines can need, write through a raw
// pointer, then cut off what was not used. What the text held before the call stays in front.
void AppendSizeLines(TCVNString& text, std::initializer_list<TSizeLine> lines) {
  // Room for the longest a line can be: its break, keyword, sign and 10 digits.
  size_t room = 0;
  // The 13 are 2 for the line break, 1 for the sign and 10 for the digits. "INDEX PAGE SIZE " has
  // 16 characters and so gets 29, of which the value 4096 uses 22.
  for (const TSizeLine& line : lines) room += line.Keyword.size() + 13;
  const size_t start = text.size();
  text.resize(start + room);
  // Taken only after the resize, which may move the buffer. The loop below must not change the
  // text's size, or this pointer would dangle.
  char16_t* out = text.data() + start;
  for (const TSizeLine& line : lines) {
    *out++ = u'\r';
    *out++ = u'\n';
    // memcpy counts bytes, so the length in characters is multiplied by the size of one.
    std::memcpy(out, line.Keyword.data(), line.Keyword.size() * sizeof(char16_t));
    out += line.Keyword.size();
    uint32_t magnitude = static_cast<uint32_t>(line.Value);
    if (line.Value < 0) {
      *out++ = u'-';
      // Negated as unsigned, because -2147483648 has no positive int32_t counterpart; here it
      // correctly becomes 2147483648.
      magnitude = 0u - magnitude;
    }
    // Filled from the back, since the lowest digit comes out first: 4096 yields 6, 9, 0, 4 and
    // occupies the last four places. Ten places are enough for any 32-bit magnitude.
    char16_t digits[10];
    char16_t* first = digits + 10;
    // The test stands at the end so that zero still writes one digit.
    do {
      *--first = static_cast<char16_t>(u'0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    const size_t count = static_cast<size_t>(digits + 10 - first);
    for (size_t i = 0; i < count; ++i) out[i] = first[i];
    out += count;
  }
  // Removes the unused room; without this the text would end in null characters.
  text.resize(static_cast<size_t>(out - text.data()));
}

}  // namespace

// ---- TCVNVirtualTable --------------------------------------------------------------------------

TCVNVirtualTable::TCVNVirtualTable(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog,
                                   TCVNUser* ownerUser, std::unique_ptr<TCVNPrivileges> privileges)
    : TCVNPrivilegedSchemaObject(ownerConfig, ownerCatalog, ownerUser, std::move(privileges)),
      FColumns(std::make_unique<TCVNColumns>(ownerConfig, ownerCatalog)),
      FIndexes(std::make_unique<TCVNIndexes>(ownerConfig, ownerCatalog)),
      FTriggers(std::make_unique<TCVNTriggers>(ownerConfig, ownerCatalog)) {
  // The collections are created without a parent and are given this table here, before the
  // constructor ends and anything can be added to them.
  FColumns->SetParent(this);
  FIndexes->SetParent(this);
  FTriggers->SetParent(this);
}

TCVNVirtualTable::~TCVNVirtualTable() = default;

// Adds the hidden integer row ID column at position 0, ahead of columns that are already there.
// CreateSystemConstraint looks this column up by name and builds the system primary key on it, so
// this has to run first.
void TCVNVirtualTable::CreateSystemColumns() {
  std::unique_ptr<TCVNConfigObject> created = FColumns->GetNewObject();
  auto& column = static_cast<TCVNColumn&>(*created);
  column.SetName(CVN_ROWID_COLUMN_NAME);
  column.SetDataType(CVN_TYPE_INTEGER);
  column.SetHidden(true);
  FColumns->Insert(0, std::move(created));
}

// The slot is stored before KeepReadLockSpace is called, because GetLockSpace computes the table's
// lock space from FLockSlot. An unchanged value does not mark the table modified.
void TCVNVirtualTable::SetLockSlot(int32_t value) {
  if (value == FLockSlot) return;
  FLockSlot = value;
  KeepReadLockSpace();
  SetModified(true);
}

TCVNLockSpace TCVNVirtualTable::GetLockSpace(TCVNLockType lockType) const {
  return TableLockSpace(FLockSlot, lockType);
}

// A virtual table has no constraints of its own, so every ID counts as missing: the result is null
// or, on request, an exception. TCVNBaseTable overrides this with a search of its constraints, and
// SaveIndexesChecksum depends on that override.
TCVNConfigObject* TCVNVirtualTable::FindConstraint(int32_t constraintID, bool raiseException) {
  if (raiseException)
    throw ECVNException(TCVNErrorTemplate::NotExists, {u"constraint", IntToStr16(constraintID)});
  return nullptr;
}

// The flag is repeated in each owned collection so that the parts agree with the table.
// TCVNBaseTable extends this to the constraints, as it does for the two temporary flags below.
void TCVNVirtualTable::SetSystemObject(bool value) {
  TCVNPrivilegedSchemaObject::SetSystemObject(value);
  FColumns->SetSystemObject(value);
  FIndexes->SetSystemObject(value);
  FTriggers->SetSystemObject(value);
}

void TCVNVirtualTable::SetTemporary(bool value) {
  TCVNPrivilegedSchemaObject::SetTemporary(value);
  FColumns->SetTemporary(value);
  FIndexes->SetTemporary(value);
  FTriggers->SetTemporary(value);
}

void TCVNVirtualTable::SetTemporaryForSession(bool value) {
  TCVNPrivilegedSchemaObject::SetTemporaryForSession(value);
  FColumns->SetTemporaryForSession(value);
  FIndexes->SetTemporaryForSession(value);
  FTriggers->SetTemporaryForSession(value);
}

// Works from the side of the users: this table is handed as the referenced object to the virtual
// tables of the catalog's default schema. Without such a schema nothing is looked up.
void TCVNVirtualTable::BuildDependencies() {
  if (TCVNSchemaCollections* schema = CatalogDefaultSchema(Catalog()))
    schema->VirtualTables().AddReferenceDependency(*this);
}

void TCVNVirtualTable::RenameInDependents(std::u16string_view newName) {
  if (TCVNSchemaCollections* schema = CatalogDefaultSchema(Catalog()))
    schema->VirtualTables().ChangeReferencedName(*this, newName);
}

void TCVNVirtualTable::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  TCVNPrivilegedSchemaObject::AddReferenceDependency(referencedObject);
  FColumns->AddReferenceDependency(referencedObject);
  FIndexes->AddReferenceDependency(referencedObject);
  FTriggers->AddReferenceDependency(referencedObject);
}

void TCVNVirtualTable::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  TCVNPrivilegedSchemaObject::ChangeReferencedID(referencedObject, newID);
  FColumns->ChangeReferencedID(referencedObject, newID);
  FIndexes->ChangeReferencedID(referencedObject, newID);
  FTriggers->ChangeReferencedID(referencedObject, newID);
}

void TCVNVirtualTable::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  TCVNPrivilegedSchemaObject::ChangeReferencedName(referencedObject, newName);
  FColumns->ChangeReferencedName(referencedObject, newName);
  FIndexes->ChangeReferencedName(referencedObject, newName);
  FTriggers->ChangeReferencedName(referencedObject, newName);
}

void TCVNVirtualTable::DropReferencedObject(TCVNConfigObject& referencedObject) {
  TCVNPrivilegedSchemaObject::DropReferencedObject(referencedObject);
  FIndexes->DropReferencedObject(referencedObject);
}

bool TCVNVirtualTable::DependencyExists(TCVNConfigObject& sourceObject, bool orderedOnly) {
  return TCVNPrivilegedSchemaObject::DependencyExists(sourceObject, orderedOnly) ||
         FColumns->DependencyExists(sourceObject, orderedOnly) ||
         FTriggers->DependencyExists(sourceObject, orderedOnly);
}

void TCVNVirtualTable::Reset() {
  TCVNPrivilegedSchemaObject::Reset();
  FColumns->Reset();
  FIndexes->Reset();
  FTriggers->Reset();
}

void TCVNVirtualTable::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNPrivilegedSchemaObject::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNVirtualTable*>(&fromObject);
  // An object of another type hands over only what the base class copied. The lock slot is not
  // taken from the source either, so this table keeps its own.
  if (!from) return;
  FColumns->Assign(*from->FColumns, copyReferences);
  FIndexes->Assign(*from->FIndexes, copyReferences);
  FTriggers->Assign(*from->FTriggers, copyReferences);
}

bool TCVNVirtualTable::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNPrivilegedSchemaObject::Compare(objectToCompare, compareID)) return false;
  // An object that is not a virtual table compares as different instead of raising. The lock slot
  // plays no part in the comparison.
  const auto* other = dynamic_cast<const TCVNVirtualTable*>(&objectToCompare);
  return other && FColumns->Compare(*other->FColumns, compareID) &&
         FIndexes->Compare(*other->FIndexes, compareID) && FTriggers->Compare(*other->FTriggers, compareID);
}

// Writes the indexes as they enter the checksum. An ordinary table lets the collection write
// itself; a maintenance copy first filters its indexes, so that its checksum can agree with that
// of the finished table.
void TCVNVirtualTable::SaveIndexesChecksum(TCVNMemoryStream& stream) {
  if (!FMaintenance) {
    FIndexes->Save(stream, true);
    return;
  }
  // A maintenance copy may hold indexes of constraints it no longer has and
  // system indexes of its own: only those the finished table will keep count.
  std::vector<TCVNIndex*> counted;
  for (int32_t i = 0; i < FIndexes->Count(); ++i) {
    TCVNIndex& index = FIndexes->GetIndex(i);
    // Tests a range of index types, so the constants from CVN_INDEX_PRIMARY_KEY to
    // CVN_INDEX_UNIQUE must stay together, with no type between them that does not belong to a
    // constraint.
    const bool constraintIndex =
        index.IndexType() >= CVN_INDEX_PRIMARY_KEY && index.IndexType() <= CVN_INDEX_UNIQUE;
    // The constraint is looked up afresh: the copy's constraints change while it is altered.
    const bool kept =
        constraintIndex ? FindConstraint(index.OwnerConstraintID(), false) != nullptr : !index.SystemObject();
    // With a plain index, a system index and an index whose constraint is gone, just the plain one
    // is kept and the count written below is 1.
    if (kept) counted.push_back(&index);
  }
  // The count comes first and the records follow. This has to give the same bytes as the
  // collection's own checksum form, or the copy and the finished table would get different sums.
  stream.WriteInteger(static_cast<int32_t>(counted.size()));
  for (TCVNIndex* index : counted) index->Save(stream, true);
}

void TCVNVirtualTable::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNPrivilegedSchemaObject::Save(stream, crcOnly);
  FColumns->Save(stream, crcOnly);
  // The checksum form ends after the indexes: triggers and the lock slot are left out, so changing
  // them does not change the sum.
  if (crcOnly) {
    SaveIndexesChecksum(stream);
    return;
  }
  FIndexes->Save(stream, false);
  FTriggers->Save(stream, false);
  stream.WriteInteger(FLockSlot);
}

void TCVNVirtualTable::Load(TCVNMemoryStream& stream) {
  TCVNPrivilegedSchemaObject::Load(stream);
  FColumns->Load(stream);
  FIndexes->Load(stream);
  // Up to format 1.02 the triggers are stored behind the constraints, so TCVNBaseTable::Load reads
  // them there. The two conditions must remain exact opposites, or the triggers would be read
  // twice or not at all.
  if (GetConfigVersion() > CVN_VERSION_1_02) FTriggers->Load(stream);
  const int32_t lockSlot = stream.ReadInteger();
  // Checked before it is stored: a record with slot 0 raises the error while FLockSlot still has
  // its former value. The lock space is computed from this slot, so a value outside the range must
  // not get through.
  if (lockSlot < 1 || lockSlot > CVN_MAX_LOCK_SLOT)
    throw ECVNException(TCVNErrorTemplate::Corrupt,
                        {GetTypeName(), NameField(),
                         FormatStr(u"the lock slot %s is outside 1 to %s",
                                   {IntToStr16(lockSlot), IntToStr16(CVN_MAX_LOCK_SLOT)})});
  FLockSlot = lockSlot;
  KeepReadLockSpace();
}

void TCVNVirtualTable::Validate() {
  TCVNPrivilegedSchemaObject::Validate();
  FColumns->Validate();
  FIndexes->Validate();
  FTriggers->Validate();
}

void TCVNVirtualTable::Compile() {
  FColumns->Compile();
  FTriggers->Compile();
}

void TCVNVirtualTable::Decompile() {
  FColumns->Decompile();
  FTriggers->Decompile();
}

void TCVNVirtualTable::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  visit(*FColumns);
  visit(*FIndexes);
  visit(*FTriggers);
}

int32_t TCVNVirtualTable::GetMemorySize() {
  return TCVNPrivilegedSchemaObject::GetMemorySize() + FColumns->GetMemorySize() + FIndexes->GetMemorySize() +
         FTriggers->GetMemorySize();
}

int32_t TCVNVirtualTable::GetMemoryCount() {
  return TCVNPrivilegedSchemaObject::GetMemoryCount() + FColumns->GetMemoryCount() +
         FIndexes->GetMemoryCount() + FTriggers->GetMemoryCount();
}

// ---- TCVNBaseTableObjects ----------------------------------------------------------------------

void TCVNBaseTableObjects::Fill() {
  // Puts columns and constraints next to each other. PrepareDifference joins neighbouring entries
  // of these two kinds into one ALTER TABLE statement.
  FTable.Columns().AddToSelection(*this);
  FTable.Constraints().AddToSelection(*this);
  FTable.Indexes().AddToSelection(*this);
  FTable.Triggers().AddToSelection(*this);
}

// Picks the collection by the type of the source object, so that the new object is of the same
// kind and comes from this table. It is returned to the caller without being added to the
// collection; an unknown kind gives null.
std::unique_ptr<TCVNConfigObject> TCVNBaseTableObjects::CreateDifferenceObject(
    TCVNConfigObject& sourceObject) {
  if (dynamic_cast<TCVNColumn*>(&sourceObject)) return FTable.Columns().GetNewObject();
  if (dynamic_cast<TCVNConstraint*>(&sourceObject)) return FTable.Constraints().GetNewObject();
  if (dynamic_cast<TCVNIndex*>(&sourceObject)) return FTable.Indexes().GetNewObject();
  if (dynamic_cast<TCVNTrigger*>(&sourceObject)) return FTable.Triggers().GetNewObject();
  return nullptr;
}

const TCVNInfoTable& TCVNTablePrivileges::InfoTable() {
  // A local static is built on the first call and initialized once even when several threads
  // arrive together; later calls return the same table.
  static const TCVNInfoTable table = PrivilegesInfoTable(u"TablePrivileges");
  return table;
}

// ---- TCVNBaseTable: storage --------------------------------------------------------------------

TCVNBaseTable::TCVNBaseTable(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser)
    : TCVNVirtualTable(ownerConfig, ownerCatalog, ownerUser,
                       std::make_unique<TCVNTablePrivileges>(ownerConfig)),
      FIndexPageSize(GetDefaultIndexPageSize(GetConfigCharacterSet())),
      FBlobBlockSize(GetDefaultBlobBlockSize(GetConfigCharacterSet())),
      FPublishBlockSize(GetDefaultPublishBlockSize(GetConfigCharacterSet())),
      FConstraints(std::make_unique<TCVNConstraints>(ownerConfig, ownerCatalog)),
      FUpdatePublishIDs(std::make_unique<TCVNStringsList>()) {
  FConstraints->SetParent(this);
}

TCVNBaseTable::~TCVNBaseTable() = default;

int32_t TCVNBaseTable::CharacterSet() const { return GetConfigCharacterSet(); }

// Takes the sum of the definition as it stands now. The setters mark the table modified but do not
// renew the sum, so call this after the last change.
void TCVNBaseTable::SetCheckSum() {
  FCheckSum = GetCRC32();
  SetModified(true);
}

// Takes over a sum that was computed elsewhere. Like SetCheckSum, it marks the table modified even
// when the value is the same.
void TCVNBaseTable::AssignCheckSum(uint32_t value) {
  FCheckSum = value;
  SetModified(true);
}

void TCVNBaseTable::SetEncrypted(bool value) {
  if (value == FEncrypted) return;
  FEncrypted = value;
  SetModified(true);
}

// Shared by the size setters, which pass the value already adjusted. The comparison therefore sees
// the final value: with 4104 stored, a request for 4097 is raised to 4104 and changes nothing.
void TCVNBaseTable::StoreSize(int32_t& field, int32_t value) {
  if (value == field) return;
  field = value;
  SetModified(true);
}

void TCVNBaseTable::SetRowsetRowSize(int32_t value) { StoreSize(FRowsetRowSize, RaiseToMultipleOf8(value)); }
// Rounds up but does not apply a minimum; a page that is too small is rejected later by
// CheckStorageAttributes. The same holds for the BLOB and publish block sizes.
void TCVNBaseTable::SetIndexPageSize(int32_t value) { StoreSize(FIndexPageSize, RaiseToMultipleOf8(value)); }
void TCVNBaseTable::SetBlobBlockSize(int32_t value) { StoreSize(FBlobBlockSize, RaiseToMultipleOf8(value)); }
void TCVNBaseTable::SetPublishBlockSize(int32_t value) {
  StoreSize(FPublishBlockSize, RaiseToMultipleOf8(value));
}
// Buffer sizes, unlike the page and block sizes, are lifted to their minimum without an error, so
// a request for 0 stores the minimum.
void TCVNBaseTable::SetMaxRowBufferSize(int32_t value) {
  StoreSize(FMaxRowBufferSize, std::max(value, CVN_MIN_MAX_ROW_BUFFER_SIZE));
}
void TCVNBaseTable::SetMaxIndexBufferSize(int32_t value) {
  StoreSize(FMaxIndexBufferSize, std::max(value, CVN_MIN_MAX_INDEX_BUFFER_SIZE));
}
void TCVNBaseTable::SetMaxBlobBufferSize(int32_t value) {
  StoreSize(FMaxBlobBufferSize, std::max(value, CVN_MIN_MAX_BLOB_BUFFER_SIZE));
}
void TCVNBaseTable::SetMaxPublishBufferSize(int32_t value) {
  StoreSize(FMaxPublishBufferSize, std::max(value, CVN_MIN_MAX_PUBLISH_BUFFER_SIZE));
}
// Stored as given; the range 0 to 9 is enforced when the table is validated.
void TCVNBaseTable::SetPublishCompression(int32_t value) { StoreSize(FPublishCompression, value); }
void TCVNBaseTable::SetPublishType(int32_t value) { StoreSize(FPublishType, value); }

// Makes the index page large enough for the given index. With a default page of 4096 and a
// required size of 5000, (5000 + 4095) / 4096 is 2, so the page becomes 8192.
void TCVNBaseTable::AdjustIndexPageSize(const TCVNIndex& index) {
  const int32_t pageSize = GetDefaultIndexPageSize(CharacterSet());
  const int32_t required = index.IndexColumns().RequiredPageSize();
  // Guards the division below against a zero page size, and leaves the page alone when the index
  // states no requirement.
  if (pageSize <= 0 || required <= 0) return;
  // The page follows the index in whole default pages: a smaller page set by
  // hand grows to the first default multiple that holds the index.
  const int64_t raised = (int64_t{required} + pageSize - 1) / pageSize * pageSize;
  // The page grows but never shrinks here, so the needs of other indexes stay met. A result beyond
  // 32 bits is dropped and the old size stays.
  if (raised > FIndexPageSize && raised <= std::numeric_limits<int32_t>::max())
    SetIndexPageSize(static_cast<int32_t>(raised));
}

// Each switch from unpublished to published gives a new time and a new ID. Setting the value it
// already has returns at once, so publishing a published table again keeps both.
void TCVNBaseTable::SetIsPublished(bool value) {
  if (value == FIsPublished) return;
  FIsPublished = value;
  if (value) {
    FPublishedOn = CurrentTimeStamp(false);
    FPublishID = NewGUIDString();
  } else {
    FPublishedOn = 0;
    FPublishID.clear();
  }
  SetModified(true);
}

// Gives a published table a new identity while the time of publishing stays. An unpublished table
// has no ID and must not get one here.
void TCVNBaseTable::ResetPublishID() {
  if (!FIsPublished) return;
  FPublishID = NewGUIDString();
  SetModified(true);
}

// ---- TCVNBaseTable: keys -----------------------------------------------------------------------

void TCVNBaseTable::CreateSystemConstraint(bool altering) {
  // The lookup is asked to raise when the column is missing, which is why its result is
  // dereferenced without a test. CreateSystemColumns has to have run before.
  auto& rowID = static_cast<TCVNColumn&>(*Columns().FindByName(CVN_ROWID_COLUMN_NAME, true));
  std::unique_ptr<TCVNConfigObject> createdConstraint = FConstraints->GetNewObject();
  auto& constraint = static_cast<TCVNConstraint&>(*createdConstraint);
  constraint.SetName(CVN_SYSTEM_PRIMARY_KEY_NAME);
  constraint.SetConstraintType(CVN_CONSTRAINT_TYPE_PRIMARY_KEY);
  constraint.SetHidden(true);
  std::unique_ptr<TCVNConfigObject> keyColumn = constraint.ConstraintColumns()->GetNewObject();
  static_cast<TCVNConstraintColumn&>(*keyColumn).SetColumn(rowID);
  constraint.ConstraintColumns()->Add(std::move(keyColumn));
  // Ownership passes to the collection, but the object stays where it is on the heap, so the
  // reference to the constraint is still used below.
  FConstraints->Add(std::move(createdConstraint));
  // When altering, just the constraint is made: no index is built or linked here.
  // RemoveSystemConstraint follows the same rule and leaves the index in place.
  if (altering) return;

  std::unique_ptr<TCVNConfigObject> createdIndex = Indexes().GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*createdIndex);
  index.SetName(CVN_SYSTEM_PRIMARY_KEY_NAME);
  index.SetIndexType(CVN_INDEX_PRIMARY_KEY);
  index.SetHidden(true);
  std::unique_ptr<TCVNConfigObject> indexColumn = index.IndexColumns().GetNewObject();
  static_cast<TCVNIndexColumn&>(*indexColumn).SetSourceColumn(&rowID);
  index.IndexColumns().Add(std::move(indexColumn));
  // Constraint and index refer to each other. The constraint is already in its collection when the
  // index is tied to it; the constraint in turn takes the index that Add returns, which is the
  // stored one.
  index.SetOwnerConstraint(&constraint);
  constraint.SetEnforcingIndex(static_cast<TCVNIndex&>(Indexes().Add(std::move(createdIndex))));
}

// Undoes CreateSystemConstraint and tells whether there was anything to remove. It stops at the
// first match, so the positions that shift after the deletion do not matter to the loop.
bool TCVNBaseTable::RemoveSystemConstraint(bool altering) {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TCVNConstraint& constraint = FConstraints->GetConstraint(i);
    // Both tests are needed: a visible constraint that happens to bear the system name is not the
    // system key and stays.
    if (!constraint.Hidden() || !SameTextIgnoreCase(constraint.NameField(), CVN_SYSTEM_PRIMARY_KEY_NAME))
      continue;
    // The index has to go first, because its ID is read from the constraint, which the deletion
    // below destroys. An index that cannot be found is passed over without an error.
    if (!altering)
      if (TCVNConfigObject* index = Indexes().FindByID(constraint.EnforcingIndexID(), false))
        Indexes().Delete(index->Position());
    FConstraints->Delete(i);
    return true;
  }
  return false;
}

// Any primary key counts, the system one included, so a second call adds nothing. Otherwise the
// hidden key is created together with its index.
void TCVNBaseTable::CheckForPrimaryKeyConstraint() {
  for (int32_t i = 0; i < FConstraints->Count(); ++i)
    if (FConstraints->GetConstraint(i).ConstraintType() == CVN_CONSTRAINT_TYPE_PRIMARY_KEY) return;
  CreateSystemConstraint(false);
}

// Finds the key that a foreign key on these target columns can refer to. Columns are matched
// position by position, so a key on columns 1, 2 is not found for the targets 2, 1. If several
// keys fit, the first in constraint order is returned.
TCVNConstraint& TCVNBaseTable::GetConstraintForColumns(const TCVNTargetTableColumns& targetColumns) {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TCVNConstraint& constraint = FConstraints->GetConstraint(i);
    if (!constraint.IsKey()) continue;
    const TCVNConstraintColumns& keyColumns = *constraint.ConstraintColumns();
    if (keyColumns.Count() != targetColumns.Count()) continue;
    bool matches = true;
    for (int32_t j = 0; j < keyColumns.Count() && matches; ++j) {
      const TCVNConstraintColumn& key = keyColumns.GetConstraintColumn(j);
      const auto* target = static_cast<const TCVNColumn*>(
          Columns().FindByID(targetColumns.GetTargetColumn(j).TargetColumnID(), false));
      // The null test comes first, since a target ID may name no column of this table; such a
      // position rules the key out. The loop ends at the first position that differs.
      matches = target && key.ColumnID() == target->ID() && key.Column().DataType() == target->DataType();
    }
    if (matches) return constraint;
  }
  // This call must not return normally: the method promises a reference and has none left to give.
  RaiseNoCandidateKey(targetColumns);
}

void TCVNBaseTable::RaiseNoCandidateKey(const TCVNTargetTableColumns& targetColumns) const {
  TCVNString names;
  for (int32_t i = 0; i < targetColumns.Count(); ++i) {
    const TCVNConfigObject* column =
        Columns().FindByID(targetColumns.GetTargetColumn(i).TargetColumnID(), false);
    // The comma depends on the position and not on the column, so a missing column leaves a
    // visible gap: A, an unknown ID and B appear as "A,,B".
    if (i > 0) names += u",";
    if (column) names += column->NameField();
  }
  TCVNConfigObject::RaiseMetadataError(FormatStr(
      u"No candidate keys exist in the %s table for the foreign key columns [%s]", {NameField(), names}));
}

// ---- TCVNBaseTable: tables linked by foreign keys ----------------------------------------------

TCVNReferencedTables& TCVNBaseTable::ConstraintTables() {
  // Created on first use, so tables that never ask for it do not carry the list.
  if (!FConstraintTables) FConstraintTables = std::make_unique<TCVNReferencedTables>(Config());
  return *FConstraintTables;
}

// Collects the tables at the other end of each foreign key link, in both directions, and notes
// whether other foreign keys point to this table. The result is kept until ResetConstraintTables
// is called.
void TCVNBaseTable::SetupConstraintTables() {
  // The second flag stops a call that comes back to this table through its links while the list is
  // still being built.
  if (FConstraintTablesSet || FSettingUpConstraintTables) return;
  TCVNFlagScope settingUp(FSettingUpConstraintTables);
  FIsTargetOfForeignKey = false;
  TCVNReferencedTables& tables = ConstraintTables();
  tables.Clear();
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TCVNConstraint& constraint = FConstraints->GetConstraint(i);
    // Cached references are dropped before use, so that the constraint and its links resolve their
    // tables afresh.
    constraint.ClearReferences();
    if (constraint.IsKey()) {
      TCVNSourceConstraints& links = *constraint.SourceConstraints();
      // One source link on any key is enough to make the table a target, including a link from the
      // table itself.
      if (links.Count() > 0) FIsTargetOfForeignKey = true;
      for (int32_t j = 0; j < links.Count(); ++j) {
        TCVNSourceConstraint& link = links.GetSourceConstraint(j);
        link.ClearReferences();
        link.SourceTableConstraint().ClearReferences();
        tables.AddReference(link.SourceTable());
      }
    } else if (constraint.ConstraintType() == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) {
      tables.AddReference(constraint.TargetTable());
    }
  }
  // Two foreign keys to the same table add it twice. Sorting by lock slot brings such entries side
  // by side before duplicates are removed, and makes the order independent of that of the
  // constraints.
  tables.SortByLockSlot();
  tables.RemoveDuplicates();
  // Set last, so that an exception on the way leaves the list marked as not built and the next
  // call starts over.
  FConstraintTablesSet = true;
}

// Drops the cached list and the references held by the constraints. The next SetupConstraintTables
// builds everything again.
void TCVNBaseTable::ResetConstraintTables() {
  if (FConstraintTables) FConstraintTables->Clear();
  FIsTargetOfForeignKey = false;
  FConstraintTablesSet = false;
  for (int32_t i = 0; i < FConstraints->Count(); ++i) FConstraints->GetConstraint(i).ClearReferences();
}

// Changes the far end of each foreign key: the target table is marked as having a constraint
// altered, and the key there loses its link back. The foreign keys themselves stay in this table.
void TCVNBaseTable::RemoveSourceConstraints() {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TCVNConstraint& constraint = FConstraints->GetConstraint(i);
    if (constraint.ConstraintType() != CVN_CONSTRAINT_TYPE_FOREIGN_KEY) continue;
    constraint.TargetTable().SetAlteringConstraint(true);
    constraint.TargetTableConstraint().RemoveSourceConstraint(constraint);
  }
}

// Follows foreign keys from table to table. If A refers to B and B to C, asking A about C finds
// nothing directly, goes on to B and returns true there.
bool TCVNBaseTable::DependsUponTable(const TCVNBaseTable& tableToCheck) {
  // Ends circular chains: when A and B refer to each other, the search comes back to A, gets false
  // and stops instead of recursing without end.
  if (FCheckingDependence) return false;
  TCVNFlagScope checking(FCheckingDependence);
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    const TCVNConstraint& constraint = FConstraints->GetConstraint(i);
    if (constraint.ConstraintType() != CVN_CONSTRAINT_TYPE_FOREIGN_KEY) continue;
    TCVNBaseTable* target = constraint.FindTargetTable();
    if (!target) continue;
    // Tested before the self-reference is excluded below, so a table with a foreign key to itself
    // does depend upon itself.
    if (target == &tableToCheck) return true;
    if (target != this && target->DependsUponTable(tableToCheck)) return true;
  }
  return false;
}

void TCVNBaseTable::DecompileDependentViews() {
  // The list of dependents is brought up to date first; views added since the last update would
  // otherwise be passed over.
  UpdateDependencies();
  TCVNSelectedConfigObjects& dependents = GetDependencies();
  for (int32_t i = 0; i < dependents.Count(); ++i) {
    TCVNConfigObject* dependent = dependents.GetConfigObject(i);
    // A view is recognized as a virtual table that is not a base table. Base tables among the
    // dependents are left alone.
    if (dynamic_cast<TCVNVirtualTable*>(dependent) && !dynamic_cast<TCVNBaseTable*>(dependent))
      dependent->Decompile();
  }
}

// ---- TCVNBaseTable: ALTER ----------------------------------------------------------------------

TCVNAlterStates TCVNBaseTable::GetAlterState(const TCVNBaseTable& oldTable) {
  // A change of encryption touches all stored data, so the whole table is rebuilt and the finer
  // states need not be worked out.
  if (FEncrypted != oldTable.FEncrypted) return {asRebuild, asRebuildAll};
  TCVNAlterStates states;
  // One result set index is enough to have the indexes rebuilt, hence the break after the first.
  for (int32_t i = 0; i < Indexes().Count(); ++i)
    if (Indexes().GetIndex(i).ResultSetIndex()) {
      states += {asRebuild, asRebuildIndexes, asIndexesDropped};
      break;
    }
  if (FIndexPageSize != oldTable.FIndexPageSize) states += {asRebuild, asRebuildIndexes, asRebuildAllIndexes};
  if (FBlobBlockSize != oldTable.FBlobBlockSize) states += {asRebuild, asRebuildRows};
  // Either change rebuilds the stored updates but not rows or indexes. Buffer sizes are not
  // compared here, so changing them alone adds no state.
  if (FPublishBlockSize != oldTable.FPublishBlockSize || FPublishCompression != oldTable.FPublishCompression)
    states += {asRebuild, asRebuildUpdates};
  return states;
}

TCVNBaseTableObjects& TCVNBaseTable::TableObjects() {
  if (!FTableObjects) FTableObjects = std::make_unique<TCVNBaseTableObjects>(Config(), *this);
  return *FTableObjects;
}

TCVNBaseTableDifference& TCVNBaseTable::TableDifference() {
  if (!FTableDifference) FTableDifference = std::make_unique<TCVNBaseTableDifference>(Config());
  return *FTableDifference;
}

// ---- TCVNBaseTable: statement text -------------------------------------------------------------

TCVNString TCVNBaseTable::GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                                       bool restricted) const {
  TCVNString text;
  AppendCreateSQL(text, includeDependentObjects, dependentObjectsOnly, restricted);
  return text;
}

void TCVNBaseTable::AppendCreateSQL(TCVNString& text, bool includeDependentObjects, bool dependentObjectsOnly,
                                    bool restricted) const {
  using namespace std::string_view_literals;
  // Built in one string, its columns and constraints writing into it: a
  // table's text is made for every row of the information tables that show it.
  text.reserve(text.size() + NameField().size() + 64 * static_cast<size_t>(Columns().Count()) + 512);
  text += u"CREATE TABLE "sv;
  AppendQuotedSQLName(text, NameField());
  text += u"\r\n(\r\n"sv;
  Columns().AppendMembersCreateSQL(text, false, false, false);
  // The separator goes again when no constraint writes a text.
  const size_t mark = text.size();
  text += u",\r\n"sv;
  const size_t start = text.size();
  FConstraints->AppendMembersCreateSQL(text, includeDependentObjects, dependentObjectsOnly, restricted);
  // Compares text lengths and not the number of constraints, so constraints that exist but write
  // nothing leave no stray comma either.
  if (text.size() == start) text.resize(mark);
  text += u"\r\n)"sv;
  if (!Description().empty()) {
    text += u"\r\nDESCRIPTION "sv;
    text += QuoteSQLText(Description());
  }
  text += u"\r\nVERSION "sv;
  AppendUserVersionSQL(text, UserVersion());
  text += ReadOnly() ? u"\r\nREADONLY"sv : u"\r\nREADWRITE"sv;
  text += FEncrypted ? u"\r\nENCRYPTED"sv : u"\r\nUNENCRYPTED"sv;
  // The rowset row size is missing from these lines because it cannot be chosen: Validate derives
  // it from the columns.
  AppendSizeLines(text, {{u"INDEX PAGE SIZE "sv, FIndexPageSize},
                         {u"BLOB BLOCK SIZE "sv, FBlobBlockSize},
                         {u"PUBLISH BLOCK SIZE "sv, FPublishBlockSize},
                         {u"PUBLISH COMPRESSION "sv, FPublishCompression},
                         {u"MAX ROW BUFFER SIZE "sv, FMaxRowBufferSize},
                         {u"MAX INDEX BUFFER SIZE "sv, FMaxIndexBufferSize},
                         {u"MAX BLOB BUFFER SIZE "sv, FMaxBlobBufferSize},
                         {u"MAX PUBLISH BUFFER SIZE "sv, FMaxPublishBufferSize}});
  if (!Attributes().empty()) {
    text += u"\r\nATTRIBUTES "sv;
    text += QuoteSQLText(Attributes());
  }
}

// When two tables refer to each other, neither can be created first with all its constraints. The
// constraints concerned are therefore added by this ALTER TABLE once the tables exist; without
// such a circle the text is empty.
TCVNString TCVNBaseTable::GetPostCreateSQL() const {
  // The cast is needed because the query is not a const method.
  if (!const_cast<TCVNBaseTable*>(this)->GetHasMutualDependencies()) return {};
  return u"ALTER TABLE " + QuoteSQLName(NameField()) + u"\r\n" +
         FConstraints->GetCreateSQL(true, true, false);
}

// The counterpart for dropping: the constraints that tie the tables into a circle are removed
// first, so that the tables can then be dropped one after the other.
TCVNString TCVNBaseTable::GetPreDropSQL() const {
  if (!const_cast<TCVNBaseTable*>(this)->GetHasMutualDependencies()) return {};
  return u"ALTER TABLE " + QuoteSQLName(NameField()) + u"\r\n" + FConstraints->GetDropSQL(true, true);
}

TCVNString TCVNBaseTable::GetDropSQL(bool, bool) const {
  TCVNString text;
  // The 13 are the 11 characters of "DROP TABLE " and the two quotes around the name.
  text.reserve(NameField().size() + 13);
  text += u"DROP TABLE ";
  AppendQuotedSQLName(text, NameField());
  return text;
}

// This table is the old state and the other the wanted one, so the values written come from the
// other. If just the index page size goes from 4096 to 8192, the text is that single line; without
// differences it is empty, and the caller then adds no statement.
TCVNString TCVNBaseTable::BuildAttributeChanges(const TCVNBaseTable& other) const {
  TCVNString text;
  if (other.Description() != Description()) text += u"\r\nDESCRIPTION " + QuoteSQLText(other.Description());
  if (other.UserVersion() != UserVersion()) text += u"\r\nVERSION " + UserVersionToSQL(other.UserVersion());
  if (other.ReadOnly() != ReadOnly()) text += other.ReadOnly() ? u"\r\nREADONLY" : u"\r\nREADWRITE";
  if (other.FEncrypted != FEncrypted) text += other.FEncrypted ? u"\r\nENCRYPTED" : u"\r\nUNENCRYPTED";
  const struct {
    std::u16string_view Keyword;
    int32_t Old;
    int32_t New;
  } sizes[] = {
      {u"INDEX PAGE SIZE ", FIndexPageSize, other.FIndexPageSize},
      {u"BLOB BLOCK SIZE ", FBlobBlockSize, other.FBlobBlockSize},
      {u"PUBLISH BLOCK SIZE ", FPublishBlockSize, other.FPublishBlockSize},
      {u"PUBLISH COMPRESSION ", FPublishCompression, other.FPublishCompression},
      {u"MAX ROW BUFFER SIZE ", FMaxRowBufferSize, other.FMaxRowBufferSize},
      {u"MAX INDEX BUFFER SIZE ", FMaxIndexBufferSize, other.FMaxIndexBufferSize},
      {u"MAX BLOB BUFFER SIZE ", FMaxBlobBufferSize, other.FMaxBlobBufferSize},
      {u"MAX PUBLISH BUFFER SIZE ", FMaxPublishBufferSize, other.FMaxPublishBufferSize},
  };
  for (const auto& size : sizes)
    if (size.New != size.Old) text += SizeLine(size.Keyword, size.New);
  if (other.Attributes() != Attributes()) text += u"\r\nATTRIBUTES " + QuoteSQLText(other.Attributes());
  return text;
}

// Leaves its result in FAlterSQL: the statements that create this table, turn it into the target
// table, or drop it.
void TCVNBaseTable::PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                                      char16_t statementTerminator) {
  const TCVNString terminator(1, statementTerminator);
  switch (differenceType) {
    case dtCreate:
      FAlterSQL = GetCreateSQL(true, false, false);
      for (int32_t i = 0; i < Indexes().Count(); ++i) {
        const TCVNString index = Indexes().GetIndex(i).GetCreateSQL(false, false, false);
        // The terminator is placed before each further statement, so an index that writes no text
        // must be skipped, or an empty statement would appear.
        if (!index.empty()) FAlterSQL += terminator + u"\r\n\r\n" + index;
      }
      for (int32_t i = 0; i < Triggers().Count(); ++i)
        FAlterSQL += terminator + u"\r\n\r\n" + Triggers().GetTrigger(i).GetCreateSQL(false, false, false);
      break;
    case dtAlter: {
      FAlterSQL.clear();
      auto* other = dynamic_cast<TCVNBaseTable*>(targetObject);
      // A missing target, or one that is not a base table, leaves the text empty.
      if (!other) break;
      // Both selections are built afresh: parts may have changed since.
      TableObjects().Clear();
      other->TableObjects().Clear();
      TCVNBaseTableDifference& difference = TableDifference();
      difference.Build(TableObjects(), other->TableObjects(), statementTerminator);
      const TCVNString alterTable = u"ALTER TABLE " + QuoteSQLName(NameField());
      // Ends the statement before, if there is one, so that the text never begins with a
      // terminator.
      const auto startStatement = [&] {
        if (!FAlterSQL.empty()) FAlterSQL += terminator + u"\r\n\r\n";
      };
      bool inAlterTable = false;
      for (int32_t i = 0; i < difference.Count(); ++i) {
        TCVNConfigObject& entry = *difference.GetConfigObject(i);
        // Columns and constraints are changed by clauses of ALTER TABLE, while the other entries
        // bring complete statements of their own.
        const bool tablePart = dynamic_cast<TCVNColumn*>(&entry) || dynamic_cast<TCVNConstraint*>(&entry);
        if (tablePart) {
          // A column, a column, an index and a constraint give three statements: an ALTER TABLE
          // with two clauses parted by a comma, the statement of the index, and a second ALTER
          // TABLE.
          if (inAlterTable) {
            FAlterSQL += u",";
          } else {
            startStatement();
            FAlterSQL += alterTable;
          }
          FAlterSQL += u"\r\n" + entry.GetAlterSQL();
        } else {
          startStatement();
          FAlterSQL += entry.GetAlterSQL();
        }
        inAlterTable = tablePart;
      }
      const TCVNString attributes = BuildAttributeChanges(*other);
      if (!attributes.empty()) {
        // The attributes continue the ALTER TABLE that is still open if the last entry was a
        // column or constraint; after an index or trigger, or with no entries at all, they need a
        // new one.
        if (!inAlterTable) {
          startStatement();
          FAlterSQL += alterTable;
        }
        FAlterSQL += attributes;
      }
      if (!FAlterSQL.empty()) FAlterSQL += terminator;
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// ---- TCVNBaseTable: information tables ---------------------------------------------------------

void TCVNBaseTable::CreateDynamicPart() {
  // The order matters: the system key needs the row ID column, and Validate comes after the
  // columns are loaded because it computes the row size from them.
  CreateSystemColumns();
  CreateSystemConstraint(false);
  GrantDefaultPrivileges();
  // Gives everybody read access in the name of the system user. If the security root or the public
  // role cannot be found, the grant is left out without an error.
  if (TCVNSecurityRoot* root = SecurityRoot(*this))
    if (auto* everybody = static_cast<TCVNRole*>(root->Roles().FindByName(CVN_PUBLIC_ROLE_NAME, false)))
      GrantPrivilege(&root->SystemUser(), everybody, prSelect);
  if (FTableLoadClass) BuildInfoTable(*FTableLoadClass, CharacterSet(), *this);
  Validate();
  TCVNVirtualTable::CreateDynamicPart();
}

void TCVNBaseTable::AddColumn(const TCVNInfoColumn& definition) {
  std::unique_ptr<TCVNConfigObject> created = Columns().GetNewObject();
  auto& column = static_cast<TCVNColumn&>(*created);
  column.SetName(definition.Name);
  // The type comes first and the sizes after it, so that values given in the definition have the
  // last word. A zero means that none was given, and the column keeps what it has.
  column.SetDataType(definition.DataType);
  if (definition.SubType != 0) column.SetSubType(definition.SubType);
  if (definition.Length != 0) column.SetLength(definition.Length);
  if (definition.Scale != 0) column.SetScale(definition.Scale);
  if (definition.IgnoreCase) column.SetIgnoreCase(true);
  Columns().Add(std::move(created));
}

// Adds a plain index on one column. The column must exist already, since the lookup raises
// otherwise; add the columns before the indexes.
void TCVNBaseTable::AddIndex(std::u16string_view indexName, std::u16string_view columnName) {
  auto& column = static_cast<TCVNColumn&>(*Columns().FindByName(columnName, true));
  std::unique_ptr<TCVNConfigObject> created = Indexes().GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*created);
  index.SetName(indexName);
  index.SetIndexType(CVN_INDEX_PLAIN);
  std::unique_ptr<TCVNConfigObject> indexColumn = index.IndexColumns().GetNewObject();
  static_cast<TCVNIndexColumn&>(*indexColumn).SetSourceColumn(&column);
  index.IndexColumns().Add(std::move(indexColumn));
  Indexes().Add(std::move(created));
}

// ---- TCVNBaseTable: configuration object -------------------------------------------------------

TCVNConfigObject* TCVNBaseTable::FindConstraint(int32_t constraintID, bool raiseException) {
  return FConstraints->FindByID(constraintID, raiseException);
}

void TCVNBaseTable::SetSystemObject(bool value) {
  TCVNVirtualTable::SetSystemObject(value);
  FConstraints->SetSystemObject(value);
}

void TCVNBaseTable::SetTemporary(bool value) {
  TCVNVirtualTable::SetTemporary(value);
  FConstraints->SetTemporary(value);
}

void TCVNBaseTable::SetTemporaryForSession(bool value) {
  TCVNVirtualTable::SetTemporaryForSession(value);
  FConstraints->SetTemporaryForSession(value);
}

TCVNString TCVNBaseTable::GetTypeName() const {
  // A maintenance copy is kept among the temporary tables but stands for a permanent one, so it
  // calls itself "table".
  return (Temporary() || TemporaryForSession()) && !Maintenance() ? u"temporary table" : u"table";
}

// Also returns the state of an ALTER to its starting values, with FAlterBackupFiles back at true,
// so that nothing carries over into the next one.
void TCVNBaseTable::ClearReferences() {
  TCVNVirtualTable::ClearReferences();
  SetMaintaining(false);
  FDelayedConstraintCheck = false;
  FAlteringConstraint = false;
  FAlterState = {};
  FAlterBackupFiles = true;
  if (FTableObjects) FTableObjects->Clear();
}

// The copy has the same ID as this table and is found by it among the temporary tables of the
// schema. A missing schema or copy raises, so callers first ask whether the table is being
// maintained.
TCVNBaseTable& TCVNBaseTable::MaintenanceCopy() const {
  TCVNSchemaCollections* schema = SchemaCollectionsOf(Schema());
  if (!schema) throw ECVNException(TCVNErrorTemplate::NotExists, {u"temporary table", IntToStr16(ID())});
  return static_cast<TCVNBaseTable&>(*schema->TemporaryTables().TCVNConfigObjects::FindByID(ID(), true));
}

void TCVNBaseTable::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  if (!Maintaining()) {
    TCVNVirtualTable::AddReferenceDependency(referencedObject);
    FConstraints->AddReferenceDependency(referencedObject);
    return;
  }
  // During maintenance the copy holds the parts that will count, so they are asked in place of
  // this table's own.
  TCVNBaseTable& copy = MaintenanceCopy();
  copy.Columns().AddReferenceDependency(referencedObject);
  copy.Indexes().AddReferenceDependency(referencedObject);
  copy.Triggers().AddReferenceDependency(referencedObject);
  copy.Constraints().AddReferenceDependency(referencedObject);
}

void TCVNBaseTable::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  // Skips TCVNVirtualTable on purpose: its version would also change this table's own columns,
  // indexes and triggers, which must stay as they are while the copy stands in for them.
  TCVNPrivilegedSchemaObject::ChangeReferencedID(referencedObject, newID);
  TCVNBaseTable& parts = Maintaining() ? MaintenanceCopy() : *this;
  parts.Columns().ChangeReferencedID(referencedObject, newID);
  parts.Indexes().ChangeReferencedID(referencedObject, newID);
  parts.Constraints().ChangeReferencedID(referencedObject, newID);
  parts.Triggers().ChangeReferencedID(referencedObject, newID);
}

void TCVNBaseTable::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  TCVNPrivilegedSchemaObject::ChangeReferencedName(referencedObject, newName);
  TCVNBaseTable& parts = Maintaining() ? MaintenanceCopy() : *this;
  parts.Columns().ChangeReferencedName(referencedObject, newName);
  parts.Indexes().ChangeReferencedName(referencedObject, newName);
  parts.Constraints().ChangeReferencedName(referencedObject, newName);
  parts.Triggers().ChangeReferencedName(referencedObject, newName);
}

bool TCVNBaseTable::DependencyExists(TCVNConfigObject& sourceObject, bool orderedOnly) {
  return TCVNVirtualTable::DependencyExists(sourceObject, orderedOnly) ||
         FConstraints->DependencyExists(sourceObject, orderedOnly);
}

void TCVNBaseTable::Reset() {
  TCVNVirtualTable::Reset();
  FConstraints->Reset();
}

void TCVNBaseTable::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNVirtualTable::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNBaseTable*>(&fromObject);
  if (!from) return;
  // The fields are copied directly, without rounding or raising them again. The checksum is not
  // taken over; AssignCheckSum does that.
  FEncrypted = from->FEncrypted;
  FRowsetRowSize = from->FRowsetRowSize;
  FIndexPageSize = from->FIndexPageSize;
  FBlobBlockSize = from->FBlobBlockSize;
  FPublishBlockSize = from->FPublishBlockSize;
  FConstraints->Assign(*from->FConstraints, copyReferences);
  FMaxRowBufferSize = from->FMaxRowBufferSize;
  FMaxIndexBufferSize = from->FMaxIndexBufferSize;
  FMaxBlobBufferSize = from->FMaxBlobBufferSize;
  FMaxPublishBufferSize = from->FMaxPublishBufferSize;
  FPublishCompression = from->FPublishCompression;
  FIsPublished = from->FIsPublished;
  FPublishedOn = from->FPublishedOn;
  FPublishID = from->FPublishID;
  FPublishType = from->FPublishType;
}

bool TCVNBaseTable::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNVirtualTable::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNBaseTable*>(&objectToCompare);
  // The stored checksums are compared as they are, so two equal definitions still differ if one of
  // them has not had its sum renewed.
  return other && other->FCheckSum == FCheckSum && other->FEncrypted == FEncrypted &&
         other->FRowsetRowSize == FRowsetRowSize && other->FIndexPageSize == FIndexPageSize &&
         other->FBlobBlockSize == FBlobBlockSize && other->FPublishBlockSize == FPublishBlockSize &&
         FConstraints->Compare(*other->FConstraints, compareID) &&
         other->FMaxRowBufferSize == FMaxRowBufferSize && other->FMaxIndexBufferSize == FMaxIndexBufferSize &&
         other->FMaxBlobBufferSize == FMaxBlobBufferSize;
}

void TCVNBaseTable::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNVirtualTable::Save(stream, crcOnly);
  // Left out of the checksum form, since the sum must not depend on its own former value.
  if (!crcOnly) stream.WriteLongWord(FCheckSum);
  stream.WriteBoolean(FEncrypted);
  stream.WriteInteger(FRowsetRowSize);
  stream.WriteInteger(FIndexPageSize);
  stream.WriteInteger(FBlobBlockSize);
  stream.WriteInteger(FPublishBlockSize);
  // The checksum form stops here: constraints, buffer sizes, and the time, ID and type of
  // publishing do not affect the sum, while compression and the published flag do.
  if (crcOnly) {
    stream.WriteInteger(FPublishCompression);
    stream.WriteBoolean(FIsPublished);
    return;
  }
  FConstraints->Save(stream, false);
  stream.WriteInteger(FMaxRowBufferSize);
  stream.WriteInteger(FMaxIndexBufferSize);
  stream.WriteInteger(FMaxBlobBufferSize);
  stream.WriteInteger(FMaxPublishBufferSize);
  stream.WriteInteger(FPublishCompression);
  stream.WriteBoolean(FIsPublished);
  stream.WriteLargeInt(FPublishedOn);
  stream.WriteString(FPublishID);
  stream.WriteInteger(FPublishType);
}

void TCVNBaseTable::Load(TCVNMemoryStream& stream) {
  TCVNVirtualTable::Load(stream);
  const int64_t version = GetConfigVersion();
  FCheckSum = stream.ReadLongWord();
  // Older records hold the user version at this place; it has to be read even if unused, or all
  // later fields would shift.
  if (version < CVN_VERSION_2_04) SetUserVersion(stream.ReadCurrency());
  FEncrypted = stream.ReadBoolean();
  FRowsetRowSize = stream.ReadInteger();
  FIndexPageSize = stream.ReadInteger();
  FBlobBlockSize = stream.ReadInteger();
  // A field that the older format lacks is not read and keeps its present value, which in a new
  // object is the constructor's default.
  if (version >= CVN_VERSION_2_00) FPublishBlockSize = stream.ReadInteger();
  FConstraints->Load(stream);
  if (version <= CVN_VERSION_1_02) Triggers().Load(stream);
  if (version > CVN_VERSION_1_04) {
    FMaxRowBufferSize = stream.ReadInteger();
    FMaxIndexBufferSize = stream.ReadInteger();
    FMaxBlobBufferSize = stream.ReadInteger();
  }
  if (version >= CVN_VERSION_2_00) {
    FMaxPublishBufferSize = stream.ReadInteger();
    FPublishCompression = stream.ReadInteger();
    FIsPublished = stream.ReadBoolean();
    FPublishedOn = stream.ReadLargeInt();
    FPublishID = stream.ReadString();
  }
  if (version >= CVN_VERSION_2_04) FPublishType = stream.ReadInteger();
}

// Handles both ends of each link: the ID goes to the foreign key and then to the source links of
// the keys in its target table. A target that cannot be found is passed over.
void TCVNBaseTable::LinkForeignKeysToSelf() {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TCVNConstraint& foreignKey = FConstraints->GetConstraint(i);
    if (foreignKey.ConstraintType() != CVN_CONSTRAINT_TYPE_FOREIGN_KEY) continue;
    foreignKey.AssignTargetTableID(ID());
    TCVNBaseTable* target = foreignKey.FindTargetTable();
    if (!target) continue;
    for (int32_t j = 0; j < target->Constraints().Count(); ++j) {
      TCVNConstraint& key = target->Constraints().GetConstraint(j);
      if (!key.IsKey()) continue;
      for (int32_t k = 0; k < key.SourceConstraints()->Count(); ++k)
        key.SourceConstraints()->GetSourceConstraint(k).AssignSourceTableID(ID());
    }
  }
}

void TCVNBaseTable::CheckStorageAttributes() const {
  const int32_t characterSet = CharacterSet();
  // Raises on the first rule that fails, so later ones are not reported. The number shown is the
  // limit, not the table's value.
  const auto check = [this](bool failed, std::u16string_view message, int32_t value) {
    if (failed) TCVNConfigObject::RaiseMetadataError(FormatStr(message, {IntToStr16(value)}));
  };
  const int32_t minIndexPage = GetMinIndexPageSize(characterSet);
  const int32_t minBlobBlock = GetMinBlobBlockSize(characterSet);
  const int32_t minPublishBlock = GetMinPublishBlockSize(characterSet);
  check(FIndexPageSize < minIndexPage, u"The index page size is below the minimum of %s", minIndexPage);
  // The setters round to multiples of 8, but Load and Assign store values directly, and a value
  // too large to round stays as it was; such values are caught here.
  check(FIndexPageSize % 8 != 0, u"The index page size must be a multiple of %s", 8);
  check(FBlobBlockSize < minBlobBlock, u"The BLOB block size is below the minimum of %s", minBlobBlock);
  check(FBlobBlockSize % 8 != 0, u"The BLOB block size must be a multiple of %s", 8);
  check(FPublishBlockSize < minPublishBlock,
        u"The published updates log block size is below the minimum of %s", minPublishBlock);
  check(FPublishBlockSize % 8 != 0, u"The published updates log block size must be a multiple of %s", 8);
  check(FMaxRowBufferSize < CVN_MIN_MAX_ROW_BUFFER_SIZE, u"The row buffer size is below the minimum of %s",
        CVN_MIN_MAX_ROW_BUFFER_SIZE);
  check(FMaxIndexBufferSize < CVN_MIN_MAX_INDEX_BUFFER_SIZE,
        u"The index buffer size is below the minimum of %s", CVN_MIN_MAX_INDEX_BUFFER_SIZE);
  check(FMaxBlobBufferSize < CVN_MIN_MAX_BLOB_BUFFER_SIZE, u"The BLOB buffer size is below the minimum of %s",
        CVN_MIN_MAX_BLOB_BUFFER_SIZE);
  check(FMaxPublishBufferSize < CVN_MIN_MAX_PUBLISH_BUFFER_SIZE,
        u"The published updates log buffer size is below the minimum of %s", CVN_MIN_MAX_PUBLISH_BUFFER_SIZE);
  // Checked on its own because its message names the rejected value and not a limit.
  if (FPublishCompression < 0 || FPublishCompression > 9) RaiseInvalidCompression();
}

void TCVNBaseTable::Validate() {
  TCVNVirtualTable::Validate();
  // A foreign key created with its table references it by ID 0 until now:
  // the links take the table's ID before the keys drop links they cannot
  // follow, or a self-reference would lose its source link.
  if (!Maintaining() && !Maintenance()) LinkForeignKeysToSelf();
  FConstraints->Validate();
  // Computed after the base class has validated the columns, and rounded up to 8. The field is set
  // directly, so validating does not mark the table modified through this value.
  FRowsetRowSize = RaiseToMultipleOf8(Columns().RowsetRowSize());
  CheckStorageAttributes();
}

void TCVNBaseTable::Compile() {
  TCVNVirtualTable::Compile();
  FConstraints->Compile();
}

void TCVNBaseTable::Decompile() {
  TCVNVirtualTable::Decompile();
  FConstraints->Decompile();
}

void TCVNBaseTable::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  TCVNVirtualTable::ForEachOwnedObject(visit);
  visit(*FConstraints);
}

void TCVNBaseTable::GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  // Runs through the numbers from prSelect to prDrop, so these privileges must be numbered without
  // gaps, and one added between them is granted as well.
  for (int32_t privilege = prSelect; privilege <= prDrop; ++privilege)
    GrantPrivilege(effectiveUser, grantTo, privilege);
}

void TCVNBaseTable::GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  GrantPrivilege(effectiveUser, grantTo, prSelect);
  // On a system table, reading is all that is granted; other tables also get insert, update and
  // delete.
  if (SystemObject()) return;
  for (int32_t privilege : {prInsert, prUpdate, prDelete}) GrantPrivilege(effectiveUser, grantTo, privilege);
}

int32_t TCVNBaseTable::GetMemorySize() {
  // The two texts are counted with 2 bytes for each UTF-16 unit.
  int32_t size = TCVNVirtualTable::GetMemorySize() + FConstraints->GetMemorySize() +
                 2 * static_cast<int32_t>(FPublishID.size() + FAlterSQL.size());
  // Tests the pointer itself, because calling ConstraintTables() would create the list just to
  // measure it.
  if (FConstraintTables) size += FConstraintTables->GetMemorySize();
  return size;
}

int32_t TCVNBaseTable::GetMemoryCount() {
  return TCVNVirtualTable::GetMemoryCount() + FConstraints->GetMemoryCount();
}

void TCVNBaseTable::RaiseInvalidCompression() const {
  TCVNConfigObject::RaiseMetadataError(
      FormatStr(u"The compression %s is invalid", {IntToStr16(FPublishCompression)}));
}

}  // namespace cvn
