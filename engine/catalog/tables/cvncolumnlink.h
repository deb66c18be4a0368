#pragma once
// TCVNColumnLink: a part of a constraint or trigger that names one column by
// its ID (a key column, a referenced column of a foreign key, a column of an
// update trigger's OF list). The column is looked up on first use among the
// columns its owner says (cached until ClearReferences); the owner depends on
// the column and follows a change of its ID. TCVNColumnLinks is the list of
// such parts that the owner keeps.
//
// Links belong to one session's catalog: threads do not share them.
//
// Stored record: the object record without a name (ID, Hidden, ReadOnly),
// then ColumnID i32; the checksum form is Hidden and ColumnID.

#include <cstdint>
#include <memory>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/tables/cvncolumn.h"

namespace cvn {

class TCVNColumnLink : public TCVNCatalogObject {
 public:
  using TCVNCatalogObject::TCVNCatalogObject;

  int32_t ColumnID() const noexcept { return FColumnID; }
  // The column with ColumnID (401 when missing).
  TCVNColumn& Column() const;
  // The same without an error: null when missing.
  TCVNColumn* FindColumn() const;
  // Caches the column; takes its ID, marking the object modified, when it differs.
  void SetColumn(TCVNColumn& column);

  bool GetNameRequired() const override { return false; }
  void ClearReferences() override;
  // The owner's.
  TCVNConfigObject* GetDependencyParentObject() override;
  // The owner depends on the column.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // By column ID with compareID, else by column name ignoring case.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // The column's name in double quotes.
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  void AppendCreateSQL(TCVNString& text, bool includeDependentObjects, bool dependentObjectsOnly,
                       bool restricted) const override;

 protected:
  // The constraint or trigger the link is part of (through its list); null
  // while in none.
  virtual TCVNConfigObject* LinkOwner() const = 0;
  // The columns ColumnID is looked up in; null when there are none.
  virtual TCVNColumns* LinkColumns() const = 0;

 private:
  mutable TCVNColumn* FColumn = nullptr;
  int32_t FColumnID = 0;
};

// The list of an owner's links, in order; one column may be named twice.
template <typename TLink>
class TCVNColumnLinks : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;

  // Requires: 0 <= index < Count.
  TLink& GetLink(int32_t index) const { return static_cast<TLink&>(*Objects(index)); }

  std::unique_ptr<TCVNConfigObject> CreateObject() override {
    return std::make_unique<TLink>(Config(), Catalog());
  }
  bool IsDuplicate(const TCVNConfigObject&, const TCVNConfigObject&) const override { return false; }
  TCVNString GetCreateSQLSeparator() const override { return u", "; }
};

}  // namespace cvn
