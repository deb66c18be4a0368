#pragma once
// TCVNCatalog: the catalog of one database, the root of its schema objects. It
// owns the schema collection (the system schema "Information" and the schema
// "Default" that holds the database's tables, views and routines), numbers the
// catalog's objects, gives out the lock slots of tables, views and routines,
// carries the format version its stored objects were written with and its own
// modified flag, and is what the database's catalog file stores.
//
// It is also where compiled SQL meets the schema: the catalog expressions ask
// it to find the schema and table a reference names, to bind a column,
// function, procedure, collation or table reference and copy its type into
// the token, to expand "*" select columns, and to turn a derived table into a
// temporary view of the session (cvncataloglookup.cpp). Before a query runs,
// the engine asks it what kind of result the query gives and has it define
// the table that holds the result (cvnresultshape.cpp).
//
// One catalog belongs to one session's copy of the configuration; threads do
// not share it without outside locking.
//
// Body of the catalog file (Save / Load; little-endian):
//   Version i64 (the format version times 10000) | LastID i32 |
//   schemas: i32 count of the schemas that are not system objects, then each
//   one's record
// The catalog's own ID, name, flags and attributes are not stored, nor is the
// system schema "Information".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNBaseTable;
class TCVNCatalog;
class TCVNColumn;
class TCVNColumns;
class TCVNIndex;
class TCVNSchemaCollections;
class TCVNUser;
class TCVNView;
class TCVNVirtualTable;

// Makes the (empty) schema collection of a new catalog; the collection's
// members must take their IDs from that catalog.
using TCVNSchemasFactory = std::function<std::unique_ptr<TCVNConfigObjects>(TCVNCatalog& catalog)>;
// A derived table's temporary view was added, or is about to go.
using TCVNTemporaryViewEvent = std::function<void(TCVNView& view)>;

// The most columns the duplicate-removing index of a result may key on, and
// the most items of its grouping and ordering indexes.
inline constexpr int32_t CVN_MAX_DISTINCT_COLUMNS = 128;
inline constexpr int32_t CVN_MAX_GROUP_BY_COLUMNS = 256;
inline constexpr int32_t CVN_MAX_ORDER_BY_COLUMNS = 256;

// The hidden indexes of a result table.
inline constexpr std::u16string_view CVN_GROUP_BY_INDEX_NAME = u"__GroupBy";
inline constexpr std::u16string_view CVN_ORDER_BY_INDEX_NAME = u"__OrderBy";
inline constexpr std::u16string_view CVN_DISTINCT_INDEX_NAME = u"__Distinct";

class TCVNCatalog : public TCVNCustomCatalog {
 public:
  // A new catalog of the configuration: ID 1, LastID 2, the current format
  // version, and the schemas "Information" (a system object) and "Default"
  // added to the collection that makeSchemas gives (IDs 3 and 4).
  // Requires: makeSchemas gives a collection (std::invalid_argument otherwise).
  TCVNCatalog(TCVNConfigRoot* ownerConfig, const TCVNSchemasFactory& makeSchemas);
  // The same with the engine's schema collection (TCVNSchemas).
  explicit TCVNCatalog(TCVNConfigRoot* ownerConfig);
  // Frees the compiled SQL of every schema before the schemas.
  ~TCVNCatalog() override;

  // ---- State ---------------------------------------------------------------------------
  int32_t LastID() const noexcept { return FLastID; }
  int64_t Version() const noexcept { return FVersion; }
  // Marks the catalog modified when the version changes.
  void SetVersion(int64_t value);
  TCVNConfigObjects& Schemas() const noexcept { return *FSchemas; }
  TCVNConfigObject* InformationSchema() const noexcept { return FInformationSchema; }
  TCVNConfigObject* DefaultSchema() const noexcept { return FDefaultSchema; }
  // The database the catalog belongs to (its parent); null while unattached.
  TCVNDatabaseContainer* Database() const noexcept;
  // The "Default" schema as a privileged object, and the lists it owns that
  // may refer to users, roles and modules (its tables, views, procedures and
  // functions, in this order).
  TCVNPrivilegedConfigObject* DefaultSchemaObject() override;
  std::vector<TCVNConfigObjects*> DefaultSchemaCollections() override;

  // The next object ID: LastID + 1, or after the largest 32-bit value the next
  // ID from 1 that no object of the catalog holds (405 when none is free).
  // Marks the catalog modified.
  int32_t GetNextID();
  // The lowest lock slot from 1 to 4096 that no table or view (routine) of the
  // "Default" schema holds; 405 when every slot is held, 401 when the catalog
  // has no such schema. Requires: the schema holds schema collections
  // (std::logic_error otherwise).
  int32_t GetNewVirtualTableLockSlot();
  int32_t GetNewRoutineLockSlot();

  // ---- Changes -----------------------------------------------------------------------------
  // A count that moves on every change of a catalog of the process that what
  // is decided from one may depend on: an object added, removed, renamed or
  // altered (by a session's DDL, its temporary tables and derived tables
  // included), a catalog loaded or read again, made or freed. What is kept
  // from a catalog (a compiled query's decisions about its result, the
  // definition of a one-row result) is stamped with it and taken again only
  // while it is unchanged. One count serves every catalog, since a query may
  // look into another database's catalog through a name or a view; any
  // thread may read or move it.
  static uint64_t ChangeCount() noexcept { return FChangeCount.load(std::memory_order_relaxed); }
  static void NoteChange() noexcept { FChangeCount.fetch_add(1, std::memory_order_relaxed); }

  // ---- Temporary views of derived tables ------------------------------------------------
  // Raised after a derived table's temporary view joined its schema, and before
  // one that is no longer needed leaves it (the catalog then frees it).
  const TCVNTemporaryViewEvent& OnAddTemporaryView() const noexcept { return FOnAddTemporaryView; }
  void SetOnAddTemporaryView(TCVNTemporaryViewEvent value) { FOnAddTemporaryView = std::move(value); }
  const TCVNTemporaryViewEvent& OnRemoveTemporaryView() const noexcept { return FOnRemoveTemporaryView; }
  void SetOnRemoveTemporaryView(TCVNTemporaryViewEvent value) { FOnRemoveTemporaryView = std::move(value); }
  void DoAddTemporaryView(TCVNView& view);
  // Raises the event, then takes the view out of its list and frees it.
  void DoRemoveTemporaryView(TCVNView& view);

  // ---- Configuration object ---------------------------------------------------------------
  TCVNString GetTypeName() const override { return u"catalog"; }
  bool GetNameRequired() const override { return false; }
  int64_t GetConfigVersion() const override { return FVersion; }
  // The catalog's own flag.
  bool GetModified() const override { return FModified; }
  void SetModified(bool value) override { FModified = value; }
  // The catalog's flag and the "Default" schema's.
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override;
  void Reset() override;
  // From another catalog: Version, LastID and the schemas (with references).
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // Equal versions and schemas (compared with their IDs).
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Validate() override;
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  // Writes the body in the current layout under the current format version
  // (which the catalog then carries); a full save clears Modified.
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // Reads the body; a version above the current one raises 100 before
  // anything else is read. Objects read their optional fields by the stored
  // version. Clears Modified.
  void Load(TCVNMemoryStream& stream) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

  // ---- Look-ups (cvncataloglookup.cpp) ---------------------------------------------------
  // A null user skips the privilege test; otherwise an object the user may not
  // see is reported as missing. Every failed look-up that raises is error 401
  // in the words of the list searched ("The table or view T does not exist in
  // the schema Default"); compiled SQL reports it as error 700 at the token.

  // The catalog of the database a token names (DatabaseName): this one when
  // it names none or this catalog's own database; 401 for a database that
  // does not exist, 100 for one whose catalog was not read.
  TCVNCatalog& CatalogOfToken(const TCVNExprToken& token);

  // The "Default" schema for a token without a qualifier (SourceName), else
  // the schema it names; null, or 401 with raiseException, when missing.
  TCVNConfigObject* FindSchemaForToken(const TCVNExprToken& token, bool raiseException);
  // The schema's table or view of that name. With includeTemporary the
  // session's temporary tables and then its derived tables come first (no
  // user test there). Null, or 401 with raiseException, when missing.
  TCVNVirtualTable* FindVirtualTable(TCVNConfigObject& schema, std::u16string_view tableName, TCVNUser* user,
                                     bool raiseException, bool includeTemporary);
  // The same over temporary tables and base tables only.
  TCVNBaseTable* FindTable(TCVNConfigObject& schema, std::u16string_view tableName, TCVNUser* user,
                           bool raiseException, bool includeTemporary);
  // The table or view a column reference belongs to: that of its FROM entry;
  // else, with a qualifier or without a current table, the table the
  // qualifier names (tableName when there is none or it is a trigger's
  // "OldRow" or "NewRow") in the schema schemaName ("Default" when empty);
  // else currentTable. Raises 401 when missing.
  TCVNVirtualTable* FindSourceTable(const TCVNExprToken& token, TCVNUser* user, bool includeTemporary,
                                    std::u16string_view tableName, std::u16string_view schemaName,
                                    TCVNConfigObject* currentTable);
  // The table or view of a query's first FROM entry (in the catalog of the
  // database it names); with followViews an updatable view is followed through
  // its own query to its base table. Null when the query has no FROM list.
  TCVNVirtualTable* GetQueryBaseTable(const TCVNExprToken& query, bool followViews);
  // The column a view or result column comes from: its Origin is followed
  // through views while they are updatable, to a base table's column or the
  // column of a read-only view; the column itself when it has no Origin.
  // 401 when an object on the way is missing.
  TCVNColumn& FindBaseColumn(TCVNColumn& column);
  // Clears OriginUnique and OriginKey, then sets OriginKey when the base
  // column of column's Origin belongs to its table's primary key, or
  // OriginUnique when it belongs to a unique constraint (the first such
  // constraint decides).
  void SetOriginConstraintInfo(TCVNColumn& column);
  // The columns of an updatable view that its query computes are numbered
  // after the columns of its base table (views over updatable views follow
  // those views); position ends after them.
  void SetOriginPositions(TCVNView& view, int32_t& position);

  // ---- Reference binding for compiled SQL (virtual so that test catalogs can
  // answer for their own objects) ------------------------------------------------------------

  // Binds a reference token of that kind (collation, column, function,
  // procedure, row column, table): its type attributes, position, origin name
  // and description. tableName and schemaName name the query's first FROM
  // table, currentTable is the table the SQL belongs to (may be null). A
  // derived table becomes a temporary view of the session. Raises 401 for a
  // missing object.
  virtual void ResolveReferenceToken(TCVNExprToken& token, TCVNTokenType kind, std::u16string_view tableName,
                                     std::u16string_view schemaName, TCVNConfigObject* currentTable,
                                     TCVNUser* user);
  // Inserts into selectList, from position on, one bound select column per
  // visible column of the table that tableRef names, modelled on starColumn;
  // position ends after them.
  virtual void ExpandSelectColumns(TCVNExprToken& selectList, TCVNExprToken& tableRef, int32_t& position,
                                   const TCVNExprToken& starColumn, TCVNUser* user);
  // Appends to target one bound column reference per visible column of the
  // table that tableRef names.
  virtual void AddTableColumns(TCVNExprToken& tableRef, TCVNExprToken& target, TCVNUser* user);
  // The table that tableRef names (no error when missing) has a column of the
  // column reference's name.
  virtual bool TableHasColumn(TCVNExprToken& tableRef, TCVNExprToken& columnRef, TCVNUser* user);
  // The column resolves to a base-table column (or an updatable view's base
  // column) with a text index usable for it.
  virtual bool ColumnHasTextIndex(TCVNExprToken& columnRef, TCVNUser* user, std::u16string_view tableName,
                                  std::u16string_view schemaName, TCVNConfigObject* currentTable);
  // A typed token for parameter index of the function (procedure) of that name
  // in the "Default" schema; null when there is none.
  virtual TCVNExprTokenPtr GetFunctionParamToken(std::u16string_view functionName, int32_t index);
  virtual TCVNExprTokenPtr GetProcedureParamToken(std::u16string_view procedureName, int32_t index);
  // A derived table's temporary view is no longer needed: it leaves its schema.
  virtual void ReleaseDerivedTable(TCVNExprToken& tableRef, TCVNUser* user);
  // The function (procedure) of that name in the "Default" schema; null, or 401
  // with raiseException, when missing.
  virtual TCVNConfigObject* FindRoutine(std::u16string_view routineName, bool function, bool raiseException);
  // The function at that position of the "Default" schema's functions; null
  // when there is none.
  virtual TCVNConfigObject* GetFunctionAt(int32_t position);

  // ---- Result shapes (cvnresultshape.cpp) --------------------------------------------------
  // Questions about a validated query tree (the ttQUERY node).
  // No FROM list / INTO targets / GROUP BY / ORDER BY / a next query in a set
  // operation / its own set operator is a UNION, EXCEPT or INTERSECT (ALL or
  // not) / RANGE.
  static bool ReturnsNoTableResult(const TCVNExprToken& query);
  static bool ReturnsParamsResult(const TCVNExprToken& query);
  static bool ReturnsGroupedResult(const TCVNExprToken& query);
  static bool ReturnsOrderedResult(const TCVNExprToken& query);
  static bool ReturnsMergedResult(const TCVNExprToken& query);
  static bool ReturnsMergedInputResult(const TCVNExprToken& query);
  static bool ReturnsRangedResult(const TCVNExprToken& query);
  // SELECT DISTINCT, or this query's or the next query's set operator is
  // UNION, EXCEPT or INTERSECT without ALL.
  static bool ReturnsDistinctResult(const TCVNExprToken& query);
  // Some select column holds an aggregate and none without one refers to a
  // column.
  static bool ReturnsSingleRowResult(const TCVNExprToken& query);
  // One select column over one FROM entry: COUNT(*), or MIN or MAX of a column
  // that an index of the base table serves; no correlated sub-query in WHERE.
  bool ReturnsFunctionResult(const TCVNExprToken& query);
  // The same; for MIN or MAX, indexNumber is the serving index's position in
  // the base table's indexes (-1 otherwise, or when false).
  bool ReturnsFunctionResult(const TCVNExprToken& query, int32_t& indexNumber);
  // Whether the query can run as a live cursor on its one base table, and on
  // which of the table's indexes (liveIndex, -1 when not live). A table
  // without any index gives no live result.
  bool ReturnsLiveResult(const TCVNExprToken& query, int32_t& liveIndex);
  // The items (select columns, or ORDER BY items naming select columns) are
  // plain column references matching the index's leading columns in order,
  // by name, collation (the COLLATE given, else the table column's) and
  // direction.
  static bool IndexMatchesItems(const TCVNExprToken& query, TCVNColumns& columns, const TCVNExprToken& items,
                                const TCVNIndex& index);
  // Adds to index one key part per item (select columns, GROUP BY or ORDER BY
  // items) that is not hidden, on the result column it fills. More than
  // maxColumns such items raise 900 at the first item, naming clause
  // ("the maximum number of GROUP BY columns (256) exceeded"); nothing is
  // added then. With keyPrefix the key covers the first maxColumns items
  // instead (hidden ones count, and are skipped): the distinct test of a
  // result confirms a match of that key by comparing whole rows.
  static void BuildResultIndex(TCVNColumns& columns, TCVNIndex& index, const TCVNExprToken& items,
                               int32_t maxColumns, std::u16string_view clause, bool keyPrefix = false);
  // The order of a result without ORDER BY: the visible select columns that
  // are key columns of the base table's primary key (its first index when it
  // has none), else the row ID.
  void BuildDefaultResultIndex(const TCVNExprToken& query, TCVNColumns& columns, TCVNIndex& index);
  // Gives table (new and empty) the columns of the query's result and the
  // hidden indexes "__GroupBy", "__OrderBy" and "__Distinct"; column origins
  // only with includeColumnOrigins, the primary-key check of a base table only
  // with includePrimaryKey; then validates it.
  void BuildResultTable(const TCVNExprToken& query, TCVNVirtualTable& table, bool includePrimaryKey,
                        bool includeColumnOrigins);
  // Gives table the columns of a live result on the query's base table (views
  // not followed); validates it.
  void BuildLiveResultTable(const TCVNExprToken& query, TCVNVirtualTable& table);
  // Gives table the columns and indexes of a table of published updates.
  void BuildUpdatesTable(TCVNBaseTable& table);

 private:
  static inline std::atomic<uint64_t> FChangeCount{0};
  // The smallest ID from candidate on (wrapping to 1) that no object holds.
  int32_t FreeIDFrom(int32_t candidate);
  // Some object holds an ID above LastID: the counter has wrapped.
  bool IDsAboveLastID();
  void FindSystemSchemas();
  // The collections of the "Default" schema (see GetNewVirtualTableLockSlot).
  TCVNSchemaCollections& DefaultSchemaLists();
  // The collections of a schema: those of "Default" as remembered when it
  // became the default schema (a look-up by name mostly goes there, and
  // the cast across the schema's classes costs more than the look-up),
  // any other's cast. Requires: the schema keeps the engine's collections
  // (std::logic_error otherwise).
  TCVNSchemaCollections& SchemaLists(TCVNConfigObject& schema);
  // FDefaultSchema and FDefaultSchemaLists together.
  void SetDefaultSchema(TCVNConfigObject* schema);
  // The temporary view of a derived table, compiled and added to the schema.
  void CreateDerivedTable(TCVNExprToken& entry, TCVNConfigObject& schema, TCVNUser* user);
  // Binds a column reference: position, type attributes, description, and the
  // origin name of an updatable view's base column.
  void ResolveColumnRef(TCVNExprToken& token, TCVNVirtualTable& table, bool rowColumn);
  // The table that a FROM entry (or INSERT target) names; 401 when missing.
  TCVNVirtualTable& EntryTable(const TCVNExprToken& tableRef, TCVNUser* user);

  int32_t FLastID = 2;
  int64_t FVersion;
  bool FModified = false;
  bool FIDsWrapped = false;
  std::unique_ptr<TCVNConfigObjects> FSchemas;
  TCVNConfigObject* FInformationSchema = nullptr;
  TCVNConfigObject* FDefaultSchema = nullptr;
  // FDefaultSchema's collections; null when it has none (or no default schema).
  TCVNSchemaCollections* FDefaultSchemaLists = nullptr;
  TCVNTemporaryViewEvent FOnAddTemporaryView;
  TCVNTemporaryViewEvent FOnRemoveTemporaryView;
};

}  // namespace cvn
