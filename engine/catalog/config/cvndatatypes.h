#pragma once
// The two plain lists of the configuration that describe what the engine
// offers: the SQL data types (code and sub-type, with the storage size in the
// configuration's character set) and the collations (a collation's ID is its
// collation value, its name the collation's name). Whoever fills the lists sets
// the IDs; neither list is stored with the configuration. Each list describes
// its system information table. Used by one thread at a time.

#include <cstdint>
#include <memory>

#include "engine/catalog/objects/cvnconfigobjects.h"

namespace cvn {

class TCVNDataType : public TCVNConfigObject {
 public:
  using TCVNConfigObject::TCVNConfigObject;

  int32_t DataType() const noexcept { return FDataType; }
  void SetDataType(int32_t value) noexcept { FDataType = value; }
  int32_t SubType() const noexcept { return FSubType; }
  void SetSubType(int32_t value) noexcept { FSubType = value; }
  // Storage size with length 0 in the configuration's character set: the size of
  // a fixed-size type, 0 for Char, Byte and BLOB.
  int32_t BinarySize() const;

  TCVNString GetTypeName() const override { return u"data type"; }
  // The list's filler sets the ID.
  void AssignID() override {}

 private:
  int32_t FDataType = 0;
  int32_t FSubType = 0;
};

class TCVNDataTypes : public TCVNConfigObjects {
 public:
  explicit TCVNDataTypes(TCVNConfigRoot* ownerConfig) : TCVNConfigObjects(ownerConfig) {}

  static const TCVNInfoTable& InfoTable();  // "DataTypes"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"data type"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // Requires: 0 <= index < Count.
  TCVNDataType& GetDataType(int32_t index) const;
};

class TCVNCollation : public TCVNConfigObject {
 public:
  using TCVNConfigObject::TCVNConfigObject;

  TCVNString GetTypeName() const override { return u"collation"; }
  // The ID is the collation value, set by the list's filler.
  void AssignID() override {}
};

class TCVNCollations : public TCVNConfigObjects {
 public:
  explicit TCVNCollations(TCVNConfigRoot* ownerConfig) : TCVNConfigObjects(ownerConfig) {}

  static const TCVNInfoTable& InfoTable();  // "Collations"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"collation"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // Several collation values share a name: members with equal names are accepted.
  void CheckUnique(const TCVNConfigObject& /*newObject*/) override {}
  // Requires: 0 <= index < Count.
  TCVNCollation& GetCollation(int32_t index) const;
};

}  // namespace cvn
