#include "engine/catalog/tables/cvnschemaobject.h"

#include "engine/foundation/value/cvntextform.h"

namespace cvn {

// ---- TCVNPrivilegedSchemaObject ----------------------------------------------------------------

void TCVNPrivilegedSchemaObject::SetUserVersion(int64_t value) {
  if (value == FUserVersion) return;
  FUserVersion = value;
  SetModified(true);
}

void TCVNPrivilegedSchemaObject::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNPrivilegedCatalogObject::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNPrivilegedSchemaObject*>(&fromObject))
    FUserVersion = from->FUserVersion;
}

bool TCVNPrivilegedSchemaObject::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNPrivilegedCatalogObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNPrivilegedSchemaObject*>(&objectToCompare);
  return other && other->FUserVersion == FUserVersion;
}

void TCVNPrivilegedSchemaObject::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNPrivilegedCatalogObject::Save(stream, crcOnly);
  stream.WriteCurrency(FUserVersion);
}

void TCVNPrivilegedSchemaObject::Load(TCVNMemoryStream& stream) {
  TCVNPrivilegedCatalogObject::Load(stream);
  if (GetConfigVersion() >= CVN_VERSION_2_04) FUserVersion = stream.ReadCurrency();
}

TCVNString UserVersionToSQL(int64_t userVersion) { return CurrencyToSQL(userVersion, 2); }

}  // namespace cvn
