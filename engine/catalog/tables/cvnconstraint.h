#pragma once
// TCVNConstraint: one constraint of a base table: a primary key, a foreign
// key, a unique constraint or a check constraint, with an optional custom
// error code and message. Key constraints list their columns and name the
// index that enforces them (an index of type 1, 2 or 3); a foreign key also
// names its target table, that table's columns and the target key constraint,
// and its update and delete actions (only No Action and Restrict are
// supported); a primary key or unique constraint keeps, as source constraints,
// the foreign keys of other tables that reference it; a check constraint owns
// its compiled condition. Enforcing constraints on rows belongs to the code
// that writes rows.
//
// A constraint owns the parts of its type. Index, table, constraint and column
// references are kept by ID and resolved on first use (cached until
// ClearReferences). Constraints belong to one session's catalog: threads do
// not share them.
//
// Stored record (after the object record; constraint columns, target columns
// and source constraints have no name, so no Name and Description):
//   ConstraintType i32, then by type
//     1, 3: constraint columns | EnforcingIndexID i32 | source constraints
//     2:    constraint columns | EnforcingIndexID i32 | TargetTableID i32 |
//           target table columns | TargetTableConstraintID i32 |
//           UpdateAction i32 | DeleteAction i32
//     4:    the check condition's text
//   then ErrorCode i32 and ErrorMessage (read from format 2.04 on).
//   constraint column and target table column: see cvncolumnlink.h;
//   source constraint: SourceTableID i32, SourceTableConstraintID i32.
// Lists are an i32 count and the members' records. The checksum form writes
// the same fields (with the checksum forms of the base record and lists).

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/tables/cvnalterstate.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumnlink.h"

namespace cvn {

class TCVNBaseTable;
class TCVNConstraint;
class TCVNIndex;
class TCVNSelectedFunctions;

// Constraint types (ConstraintType).
inline constexpr int32_t CVN_CONSTRAINT_TYPE_PRIMARY_KEY = 1;
inline constexpr int32_t CVN_CONSTRAINT_TYPE_FOREIGN_KEY = 2;
inline constexpr int32_t CVN_CONSTRAINT_TYPE_UNIQUE = 3;
inline constexpr int32_t CVN_CONSTRAINT_TYPE_CHECK = 4;

// Referential actions of a foreign key.
inline constexpr int32_t CVN_ACTION_NO_ACTION = 0;
inline constexpr int32_t CVN_ACTION_CASCADE = 1;
inline constexpr int32_t CVN_ACTION_SET_NULL = 2;
inline constexpr int32_t CVN_ACTION_SET_DEFAULT = 3;
inline constexpr int32_t CVN_ACTION_RESTRICT = 4;

// "primary key constraint" ... "check constraint"; empty for another type.
std::u16string_view ConstraintTypeName(int32_t constraintType) noexcept;
// "Primary Key", "Foreign Key", "Unique", "Check"; empty for another type.
std::u16string_view CreateConstraintTypeName(int32_t constraintType) noexcept;
// "No Action", "Cascade", "Set Null", "Set Default", "Restrict"; empty for
// another value.
std::u16string_view ReferentialActionName(int32_t action) noexcept;

// One key column of a constraint.
class TCVNConstraintColumn : public TCVNColumnLink {
 public:
  using TCVNColumnLink::TCVNColumnLink;

  // The constraint the column belongs to (through its list); null when in none.
  TCVNConstraint* Constraint() const noexcept;

  // The column's name (empty when it cannot be resolved).
  TCVNString GetName() const override;
  TCVNString GetTypeName() const override { return u"constraint column"; }
  // Named by its column, which the stored name field does not hold.
  [[noreturn]] void RaiseMetadataError(std::u16string_view reason, int32_t line = 0,
                                       int32_t column = 0) const override;
  // A BLOB (or CLOB) column cannot take part in a constraint.
  void Validate() override;

  [[noreturn]] void RaiseBlobColumn() const;

 protected:
  TCVNConfigObject* LinkOwner() const override;
  // The columns of the constraint's table.
  TCVNColumns* LinkColumns() const override;
};

// One referenced column of a foreign key, in the target table.
class TCVNTargetTableColumn : public TCVNColumnLink {
 public:
  using TCVNColumnLink::TCVNColumnLink;

  TCVNConstraint* Constraint() const noexcept;
  int32_t TargetColumnID() const noexcept { return ColumnID(); }
  // The column of the foreign key's target table (401 when missing).
  TCVNColumn& TargetColumn() const { return Column(); }
  void SetTargetColumn(TCVNColumn& column) { SetColumn(column); }

  TCVNString GetTypeName() const override { return u"constraint column"; }

 protected:
  TCVNConfigObject* LinkOwner() const override;
  // The columns of the foreign key's target table.
  TCVNColumns* LinkColumns() const override;
};

// A foreign key of another table that references the owning primary key or
// unique constraint.
class TCVNSourceConstraint : public TCVNCatalogObject {
 public:
  using TCVNCatalogObject::TCVNCatalogObject;

  // The key constraint that owns the link (through its list).
  TCVNConstraint* Constraint() const noexcept;
  // The schema of the table that holds the owning key.
  TCVNConfigObject* SourceSchema() const noexcept;
  int32_t SourceTableID() const noexcept { return FSourceTableID; }
  int32_t SourceTableConstraintID() const noexcept { return FSourceTableConstraintID; }
  // The referencing table and its foreign key, looked up once (401 when
  // missing).
  TCVNBaseTable& SourceTable() const;
  TCVNConstraint& SourceTableConstraint() const;
  // The same looked up afresh, without an error: null when missing.
  TCVNBaseTable* FindSourceTable() const;
  TCVNConstraint* FindSourceTableConstraint() const;
  void SetSourceTable(TCVNBaseTable& table);
  void SetSourceTableConstraint(TCVNConstraint& constraint);
  // Stores the ID only while none is stored.
  void AssignSourceTableID(int32_t id);

  bool GetNameRequired() const override { return false; }
  TCVNString GetTypeName() const override { return u"source constraint"; }
  void ClearReferences() override;
  TCVNConfigObject* GetDependencyParentObject() override;
  // The owning key depends on the referencing table.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;

 private:
  mutable TCVNBaseTable* FSourceTable = nullptr;
  int32_t FSourceTableID = 0;
  mutable TCVNConstraint* FSourceTableConstraint = nullptr;
  int32_t FSourceTableConstraintID = 0;
};

class TCVNConstraintColumns : public TCVNColumnLinks<TCVNConstraintColumn> {
 public:
  using TCVNColumnLinks::TCVNColumnLinks;
  static const TCVNInfoTable& InfoTable();  // "ConstraintColumns"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNConstraintColumn& GetConstraintColumn(int32_t index) const { return GetLink(index); }
  TCVNString GetTypeName() const override { return u"constraint column"; }
};

class TCVNTargetTableColumns : public TCVNColumnLinks<TCVNTargetTableColumn> {
 public:
  using TCVNColumnLinks::TCVNColumnLinks;
  TCVNTargetTableColumn& GetTargetColumn(int32_t index) const { return GetLink(index); }
  TCVNString GetTypeName() const override { return u"constraint column"; }
};

class TCVNSourceConstraints : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;

  TCVNSourceConstraint& GetSourceConstraint(int32_t index) const {
    return static_cast<TCVNSourceConstraint&>(*Objects(index));
  }
  TCVNString GetTypeName() const override { return u"source constraint"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  bool IsDuplicate(const TCVNConfigObject&, const TCVNConfigObject&) const override { return false; }
  // The inherited checks; then links to foreign keys that were dropped or now
  // reference another key are dropped. Pruning stale links is no change of the
  // catalog: its modified flag is left as it was.
  void Validate() override;
};

// The condition of a check constraint.
class TCVNCheckExpr : public TCVNCatalogExpr {
 public:
  explicit TCVNCheckExpr(TCVNConstraint* constraint);

  TCVNConstraint* Constraint() const noexcept;

  // "<constraint> check constraint expression".
  TCVNString GetTypeName() const override;
  TCVNString GetSourceName(const TCVNExprToken* token) override;
  TCVNString GetFirstTableName(const TCVNExprToken* token) override;
  TCVNConfigObject* GetOwnerTable() override;
  void AfterCompile() override;
  void AfterDecompile() override;
  // Columns of the table and user functions the condition uses are recorded.
  void ColumnResolved(TCVNExprToken* column) override;
  void FunctionResolved(TCVNExprToken* function) override;
};

class TCVNConstraint : public TCVNCatalogObject, public TCVNColumnDependent {
 public:
  TCVNConstraint(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog);
  ~TCVNConstraint() override;

  // The table of the constraint's list; null when in none.
  TCVNBaseTable* Table() const noexcept;

  // ---- Type ----------------------------------------------------------------------------------
  int32_t ConstraintType() const noexcept { return FConstraintType; }
  // Creates the parts of the new type (the parts of a former type stay until
  // Assign or Load); marks the constraint modified.
  void SetConstraintType(int32_t value);
  TCVNString ConstraintTypeName() const { return TCVNString(cvn::ConstraintTypeName(FConstraintType)); }
  bool IsKey() const noexcept;
  // 100 "You cannot alter the constraint type" when newType differs.
  void CheckConstraintTypeAlter(int32_t newType) const;

  // ---- Keys ------------------------------------------------------------------------------------
  // Null for a type without key columns.
  TCVNConstraintColumns* ConstraintColumns() const noexcept { return FConstraintColumns.get(); }
  int32_t EnforcingIndexID() const noexcept { return FEnforcingIndexID; }
  bool EnforcingIndexSet() const noexcept { return FEnforcingIndexID != 0; }
  // The table's index with EnforcingIndexID (401 when missing).
  TCVNIndex& EnforcingIndex() const;
  void SetEnforcingIndex(TCVNIndex& index);
  // The foreign keys that reference a primary key or unique constraint; null
  // for other types.
  TCVNSourceConstraints* SourceConstraints() const noexcept { return FSourceConstraints.get(); }
  // Removes and frees the link to foreignKey (401 when there is none).
  void RemoveSourceConstraint(const TCVNConstraint& foreignKey);

  // ---- Foreign keys ------------------------------------------------------------------------------
  // The schema of the constraint's table.
  TCVNConfigObject* TargetSchema() const noexcept;
  int32_t TargetTableID() const noexcept { return FTargetTableID; }
  // The referenced table of that ID in TargetSchema; the schema's temporary
  // table of that ID (the maintenance copy) while the table is being
  // maintained (401 when missing).
  TCVNBaseTable& TargetTable() const;
  TCVNBaseTable* FindTargetTable() const;
  // 100 "Foreign keys cannot be established between temporary tables and
  // non-temporary tables" unless the temporary one of the two is a
  // maintenance copy.
  void SetTargetTable(TCVNBaseTable& table);
  // Stores the ID only while none is stored.
  void AssignTargetTableID(int32_t id);
  TCVNTargetTableColumns* TargetTableColumns() const noexcept { return FTargetTableColumns.get(); }
  int32_t TargetTableConstraintID() const noexcept { return FTargetTableConstraintID; }
  // The referenced key constraint of the target table (401 when missing).
  TCVNConstraint& TargetTableConstraint() const;
  void SetTargetTableConstraint(TCVNConstraint& constraint);
  int32_t UpdateAction() const noexcept { return FUpdateAction; }
  void SetUpdateAction(int32_t value);
  int32_t DeleteAction() const noexcept { return FDeleteAction; }
  void SetDeleteAction(int32_t value);

  // ---- Checks ----------------------------------------------------------------------------------
  TCVNCheckExpr* CheckExpr() const noexcept { return FCheckExpr.get(); }
  TCVNSelectedColumns* ReferencedCheckColumns() const noexcept { return FReferencedCheckColumns.get(); }
  TCVNSelectedFunctions* ReferencedCheckFunctions() const noexcept { return FReferencedCheckFunctions.get(); }

  // ---- Errors and alterations ------------------------------------------------------------------
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(int32_t value);
  const TCVNString& ErrorMessage() const noexcept { return FErrorMessage; }
  void SetErrorMessage(std::u16string_view value);
  bool Altered() const noexcept { return FAltered; }
  void SetAltered(bool value) noexcept { FAltered = value; }
  // What replacing oldConstraint by this one asks of the table; marks it altered.
  TCVNAlterStates GetAlterState(const TCVNConstraint& oldConstraint);
  // A column the constraint uses changed its type, size or collation.
  void ColumnAltered(TCVNColumn& column, TCVNAlterStates& states) override;

  // ---- Statement text ----------------------------------------------------------------------------
  // "PRIMARY KEY ("a", "b")", "FOREIGN KEY (...) REFERENCES "t" (...)" with
  // its actions, "UNIQUE (...)", "CHECK <condition>"; then the error clause
  // and, when asked, the description.
  TCVNString BuildConstraintDefinition(bool includeDescription) const;
  // The same definition appended to text.
  void AppendConstraintDefinition(TCVNString& text, bool includeDescription) const;
  // Foreign keys come after every table exists: without dependentObjectsOnly
  // a foreign key is written only with includeDependentObjects; with it only
  // foreign keys are written, as ADD CONSTRAINT.
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  void AppendCreateSQL(TCVNString& text, bool includeDependentObjects, bool dependentObjectsOnly,
                       bool restricted) const override;
  TCVNString GetAlterSQL() const override { return FAlterSQL; }
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  void PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                         char16_t statementTerminator) override;

  // ---- Configuration object ------------------------------------------------------------------------
  void SetHidden(bool value) override;
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  TCVNString GetTypeName() const override { return u"constraint"; }
  void ClearReferences() override;
  // The tables and views of the "Default" schema are asked.
  void BuildDependencies() override;
  TCVNConfigObject* GetDependencyParentObject() override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  // A renamed column or function the check uses is renamed in its condition.
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void Reset() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  // A constraint of the same type, both primary keys or of the same name.
  bool Same(const TCVNConfigObject& objectToCompare) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // A stored type outside 1..4 is refused (601): its fields cannot be read.
  void Load(TCVNMemoryStream& stream) override;
  // The name; a type outside 1..4; the source links of a key; the actions of
  // a foreign key.
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

  [[noreturn]] void RaiseInvalidConstraintType() const;
  [[noreturn]] void RaiseInvalidAction() const;

 private:
  void Changed() { SetModified(true); }
  // The parts of one type, created when missing / freed.
  void EnsurePartsFor(int32_t constraintType);
  void FreePartsExceptFor(int32_t constraintType);
  // The parts take the constraint's SystemObject, Temporary and
  // TemporaryForSession flags.
  void PassFlagsToParts();
  TCVNString BuildAlterDescription(const TCVNConstraint& other) const;
  bool IsEnforcingIndex(const TCVNConfigObject& object) const;
  bool IsTargetTable(const TCVNConfigObject& object) const;
  bool IsTargetTableConstraint(const TCVNConfigObject& object) const;

  int32_t FConstraintType = 0;
  std::unique_ptr<TCVNConstraintColumns> FConstraintColumns;
  mutable TCVNIndex* FEnforcingIndex = nullptr;
  int32_t FEnforcingIndexID = 0;
  mutable TCVNBaseTable* FTargetTable = nullptr;
  int32_t FTargetTableID = 0;
  std::unique_ptr<TCVNTargetTableColumns> FTargetTableColumns;
  mutable TCVNConstraint* FTargetTableConstraint = nullptr;
  int32_t FTargetTableConstraintID = 0;
  std::unique_ptr<TCVNSourceConstraints> FSourceConstraints;
  int32_t FUpdateAction = CVN_ACTION_NO_ACTION;
  int32_t FDeleteAction = CVN_ACTION_NO_ACTION;
  std::unique_ptr<TCVNCheckExpr> FCheckExpr;
  std::unique_ptr<TCVNSelectedColumns> FReferencedCheckColumns;
  std::unique_ptr<TCVNSelectedFunctions> FReferencedCheckFunctions;
  int32_t FErrorCode = 0;
  TCVNString FErrorMessage;
  bool FAltered = false;
  TCVNString FAlterSQL;
};

class TCVNConstraints : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;
  static const TCVNInfoTable& InfoTable();  // "Constraints"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count.
  TCVNConstraint& GetConstraint(int32_t index) const { return static_cast<TCVNConstraint&>(*Objects(index)); }

  TCVNString GetTypeName() const override { return u"constraint"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // Names equal ignoring case, or both primary keys: a table has one.
  bool IsDuplicate(const TCVNConfigObject& newObject, const TCVNConfigObject& existingObject) const override;
};

}  // namespace cvn
