#include "engine/catalog/views/cvnview.h"

#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvnexprservices.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kViewColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoColumn(u"Version", CVN_TYPE_DECIMAL, 0, 2),
    InfoClob(u"Definition", false),
    InfoColumn(u"Updateable", CVN_TYPE_BOOLEAN),
    InfoColumn(u"WithCheck", CVN_TYPE_BOOLEAN),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
// Derived tables get a shorter row than stored views: no attributes, version, check option or
// CREATE and DROP text.
constexpr TCVNInfoColumn kTemporaryViewColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Definition", false),
    InfoColumn(u"Updateable", CVN_TYPE_BOOLEAN),
};
constexpr TCVNInfoColumn kViewColumnColumns[] = {
    InfoVarChar(u"ViewName", 40, true),          InfoVarChar(u"Name", 40, true),
    InfoVarChar(u"Origin", 120, true),           InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"Collation", 40, true),         InfoColumn(u"Length", CVN_TYPE_INTEGER),
    InfoColumn(u"Precision", CVN_TYPE_INTEGER),  InfoColumn(u"Scale", CVN_TYPE_INTEGER),
    InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
};
constexpr TCVNInfoColumn kViewIndexColumns[] = {
    InfoVarChar(u"ViewName", 40, true), InfoVarChar(u"Name", 40, true), InfoClob(u"Description", false),
    InfoVarChar(u"Type", 15, true),     InfoClob(u"CreateSQL", true),   InfoClob(u"DropSQL", true),
};
constexpr TCVNInfoColumn kViewIndexColumnColumns[] = {
    InfoVarChar(u"ViewName", 40, true),   InfoVarChar(u"IndexName", 40, true),
    InfoVarChar(u"ColumnName", 40, true), InfoColumn(u"Descending", CVN_TYPE_BOOLEAN),
    InfoVarChar(u"Collation", 40, true),  InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};
// Shared by ViewColumns and ViewIndexes, so both column lists above must keep a ViewName and a
// Name column.
constexpr std::u16string_view kViewNameIndexes[] = {u"ViewName", u"Name"};
constexpr std::u16string_view kViewIndexColumnIndexes[] = {u"ViewName", u"IndexName", u"ColumnName"};

// What a view column must look like: the name and type attributes of the
// select column (or the base table column) it shows.
struct TExpectedColumn {
  // Points into the query's token tree, so an entry is usable only while that tree exists.
  const TCVNExprToken* SelectColumn;
  // Null unless the view is live and the select column is a plain reference to a column found in
  // the base table; SameShape then falls back to the select column's own type.
  const TCVNColumn* TableColumn;
};

const TCVNExprToken* SelectExpression(const TCVNExprToken& selectColumn) {
  return selectColumn.Argument(CVN_SELECTCOLUMN_EXPR);
}

// The visible columns a view of query gets, in order: for a live result the
// select columns that do not show a hidden column of the base table; else
// every visible select column.
std::vector<TExpectedColumn> VisibleShape(TCVNCatalog& catalog, const TCVNExprToken& query, bool live) {
  std::vector<TExpectedColumn> shape;
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  // The base table matters only for a live result. With no base table, each visible select column
  // is taken at its own type.
  TCVNVirtualTable* base = live ? catalog.GetQueryBaseTable(query, false) : nullptr;
  // A query without a select list gives an empty shape, because the loop condition tests select
  // first.
  for (int32_t i = 0; select && i < select->NumArguments(); ++i) {
    const TCVNExprToken* column = select->Argument(i);
    if (!column || column->Hidden()) continue;
    const TCVNExprToken* expr = SelectExpression(*column);
    const TCVNColumn* tableColumn = nullptr;
    // Only a bare column reference maps to a table column. For SELECT A, B + 1 FROM T, the entry
    // for A carries T's column A and the entry for B + 1 carries null.
    if (base && expr && expr->TokenType() == ttCOLUMNREF) {
      tableColumn = base->Columns().FindColumn(expr->Name());
      // A hidden base column is left out of the shape altogether, so later columns move up one
      // place.
      if (tableColumn && tableColumn->Hidden()) continue;
    }
    shape.push_back({column, tableColumn});
  }
  return shape;
}

// The name is matched against the select column's correlation name, ignoring case; type, subtype,
// length, scale and collation must match exactly. For a column taken from a base table those
// attributes come from the table, not from the select token.
bool SameShape(const TCVNColumn& column, const TExpectedColumn& expected) {
  const TCVNExprToken& select = *expected.SelectColumn;
  if (!SameTextIgnoreCase(column.NameField(), select.CorrelationName())) return false;
  if (expected.TableColumn) {
    const TCVNColumn& source = *expected.TableColumn;
    return column.DataType() == source.DataType() && column.SubType() == source.SubType() &&
           column.Length() == source.Length() && column.Scale() == source.Scale() &&
           column.Collation() == source.Collation();
  }
  return column.DataType() == select.DataType() && column.SubType() == select.SubType() &&
         column.Length() == select.Length() && column.Scale() == select.Scale() &&
         column.Collation() == select.Collation();
}

// A user index taken out of a view while its shape is rebuilt, with the names
// of its columns (their IDs go with the old columns).
struct TKeptIndex {
  // Owned here between its removal from the view and its return; an index that is not put back is
  // destroyed with this entry.
  std::unique_ptr<TCVNConfigObject> Index;
  // Runs parallel to the index's columns: entry k names the source column of index column k.
  std::vector<TCVNString> ColumnNames;
};

}  // namespace

// ---- TCVNCatalogQuery --------------------------------------------------------------------------

TCVNExprTokenPtr TCVNCatalogQuery::ParseTokens() {
  // The catalog is restored before the parser is initialized from this object, so parsing works
  // against the restored one.
  RestoreCatalog();
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  return parser.ParseQuery({poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
}

// ---- TCVNViewDefinition ------------------------------------------------------------------------

TCVNViewDefinition::TCVNViewDefinition(TCVNView& view) : TCVNCatalogQuery(&view), FView(view) {}

TCVNViewDefinition::~TCVNViewDefinition() {
  // Here GetOwnsTokens still answers for a derived table, whose tree belongs
  // to its query; a destructor has no caller to report a failure to.
  try {
    Clear();
  } catch (...) {
  }
}

TCVNString TCVNViewDefinition::GetTypeName() const { return FView.GetName() + u" view"; }

// A stored view owns the tree that ParseTokens made for it. A derived table must answer false, or
// its tree would be freed both here and by its query.
bool TCVNViewDefinition::GetOwnsTokens() const { return !FView.Temporary(); }

// An error from recording the table is passed on together with the token, so it can be reported at
// the place in the query that names the table.
void TCVNViewDefinition::FromEntryResolved(TCVNExprToken* entry) {
  if (!entry) return;
  try {
    FView.TableFound(*entry);
  } catch (const ECVNException& error) {
    ReportAtToken(*entry, error);
  }
}

void TCVNViewDefinition::FunctionResolved(TCVNExprToken* function) {
  if (function) FView.FunctionFound(*function);
}

// Runs after the tables and functions have been resolved, so DeriveShape finds both reference
// lists filled.
void TCVNViewDefinition::AfterCompile() { FView.DeriveShape(); }

// TableFound and FunctionFound only add entries. Without this clearing, a recompiled view would
// keep references its query no longer makes.
void TCVNViewDefinition::AfterDecompile() {
  FView.ReferencedTables().Clear();
  FView.ReferencedFunctions().Clear();
}

// ---- Information tables ------------------------------------------------------------------------

const TCVNInfoTable& TCVNViewPrivileges::InfoTable() {
  // Built once, on the first call; callers may keep the reference, since a function-local static
  // lives until the program ends.
  static const TCVNInfoTable table = PrivilegesInfoTable(u"ViewPrivileges");
  return table;
}

const TCVNInfoTable& TCVNViewColumns::InfoTable() {
  static const TCVNInfoTable table{u"ViewColumns", kViewColumnColumns, kViewNameIndexes};
  return table;
}

const TCVNInfoTable& TCVNViewIndexes::InfoTable() {
  static const TCVNInfoTable table{u"ViewIndexes", kViewIndexColumns, kViewNameIndexes};
  return table;
}

const TCVNInfoTable& TCVNViewIndexColumns::InfoTable() {
  static const TCVNInfoTable table{u"ViewIndexColumns", kViewIndexColumnColumns, kViewIndexColumnIndexes};
  return table;
}

// ---- TCVNView ----------------------------------------------------------------------------------

TCVNView::TCVNView(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser)
    : TCVNVirtualTable(ownerConfig, ownerCatalog, ownerUser,
                       std::make_unique<TCVNViewPrivileges>(ownerConfig)),
      FDefinition(std::make_unique<TCVNViewDefinition>(*this)),
      FReferencedTables(std::make_unique<TCVNReferencedVirtualTables>(ownerConfig)),
      FReferencedFunctions(std::make_unique<TCVNSelectedFunctions>(ownerConfig)) {
  FDefinition->SetCatalog(ownerCatalog);
  FReferencedTables->SetParent(this);
  FReferencedFunctions->SetParent(this);
}

// Resetting in the destructor body also matters because the definition's own destructor asks the
// view whether it is temporary, which needs the base part of the view still alive.
TCVNView::~TCVNView() {
  // The definition goes first: its tree may still name the lists' objects.
  FDefinition.reset();
}

void TCVNView::SetWithCheck(bool value) {
  if (value == FWithCheck) return;
  FWithCheck = value;
  SetModified(true);
}

void TCVNView::SetUpdateable(bool value) {
  if (value == FUpdateable) return;
  FUpdateable = value;
  SetModified(true);
}

// Records a table or view that the stored query reads. Derived tables inside the query are skipped
// because they are no catalog objects of their own, and a temporary view keeps no references.
void TCVNView::TableFound(const TCVNExprToken& entry) {
  if (Temporary() || entry.TokenOperator() == toDERIVED || !Catalog()) return;
  // The entry may name another catalog, so the schema is looked up in the catalog the token
  // belongs to rather than in the view's own.
  TCVNCatalog& catalog = Catalog()->CatalogOfToken(entry);
  TCVNSchemaCollections* schema = SchemaCollectionsOf(catalog.FindSchemaForToken(entry, true));
  if (!schema) return;
  FReferencedTables->AddReference(*schema->VirtualTables().FindByName(entry.Name(), true));
}

// Only user-defined functions are recorded. The function is looked up by the position held in the
// token, not by name, and a position without a function is ignored.
void TCVNView::FunctionFound(const TCVNExprToken& function) {
  if (Temporary() || function.TokenOperator() != toUDF || !Catalog()) return;
  if (TCVNConfigObject* found = Catalog()->GetFunctionAt(function.Position()))
    FReferencedFunctions->AddReference(*found);
}

// Brings columns and indexes in line with the compiled query. It needs a token tree and a catalog
// and does nothing without them.
void TCVNView::DeriveShape() {
  TCVNExprToken* query = FDefinition->Tokens();
  TCVNCatalog* catalog = Catalog();
  if (!query || !catalog) return;
  // The callbacks run for each resolved entry, so a table joined to itself can be recorded twice;
  // sorting and removing duplicates leaves one reference per object.
  FReferencedTables->SortByID();
  FReferencedTables->RemoveDuplicates();
  FReferencedFunctions->SortByID();
  FReferencedFunctions->RemoveDuplicates();
  int32_t liveIndex = -1;
  const bool live = catalog->ReturnsLiveResult(*query, liveIndex);
  // Rebuilding marks the view as modified, so it is done only on a mismatch; compiling a view
  // whose shape still fits leaves its columns and indexes alone.
  if (!ShapeMatches(live)) RebuildShape(live);
  // FUpdateable equals live at this point: ShapeMatches refuses any difference between them and
  // RebuildShape assigns it. Origin positions are set even when the shape was kept.
  if (FUpdateable) {
    int32_t position = 0;
    catalog->SetOriginPositions(*this, position);
  }
}

bool TCVNView::ShapeMatches(bool live) const {
  // A view that turned from live to read-only, or back, is always rebuilt, even when its columns
  // look the same.
  if (live != FUpdateable) return false;
  const std::vector<TExpectedColumn> shape = VisibleShape(*Catalog(), *FDefinition->Tokens(), live);
  size_t next = 0;
  for (int32_t i = 0; i < Columns().Count(); ++i) {
    const TCVNColumn& column = Columns().GetColumn(i);
    if (column.Hidden()) continue;
    // Testing next first keeps shape[next] in range. With three visible columns and a shape of
    // two, the third column finds next == 2 and fails.
    if (next == shape.size() || !SameShape(column, shape[next])) return false;
    ++next;
  }
  // Catches the opposite case: two visible columns against a shape of three end the loop with next
  // == 2, which is not a match.
  return next == shape.size();
}

void TCVNView::RebuildShape(bool live) {
  // The user's indexes outlive the old columns by their column names.
  std::vector<TKeptIndex> kept;
  // Walks backwards so that Delete(i) does not shift the indexes still to be visited. Indexes A,
  // B, C are therefore collected as C, B, A.
  for (int32_t i = Indexes().Count() - 1; i >= 0; --i) {
    const TCVNIndex& index = Indexes().GetIndex(i);
    // Hidden indexes are not kept; the Clear below drops them.
    if (index.Hidden()) continue;
    TKeptIndex entry;
    for (int32_t k = 0; k < index.IndexColumns().Count(); ++k) {
      const TCVNColumn* column = index.IndexColumns().GetIndexColumn(k).FindSourceColumn();
      // A missing source column still gets an entry, so that the names stay aligned with the index
      // columns by position.
      entry.ColumnNames.push_back(column ? column->NameField() : TCVNString());
    }
    // The column names must be collected before this point, while the old columns still exist.
    entry.Index = Indexes().Delete(i);
    kept.push_back(std::move(entry));
  }
  // Indexes go before columns, since their parts refer to the columns.
  Indexes().Clear();
  Columns().Clear();
  // Set directly instead of through SetUpdateable; the SetModified at the end covers the whole
  // rebuild.
  FUpdateable = live;
  if (live)
    Catalog()->BuildLiveResultTable(*FDefinition->Tokens(), *this);
  else
    Catalog()->BuildResultTable(*FDefinition->Tokens(), *this, false, true);
  // An updatable view has no indexes of its own; a read-only one keeps those
  // whose columns it still has.
  for (auto it = kept.rbegin(); !live && it != kept.rend(); ++it) {
    // The reverse walk undoes the reversed collection, so C, B, A goes back in as A, B, C.
    auto& index = static_cast<TCVNIndex&>(*it->Index);
    bool complete = true;
    for (const TCVNString& name : it->ColumnNames)
      complete = complete && Columns().FindColumn(name) != nullptr;
    // One lost column discards the whole index. An index on City and Zip disappears when the new
    // query no longer selects Zip.
    if (!complete) continue;
    for (int32_t k = 0; k < index.IndexColumns().Count(); ++k) {
      TCVNIndexColumn& part = index.IndexColumns().GetIndexColumn(k);
      // The part's collation is read before it is attached to its new column and put back
      // afterwards if it was its own. A part that used the default is left to follow the new
      // column.
      const bool ownCollation = !part.DefaultCollation();
      const int32_t collation = part.Collation();
      part.SetSourceColumn(Columns().FindColumn(it->ColumnNames[static_cast<size_t>(k)]));
      if (ownCollation) part.SetCollation(collation);
    }
    // The parts now point at new columns, whose lengths may differ, so the key size is brought up
    // to date before the index is added.
    index.IndexColumns().UpdateKeySize();
    Indexes().Add(std::move(it->Index));
  }
  SetModified(true);
}

// Copies the view's visible indexes onto a table holding its result. The table's columns must
// already exist, because each index part is bound to the result column with the same name.
void TCVNView::CreateResultTableIndexes(TCVNBaseTable& resultTable) {
  for (int32_t i = 0; i < Indexes().Count(); ++i) {
    const TCVNIndex& source = Indexes().GetIndex(i);
    if (source.Hidden()) continue;
    std::unique_ptr<TCVNConfigObject> created = resultTable.Indexes().GetNewObject();
    auto& index = static_cast<TCVNIndex&>(*created);
    index.SetName(source.NameField());
    index.SetIndexType(source.IndexType());
    // Word length and word generator are copied only for text indexes.
    if (source.IsTextIndex()) {
      index.SetTextWordLength(source.TextWordLength());
      index.SetWordGenerator(source.WordGenerator());
    }
    for (int32_t k = 0; k < source.IndexColumns().Count(); ++k) {
      const TCVNIndexColumn& part = source.IndexColumns().GetIndexColumn(k);
      std::unique_ptr<TCVNConfigObject> createdPart = index.IndexColumns().GetNewObject();
      auto& newPart = static_cast<TCVNIndexColumn&>(*createdPart);
      newPart.SetSourceColumn(
          static_cast<TCVNColumn*>(resultTable.Columns().FindByName(part.SourceColumn()->NameField(), true)));
      newPart.SetDescending(part.Descending());
      index.IndexColumns().Add(std::move(createdPart));
      // An explicit collation is set after the part has been given its column and joined the
      // index; newPart stays valid because Add takes over the object, not a copy.
      if (!part.DefaultCollation()) newPart.SetCollation(part.Collation());
    }
    // Called once all parts are in place and before the table takes over the index.
    resultTable.AdjustIndexPageSize(index);
    resultTable.Indexes().Add(std::move(created));
  }
}

// Builds the text after CREATE or ALTER. Without details it stops after the query, so that
// PrepareDifference can append only the attributes that changed.
TCVNString TCVNView::BuildViewText(bool includeDetails) const {
  TCVNString text =
      u"VIEW " + QuoteSQLName(NameField()) + u" AS\r\n" + TrimSQLText(FDefinition->Expression());
  if (!includeDetails) return text;
  if (FWithCheck) text += u"\r\nWITH CHECK OPTION";
  if (!Description().empty()) text += u"\r\nDESCRIPTION " + QuoteSQLText(Description());
  text += u"\r\nVERSION " + UserVersionToSQL(UserVersion());
  if (!Attributes().empty()) text += u"\r\nATTRIBUTES " + QuoteSQLText(Attributes());
  return text;
}

// Throws for an updatable view, in keeping with RebuildShape, which puts no user indexes back on
// one.
void TCVNView::CheckIndexable() {
  if (FUpdateable) RaiseNotIndexable();
}

void TCVNView::RaiseNotIndexable() const {
  throw ECVNException(TCVNErrorTemplate::View,
                      {NameField(), FormatError(TCVNErrorTemplate::ReasonViewIndex, {})});
}

// ---- TCVNView: configuration object ------------------------------------------------------------

TCVNString TCVNView::GetTypeName() const { return Temporary() ? u"derived table" : u"view"; }

void TCVNView::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  TCVNVirtualTable::AddReferenceDependency(referencedObject);
  // The reference lists are filled by compiling, so without this an uncompiled view would miss the
  // dependency.
  Compile();
  if (dynamic_cast<TCVNVirtualTable*>(&referencedObject))
    FReferencedTables->AddReferenceDependency(referencedObject);
  else if (dynamic_cast<TCVNFunction*>(&referencedObject))
    FReferencedFunctions->AddReferenceDependency(referencedObject);
}

void TCVNView::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  TCVNVirtualTable::ChangeReferencedID(referencedObject, newID);
  // Compiled first for the same reason: the ID is replaced in lists that may still be empty.
  Compile();
  if (dynamic_cast<TCVNVirtualTable*>(&referencedObject))
    FReferencedTables->ChangeReferencedID(referencedObject, newID);
  else if (dynamic_cast<TCVNFunction*>(&referencedObject))
    FReferencedFunctions->ChangeReferencedID(referencedObject, newID);
}

// Rewrites the name inside the query text when this view really uses the object. The object must
// still carry its old name here, since GetName supplies the name to search for.
void TCVNView::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  TCVNVirtualTable::ChangeReferencedName(referencedObject, newName);
  Compile();
  TCVNTokenType symbol = ttNONE;
  // The lookup by ID tells a referenced table from one that the query does not use.
  if (dynamic_cast<TCVNVirtualTable*>(&referencedObject) &&
      FReferencedTables->FindByID(referencedObject.ID(), false))
    symbol = ttTABLEREF;
  else if (dynamic_cast<TCVNFunction*>(&referencedObject) &&
           FReferencedFunctions->FindByID(referencedObject.ID(), false))
    symbol = ttFUNCREF;
  // Not referenced by the query, so the definition stays as it is and the view is not marked as
  // modified.
  if (symbol == ttNONE) return;
  FDefinition->RenameSymbols(symbol, referencedObject.GetName(), TCVNString(newName));
  SetModified(true);
}

// Lists only what differs, always with the values of other. If this view has the check option and
// other does not, the result is WITHOUT CHECK OPTION. An emptied description or attribute text is
// written out too, as that is how it gets cleared, whereas BuildViewText omits empty ones.
TCVNString TCVNView::BuildAttributeChanges(const TCVNView& other) const {
  TCVNString text;
  if (other.FWithCheck != FWithCheck)
    text += other.FWithCheck ? u"\r\nWITH CHECK OPTION" : u"\r\nWITHOUT CHECK OPTION";
  if (other.Description() != Description()) text += u"\r\nDESCRIPTION " + QuoteSQLText(other.Description());
  if (other.UserVersion() != UserVersion()) text += u"\r\nVERSION " + UserVersionToSQL(other.UserVersion());
  if (other.Attributes() != Attributes()) text += u"\r\nATTRIBUTES " + QuoteSQLText(other.Attributes());
  return text;
}

// Gives the statements that turn this view's indexes into those of other. If this view has A and
// B, and other has an unchanged B and a new C, the result is the CREATE for C followed by the DROP
// for A. With recreateAll, each visible index of other is created and nothing is altered or
// dropped.
TCVNString TCVNView::BuildIndexChanges(const TCVNView& other, bool recreateAll,
                                       const TCVNString& terminator) const {
  std::vector<TCVNString> statements;
  for (int32_t i = 0; i < other.Indexes().Count(); ++i) {
    TCVNIndex& wanted = other.Indexes().GetIndex(i);
    if (wanted.Hidden()) continue;
    auto* present =
        recreateAll ? nullptr : static_cast<TCVNIndex*>(Indexes().FindByName(wanted.NameField(), false));
    if (present && !present->Hidden()) {
      // Leaves the ALTER text stored in this view's own index, from which the next line reads it.
      // Taking front() requires a terminator that is not empty.
      present->PrepareDifference(dtAlter, &wanted, terminator.front());
      if (!present->GetAlterSQL().empty()) statements.push_back(present->GetAlterSQL());
    } else {
      statements.push_back(wanted.GetCreateSQL(false, false, false));
    }
  }
  // A changed query re-creates the view without its old indexes.
  for (int32_t i = 0; !recreateAll && i < Indexes().Count(); ++i) {
    const TCVNIndex& index = Indexes().GetIndex(i);
    if (index.Hidden()) continue;
    const TCVNConfigObject* wanted = other.Indexes().FindByName(index.NameField(), false);
    // A hidden index of the same name does not count as wanted, so the visible one is still
    // dropped.
    if (!wanted || wanted->Hidden()) statements.push_back(index.GetDropSQL(false, false));
  }
  TCVNString text;
  for (const TCVNString& statement : statements) {
    if (statement.empty()) continue;
    // The terminator stands between statements, never after the last one.
    if (!text.empty()) text += terminator + u"\r\n\r\n";
    text += statement;
  }
  return text;
}

// Leaves the SQL in FAlterSQL. For dtAlter this view is the present state and targetObject the
// wanted one; for dtCreate and dtDrop the target is not used.
void TCVNView::PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                                 char16_t statementTerminator) {
  const TCVNString terminator(1, statementTerminator);
  const auto append = [this, &terminator](const TCVNString& statements) {
    if (statements.empty()) return;
    if (!FAlterSQL.empty()) FAlterSQL += terminator + u"\r\n\r\n";
    FAlterSQL += statements;
  };
  // Cleared first, so that an ALTER between equal views, or against something that is not a view,
  // leaves an empty text instead of an earlier result.
  FAlterSQL.clear();
  switch (differenceType) {
    case dtCreate:
      FAlterSQL = GetCreateSQL(true, false, false);
      // The view's own indexes come with it, as a table's do.
      append(BuildIndexChanges(*this, true, terminator));
      break;
    case dtAlter: {
      const auto* other = dynamic_cast<const TCVNView*>(targetObject);
      if (!other || Compare(*other, false)) break;
      // Decides about the indexes as well: a changed query makes BuildIndexChanges create them all
      // anew.
      const bool queryChanged = !FDefinition->Compare(*other->FDefinition);
      const TCVNString attributes = BuildAttributeChanges(*other);
      // A change to attributes alone still repeats the whole query in the ALTER statement. If only
      // indexes differ, this is skipped and the index statements stand alone, without a leading
      // terminator.
      if (queryChanged || !attributes.empty())
        FAlterSQL = u"ALTER " + other->BuildViewText(false) + attributes;
      append(BuildIndexChanges(*other, queryChanged, terminator));
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

void TCVNView::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNVirtualTable::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNView*>(&fromObject);
  // An object of another type supplies only the base part; the definition and both flags stay
  // untouched.
  if (!from) return;
  // The text only: a compiled tree is made by compiling, which also fills the
  // reference lists.
  FDefinition->Assign(*from->FDefinition, false);
  FWithCheck = from->FWithCheck;
  FUpdateable = from->FUpdateable;
}

bool TCVNView::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNVirtualTable::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNView*>(&objectToCompare);
  return other && other->FWithCheck == FWithCheck && other->FUpdateable == FUpdateable &&
         FDefinition->Compare(*other->FDefinition);
}

// The order of the fields is the stream format, and Load must read them in the same order. The
// reference lists are not written here, since compiling fills them again.
void TCVNView::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNVirtualTable::Save(stream, crcOnly);
  FDefinition->Save(stream);
  stream.WriteBoolean(FWithCheck);
  stream.WriteBoolean(FUpdateable);
}

void TCVNView::Load(TCVNMemoryStream& stream) {
  TCVNVirtualTable::Load(stream);
  FDefinition->Load(stream);
  FWithCheck = stream.ReadBoolean();
  FUpdateable = stream.ReadBoolean();
}

void TCVNView::Compile() {
  if (Temporary()) {
    FDefinition->AfterCompile();
    return;
  }
  TCVNVirtualTable::Compile();
  if (FDefinition->Compiled()) return;
  FDefinition->Compile();
  // Reached only after an actual compile; the early return for a compiled definition must not
  // unlock it.
  FDefinition->Unlock();
}

void TCVNView::Decompile() {
  // The tree of a derived table belongs to its query and must not be released from here.
  if (Temporary()) return;
  TCVNVirtualTable::Decompile();
  FDefinition->Decompile();
}

void TCVNView::GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  // Relies on the privileges from prSelect to prDrop being consecutive numbers; one placed outside
  // that range would not be granted.
  for (int32_t privilege = prSelect; privilege <= prDrop; ++privilege)
    GrantPrivilege(effectiveUser, grantTo, privilege);
}

// Covers reading and changing rows only, leaving out the other privileges, such as prDrop, that
// GrantAllPrivileges includes.
void TCVNView::GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  for (int32_t privilege : {prSelect, prInsert, prUpdate, prDelete})
    GrantPrivilege(effectiveUser, grantTo, privilege);
}

TCVNString TCVNView::GetCreateSQL(bool, bool, bool) const { return u"CREATE " + BuildViewText(true); }

TCVNString TCVNView::GetDropSQL(bool, bool) const { return u"DROP VIEW " + QuoteSQLName(NameField()); }

int32_t TCVNView::GetMemorySize() {
  return TCVNVirtualTable::GetMemorySize() + static_cast<int32_t>(FDefinition->MemorySize()) +
         FReferencedTables->GetMemorySize() + FReferencedFunctions->GetMemorySize() +
         2 * static_cast<int32_t>(FAlterSQL.size());
}

// ---- TCVNViews ---------------------------------------------------------------------------------

const TCVNInfoTable& TCVNViews::InfoTable() {
  static const TCVNInfoTable table{u"Views", kViewColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNViews::CreateObject() {
  return std::make_unique<TCVNView>(Config(), Catalog());
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNViews::CreatePrivilegedObject(TCVNUser* ownerUser) {
  return std::make_unique<TCVNView>(Config(), Catalog(), ownerUser);
}

// ---- TCVNTemporaryViews ------------------------------------------------------------------------

TCVNTemporaryViews::TCVNTemporaryViews(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
    : TCVNSchemaTableNames(ownerConfig, ownerCatalog) {
  // Marks the collection as temporary; the objects it creates are built exactly like those of
  // TCVNViews.
  SetTemporary(true);
}

const TCVNInfoTable& TCVNTemporaryViews::InfoTable() {
  static const TCVNInfoTable table{u"TemporaryViews", kTemporaryViewColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNTemporaryViews::CreateObject() {
  return std::make_unique<TCVNView>(Config(), Catalog());
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNTemporaryViews::CreatePrivilegedObject(TCVNUser* ownerUser) {
  return std::make_unique<TCVNView>(Config(), Catalog(), ownerUser);
}

// Prefers the internal name in the message and falls back to the ordinary name when there is none.
void TCVNTemporaryViews::DuplicateError(const TCVNConfigObject& existingObject) const {
  const TCVNString name =
      existingObject.InternalName().empty() ? existingObject.GetName() : existingObject.InternalName();
  throw ECVNException(TCVNErrorTemplate::Exists, {existingObject.GetTypeName(), name});
}

}  // namespace cvn
