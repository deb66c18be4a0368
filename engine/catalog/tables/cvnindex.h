#pragma once
// TCVNIndex: one index of a table (plain, primary key, foreign key, unique or
// text), with its ordered index columns (TCVNIndexColumn: the table column,
// collation and direction of one key part), the constraint that owns it, and
// for text indexes the word length, the column naming the text filter type
// and the word generator. TCVNIndexColumns computes the key size and the
// smallest index page that holds a key, which the index files build on.
// TCVNIndexes is the index list of a table or view and answers which index
// serves a condition.
//
// An index owns its index columns; the source column, owner constraint,
// filter type column and word generator are resolved by ID (or name) on first
// use and forgotten again by ClearReferences. Indexes belong to one session's
// catalog: threads do not share them without outside locking.
//
// Stored records (after the configuration object's; index columns have no
// name, so no Name and Description):
//   index column: SourceColumnID i32 | Collation i32 | DefaultCollation u8 |
//                 Descending u8
//   index: IndexType i32 | index columns (i32 count, then their records) |
//          types 1-3: OwnerConstraintID i32 |
//          type 4: TextWordLength i32 | TextFilterTypeColumnID i32 |
//                  WordGeneratorName (a WordGeneratorID i32 below 2.03)
// A record is written and read in the version of its list (the current one
// in a catalog file).
// Checksum forms: index column: Hidden, the source column's name, Collation;
// index: Hidden, IndexType, the index columns' checksum forms, and
// TextWordLength for a text index.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/tables/cvnalterstate.h"
#include "engine/foundation/text/cvnwords.h"

namespace cvn {

class TCVNColumn;
class TCVNColumns;
class TCVNIndex;

inline constexpr int32_t CVN_INDEX_PLAIN = 0;
inline constexpr int32_t CVN_INDEX_PRIMARY_KEY = 1;
inline constexpr int32_t CVN_INDEX_FOREIGN_KEY = 2;
inline constexpr int32_t CVN_INDEX_UNIQUE = 3;
inline constexpr int32_t CVN_INDEX_TEXT = 4;

// Text indexes store their word generator by name from this version on.
inline constexpr int64_t CVN_VERSION_2_03 = 20300;

// The index file of a table keeps one 20-byte record per index after its
// 54-byte common header, in a header area of 8192 bytes (1024 for system
// tables). These must match the index file's layout: an index whose record
// would not fit there cannot be created.
inline constexpr int32_t CVN_TABLE_FILE_HEADER_SIZE = 54;
inline constexpr int32_t CVN_INDEX_HEADER_RECORD_SIZE = 20;
inline constexpr int32_t CVN_INDEX_HEADER_AREA_SIZE = 8192;
inline constexpr int32_t CVN_SYSTEM_INDEX_HEADER_AREA_SIZE = 1024;
// The most indexes a table may have whatever its header area holds.
inline constexpr int32_t CVN_MAX_INDEXES = 512;

// The smallest index page that holds keys of keySize bytes: 4 keys and the
// page's 51 bytes of overhead, rounded up to a multiple of 8.
int32_t RequiredIndexPageSize(int32_t keySize) noexcept;

class TCVNIndexColumn : public TCVNCatalogObject {
 public:
  using TCVNCatalogObject::TCVNCatalogObject;

  // The index the column belongs to (through its list); null when in none.
  TCVNIndex* Index() const noexcept;

  // The table column of this key part, resolved by ID through the table's
  // columns (401 when the table has no such column).
  TCVNColumn* SourceColumn() const;
  // The same without an error: null when it cannot be resolved.
  TCVNColumn* FindSourceColumn() const;
  int32_t SourceColumnID() const noexcept { return FSourceColumnID; }
  // A new source column takes over its collation (with IgnoreCase in a text
  // index) and makes the collation follow it again.
  void SetSourceColumn(TCVNColumn* column);
  int32_t Collation() const noexcept { return FCollation; }
  // Kept only for a character source column; the collation then no longer
  // follows the column.
  void SetCollation(int32_t value);
  // The collation follows the column's (a key constraint's index).
  void FollowColumnCollation(int32_t value);
  bool DefaultCollation() const noexcept { return FDefaultCollation; }
  bool Descending() const noexcept { return FDescending; }
  void SetDescending(bool value);
  // The column's type or collation changed: the key part follows it.
  void ResetCollation(const TCVNColumn& column);

  // The source column's name, empty when it cannot be resolved.
  TCVNString GetName() const override;
  bool GetNameRequired() const override { return false; }
  TCVNString GetTypeName() const override { return u"index column"; }
  [[noreturn]] void RaiseMetadataError(std::u16string_view reason, int32_t line = 0,
                                       int32_t column = 0) const override;
  void ClearReferences() override;
  TCVNConfigObject* GetDependencyParentObject() override;
  // The index depends on its source column (unless the index is hidden).
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // Source columns equal by ID (compareID) or by name, then collation,
  // default-collation flag and direction.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // A text index takes only character columns, any other index no BLOBs.
  void Validate() override;
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;

  void RaiseBlobInIndex() const;
  void RaiseNotTextColumn() const;

 private:
  bool InTextIndex() const noexcept;
  TCVNColumn* ResolveSourceColumn(bool raiseException) const;

  mutable TCVNColumn* FSourceColumn = nullptr;
  int32_t FSourceColumnID = 0;
  int32_t FCollation = 0;
  bool FDefaultCollation = false;
  bool FDescending = false;
};

class TCVNIndexColumns : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;

  static const TCVNInfoTable& InfoTable();  // "IndexColumns"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count.
  TCVNIndexColumn& GetIndexColumn(int32_t index) const;
  // Bytes of one key.
  int32_t KeySize() const noexcept { return FKeySize; }
  // Stores the size and the page size it needs.
  void SetKeySize(int32_t value) noexcept;
  int32_t RequiredPageSize() const noexcept { return FRequiredPageSize; }
  // A text index: bytes per character x word length + 3; any other: the sum of
  // the source columns' index sizes (a column that cannot be resolved counts 0).
  void UpdateKeySize();

  TCVNString GetTypeName() const override { return u"index column"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // One column may take part twice (with another collation or direction).
  bool IsDuplicate(const TCVNConfigObject&, const TCVNConfigObject&) const override { return false; }
  void Changed() override {
    if (!FCopyingSizes) UpdateKeySize();
  }
  // The sizes of a list of index columns are copied with it, not worked out again.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  void Load(TCVNMemoryStream& stream) override;
  void Validate() override;
  TCVNString GetCreateSQLSeparator() const override { return u", "; }

 private:
  int32_t FKeySize = 0;
  int32_t FRequiredPageSize = 0;
  // Inside Assign from another list of index columns, whose sizes come along.
  bool FCopyingSizes = false;
};

class TCVNIndex : public TCVNCatalogObject, public TCVNColumnDependent {
 public:
  // A plain index with no columns and a word length of 30.
  TCVNIndex(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog);
  ~TCVNIndex() override;

  int32_t IndexType() const noexcept { return FIndexType; }
  void SetIndexType(int32_t value);
  bool IsTextIndex() const noexcept { return FIndexType == CVN_INDEX_TEXT; }
  // Set by Validate: the primary key's index.
  bool UniqueKeys() const noexcept { return FUniqueKeys; }
  TCVNIndexColumns& IndexColumns() const noexcept { return *FIndexColumns; }

  // The constraint owning an index of types 1 to 3, found by ID among its base
  // table's constraints (401 when missing, except while the table is in
  // maintenance, when it is null); null for an index of any other table.
  TCVNConfigObject* OwnerConstraint() const;
  int32_t OwnerConstraintID() const noexcept { return FOwnerConstraintID; }
  void SetOwnerConstraint(TCVNConfigObject* constraint);

  int32_t TextWordLength() const noexcept { return FTextWordLength; }
  void SetTextWordLength(int32_t value);
  // The column whose value names the text filter type of a row; resolved by ID
  // among the table's columns (401 when missing); null when none.
  TCVNColumn* TextFilterTypeColumn() const;
  int32_t TextFilterTypeColumnID() const noexcept { return FTextFilterTypeColumnID; }
  void SetTextFilterTypeColumn(TCVNColumn* column);
  // The word generator, found by name (or by ID when only an ID is stored) in
  // the configuration, else the configuration's default generator.
  TCVNConfigObject* WordGenerator() const;
  int32_t WordGeneratorID() const noexcept { return FWordGeneratorID; }
  const TCVNString& WordGeneratorName() const noexcept { return FWordGeneratorName; }
  void SetWordGenerator(TCVNConfigObject* generator);

  bool Altered() const noexcept { return FAltered; }
  void SetAltered(bool value) noexcept { FAltered = value; }
  TCVNAlterStates AlterState() const noexcept { return FAlterState; }
  void SetAlterState(TCVNAlterStates value) noexcept { FAlterState = value; }
  bool RequiresRebuild() const noexcept { return FRequiresRebuild; }
  void SetRequiresRebuild(bool value) noexcept { FRequiresRebuild = value; }
  // One of the hidden indexes a query result table is built with.
  bool ResultSetIndex() const;

  // What replacing oldIndex by this index asks of the table; marks it altered.
  TCVNAlterStates GetAlterState(const TCVNIndex& oldIndex);
  void ResetCollation(const TCVNColumn& column);
  // A plain or text index on an altered column is rebuilt.
  void ColumnAltered(TCVNColumn& column, TCVNAlterStates& states) override;

  // Text through the configuration's first text filter of that type (with the
  // collation of the first key part); unchanged when there is none.
  TCVNString FilterText(std::u16string_view filterType, std::u16string_view text) const;
  // Every word of value, cut to TextWordLength, in the order of the first key
  // part's collation: from the built-in splitter when the index has no word
  // generator or the built-in one, else from the generator's module.
  std::unique_ptr<TCVNWordList> BuildWordList(std::u16string_view value, bool searchWords) const;

  // "[TEXT] INDEX "name" ON "table" (columns)" with, when includeOptions, the
  // description and the text index options on lines of their own.
  TCVNString BuildIndexDefinition(bool includeOptions) const;

  int32_t GetConfigCharacterSet() const override;
  void SetHidden(bool value) override;
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  TCVNString GetTypeName() const override { return u"index"; }
  void ClearReferences() override;
  void BuildDependencies() override;
  TCVNConfigObject* GetDependencyParentObject() override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;
  // Constraint indexes come with their constraints.
  void AddToSelection(TCVNSelectedConfigObjects& selection) override;
  void PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                         char16_t statementTerminator) override;
  void Reset() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  // Writes the layout of the list's version: the word generator by name,
  // or by ID below 2.03.
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  void Validate() override;
  // An index owned by a constraint is altered and dropped with it (200).
  void CheckSystemObject() const override;
  // Empty for constraint indexes, which their constraints write.
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetAlterSQL() const override { return FAlterSQL; }
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

  void RaiseWordSizeBelowMinimum(int32_t minimum) const;
  void RaiseWordSizeAboveMaximum(int32_t maximum) const;
  void RaiseFilterTypeColumnNotChar() const;

 private:
  TCVNColumns* TableColumns() const;
  // The collation of the first key part (0 without key parts).
  int32_t FirstKeyCollation() const;
  // The stored generator's name (resolving a generator stored by ID).
  TCVNString EffectiveWordGeneratorName() const;
  TCVNString BuildAlterOptions(const TCVNIndex& other) const;
  void Changed() { SetModified(true); }

  int32_t FIndexType = CVN_INDEX_PLAIN;
  bool FUniqueKeys = false;
  std::unique_ptr<TCVNIndexColumns> FIndexColumns;
  mutable TCVNConfigObject* FOwnerConstraint = nullptr;
  int32_t FOwnerConstraintID = 0;
  int32_t FTextWordLength = 30;
  int32_t FTextFilterTypeColumnID = 0;
  mutable TCVNColumn* FTextFilterTypeColumn = nullptr;
  int32_t FWordGeneratorID = 0;
  TCVNString FWordGeneratorName;
  mutable TCVNConfigObject* FWordGenerator = nullptr;
  bool FAltered = false;
  TCVNAlterStates FAlterState;
  bool FRequiresRebuild = false;
  TCVNString FAlterSQL;
};

class TCVNIndexes : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;

  static const TCVNInfoTable& InfoTable();  // "Indexes"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count.
  TCVNIndex& GetIndex(int32_t index) const;
  // The column list of the table or view that holds the indexes; null when
  // the list is in none.
  TCVNColumns* Columns() const;

  // The position of the index that serves a condition on the column
  // reference (or row value of column references) token: its leading key
  // parts name those columns with their collations, in one direction; among
  // those the smallest key wins, the earlier on a tie. -1 when none; text
  // indexes never serve.
  int32_t GetIndexNumberForToken(const TCVNExprToken& token) const;
  // Whether the index at indexNumber (any number) serves a condition on token
  // as above, whether or not it is the one GetIndexNumberForToken would choose.
  bool IndexServesToken(int32_t indexNumber, const TCVNExprToken& token) const;
  // The first text index that serves CONTAINS on the token; -1 when none.
  int32_t GetTextIndexNumberForToken(const TCVNExprToken& token) const;
  // The first index of that type; -1 when none.
  int32_t GetIndexNumberForType(int32_t indexType) const;

  TCVNString GetTypeName() const override { return u"index"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // 512, or fewer when the table's index file header area holds fewer index
  // records (406 in a table, 48 in a system table).
  int32_t GetMaxCount() const override;
};

}  // namespace cvn
