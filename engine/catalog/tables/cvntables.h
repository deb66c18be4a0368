#pragma once
// The table collections of a schema. TCVNBaseTables owns its base tables and
// TCVNTemporaryTables the temporary tables of the sessions and the
// maintenance copies of tables being altered; the names of tables, temporary
// tables, views and derived tables share one name space, which each of those
// four lists checks as a TCVNSchemaTableNames; the tables and the views lists
// are also TCVNSchemaVirtualTables, whose members make up TCVNVirtualTables.
// TCVNVirtualTables refers to every table and view of the schema (rebuilt by
// the schema after each change) and hands out the lock slots of new ones.
// TCVNReferencedTables gathers tables that are handled together (linked by
// foreign keys, in one transaction or batch of updates) and orders them by
// lock slot, ID or batch time stamp; TCVNReferencedVirtualTables lists the
// tables and views a view reads.
//
// Collections belong to one session's catalog: threads do not share them.
// Only TCVNBaseTables is stored: the i32 count of its tables that are not
// system objects, then their records (cvnbasetable.h).

#include <cstdint>
#include <memory>

#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvnschemaobject.h"
#include "engine/catalog/tables/cvnslottedobjects.h"

namespace cvn {

// Every table and view of a schema (the tables first).
class TCVNVirtualTables : public TCVNSlottedObjects<TCVNVirtualTable> {
 public:
  using TCVNSlottedObjects::TCVNSlottedObjects;
  // Requires: 0 <= index < Count.
  TCVNVirtualTable& GetVirtualTable(int32_t index) const { return Member(index); }
  TCVNString GetTypeName() const override { return u"table or view"; }
};

// The tables and views one view reads.
class TCVNReferencedVirtualTables : public TCVNSelectedConfigObjects {
 public:
  using TCVNSelectedConfigObjects::TCVNSelectedConfigObjects;
  TCVNVirtualTable& GetVirtualTable(int32_t index) const {
    return static_cast<TCVNVirtualTable&>(*Objects(index));
  }
};

// One of the four lists whose names share the schema's name space: its
// tables, temporary tables, views or derived tables.
class TCVNSchemaTableNames : public TCVNPrivilegedCatalogObjects {
 public:
  using TCVNPrivilegedCatalogObjects::TCVNPrivilegedCatalogObjects;
  // 400 for a name this list holds, then for one the schema's tables,
  // temporary tables, views or derived tables hold (in that order, this list
  // passed over). Each list's check reaches the others; a flag stops it from
  // coming back.
  void CheckUnique(const TCVNConfigObject& newObject) override;
  // The same for a member's new name (the member itself passed over).
  void CheckRenameUnique(const TCVNConfigObject& objectToRename, std::u16string_view newName) override;

 private:
  bool FCheckingDuplicates = false;
};

// The tables or the views of a schema: the lists whose members make up its
// list of all tables and views.
class TCVNSchemaVirtualTables : public TCVNSchemaTableNames {
 public:
  using TCVNSchemaTableNames::TCVNSchemaTableNames;
  // 405 before the schema's list of tables and views would reach its largest
  // size, so that nothing is added; then the inherited insertion.
  TCVNConfigObject& Insert(int32_t insertPos, std::unique_ptr<TCVNConfigObject> newObject) override;
  // The schema rebuilds its list of tables and views.
  void Changed() override;
};

class TCVNBaseTables : public TCVNSchemaVirtualTables {
 public:
  using TCVNSchemaVirtualTables::TCVNSchemaVirtualTables;
  static const TCVNInfoTable& InfoTable();  // "Tables"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count.
  TCVNBaseTable& GetTable(int32_t index) const { return static_cast<TCVNBaseTable&>(*Objects(index)); }
  // Every published table gets a new publish ID.
  void ResetPublishIDs();

  TCVNString GetTypeName() const override { return u"table"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;
};

class TCVNTemporaryTables : public TCVNSchemaTableNames {
 public:
  // A temporary list: its tables are temporary (local IDs for those without
  // one, no name-length limit, no change reaches the catalog).
  TCVNTemporaryTables(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog);
  static const TCVNInfoTable& InfoTable();  // "TemporaryTables"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNBaseTable& GetTable(int32_t index) const { return static_cast<TCVNBaseTable&>(*Objects(index)); }

  TCVNString GetTypeName() const override { return u"temporary table"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;
  // A maintenance copy shares its table's name; any other temporary table is
  // checked like a table.
  void CheckUnique(const TCVNConfigObject& newObject) override;
  // Temporary tables belong to a session and are never saved.
  void SetModified(bool /*value*/) override {}
};

// Tables handled together; refers to them, never marks anything modified.
class TCVNReferencedTables : public TCVNPrivilegedConfigObjects {
 public:
  explicit TCVNReferencedTables(TCVNConfigRoot* ownerConfig)
      : TCVNPrivilegedConfigObjects(ownerConfig, false) {}

  TCVNBaseTable& GetTable(int32_t index) const { return static_cast<TCVNBaseTable&>(*Objects(index)); }
  // Ascending lock slot: the order in which the tables are locked.
  void SortByLockSlot();
  void SortByID();
  // Ascending batch time stamp; among tables of one stamp a table comes after
  // the tables it depends upon through foreign keys, otherwise their order is
  // kept (tables that depend on each other keep theirs too).
  void SortByTimeStamp();
  // Removes each member whose ID equals the one before it. Requires: sorted
  // by ID or lock slot.
  void RemoveDuplicates();

  TCVNString GetTypeName() const override { return u"referenced table"; }
  void SetModified(bool /*value*/) override {}
};

}  // namespace cvn
