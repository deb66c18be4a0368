#pragma once
// TCVNColumn: one column of a table, a view or a result set (type and its
// attributes, collation, NOT NULL with a custom error, the generated, computed
// and default expressions, identity numbering, BLOB compression and, for view
// and result columns, the column it comes from). TCVNColumns is the ordered
// column list of one table or view: it lays the columns out in the row buffer
// and keeps the selections of BLOB, required, generated, identity, computed
// and default columns, so that row code never scans the list for them.
// TCVNSelectedColumns is a list that refers to columns owned elsewhere.
//
// A column owns its expressions and its reference lists; the lists refer to
// columns and functions owned by their tables and schemas. Columns belong to
// one session's catalog: threads do not share them without outside locking.
//
// Stored record (after the configuration object's: ID, Name, Description,
// Hidden, ReadOnly; little-endian, strings with a 4-byte length prefix;
// "from" means present from that catalog version on; a record is written and
// read in the version of its list, which is the current one in a catalog file):
//   DataType i32 | SubType i32 | Length i32 | Size i32 | Scale i32 |
//   Collation i32 | Required u8 | ErrorCode i32, ErrorMessage (from 2.04) |
//   Generated u8, its text when set (above 1.00) | Identity u8 |
//   DefaultIdentity u8 | SeedValue i32 | IncrementValue i32 |
//   Computed u8, its text when set | Defaulted u8, its text when set |
//   BlobCompression i32 | Origin | OriginUnique u8, OriginKey u8 (from 1.07)
// Checksum form: Name, Hidden, DataType, SubType, Length, Size, Scale (i32),
// Identity u8, Computed u8, BlobCompression i32.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/tables/cvnalterstate.h"
#include "engine/catalog/tables/cvncolumnexpr.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

class TCVNColumns;

// The row header every row buffer starts with.
inline constexpr int32_t CVN_ROW_HEADER_SIZE = 17;
// The slot of a BLOB column in a row: a null flag and an 8-byte reference.
inline constexpr int32_t CVN_BLOB_ROW_SLOT_SIZE = 9;
// The hidden first column of every table and view.
inline constexpr std::u16string_view CVN_ROWID_COLUMN_NAME = u"__RowID";

// Format versions at which column records gained fields.
inline constexpr int64_t CVN_VERSION_1_00 = 10000;  // above it: generated columns
inline constexpr int64_t CVN_VERSION_1_07 = 10700;  // origin unique and key flags

// Columns owned by another list; records nothing.
class TCVNSelectedColumns : public TCVNSelectedConfigObjects {
 public:
  using TCVNSelectedConfigObjects::TCVNSelectedConfigObjects;
  TCVNColumn& GetColumn(int32_t index) const;
};

class TCVNColumn : public TCVNCatalogObject {
 public:
  // DataType and SubType 0, IncrementValue 1.
  TCVNColumn(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog);
  ~TCVNColumn() override;

  // The list the column belongs to (its parent); null when in none.
  TCVNColumns* Columns() const noexcept;
  // Binding a statement looks every column up by name: the stored name is
  // compared in place rather than copied out for each member.
  bool HasName(std::u16string_view name) const final { return SameTextIgnoreCase(NameField(), name); }

  // ---- Type --------------------------------------------------------------------------------
  // Each setter applies the data-type rules for the list's character set and
  // marks the column modified, when the value changes.
  int32_t DataType() const noexcept { return FDataType; }
  void SetDataType(int32_t value);
  int32_t SubType() const noexcept { return FSubType; }
  void SetSubType(int32_t value);
  int32_t Length() const noexcept { return FLength; }
  void SetLength(int32_t value);
  // Stored bytes, derived from type, sub-type, length and character set.
  int32_t Size() const noexcept { return FSize; }
  int32_t Scale() const noexcept { return FScale; }
  void SetScale(int32_t value);
  int32_t Collation() const noexcept { return FCollation; }
  // Kept for character types only; indexes of the table's key constraints
  // follow it.
  void SetCollation(int32_t value);
  // The collation's flag bits; every call marks the column modified.
  void SetIgnoreCase(bool value) { SetCollationFlag(CVN_COLLATION_IGNORE_CASE, value); }
  void SetIgnoreAccent(bool value) { SetCollationFlag(CVN_COLLATION_IGNORE_ACCENT, value); }
  void SetIgnoreKana(bool value) { SetCollationFlag(CVN_COLLATION_IGNORE_KANA, value); }
  void SetIgnoreWidth(bool value) { SetCollationFlag(CVN_COLLATION_IGNORE_WIDTH, value); }
  TCVNString DataTypeName() const;
  // Char (any sub-type) or CLOB.
  bool IsCharacterColumn() const noexcept;
  bool IsBlobColumn() const noexcept;
  // Bytes of the column's slot in a row: 9 for a BLOB, else Size + 1.
  int64_t RowsetSize() const noexcept;
  // Bytes of the column's part of an index key: Size + 1.
  int64_t IndexSize() const noexcept { return int64_t{FSize} + 1; }
  // Offset of the column's slot in the row buffer (set by its list).
  int32_t RowOffset() const noexcept { return FRowOffset; }
  void SetRowOffset(int32_t value) noexcept { FRowOffset = value; }

  // ---- Constraints and numbering --------------------------------------------------------------
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool value);
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(int32_t value);
  const TCVNString& ErrorMessage() const noexcept { return FErrorMessage; }
  void SetErrorMessage(std::u16string_view value);
  bool Identity() const noexcept { return FIdentity; }
  void SetIdentity(bool value);
  bool DefaultIdentity() const noexcept { return FDefaultIdentity; }
  void SetDefaultIdentity(bool value);
  int32_t SeedValue() const noexcept { return FSeedValue; }
  void SetSeedValue(int32_t value);
  int32_t IncrementValue() const noexcept { return FIncrementValue; }
  void SetIncrementValue(int32_t value);
  int32_t LastValue() const noexcept { return FLastValue; }
  void SetLastValue(int32_t value) noexcept { FLastValue = value; }
  bool AlterRestartIdentity() const noexcept { return FAlterRestartIdentity; }
  // Stored without marking the column modified; a column that is not an
  // identity column raises 100 "Only identity columns can have their sequence
  // restarted" for true.
  void SetAlterRestartIdentity(bool value);
  int32_t BlobCompression() const noexcept { return FBlobCompression; }
  void SetBlobCompression(int32_t value);

  // ---- Expressions ------------------------------------------------------------------------------
  // Setting a flag creates (or frees) the expression; generated and computed
  // exclude each other and make the column read-only.
  bool Generated() const noexcept { return FGenerated; }
  void SetGenerated(bool value);
  TCVNGeneratedColumnExpr* GenerateExpr() const noexcept { return FGenerateExpr.get(); }
  bool Computed() const noexcept { return FComputed; }
  void SetComputed(bool value);
  TCVNComputedColumnExpr* ComputeExpr() const noexcept { return FComputeExpr.get(); }
  bool Defaulted() const noexcept { return FDefaulted; }
  void SetDefaulted(bool value);
  TCVNDefaultColumnExpr* DefaultExpr() const noexcept { return FDefaultExpr.get(); }

  // Columns of the same table and user functions the generated or computed
  // expression uses (null while the column has neither), and whether it uses
  // any function at all.
  TCVNSelectedColumns* ReferencedColumns() const noexcept { return FReferencedColumns.get(); }
  TCVNSelectedConfigObjects* ReferencedFunctions() const noexcept { return FReferencedFunctions.get(); }
  bool ReferencesFunctions() const noexcept { return FReferencesFunctions; }
  // The same for the default expression.
  TCVNSelectedColumns* ReferencedDefaultColumns() const noexcept { return FReferencedDefaultColumns.get(); }
  TCVNSelectedConfigObjects* ReferencedDefaultFunctions() const noexcept {
    return FReferencedDefaultFunctions.get();
  }
  // Generated and computed columns that use this one; created on first use.
  TCVNSelectedColumns& ReferencingColumns();
  bool HasReferencingColumns() const noexcept {
    return FReferencingColumns && FReferencingColumns->Count() > 0;
  }

  // Called by the column expressions as they bind references.
  // A column reference without a source names a column of this table: that
  // column (unless it is this one) joins the list.
  void AddReferencedColumn(const TCVNExprToken& columnRef);
  void AddReferencedDefaultColumn(const TCVNExprToken& columnRef);
  // Any function sets ReferencesFunctions; a user function joins the list.
  void AddReferencedFunction(const TCVNExprToken& functionRef);
  void AddReferencedDefaultFunction(const TCVNExprToken& functionRef);
  void SortExprReferences();
  void SortDefaultReferences();
  // Also withdraws this column from the ReferencingColumns of the columns it used.
  void ClearExprReferences();
  void ClearDefaultReferences();

  // ---- Views and result sets -------------------------------------------------------------------
  // [[[database.]schema.]table.]column the column comes from.
  const TCVNString& Origin() const noexcept { return FOrigin; }
  // Marks the column modified only when the text changes other than in case.
  void SetOrigin(std::u16string_view value);
  bool OriginUnique() const noexcept { return FOriginUnique; }
  void SetOriginUnique(bool value) noexcept { FOriginUnique = value; }
  bool OriginKey() const noexcept { return FOriginKey; }
  void SetOriginKey(bool value) noexcept { FOriginKey = value; }
  // The position references to this column take (0: its Position).
  int32_t OriginPosition() const noexcept { return FOriginPosition; }
  void SetOriginPosition(int32_t value) noexcept { FOriginPosition = value; }

  // ---- ALTER -------------------------------------------------------------------------------------
  // The column's position before an ALTER; -1: its values are generated again.
  int32_t OldPosition() const noexcept { return FOldPosition; }
  void SetOldPosition(int32_t value) noexcept { FOldPosition = value; }
  // What replacing oldColumn by this column asks of the table; dependent
  // indexes and constraints are marked altered on the way.
  TCVNAlterStates GetAlterState(const TCVNColumn& oldColumn);

  // ---- SQL text --------------------------------------------------------------------------------
  // "VARCHAR(40) COLLATE "ANSI" DEFAULT 'x' NOT NULL DESCRIPTION 'd'" and the like.
  TCVNString BuildColumnDefinition(bool includeDescription) const;

  // ---- Configuration object ------------------------------------------------------------------------
  int32_t GetConfigCharacterSet() const override;
  void SetHidden(bool value) override;
  void SetReadOnly(bool value) override;
  TCVNString GetTypeName() const override { return u"column"; }
  // The tables and views of the catalog's "Default" schema are asked.
  void BuildDependencies() override;
  void RenameInDependents(std::u16string_view newName) override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                         char16_t statementTerminator) override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // Expression texts are compared exactly.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // A stored size below 0 or above what the type can hold (a Char or Byte of
  // 1024 with a length prefix, a fixed type's own size) is corrupt (601).
  void Load(TCVNMemoryStream& stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  // The hidden "__RowID" column is the system column.
  void CheckSystemObject() const override;
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  void AppendCreateSQL(TCVNString& text, bool includeDependentObjects, bool dependentObjectsOnly,
                       bool restricted) const override;
  TCVNString GetAlterSQL() const override { return FAlterSQL; }
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  int32_t GetMemorySize() override;

  // ---- Errors (100 through RaiseMetadataError) --------------------------------------------------
  void RaiseInvalidDataType() const;
  void RaiseSizeBelowMinimum(int32_t minimum) const;
  void RaiseSizeAboveMaximum(int32_t maximum) const;
  void RaiseScaleBelowMinimum(int32_t minimum) const;
  void RaiseScaleAboveMaximum(int32_t maximum) const;
  void RaiseInvalidIdentityType() const;
  void RaiseIdentityDefault() const;
  void RaiseNotIdentity() const;
  void RaiseInvalidCompression() const;
  void RaiseIdentityGenerated() const;
  void RaiseGeneratedDefault() const;

 private:
  void Changed();
  // BuildColumnDefinition's text, appended to text.
  void AppendColumnDefinition(TCVNString& text, bool includeDescription) const;
  // Data type, sub-type, length, size, scale and collation.
  std::array<int32_t, 6> TypeAttributes() const noexcept;
  // A column of the same table (a reference without a source), unless it is
  // this one, joins list.
  void AddColumnOfTable(const TCVNExprToken& columnRef, TCVNSelectedColumns* list);
  // A user function (at the reference's position among the "Default" schema's
  // functions) joins list.
  void AddUserFunction(const TCVNExprToken& functionRef, TCVNSelectedConfigObjects* list);
  void SetCollationFlag(int32_t flag, bool value);
  // Key-constraint indexes of the table follow the column's collation.
  void NotifyCollationChanged();
  void EnsureGenerateExpr();
  void FreeGenerateExpr();
  void EnsureComputeExpr();
  void FreeComputeExpr();
  void EnsureDefaultExpr();
  void FreeDefaultExpr();
  void EnsureExprLists();
  void FreeExprLists();
  void EnsureDefaultLists();
  std::unique_ptr<TCVNSelectedColumns> NewColumnList();
  std::unique_ptr<TCVNSelectedConfigObjects> NewFunctionList();
  // The generated or computed expression, whichever the column has.
  const TCVNColumnExpr* ValueExpr() const noexcept;

  int32_t FRowOffset = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  bool FRequired = false;
  int32_t FErrorCode = 0;
  TCVNString FErrorMessage;
  bool FGenerated = false;
  std::unique_ptr<TCVNGeneratedColumnExpr> FGenerateExpr;
  bool FIdentity = false;
  bool FDefaultIdentity = false;
  int32_t FSeedValue = 0;
  int32_t FIncrementValue = 1;
  bool FComputed = false;
  std::unique_ptr<TCVNComputedColumnExpr> FComputeExpr;
  std::unique_ptr<TCVNSelectedColumns> FReferencedColumns;
  std::unique_ptr<TCVNSelectedColumns> FReferencingColumns;
  bool FReferencesFunctions = false;
  std::unique_ptr<TCVNSelectedConfigObjects> FReferencedFunctions;
  bool FDefaulted = false;
  std::unique_ptr<TCVNDefaultColumnExpr> FDefaultExpr;
  std::unique_ptr<TCVNSelectedColumns> FReferencedDefaultColumns;
  std::unique_ptr<TCVNSelectedConfigObjects> FReferencedDefaultFunctions;
  int32_t FBlobCompression = 0;
  TCVNString FOrigin;
  bool FOriginUnique = false;
  bool FOriginKey = false;
  int32_t FOriginPosition = 0;
  int32_t FOldPosition = 0;
  bool FAlterRestartIdentity = false;
  int32_t FLastValue = 0;
  TCVNString FAlterSQL;
};

class TCVNColumns : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;
  ~TCVNColumns() override;

  static const TCVNInfoTable& InfoTable();  // "TableColumns"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count. Inline: asked for every column of every
  // row stored.
  TCVNColumn& GetColumn(int32_t index) const { return static_cast<TCVNColumn&>(*Objects(index)); }
  // The column of that name (ignoring case), or null.
  TCVNColumn* FindColumn(std::u16string_view name);

  // Bytes of one row buffer: the row header and every stored column's slot.
  int32_t RowsetRowSize() const noexcept { return FRowsetRowSize; }
  // The selections, rebuilt by UpdateColumnInfo; the Has... forms are true
  // when the selection has members.
  bool HasBlobColumns() const noexcept { return Has(FBlobColumns); }
  TCVNSelectedColumns& BlobColumns() { return Selection(FBlobColumns); }
  bool HasRequiredColumns() const noexcept { return Has(FRequiredColumns); }
  TCVNSelectedColumns& RequiredColumns() { return Selection(FRequiredColumns); }
  bool HasGeneratedColumns() const noexcept { return Has(FGeneratedColumns); }
  TCVNSelectedColumns& GeneratedColumns() { return Selection(FGeneratedColumns); }
  bool HasIdentityColumns() const noexcept { return Has(FIdentityColumns); }
  TCVNSelectedColumns& IdentityColumns() { return Selection(FIdentityColumns); }
  bool HasComputedColumns() const noexcept { return Has(FComputedColumns); }
  TCVNSelectedColumns& ComputedColumns() { return Selection(FComputedColumns); }
  bool HasDefaultColumns() const noexcept { return Has(FDefaultColumns); }
  TCVNSelectedColumns& DefaultColumns() { return Selection(FDefaultColumns); }

  // The compiler services of a list outside any catalog (set by its owner;
  // not owned); its columns' expressions compile with them.
  TCVNExprParser* Parser() const noexcept { return FParser; }
  void SetParser(TCVNExprParser* value) noexcept { FParser = value; }
  TCVNExprValidater* Validater() const noexcept { return FValidater; }
  void SetValidater(TCVNExprValidater* value) noexcept { FValidater = value; }
  TCVNExprBuilder* Builder() const noexcept { return FBuilder; }
  void SetBuilder(TCVNExprBuilder* value) noexcept { FBuilder = value; }

  // Lays the columns out from the row header on (a computed column stores
  // nothing and shares the next column's offset) and rebuilds the selections.
  // A row larger than the largest 32-bit size raises ECVNCorruptData (only
  // stored sizes can add up to that).
  void UpdateColumnInfo();
  // Links every column to the generated and computed columns that use it.
  void BuildReferencingColumns();

  TCVNString GetTypeName() const override { return u"column"; }
  // A derived table's columns name it by its internal name, the name its
  // query gave it (the view's own name is one made unique in the schema).
  TCVNString GetParentName() const override;
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  int32_t GetMaxCount() const override { return 2048; }
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  void Load(TCVNMemoryStream& stream) override;
  void Validate() override;
  void Compile() override;
  int32_t GetMemorySize() override;

 private:
  static bool Has(const std::unique_ptr<TCVNSelectedColumns>& selection) noexcept {
    return selection && selection->Count() > 0;
  }
  TCVNSelectedColumns& Selection(std::unique_ptr<TCVNSelectedColumns>& selection);

  std::unique_ptr<TCVNSelectedColumns> FBlobColumns;
  std::unique_ptr<TCVNSelectedColumns> FRequiredColumns;
  std::unique_ptr<TCVNSelectedColumns> FGeneratedColumns;
  std::unique_ptr<TCVNSelectedColumns> FIdentityColumns;
  std::unique_ptr<TCVNSelectedColumns> FComputedColumns;
  std::unique_ptr<TCVNSelectedColumns> FDefaultColumns;
  int32_t FRowsetRowSize = CVN_ROW_HEADER_SIZE;
  TCVNExprParser* FParser = nullptr;
  TCVNExprValidater* FValidater = nullptr;
  TCVNExprBuilder* FBuilder = nullptr;
};

}  // namespace cvn
