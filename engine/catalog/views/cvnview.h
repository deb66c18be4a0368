#pragma once
// Views of a database catalog. A view (TCVNView) is a named query kept in the
// catalog; its columns and indexes are not declared but derived from the
// compiled query: when the catalog judges that the query returns a live result
// on one base table the view is updatable and its columns follow that table's,
// otherwise it is read-only and its columns (and hidden ordering and grouping
// indexes) are those of the query's result table, and it may carry indexes of
// its own. A derived table (a sub-query in FROM) becomes a temporary view of
// the session for the time of its query (TCVNTemporaryViews); its definition
// refers to the query's tree without owning it.
//
// A view owns its definition and its two reference lists, which refer to the
// tables, views and functions the query reads (owned by their schema). Views
// belong to one session's catalog: threads do not share them without outside
// locking.
//
// Stored record (little-endian, strings with a 4-byte length prefix): the
// virtual table's (cvnbasetable.h: the schema object's record, columns,
// indexes, triggers, LockSlot), then Definition (its text) | WithCheck u8 |
// Updateable u8. The checksum form follows the virtual table's checksum form
// with the same three fields.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvntables.h"

namespace cvn {

class TCVNView;

// A query bound to a catalog.
class TCVNCatalogQuery : public TCVNCatalogExpr {
 public:
  using TCVNCatalogExpr::TCVNCatalogExpr;

  TCVNString GetTypeName() const override { return u"query"; }
  // One query; schema and table qualifiers and sub-queries allowed.
  TCVNExprTokenPtr ParseTokens() override;
};

// The query of a view. It records the tables, views and functions the query
// reads on its view and, after every successful compile, has the view derive
// its shape.
class TCVNViewDefinition : public TCVNCatalogQuery {
 public:
  explicit TCVNViewDefinition(TCVNView& view);
  // Releases the tree through this class's hooks (a derived table's tree is
  // only forgotten: it belongs to the query that holds it).
  ~TCVNViewDefinition() override;

  TCVNView& View() const noexcept { return FView; }

  // "<view name> view": compile errors name the view.
  TCVNString GetTypeName() const override;
  // A derived table's definition refers to the tree of its query.
  bool GetOwnsTokens() const override;
  void FromEntryResolved(TCVNExprToken* entry) override;
  void FunctionResolved(TCVNExprToken* function) override;
  // The view's shape is derived again (and rebuilt only when it changed).
  void AfterCompile() override;
  void AfterDecompile() override;

 private:
  TCVNView& FView;
};

// The privileges granted on a view, and the classes that only name the
// information tables of views' parts.
class TCVNViewPrivileges : public TCVNPrivileges {
 public:
  using TCVNPrivileges::TCVNPrivileges;
  static const TCVNInfoTable& InfoTable();  // "ViewPrivileges"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNViewColumns : public TCVNColumns {
 public:
  using TCVNColumns::TCVNColumns;
  static const TCVNInfoTable& InfoTable();  // "ViewColumns"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNViewIndexes : public TCVNIndexes {
 public:
  using TCVNIndexes::TCVNIndexes;
  static const TCVNInfoTable& InfoTable();  // "ViewIndexes"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNViewIndexColumns : public TCVNIndexes {
 public:
  using TCVNIndexes::TCVNIndexes;
  static const TCVNInfoTable& InfoTable();  // "ViewIndexColumns"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNView : public TCVNVirtualTable {
 public:
  // Owned by ownerUser (the system user when null); an empty definition.
  TCVNView(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser = nullptr);
  ~TCVNView() override;

  // The query text (SELECT ...) and its compiled tree.
  TCVNViewDefinition& Definition() const noexcept { return *FDefinition; }
  // WITH CHECK OPTION. Marks the view modified when it changes.
  bool WithCheck() const noexcept { return FWithCheck; }
  void SetWithCheck(bool value);
  // Set by the derivation of the shape. Marks the view modified when it changes.
  bool Updateable() const noexcept { return FUpdateable; }
  void SetUpdateable(bool value);
  // What the compiled query reads, by ID without repeats.
  TCVNReferencedVirtualTables& ReferencedTables() const noexcept { return *FReferencedTables; }
  TCVNSelectedFunctions& ReferencedFunctions() const noexcept { return *FReferencedFunctions; }

  // A FROM entry of the query was bound: its table or view (401 when there is
  // none in its schema) joins ReferencedTables. Derived tables and the entries
  // of a derived table's own query are not recorded.
  void TableFound(const TCVNExprToken& entry);
  // A user function call was bound: the function at its position joins
  // ReferencedFunctions.
  void FunctionFound(const TCVNExprToken& function);
  // Derives the columns, indexes and updatability from the compiled query
  // (see cvnview.cpp); a changed shape marks the catalog modified.
  void DeriveShape();
  // Gives a result table of the view's query the view's visible indexes (by
  // column name; 401 when the result lacks a column). On failure the index
  // being built is freed and the error passes on.
  void CreateResultTableIndexes(TCVNBaseTable& resultTable);

  // "VIEW "name" AS" CR LF the query, and with details the WITH CHECK OPTION,
  // DESCRIPTION, VERSION and ATTRIBUTES lines.
  TCVNString BuildViewText(bool includeDetails) const;

  // An updatable view refuses indexes (902).
  void CheckIndexable() override;
  [[noreturn]] virtual void RaiseNotIndexable() const;

  // ---- Configuration object ------------------------------------------------------------------
  // "derived table" for a temporary view, else "view".
  TCVNString GetTypeName() const override;
  // The compiled query decides which tables, views and functions the view
  // depends on.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  // A renamed table, view or function is renamed in the query text.
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                         char16_t statementTerminator) override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // The virtual table's comparison, WithCheck, Updateable and the query text
  // (exactly, but for trailing blanks and line breaks).
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // A derived table's tree is given: only its shape is derived. Any other view
  // compiles its query and releases what the compile locked.
  void Compile() override;
  // Drops the compiled query (not a derived table's).
  void Decompile() override;
  void GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  void GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetAlterSQL() const override { return FAlterSQL; }
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  int32_t GetMemorySize() override;

 private:
  // The select columns of the compiled query match the view's columns.
  bool ShapeMatches(bool live) const;
  // Rebuilds columns and indexes as the result of the query; the view's user
  // indexes whose columns are still there are kept.
  void RebuildShape(bool live);
  // The statements that turn this view's indexes into other's.
  TCVNString BuildIndexChanges(const TCVNView& other, bool recreateAll, const TCVNString& terminator) const;
  // The ALTER lines of the attributes that differ in other.
  TCVNString BuildAttributeChanges(const TCVNView& other) const;

  std::unique_ptr<TCVNViewDefinition> FDefinition;
  bool FWithCheck = false;
  bool FUpdateable = false;
  std::unique_ptr<TCVNReferencedVirtualTables> FReferencedTables;
  std::unique_ptr<TCVNSelectedFunctions> FReferencedFunctions;
  TCVNString FAlterSQL;
};

// The views of a schema.
class TCVNViews : public TCVNSchemaVirtualTables {
 public:
  using TCVNSchemaVirtualTables::TCVNSchemaVirtualTables;
  static const TCVNInfoTable& InfoTable();  // "Views"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count.
  TCVNView& GetView(int32_t index) const { return static_cast<TCVNView&>(*Objects(index)); }

  TCVNString GetTypeName() const override { return u"view"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;
};

// The derived tables of a schema: temporary views of the queries that hold
// them, never saved.
class TCVNTemporaryViews : public TCVNSchemaTableNames {
 public:
  TCVNTemporaryViews(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog);
  static const TCVNInfoTable& InfoTable();  // "TemporaryViews"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNView& GetView(int32_t index) const { return static_cast<TCVNView&>(*Objects(index)); }

  TCVNString GetTypeName() const override { return u"derived table"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;
  // 400 "The derived table <name> already exists", by the name the query gave it.
  [[noreturn]] void DuplicateError(const TCVNConfigObject& existingObject) const override;
  void SetModified(bool /*value*/) override {}
};

}  // namespace cvn
