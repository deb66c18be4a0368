#pragma once
// Triggers: procedural routines that run before, after or instead of an
// insert, update, delete or load of updates on a table or view, or when such
// an operation fails. TCVNTrigger holds the action time and type, the OF
// column list of an update trigger, the optional WHEN condition
// (TCVNTriggerExpr), the body (TCVNTriggerRoutine) and the enabled flag;
// TCVNTriggers is the trigger list of one table or view in firing order,
// with the twelve firing lists (before, after and error for insert, update,
// delete and load) that the code changing rows walks.
//
// Inside the condition and the body a column is read through the row
// variables: "NewRow" for an insert, "OldRow" for a delete, either for the
// other kinds; the columns read, and the functions and procedures called, are
// recorded so that renames and drops reach the trigger.
//
// A trigger owns its column list, condition, body and reference lists; the
// firing lists refer to triggers owned by the list. Triggers belong to one
// session's catalog: threads do not share them.
//
// Stored record (after the object record):
//   ActionTime i32 | ActionType i32 | the OF columns (i32 count, then each
//   ColumnID record; only for action type 2) | condition text | body text |
//   RoutineVersion currency (read from format 2.04 on; older records take the
//   catalog's version, so their bodies parse in the older dialect)
// A trigger column's record is a column link's (cvncolumnlink.h). Enabled is
// not stored.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumnlink.h"

namespace cvn {

class TCVNSelectedFunctions;
class TCVNSelectedProcedures;
class TCVNTrigger;
class TCVNVirtualTable;

// Action times (ActionTime).
inline constexpr int32_t CVN_TRIGGER_BEFORE = 1;
inline constexpr int32_t CVN_TRIGGER_AFTER = 2;
inline constexpr int32_t CVN_TRIGGER_ERROR = 3;
inline constexpr int32_t CVN_TRIGGER_INSTEAD_OF = 4;
// Action types (ActionType) are the trigger events of the compiler:
// CVN_TRIGGER_INSERT 1, CVN_TRIGGER_UPDATE 2, CVN_TRIGGER_DELETE 3,
// CVN_TRIGGER_ALL 4, CVN_TRIGGER_LOADUPDATE 5 (cvntokens.h).

// "Before", "After", "Error", "Instead Of"; empty for another value.
std::u16string_view TriggerActionTimeName(int32_t actionTime) noexcept;
// "Insert", "Update", "Delete", "All", "Load Update"; empty for another value.
std::u16string_view TriggerActionTypeName(int32_t actionType) noexcept;

// The twelve firing lists of a trigger list.
enum TCVNTriggerList : uint8_t {
  tlBeforeInsert,
  tlAfterInsert,
  tlErrorInsert,
  tlBeforeUpdate,
  tlAfterUpdate,
  tlErrorUpdate,
  tlBeforeDelete,
  tlAfterDelete,
  tlErrorDelete,
  tlBeforeLoad,
  tlAfterLoad,
  tlErrorLoad,
};
inline constexpr int32_t CVN_TRIGGER_LIST_COUNT = 12;

// The firing lists a trigger of that time and type joins, as a set (bit n for
// list n): one list for a single event, the four of its time for All, none for
// an Instead Of trigger or an unknown time or type.
uint32_t TriggerFiringLists(int32_t actionTime, int32_t actionType) noexcept;

// One column of the OF list of an update trigger.
class TCVNTriggerColumn : public TCVNColumnLink {
 public:
  using TCVNColumnLink::TCVNColumnLink;

  TCVNTrigger* Trigger() const noexcept;
  TCVNString GetTypeName() const override { return u"trigger column"; }

 protected:
  TCVNConfigObject* LinkOwner() const override;
  // The columns of the trigger's table.
  TCVNColumns* LinkColumns() const override;
};

class TCVNTriggerColumns : public TCVNColumnLinks<TCVNTriggerColumn> {
 public:
  using TCVNColumnLinks::TCVNColumnLinks;
  static const TCVNInfoTable& InfoTable();  // "TriggerColumns"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNTriggerColumn& GetTriggerColumn(int32_t index) const { return GetLink(index); }
  TCVNString GetTypeName() const override { return u"trigger column"; }
};

// The WHEN condition of a trigger: a Boolean expression over the row variables.
class TCVNTriggerExpr : public TCVNCatalogExpr {
 public:
  explicit TCVNTriggerExpr(TCVNTrigger* trigger);

  TCVNTrigger* Trigger() const noexcept;

  // "<trigger> check constraint expression".
  TCVNString GetTypeName() const override;
  // Validated as a Boolean.
  void ValidateTokens() override;
  TCVNString GetFirstTableName(const TCVNExprToken* token) override;
  void PrepareColumnReference(TCVNExprToken* column) override;
  void ColumnResolved(TCVNExprToken* column) override;
  // The trigger's lists sorted by ID without repeats (the condition compiles
  // after the body and adds to the same lists).
  void AfterCompile() override;
  TCVNConfigObject* GetOwnerTable() override;
};

// The body of a trigger: "TRIGGER "<name>"" CR LF, then the block.
class TCVNTriggerRoutine : public TCVNCatalogRoutine {
 public:
  explicit TCVNTriggerRoutine(TCVNTrigger* trigger);

  TCVNTrigger* Trigger() const noexcept;

  // "<trigger> trigger".
  TCVNString GetTypeName() const override;
  // The trigger routine; an error trigger may handle exceptions and retry;
  // bodies stored before 2.04 are converted from the dynamic-SQL dialect.
  TCVNExprTokenPtr ParseTokens() override;
  TCVNString GetFirstTableName(const TCVNExprToken* token) override;
  void PrepareColumnReference(TCVNExprToken* column) override;
  void ColumnResolved(TCVNExprToken* column) override;
  // A user function (a procedure) the body calls, found by name in the
  // "Default" schema, is recorded.
  void FunctionResolved(TCVNExprToken* function) override;
  void ProcedureResolved(TCVNExprToken* procedure) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  TCVNConfigObject* GetOwnerTable() override;
};

class TCVNTrigger : public TCVNCatalogObject {
 public:
  // Enabled, no parts, RoutineVersion the catalog's.
  TCVNTrigger(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog);
  ~TCVNTrigger() override;

  // The table or view of the trigger's list; null when in none.
  TCVNVirtualTable* Table() const noexcept;

  // Not stored: the code loading updates disables a table's triggers and
  // restores them afterwards.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value) noexcept { FEnabled = value; }
  void SaveEnabled() noexcept { FOldEnabled = FEnabled; }
  void RestoreEnabled() noexcept { FEnabled = FOldEnabled; }

  int32_t ActionTime() const noexcept { return FActionTime; }
  void SetActionTime(int32_t value);
  TCVNString ActionTimeName() const { return TCVNString(TriggerActionTimeName(FActionTime)); }
  int32_t ActionType() const noexcept { return FActionType; }
  void SetActionType(int32_t value);
  TCVNString ActionTypeName() const { return TCVNString(TriggerActionTypeName(FActionType)); }
  TCVNTriggerColumns& TriggerColumns() const noexcept { return *FTriggerColumns; }
  TCVNTriggerExpr& ConditionExpr() const noexcept { return *FConditionExpr; }
  TCVNTriggerRoutine& Definition() const noexcept { return *FDefinition; }

  TCVNSelectedColumns& ReferencedOldRowColumns() const noexcept { return *FReferencedOldRowColumns; }
  TCVNSelectedColumns& ReferencedNewRowColumns() const noexcept { return *FReferencedNewRowColumns; }
  TCVNSelectedFunctions& ReferencedFunctions() const noexcept { return *FReferencedFunctions; }
  TCVNSelectedProcedures& ReferencedProcedures() const noexcept { return *FReferencedProcedures; }

  // Set by CREATE or ALTER TRIGGER with an AT position.
  bool PositionChanged() const noexcept { return FPositionChanged; }
  void SetPositionChanged(bool value) noexcept { FPositionChanged = value; }
  int32_t OldPosition() const noexcept { return FOldPosition; }
  void SetOldPosition(int32_t value) noexcept { FOldPosition = value; }
  // The format version the body was last written under.
  int64_t RoutineVersion() const noexcept { return FRoutineVersion; }

  // "TRIGGER "t" BEFORE UPDATE OF "a" ON "tbl"" with the WHEN line, the block
  // and, when asked, the description.
  TCVNString BuildTriggerText(bool includeDescription) const;

  // The catalog part and, when marked, RoutineVersion := the catalog's version.
  void SetModified(bool value) override;
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  TCVNString GetTypeName() const override { return u"trigger"; }
  TCVNConfigObject* GetDependencyParentObject() override;
  // The tables and views of the "Default" schema are asked.
  void BuildDependencies() override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  // A renamed column the trigger reads, or routine it calls, is renamed in the
  // condition and the body.
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                         char16_t statementTerminator) override;
  void Reset() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // Texts compared exactly.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // The name; the action time 1..4 and type 1..5; an OF column list only for
  // an update trigger (the record keeps it for no other kind).
  void Validate() override;
  // The body, then the condition when it has text.
  void Compile() override;
  void Decompile() override;
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override { visit(*FTriggerColumns); }
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetAlterSQL() const override { return FAlterSQL; }
  // "DROP TRIGGER "t" FROM "table"".
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

  [[noreturn]] void RaiseInvalidActionTime() const;
  [[noreturn]] void RaiseInvalidActionType() const;

  // Used by the condition and the body as they bind references.
  // In every case the reference becomes a row column reference; it is bound to
  // the row variable its qualifier names when the action type has that row.
  void BindRowColumn(TCVNExprToken& column) const;
  // Records the table column a bound row column reference reads.
  void AddReferencedRowColumn(const TCVNExprToken& column);
  // The four reference lists sorted by ID, without repeats.
  void SortReferences();

 private:
  bool FEnabled = true;
  bool FOldEnabled = true;
  int32_t FActionTime = 0;
  int32_t FActionType = 0;
  std::unique_ptr<TCVNTriggerColumns> FTriggerColumns;
  std::unique_ptr<TCVNTriggerExpr> FConditionExpr;
  std::unique_ptr<TCVNTriggerRoutine> FDefinition;
  std::unique_ptr<TCVNSelectedColumns> FReferencedOldRowColumns;
  std::unique_ptr<TCVNSelectedColumns> FReferencedNewRowColumns;
  std::unique_ptr<TCVNSelectedFunctions> FReferencedFunctions;
  std::unique_ptr<TCVNSelectedProcedures> FReferencedProcedures;
  bool FPositionChanged = false;
  int32_t FOldPosition = 0;
  int64_t FRoutineVersion;
  TCVNString FAlterSQL;
};

// A list that refers to triggers of a table's trigger list.
class TCVNReferencedTriggers : public TCVNCatalogObjects {
 public:
  TCVNReferencedTriggers(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
      : TCVNCatalogObjects(ownerConfig, ownerCatalog, false) {}

  TCVNTrigger& GetTrigger(int32_t index) const { return static_cast<TCVNTrigger&>(*Objects(index)); }
  TCVNString GetTypeName() const override { return u"trigger"; }
  void SetModified(bool /*value*/) override {}
};

class TCVNTriggers : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;
  ~TCVNTriggers() override;
  static const TCVNInfoTable& InfoTable();  // "Triggers"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNTrigger& GetTrigger(int32_t index) const { return static_cast<TCVNTrigger&>(*Objects(index)); }
  // A firing list, created (empty) on first use.
  TCVNReferencedTriggers& FiringList(TCVNTriggerList list);
  TCVNReferencedTriggers& BeforeInsertTriggers() { return FiringList(tlBeforeInsert); }
  TCVNReferencedTriggers& AfterInsertTriggers() { return FiringList(tlAfterInsert); }
  TCVNReferencedTriggers& ErrorInsertTriggers() { return FiringList(tlErrorInsert); }
  TCVNReferencedTriggers& BeforeUpdateTriggers() { return FiringList(tlBeforeUpdate); }
  TCVNReferencedTriggers& AfterUpdateTriggers() { return FiringList(tlAfterUpdate); }
  TCVNReferencedTriggers& ErrorUpdateTriggers() { return FiringList(tlErrorUpdate); }
  TCVNReferencedTriggers& BeforeDeleteTriggers() { return FiringList(tlBeforeDelete); }
  TCVNReferencedTriggers& AfterDeleteTriggers() { return FiringList(tlAfterDelete); }
  TCVNReferencedTriggers& ErrorDeleteTriggers() { return FiringList(tlErrorDelete); }
  TCVNReferencedTriggers& BeforeLoadTriggers() { return FiringList(tlBeforeLoad); }
  TCVNReferencedTriggers& AfterLoadTriggers() { return FiringList(tlAfterLoad); }
  TCVNReferencedTriggers& ErrorLoadTriggers() { return FiringList(tlErrorLoad); }
  // Refills the firing lists from every trigger in list order (disabled ones
  // included: the code firing them skips those). Runs after every change of
  // the list; ALTER TRIGGER runs it when a trigger's time or type changed.
  void SetupTriggerInformation();

  TCVNString GetTypeName() const override { return u"trigger"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  void Changed() override { SetupTriggerInformation(); }
  int32_t GetMemorySize() override;

 private:
  std::array<std::unique_ptr<TCVNReferencedTriggers>, CVN_TRIGGER_LIST_COUNT> FFiringLists;
};

}  // namespace cvn
