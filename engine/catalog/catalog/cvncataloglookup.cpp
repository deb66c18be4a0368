// TCVNCatalog: look-ups by name and reference binding for compiled SQL: the
// schema and table a reference names, the column, function, procedure,
// collation and table it binds to, the columns a wildcard stands for, the
// temporary views of derived tables, and the columns view and result columns
// come from.

#include <limits>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// Following views through their queries ends here: only a view that (after a
// change) reads itself could go on.
constexpr int32_t kMaxViewDepth = 64;

// Origin names spell this schema out, while a reference token stands for it with an empty source
// name. FindBaseColumn compares against this constant to turn the one form into the other.
constexpr std::u16string_view kDefaultSchemaName = u"Default";

// The collections of a schema. Requires: the schema keeps the engine's
// collections (std::logic_error otherwise).
TCVNSchemaCollections& Lists(TCVNConfigObject& schema) {
  TCVNSchemaCollections* lists = SchemaCollectionsOf(&schema);
  if (!lists) throw std::logic_error("the schema keeps no table and routine collections");
  return *lists;
}

// A view's compiled query, compiling it first (a derived table's is given).
const TCVNExprToken* CompiledQuery(TCVNView& view) {
  // Only a stored view is compiled here. CreateDerivedTable gives a temporary view its tree and
  // compiles it before adding it. Callers read Updateable after this call, so that the answer
  // belongs to the compiled query, and they check the result for null where they use the tree.
  if (!view.Temporary()) view.Compile();
  return view.Definition().Tokens();
}

[[noreturn]] void RaiseViewsTooDeep(const TCVNView& view) {
  throw ECVNException(
      TCVNErrorTemplate::View,
      {view.NameField(), FormatError(TCVNErrorTemplate::ReasonViewNesting, {IntToStr16(kMaxViewDepth)})});
}

// The column of that name; a derived table names itself by the name its
// query gave it. 401 when there is none.
TCVNColumn& ColumnOf(TCVNVirtualTable& table, std::u16string_view name) {
  // The plain search comes first and raises nothing, so the failing path below can choose how to
  // name the table in its message.
  if (TCVNColumn* column = table.Columns().FindColumn(name)) return *column;
  // A derived table written as T is stored under a counted name such as T1. The message shows
  // InternalName, the T of the SQL text, because its writer has never seen T1.
  if (table.Temporary() && dynamic_cast<TCVNView*>(&table) && !table.InternalName().empty())
    throw ECVNException(TCVNErrorTemplate::NotExistsInParent,
                        {u"column", name, table.GetTypeName(), table.InternalName()});
  // FindColumn has already missed, so this second look-up is there to raise the standard error of
  // the column list.
  return static_cast<TCVNColumn&>(*table.Columns().FindByName(name, true));
}

// A name for a derived table that no table, temporary table, view or derived
// table of the schema has: the query's name for it and the first free counter.
TCVNString UniqueDerivedTableName(TCVNSchemaCollections& lists, std::u16string_view prefix) {
  // The number of names in use bounds the search. Each member can block at most one candidate, so
  // among members + 1 candidates at least one is free. With T1 and T2 as the only members, prefix
  // T is tried as T1, T2 and T3, and T3 is returned.
  const int64_t members = int64_t{lists.Tables().Count()} + lists.TemporaryTables().Count() +
                          lists.Views().Count() + lists.TemporaryViews().Count();
  TCVNString candidate;
  for (int64_t counter = 1; counter <= members + 1; ++counter) {
    candidate = TCVNString(prefix) + IntToStr16(static_cast<int32_t>(counter));
    if (!lists.Tables().FindByName(candidate, false) &&
        !lists.TemporaryTables().FindByName(candidate, false) &&
        !lists.Views().FindByName(candidate, false) && !lists.TemporaryViews().FindByName(candidate, false))
      break;
  }
  return candidate;
}

// A token with the position and type attributes of a routine parameter.
TCVNExprTokenPtr ParamToken(const TCVNRoutineParam& param) {
  // The caller owns the token, which describes a parameter and is not part of an expression tree.
  // GetFunctionParamToken and GetProcedureParamToken return it as it is.
  auto token = std::make_unique<TCVNExprToken>();
  token->SetPosition(param.Position());
  token->SetDataType(param.DataType());
  token->SetSubType(param.SubType());
  token->SetLength(param.Length());
  token->SetScale(param.Scale());
  token->SetCollation(param.Collation());
  return token;
}

// Position is left out on purpose: ResolveColumnRef chooses it separately, since a view's computed
// column binds at its origin position.
void CopyType(TCVNExprToken& token, const TCVNColumn& column) {
  token.SetDataType(column.DataType());
  token.SetSubType(column.SubType());
  token.SetLength(column.Length());
  token.SetScale(column.Scale());
  token.SetCollation(column.Collation());
}

// The table that holds a column (its list's parent).
TCVNVirtualTable* TableOfColumn(const TCVNColumn& column) {
  // The chain is column, column list, table. The result is null for a column outside a list or a
  // list whose parent is not a table, and callers must check for that.
  return column.Parent() ? dynamic_cast<TCVNVirtualTable*>(column.Parent()->Parent()) : nullptr;
}

}  // namespace

// ---- Catalogs and schemas ----------------------------------------------------------------------

TCVNCatalog& TCVNCatalog::CatalogOfToken(const TCVNExprToken& token) {
  // An unqualified token stays in this catalog. The token's database name is the sole input: the
  // schema is resolved afterwards, by FindSchemaForToken on the catalog returned here.
  const TCVNString& databaseName = token.DatabaseName();
  if (databaseName.empty()) return *this;
  // Naming the own database explicitly gives this same catalog without asking the host, so such a
  // name also resolves where the configuration has no host.
  if (TCVNDatabaseContainer* own = Database(); own && SameTextIgnoreCase(own->GetName(), databaseName))
    return *this;
  TCVNCatalogHost* host = CatalogHost(*this);
  if (!host) throw ECVNException(TCVNErrorTemplate::NotExists, {u"database", databaseName});
  TCVNDatabaseContainer& database = host->FindDatabase(databaseName);
  auto* catalog = dynamic_cast<TCVNCatalog*>(database.Catalog());
  // CatalogNotReadError raises, so the dereference below is reached only with a catalog.
  if (!catalog) database.CatalogNotReadError();
  return *catalog;
}

// An empty source name means the default schema, and raiseException plays no part in that case.
// Otherwise a missing schema raises or gives null as asked; callers that dereference the result at
// once pass true.
TCVNConfigObject* TCVNCatalog::FindSchemaForToken(const TCVNExprToken& token, bool raiseException) {
  if (token.SourceName().empty()) return FDefaultSchema;
  return FSchemas->FindByName(token.SourceName(), raiseException);
}

// The default schema's collections are kept in a field, which spares the usual case the conversion
// in Lists. Other schemas, or a default schema whose lists are not set, take the general path.
TCVNSchemaCollections& TCVNCatalog::SchemaLists(TCVNConfigObject& schema) {
  if (&schema == FDefaultSchema && FDefaultSchemaLists != nullptr) return *FDefaultSchemaLists;
  return Lists(schema);
}

// Search order decides which table a name means: temporary tables first, then temporary views
// (derived tables), then the stored tables and views. A temporary table therefore hides a stored
// one of the same name. The user is passed only to the stored look-up, so temporaries are found
// without a privilege filter.
TCVNVirtualTable* TCVNCatalog::FindVirtualTable(TCVNConfigObject& schema, std::u16string_view tableName,
                                                TCVNUser* user, bool raiseException, bool includeTemporary) {
  TCVNSchemaCollections& lists = SchemaLists(schema);
  if (includeTemporary) {
    // Mostly there are none of either: an empty list is passed over without
    // its look-up (every query opens its tables by name).
    TCVNConfigObjects& temporaryTables = lists.TemporaryTables();
    if (temporaryTables.Count() > 0)
      if (TCVNConfigObject* table = temporaryTables.FindByName(tableName, false))
        return static_cast<TCVNVirtualTable*>(table);
    TCVNConfigObjects& temporaryViews = lists.TemporaryViews();
    if (temporaryViews.Count() > 0)
      if (TCVNConfigObject* view = temporaryViews.FindByName(tableName, false))
        return dynamic_cast<TCVNVirtualTable*>(view);
  }
  return lists.VirtualTables().FindMember(tableName, user, raiseException);
}

// Unlike FindVirtualTable this finds base tables only: a name that belongs to a view counts as
// missing, and temporary views are not searched.
TCVNBaseTable* TCVNCatalog::FindTable(TCVNConfigObject& schema, std::u16string_view tableName, TCVNUser* user,
                                      bool raiseException, bool includeTemporary) {
  TCVNSchemaCollections& lists = SchemaLists(schema);
  if (includeTemporary)
    if (TCVNConfigObject* table = lists.TemporaryTables().FindByName(tableName, false))
      return static_cast<TCVNBaseTable*>(table);
  return static_cast<TCVNBaseTable*>(lists.Tables().FindByName(tableName, user, raiseException));
}

// Three sources are tried in order: the FROM entry the column is tied to, then a name (the
// qualifier or tableName), then currentTable. The result is null only when currentTable is used
// and is not a table or view; the look-ups by name raise instead. Callers turn null into their own
// answer.
TCVNVirtualTable* TCVNCatalog::FindSourceTable(const TCVNExprToken& token, TCVNUser* user,
                                               bool includeTemporary, std::u16string_view tableName,
                                               std::u16string_view schemaName,
                                               TCVNConfigObject* currentTable) {
  const TCVNExprToken* entry = token.SourceToken();
  // The entry's own name is used, not the column's qualifier, which may be a correlation name that
  // no schema knows. For a derived table the entry already carries the temporary view's name.
  if (token.TokenType() == ttCOLUMNREF && entry && entry->TokenType() == ttTABLEREF)
    return FindVirtualTable(*FindSchemaForToken(*entry, true), entry->Name(), user, true, includeTemporary);
  const TCVNString& qualifier = token.SourceName();
  // An unqualified column with a current table skips the look-up by name. A qualifier forces it
  // even when a current table is given.
  if (!qualifier.empty() || !currentTable) {
    TCVNConfigObject* schema = schemaName.empty() ? FDefaultSchema : FSchemas->FindByName(schemaName, true);
    // A trigger's row names stand for the trigger's own table.
    const bool rowName = SameTextIgnoreCase(qualifier, u"OldRow") || SameTextIgnoreCase(qualifier, u"NewRow");
    // With tableName Orders, both OldRow.Qty and an unqualified Qty look up Orders, while
    // Items.Qty looks up Items.
    const std::u16string_view name =
        qualifier.empty() || rowName ? tableName : std::u16string_view(qualifier);
    return FindVirtualTable(*schema, name, user, true, includeTemporary);
  }
  return dynamic_cast<TCVNVirtualTable*>(currentTable);
}

// Only the first FROM entry counts. Without followViews the result is that entry's table or view
// itself; with it, updatable views are followed down to what they read. Null means the query has
// no FROM entry.
TCVNVirtualTable* TCVNCatalog::GetQueryBaseTable(const TCVNExprToken& query, bool followViews) {
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  const TCVNExprToken* entry = from && from->NumArguments() > 0 ? from->Argument(0) : nullptr;
  if (!entry) return nullptr;
  // The entry may name another database, so both its schema and its table are looked up in that
  // database's catalog.
  TCVNCatalog& catalog = CatalogOfToken(*entry);
  TCVNVirtualTable* table =
      catalog.FindVirtualTable(*catalog.FindSchemaForToken(*entry, true), entry->Name(), nullptr, true, true);
  for (int32_t depth = 0; followViews; ++depth) {
    // A stored table (the usual answer) is told from a view by its exact
    // type, which costs less than the cast.
    auto* view = table && typeid(*table) != typeid(TCVNBaseTable) ? dynamic_cast<TCVNView*>(table) : nullptr;
    if (!view) break;
    const TCVNExprToken* inner = CompiledQuery(*view);
    // A view that is not updatable ends the walk and is itself the result, because its rows do not
    // stand for the rows of one table below it.
    if (!view->Updateable() || !inner || !view->Catalog()) break;
    // Depth counts the views already followed: 64 may be passed through, and a 65th raises the
    // error. Without the check a view that reads itself would loop forever.
    if (depth == kMaxViewDepth) RaiseViewsTooDeep(*view);
    // The view's own catalog resolves the names in its query, which may lie in another database
    // than this one. Passing false takes one step at a time, so this loop alone counts the depth.
    TCVNVirtualTable* next = view->Catalog()->GetQueryBaseTable(*inner, false);
    if (!next) break;
    table = next;
  }
  return table;
}

// ---- Origins of view and result columns ----------------------------------------------------------

TCVNColumn& TCVNCatalog::FindBaseColumn(TCVNColumn& column) {
  // Follows Origin from column to column until it reaches a base table, a view that is not
  // updatable, or a column without an origin. If V2.c comes from V1.b and V1.b from T.a, with both
  // views updatable, the answer is T.a. A column without an origin is returned itself.
  TCVNColumn* current = &column;
  for (int32_t depth = 0; !current->Origin().empty(); ++depth) {
    std::u16string databaseName, schemaName, tableName, columnName;
    SplitQualifiedName(current->Origin(), databaseName, schemaName, tableName, columnName);
    // A throwaway token carries the database and schema, so that the same rules apply as for a
    // reference written in SQL.
    TCVNExprToken reference;
    reference.SetDatabaseName(databaseName);
    // The name "Default" becomes an empty source name, which FindSchemaForToken answers with the
    // default schema directly.
    reference.SetSourceName(SameTextIgnoreCase(schemaName, kDefaultSchemaName) ? std::u16string()
                                                                               : schemaName);
    TCVNCatalog& catalog = CatalogOfToken(reference);
    TCVNVirtualTable& table = *catalog.FindVirtualTable(*catalog.FindSchemaForToken(reference, true),
                                                        tableName, nullptr, true, true);
    TCVNColumn& next = ColumnOf(table, columnName);
    auto* view = dynamic_cast<TCVNView*>(&table);
    if (!view) return next;
    // The origin of the view's column is followed only after this compile, and Updateable is asked
    // after it too.
    CompiledQuery(*view);
    if (!view->Updateable()) return next;
    if (depth == kMaxViewDepth) RaiseViewsTooDeep(*view);
    current = &next;
  }
  return *current;
}

void TCVNCatalog::SetOriginConstraintInfo(TCVNColumn& column) {
  // Both flags are cleared first, so a column whose origin is gone or leads to no base table does
  // not keep old answers.
  column.SetOriginUnique(false);
  column.SetOriginKey(false);
  if (column.Origin().empty()) return;
  TCVNColumn& base = FindBaseColumn(column);
  auto* table = dynamic_cast<TCVNBaseTable*>(TableOfColumn(base));
  if (!table) return;
  for (int32_t i = 0; i < table->Constraints().Count(); ++i) {
    const TCVNConstraint& constraint = table->Constraints().GetConstraint(i);
    // Constraints that are not keys, or that have no column list, say nothing about uniqueness.
    if (!constraint.IsKey() || !constraint.ConstraintColumns()) continue;
    const TCVNConstraintColumns& parts = *constraint.ConstraintColumns();
    for (int32_t k = 0; k < parts.Count(); ++k) {
      // The ID is compared, not the name, as the view or result column may be named differently
      // from the table's column.
      if (parts.GetConstraintColumn(k).ColumnID() != base.ID()) continue;
      if (constraint.ConstraintType() == CVN_CONSTRAINT_TYPE_PRIMARY_KEY)
        column.SetOriginKey(true);
      else
        column.SetOriginUnique(true);
      // The first key constraint that contains the column decides, so at most one flag is set.
      // Being one part of a key of several columns is enough: the flag does not promise that the
      // column is unique alone.
      return;
    }
  }
}

// Gives computed view columns positions that no base table column uses. Say T has 4 columns, V1
// selects a and a+b from T, and V2 selects a and one computed column from V1. V1's a+b gets 4,
// V2's computed column gets 5, both plain columns get 0, and position ends at 6. If the view is
// not updatable, position is left as it was.
void TCVNCatalog::SetOriginPositions(TCVNView& view, int32_t& position) {
  // Views over updatable views number after those views' columns: walk down
  // to the last updatable view, take its base table's column count, and
  // number on the way back up.
  std::vector<TCVNView*> chain;
  for (TCVNView* current = &view; current;) {
    const TCVNExprToken* query = current->Definition().Tokens();
    if (!current->Updateable() || !query || !current->Catalog()) break;
    if (static_cast<int32_t>(chain.size()) == kMaxViewDepth) RaiseViewsTooDeep(*current);
    chain.push_back(current);
    TCVNVirtualTable* source = current->Catalog()->GetQueryBaseTable(*query, false);
    auto* sourceView = dynamic_cast<TCVNView*>(source);
    // The source view must be compiled before Updateable decides whether the chain goes on through
    // it.
    if (sourceView) CompiledQuery(*sourceView);
    current = sourceView && sourceView->Updateable() ? sourceView : nullptr;
    // The chain ends at a table or at a view that is not updatable; its column count is the first
    // free position.
    if (!current) position = source ? source->Columns().Count() : 0;
  }
  // The innermost view is numbered first and position is never reset between views, so an outer
  // view cannot reuse a number given further down.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    TCVNView& numbered = **it;
    const TCVNExprToken& query = *numbered.Definition().Tokens();
    TCVNVirtualTable* base = numbered.Catalog()->GetQueryBaseTable(query, false);
    const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
    // The view's columns follow the visible select columns after the hidden
    // row ID, but for those showing a hidden column of the base table.
    int32_t next = 1;
    for (int32_t i = 0; select && i < select->NumArguments(); ++i) {
      const TCVNExprToken* selectColumn = select->Argument(i);
      if (!selectColumn || selectColumn->Hidden()) continue;
      const TCVNExprToken* expr = selectColumn->Argument(CVN_SELECTCOLUMN_EXPR);
      const bool plain = expr && expr->TokenType() == ttCOLUMNREF;
      if (plain && base) {
        const TCVNColumn* shown = base->Columns().FindColumn(expr->Name());
        // Skipped without advancing next, which would otherwise shift the positions of the
        // remaining columns by one.
        if (shown && shown->Hidden()) continue;
      }
      // Guards the view's column list when the select list has more visible columns than the view.
      if (next >= numbered.Columns().Count()) break;
      // A zero tells ResolveColumnRef to fall back on Position. A plain column needs no number of
      // its own, since its origin leads to the column that has one.
      numbered.Columns().GetColumn(next++).SetOriginPosition(plain ? 0 : position++);
    }
  }
}

// ---- Reference binding ---------------------------------------------------------------------------

void TCVNCatalog::ResolveReferenceToken(TCVNExprToken& token, TCVNTokenType kind,
                                        std::u16string_view tableName, std::u16string_view schemaName,
                                        TCVNConfigObject* currentTable, TCVNUser* user) {
  // The caller picks the catalog beforehand: in this method only the schema part of a token is
  // resolved. For tables and procedures the look-up is made for its error alone, and nothing is
  // written to the token unless a derived table is created.
  switch (kind) {
    case ttCOLLATIONREF: {
      std::u16string baseName;
      bool ignoreCase = false, ignoreWidth = false, ignoreKana = false, ignoreAccent = false;
      // The name is split into the base name and its flags: a name ending in _CI is looked up
      // without the suffix and sets ignoreCase. The flags go on the token because the collation
      // found has only the value of the base name.
      ParseCollationName(token.Name(), baseName, ignoreCase, ignoreWidth, ignoreKana, ignoreAccent);
      TCVNCatalogHost* host = CatalogHost(*this);
      if (!host) throw ECVNException(TCVNErrorTemplate::NotExists, {u"collation", baseName});
      token.SetCollation(host->FindCollation(baseName).ID());
      token.SetIgnoreCase(ignoreCase);
      token.SetIgnoreAccent(ignoreAccent);
      token.SetIgnoreKana(ignoreKana);
      token.SetIgnoreWidth(ignoreWidth);
      return;
    }
    case ttCOLUMNREF: {
      TCVNVirtualTable* table = FindSourceTable(token, user, true, tableName, schemaName, currentTable);
      if (!table) throw ECVNException(TCVNErrorTemplate::NotExists, {u"column", token.Name()});
      ResolveColumnRef(token, *table, false);
      return;
    }
    case ttROWCOLUMNREF: {
      // When the current table is a stored one, temporary tables are left out, so a session's
      // temporary table of the same name cannot take the place of the trigger's table.
      const bool includeTemporary = !currentTable || currentTable->TemporaryForSession();
      TCVNVirtualTable* table =
          FindSourceTable(token, user, includeTemporary, tableName, schemaName, currentTable);
      if (!table) throw ECVNException(TCVNErrorTemplate::NotExists, {u"column", token.Name()});
      ResolveColumnRef(token, *table, true);
      return;
    }
    case ttFUNCREF: {
      TCVNSchemaCollections& lists = Lists(*FindSchemaForToken(token, true));
      auto& function = static_cast<TCVNFunction&>(*lists.Functions().FindByName(token.Name(), user, true));
      // A function reference takes the type of the function's result, so the expression around it
      // can be typed without looking at the body.
      const TCVNRoutineParam& result = function.ResultParam();
      token.SetDataType(result.DataType());
      token.SetSubType(result.SubType());
      token.SetLength(result.Length());
      token.SetScale(result.Scale());
      token.SetCollation(result.Collation());
      token.SetPosition(function.Position());
      return;
    }
    case ttPROCREF:
      Lists(*FindSchemaForToken(token, true)).Procedures().FindByName(token.Name(), user, true);
      return;
    case ttTABLEREF: {
      TCVNConfigObject& schema = *FindSchemaForToken(token, true);
      if (token.TokenOperator() != toDERIVED)
        FindVirtualTable(schema, token.Name(), user, true, true);
      else if (token.ID() == 0)
        CreateDerivedTable(token, schema, user);
      return;
    }
    default:
      return;
  }
}

// Row column references stay on the table or view they name. Other references to an updatable view
// bind to the column underneath, and the token keeps that column's name as its origin name when it
// differs from the view's column.
void TCVNCatalog::ResolveColumnRef(TCVNExprToken& token, TCVNVirtualTable& table, bool rowColumn) {
  TCVNColumn* column = &ColumnOf(table, token.Name());
  // A column of an updatable view stands for its base table's column.
  if (auto* view = dynamic_cast<TCVNView*>(&table); view && !rowColumn) {
    CompiledQuery(*view);
    if (view->Updateable()) {
      TCVNColumn& base = FindBaseColumn(*column);
      if (&base != column) token.SetOriginName(base.NameField());
      column = &base;
    }
  }
  // A computed view column that SetOriginPositions numbered 4 binds at 4; a column with origin
  // position 0 binds at its ordinary position.
  token.SetPosition(column->OriginPosition() != 0 ? column->OriginPosition() : column->Position());
  token.SetCorrelationDescription(column->Description());
  CopyType(token, *column);
}

TCVNVirtualTable& TCVNCatalog::EntryTable(const TCVNExprToken& tableRef, TCVNUser* user) {
  return *FindVirtualTable(*FindSchemaForToken(tableRef, true), tableRef.Name(), user, true, true);
}

// Inserts one select column for each visible column at position and leaves position after the
// last, so a following table's columns can be inserted behind these in order.
void TCVNCatalog::ExpandSelectColumns(TCVNExprToken& selectList, TCVNExprToken& tableRef, int32_t& position,
                                      const TCVNExprToken& starColumn, TCVNUser* user) {
  TCVNVirtualTable& table = EntryTable(tableRef, user);
  const TCVNString qualifier =
      tableRef.CorrelationName().empty() ? tableRef.Name() : tableRef.CorrelationName();
  for (int32_t i = 0; i < table.Columns().Count(); ++i) {
    const TCVNColumn& column = table.Columns().GetColumn(i);
    if (column.Hidden()) continue;
    // Copying the star's select column keeps what was written on it; only the name and the
    // reference inside are replaced.
    TCVNExprTokenPtr selectColumn = CopyTree(&starColumn);
    selectColumn->SetTokenConstant(column.NameField());
    TCVNExprToken* reference = selectColumn->Argument(CVN_SELECTCOLUMN_EXPR);
    if (!reference) {
      selectColumn->SetNumArguments(CVN_SELECTCOLUMN_SLOT_COUNT);
      selectColumn->SetArgument(CVN_SELECTCOLUMN_EXPR, std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE));
      reference = selectColumn->Argument(CVN_SELECTCOLUMN_EXPR);
    }
    reference->SetName(column.NameField());
    // A column named "*" stays a name, not a wildcard.
    reference->SetTokenID(column.NameField() == u"*" ? CVN_COLUMNREF_NAMEDSTAR : 0);
    reference->SetSourceName(qualifier);
    // Must be set before the reference is resolved: FindSourceTable uses the entry to find the
    // table, while the qualifier may be only a correlation name.
    reference->SetSourceToken(&tableRef);
    ResolveReferenceToken(*reference, ttCOLUMNREF, {}, {}, &table, user);
    selectList.InsertArgument(position++, std::move(selectColumn));
  }
}

void TCVNCatalog::AddTableColumns(TCVNExprToken& tableRef, TCVNExprToken& target, TCVNUser* user) {
  TCVNVirtualTable& table = EntryTable(tableRef, user);
  for (int32_t i = 0; i < table.Columns().Count(); ++i) {
    const TCVNColumn& column = table.Columns().GetColumn(i);
    if (column.Hidden()) continue;
    auto reference = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
    reference->SetName(column.NameField());
    reference->SetSourceToken(&tableRef);
    // The new reference has no text of its own, so it takes the table's place in the SQL for error
    // reports.
    reference->AssignPos(tableRef);
    reference->SetNumArguments(2);
    ResolveReferenceToken(*reference, ttCOLUMNREF, {}, {}, &table, user);
    target.AddArgument(std::move(reference));
  }
}

// Answers false rather than raising for a missing schema, table or column, so it can be asked of
// one FROM entry after another.
bool TCVNCatalog::TableHasColumn(TCVNExprToken& tableRef, TCVNExprToken& columnRef, TCVNUser* user) {
  if (columnRef.TokenType() != ttCOLUMNREF) return false;
  TCVNConfigObject* schema = FindSchemaForToken(tableRef, false);
  if (!schema) return false;
  TCVNVirtualTable* table = FindVirtualTable(*schema, tableRef.Name(), user, false, true);
  return table && table->Columns().FindColumn(columnRef.Name());
}

// A text index belongs to a base table, so a view's column is first followed to its origin. Views
// that are not updatable answer false.
bool TCVNCatalog::ColumnHasTextIndex(TCVNExprToken& columnRef, TCVNUser* user, std::u16string_view tableName,
                                     std::u16string_view schemaName, TCVNConfigObject* currentTable) {
  TCVNVirtualTable* table = FindSourceTable(columnRef, user, true, tableName, schemaName, currentTable);
  TCVNColumn* column = table ? table->Columns().FindColumn(columnRef.Name()) : nullptr;
  if (!column) return false;
  if (auto* view = dynamic_cast<TCVNView*>(table)) {
    CompiledQuery(*view);
    if (!view->Updateable()) return false;
    column = &FindBaseColumn(*column);
  } else if (!table->IsBaseTable()) {
    return false;
  }
  TCVNVirtualTable* baseTable = TableOfColumn(*column);
  if (!baseTable || !baseTable->IsBaseTable()) return false;
  if (SameTextIgnoreCase(column->NameField(), columnRef.Name()))
    return baseTable->Indexes().GetTextIndexNumberForToken(columnRef) != -1;
  // The view's name for the column is not the table's.
  TCVNExprToken probe;
  // The index look-up goes by the token's name. If a view shows the table's Body as Content, a
  // copy renamed to Body is asked, and the query's own token keeps Content.
  probe.Assign(columnRef);
  probe.SetName(column->NameField());
  return baseTable->Indexes().GetTextIndexNumberForToken(probe) != -1;
}

TCVNExprTokenPtr TCVNCatalog::GetFunctionParamToken(std::u16string_view functionName, int32_t index) {
  auto* function = dynamic_cast<TCVNRoutine*>(FindRoutine(functionName, true, false));
  // Null covers both a missing function and an index outside the parameter list, which starts at
  // 0; neither raises.
  if (!function || index < 0 || index >= function->Params().Count()) return nullptr;
  return ParamToken(function->Params().GetParam(index));
}

TCVNExprTokenPtr TCVNCatalog::GetProcedureParamToken(std::u16string_view procedureName, int32_t index) {
  auto* procedure = dynamic_cast<TCVNRoutine*>(FindRoutine(procedureName, false, false));
  if (!procedure || index < 0 || index >= procedure->Params().Count()) return nullptr;
  return ParamToken(procedure->Params().GetParam(index));
}

TCVNConfigObject* TCVNCatalog::FindRoutine(std::u16string_view routineName, bool function,
                                           bool raiseException) {
  // Routines are searched in the default schema only, and no user is passed, so no privileges are
  // applied here.
  if (TCVNSchemaCollections* lists = SchemaCollectionsOf(FDefaultSchema)) {
    if (function) return lists->Functions().FindByName(routineName, raiseException);
    return lists->Procedures().FindByName(routineName, raiseException);
  }
  if (raiseException)
    throw ECVNException(TCVNErrorTemplate::NotExists, {function ? u"function" : u"procedure", routineName});
  return nullptr;
}

TCVNConfigObject* TCVNCatalog::GetFunctionAt(int32_t position) {
  TCVNSchemaCollections* lists = SchemaCollectionsOf(FDefaultSchema);
  if (!lists || position < 0 || position >= lists->Functions().Count()) return nullptr;
  return lists->Functions().Objects(position);
}

// ---- Derived tables ----------------------------------------------------------------------------

void TCVNCatalog::CreateDerivedTable(TCVNExprToken& entry, TCVNConfigObject& schema, TCVNUser* user) {
  TCVNSchemaCollections& lists = Lists(schema);
  auto* temporaryViews = dynamic_cast<TCVNTemporaryViews*>(&lists.TemporaryViews());
  TCVNExprToken* query = entry.Argument(CVN_TABLEREF_QUERY);
  if (!temporaryViews || !query) throw ECVNException(TCVNErrorTemplate::NotExists, {u"table", entry.Name()});
  std::unique_ptr<TCVNPrivilegedConfigObject> created = temporaryViews->GetNewObject(user);
  auto& view = static_cast<TCVNView&>(*created);
  view.SetName(UniqueDerivedTableName(lists, entry.Name()));
  // Taken before the entry is renamed below, as this is the last point where the entry still has
  // the name from the SQL text.
  view.SetInternalName(entry.Name());
  view.GrantOwnerPrivileges();
  view.Definition().SetEffectiveUser(user);
  // The view refers to the query's tree, which the query keeps.
  view.Definition().SetTokens(query);
  // Compiled while this method still owns the view. If it raises, the view is destroyed, and the
  // entry keeps its name and ID 0.
  view.Compile();
  auto& added = static_cast<TCVNView&>(temporaryViews->Add(std::move(created)));
  entry.SetID(added.ID());
  // Later look-ups use the entry's name, so it must become the counted name under which the view
  // is listed.
  entry.SetName(added.NameField());
  DoAddTemporaryView(added);
}

void TCVNCatalog::ReleaseDerivedTable(TCVNExprToken& tableRef, TCVNUser* /*user*/) {
  // Does nothing for ordinary tables or for an entry already released, so a repeated call does no
  // harm.
  if (tableRef.TokenOperator() != toDERIVED || tableRef.ID() == 0) return;
  TCVNConfigObject* schema = FindSchemaForToken(tableRef, false);
  TCVNSchemaCollections* lists = schema ? SchemaCollectionsOf(schema) : nullptr;
  if (!lists) return;
  auto* view = dynamic_cast<TCVNView*>(lists->TemporaryViews().FindByName(tableRef.Name(), false));
  tableRef.SetID(0);
  if (view) DoRemoveTemporaryView(*view);
}

void TCVNCatalog::DoAddTemporaryView(TCVNView& view) {
  NoteChange();
  if (FOnAddTemporaryView) FOnAddTemporaryView(view);
}

void TCVNCatalog::DoRemoveTemporaryView(TCVNView& view) {
  NoteChange();
  // The handler runs while the view is still alive and listed. The view is destroyed when the
  // block below ends, so the reference must not be used after this method returns.
  if (FOnRemoveTemporaryView) FOnRemoveTemporaryView(view);
  if (auto* list = dynamic_cast<TCVNConfigObjects*>(view.Parent())) {
    const std::unique_ptr<TCVNConfigObject> gone = list->Remove(view);
  }
}

// ---- Lock slots ----------------------------------------------------------------------------------

int32_t TCVNCatalog::GetNewVirtualTableLockSlot() {
  // Slots are drawn from the default schema's list, whichever schema the table belongs to, as the
  // caller passes none.
  return DefaultSchemaLists().VirtualTables().GetNewLockSlot();
}

int32_t TCVNCatalog::GetNewRoutineLockSlot() { return DefaultSchemaLists().Routines().GetNewLockSlot(); }

}  // namespace cvn
