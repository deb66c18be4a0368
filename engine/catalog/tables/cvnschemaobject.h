#pragma once
// TCVNPrivilegedSchemaObject: a privileged catalog object that lives in a
// schema (tables, views, procedures and functions), with the version number
// its users give it. Like the catalog, used by one thread at a time.
//
// Stored record of a schema object: the privileged object's (ID, Name,
// Description, Hidden, ReadOnly, Attributes, owner, privileges), then
// UserVersion (currency: the version times 10000), read from format 2.04 on.
// The checksum form is the privileged object's followed by UserVersion.

#include <cstdint>
#include <memory>

#include "engine/catalog/catalog/cvncatalogobject.h"

namespace cvn {

// The version users give a new schema object: 1.00.
inline constexpr int64_t CVN_DEFAULT_USER_VERSION = 10000;

class TCVNPrivilegedSchemaObject : public TCVNPrivilegedCatalogObject {
 public:
  using TCVNPrivilegedCatalogObject::TCVNPrivilegedCatalogObject;

  // The VERSION clause: a currency (the version times 10000).
  int64_t UserVersion() const noexcept { return FUserVersion; }
  // Marks the object modified when the value changes.
  void SetUserVersion(int64_t value);
  // The schema that owns the object's collection; null while in none.
  TCVNConfigObject* Schema() const noexcept { return Parent() ? Parent()->Parent() : nullptr; }

  // The inherited part, then UserVersion from another schema object.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // The inherited comparison and equal user versions.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;

 private:
  int64_t FUserVersion = CVN_DEFAULT_USER_VERSION;
};

// "1.00": a user version with two decimals.
TCVNString UserVersionToSQL(int64_t userVersion);
// The same text appended to text, without a string of its own (a table's
// CREATE text is made for every row of the information tables showing it).
void AppendUserVersionSQL(TCVNString& text, int64_t userVersion);

}  // namespace cvn
