// TCVNCatalog: the shape of a query's result. Before a query runs the engine
// asks what kind of result it gives (live on its one base table through one of
// the table's indexes, or materialised into a result table) and has the
// catalog define the result table: the hidden row-ID column, one column per
// select column, and the hidden indexes "__GroupBy", "__OrderBy" and
// "__Distinct" that carry grouping, ordering and duplicate removal.

#include <algorithm>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreesearch.h"

namespace cvn {

namespace {

// Handed to QualifyName for the column origins in BuildResultTable. BuildLiveResultTable compares
// schema objects instead of this name.
constexpr std::u16string_view kDefaultSchemaName = u"Default";

TCVNTokenOperator SetOperatorOf(const TCVNExprToken& query) {
  const TCVNExprToken* clause = query.Argument(CVN_QUERY_SETOPERATOR);
  return clause ? clause->TokenOperator() : toNONE;
}

// The operator is stored on the later of the two queries it joins. In A UNION B, A has toNONE of
// its own and finds toUNION only here, through its link to B.
TCVNTokenOperator NextSetOperatorOf(const TCVNExprToken& query) {
  const TCVNExprToken* next = query.Argument(CVN_QUERY_NEXT);
  return next ? SetOperatorOf(*next) : toNONE;
}

// The set operators whose result has no duplicate rows. EXCEPT ALL and
// INTERSECT ALL keep theirs.
bool RemovesDuplicates(TCVNTokenOperator op) { return op == toUNION || op == toEXCEPT || op == toINTERSECT; }

// The set operators that look rows of one input up in the other: every one
// but UNION ALL, which only appends. The ALL forms keep their duplicates but
// still find rows by the select items.
bool LooksUpRows(TCVNTokenOperator op) {
  return RemovesDuplicates(op) || op == toEXCEPTALL || op == toINTERSECTALL;
}

int32_t FromCount(const TCVNExprToken& query) {
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  return from ? from->NumArguments() : 0;
}

const TCVNExprToken* FirstEntry(const TCVNExprToken& query) {
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  return from && from->NumArguments() > 0 ? from->Argument(0) : nullptr;
}

bool WhereHasCorrelatedQuery(const TCVNExprToken& query) {
  const TCVNExprToken* where = query.Argument(CVN_QUERY_WHERE);
  for (int32_t i = 0; where && i < where->NumArguments(); ++i)
    if (ContainsCorrelatedQuery(where->Argument(i))) return true;
  return false;
}

// The select column a GROUP BY or ORDER BY item stands for; the select
// column itself for an item of the select list; null when there is none.
const TCVNExprToken* SelectColumnOf(const TCVNExprToken& item) {
  // The items come from two kinds of list: DISTINCT passes the select list, whose items are select
  // columns themselves, while GROUP BY and ORDER BY pass items that refer to one. Both end at the
  // same select column here.
  if (item.TokenType() == ttSELECTCOLUMN) return &item;
  const TCVNExprToken* expr = item.Argument(CVN_SELECTCOLUMNREF_EXPR);
  if (expr && expr->TokenType() == ttSELECTCOLUMNREF) return expr->SourceToken();
  return nullptr;
}

// The plain column reference an item shows, or null.
const TCVNExprToken* PlainColumnOf(const TCVNExprToken& item) {
  // An item tied to a select column is judged by that column's expression, any other by its own.
  // An item such as a + 1 gives null, which makes IndexMatchesItems turn the index down.
  const TCVNExprToken* selectColumn = SelectColumnOf(item);
  const TCVNExprToken* expr =
      selectColumn ? selectColumn->Argument(CVN_SELECTCOLUMN_EXPR) : item.Argument(CVN_SELECTCOLUMNREF_EXPR);
  return expr && expr->TokenType() == ttCOLUMNREF ? expr : nullptr;
}

// A column reference names its table's column by its origin name when it was
// bound through an updatable view.
std::u16string_view ReferencedName(const TCVNExprToken& reference) {
  return reference.OriginName().empty() ? std::u16string_view(reference.Name()) : reference.OriginName();
}

// The collation of an item's COLLATE clause (GROUP BY and ORDER BY items).
const TCVNExprToken* CollateOf(const TCVNExprToken& item) {
  // The argument position below belongs to a ttSELECTCOLUMNREF, so a select column from a DISTINCT
  // list has to leave before it is read.
  if (item.TokenType() != ttSELECTCOLUMNREF) return nullptr;
  const TCVNExprToken* clause = item.Argument(CVN_SELECTCOLUMNREF_COLLATE);
  return clause && clause->TokenOperator() == toCOLLATE ? clause->Argument(CVN_COLLATE_NAME) : nullptr;
}

bool DescendingItem(const TCVNExprToken& item) {
  if (item.TokenType() != ttSELECTCOLUMNREF) return false;
  const TCVNExprToken* clause = item.Argument(CVN_SELECTCOLUMNREF_DIRECTION);
  return clause && clause->TokenOperator() == toDESC;
}

// Appends a key part on the result column to index.
TCVNIndexColumn& AddKeyPart(TCVNIndex& index, TCVNColumn& column) {
  // The part is created by the index's own column list and given its source column before Add
  // takes ownership. The caller gets the reference Add returns, since the local pointer is empty
  // after the move.
  std::unique_ptr<TCVNConfigObject> created = index.IndexColumns().GetNewObject();
  static_cast<TCVNIndexColumn&>(*created).SetSourceColumn(&column);
  return static_cast<TCVNIndexColumn&>(index.IndexColumns().Add(std::move(created)));
}

void CopyType(TCVNColumn& column, int32_t dataType, int32_t subType, int32_t length, int32_t scale,
              int32_t collation) {
  column.SetDataType(dataType);
  column.SetSubType(subType);
  column.SetLength(length);
  column.SetScale(scale);
  column.SetCollation(collation);
}

}  // namespace

// ---- Questions about a query -------------------------------------------------------------------

bool TCVNCatalog::ReturnsNoTableResult(const TCVNExprToken& query) { return !query.Argument(CVN_QUERY_FROM); }

bool TCVNCatalog::ReturnsParamsResult(const TCVNExprToken& query) { return query.Argument(CVN_QUERY_INTO); }

bool TCVNCatalog::ReturnsGroupedResult(const TCVNExprToken& query) {
  return query.Argument(CVN_QUERY_GROUPBY);
}

bool TCVNCatalog::ReturnsOrderedResult(const TCVNExprToken& query) {
  return query.Argument(CVN_QUERY_ORDERBY);
}

bool TCVNCatalog::ReturnsMergedResult(const TCVNExprToken& query) { return query.Argument(CVN_QUERY_NEXT); }

// True for a query that is joined to the one before it, where ReturnsMergedResult is true for one
// that has a query after it. In A UNION B UNION C, the middle query B answers true to both.
bool TCVNCatalog::ReturnsMergedInputResult(const TCVNExprToken& query) {
  switch (SetOperatorOf(query)) {
    case toEXCEPT:
    case toEXCEPTALL:
    case toINTERSECT:
    case toINTERSECTALL:
    case toUNION:
    case toUNIONALL:
      return true;
    default:
      return false;
  }
}

bool TCVNCatalog::ReturnsRangedResult(const TCVNExprToken& query) {
  // Options have no fixed position after CVN_QUERY_FIRST_OPTION and a slot may be null, so each is
  // tested until one is toRANGE.
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < query.NumArguments(); ++i)
    if (const TCVNExprToken* option = query.Argument(i); option && option->TokenOperator() == toRANGE)
      return true;
  return false;
}

bool TCVNCatalog::ReturnsDistinctResult(const TCVNExprToken& query) {
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  // Both neighbours count, so in A UNION B each input reports a distinct result although neither
  // says DISTINCT. EXCEPT ALL and INTERSECT ALL do not make it true, even though BuildResultTable
  // gives them a distinct index.
  return (select && select->TokenOperator() == toDISTINCT) || RemovesDuplicates(SetOperatorOf(query)) ||
         RemovesDuplicates(NextSetOperatorOf(query));
}

bool TCVNCatalog::ReturnsSingleRowResult(const TCVNExprToken& query) {
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  bool aggregates = false;
  for (int32_t i = 0; select && i < select->NumArguments(); ++i) {
    const TCVNExprToken* column = select->Argument(i);
    const TCVNExprToken* expr = column ? column->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
    // The aggregate test comes first because the column inside MAX(a) must not count as a bare
    // reference. MAX(a), 1 gives true; MAX(a), b gives false at b; a lone constant gives false
    // because no aggregate was seen. Only the select list is read, so a GROUP BY clause does not
    // change the answer.
    if (ContainsAggregate(expr))
      aggregates = true;
    else if (ContainsColumnRef(expr))
      return false;
  }
  return aggregates;
}

bool TCVNCatalog::ReturnsFunctionResult(const TCVNExprToken& query) {
  int32_t indexNumber = -1;
  return ReturnsFunctionResult(query, indexNumber);
}

// Recognises a select list of exactly one COUNT over the wildcard, or one MIN or MAX of a column,
// on one table. A true result with indexNumber -1 is the COUNT case, which uses no index, so
// callers must test the return value and not the number.
bool TCVNCatalog::ReturnsFunctionResult(const TCVNExprToken& query, int32_t& indexNumber) {
  indexNumber = -1;
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  if (!select || select->NumArguments() != 1 || FromCount(query) != 1) return false;
  const TCVNExprToken* column = select->Argument(0);
  const TCVNExprToken* expr = column ? column->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
  if (!expr || expr->TokenType() != ttFUNCREF) return false;
  const TCVNExprToken* argument = expr->Argument(0);
  if (!argument || argument->TokenType() != ttCOLUMNREF) return false;
  int32_t found = -1;
  if (expr->TokenOperator() == toCOUNT) {
    if (!IsWildcardColumn(argument)) return false;
  } else if (expr->TokenOperator() == toMAX || expr->TokenOperator() == toMIN) {
    // MIN and MAX qualify only if the base table has an index for the argument; without one the
    // query has to be run in the ordinary way.
    TCVNVirtualTable* table = GetQueryBaseTable(query, true);
    found = table ? table->Indexes().GetIndexNumberForToken(*argument) : -1;
    if (found < 0) return false;
  } else {
    return false;
  }
  if (WhereHasCorrelatedQuery(query)) return false;
  // Assigned only after the last test, so indexNumber is still -1 whenever the answer is false.
  indexNumber = found;
  return true;
}

bool TCVNCatalog::ReturnsLiveResult(const TCVNExprToken& query, int32_t& liveIndex) {
  // The index number counts only together with a true result: DISTINCT may pick an index below and
  // a later test still return false.
  liveIndex = -1;
  if (ReturnsNoTableResult(query)) return false;
  // A table of another database is read into a result table: a live result
  // would hand out a cursor on that database's table manager from this
  // database, which opens the other one only while the query reads it.
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  if (from && from->NumArguments() > 0 && &CatalogOfToken(*from->Argument(0)) != this) return false;
  TCVNVirtualTable* table = GetQueryBaseTable(query, true);
  if (!table) return false;
  // A live row has to be one row of one table, which set operations, joins and grouping all rule
  // out.
  if (SetOperatorOf(query) != toNONE || FromCount(query) != 1 || query.Argument(CVN_QUERY_GROUPBY) ||
      query.Argument(CVN_QUERY_NEXT))
    return false;
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  if (!select || select->NumArguments() == 0) return false;
  // An IN sub-query compares its first column.
  const TCVNExprToken* parent = query.UpperToken();
  if ((query.TokenOperator() == toCORRELATED || query.TokenOperator() == toUNCORRELATED) && parent &&
      parent->TokenType() == ttEXTBINARY &&
      (parent->TokenOperator() == toIN || parent->TokenOperator() == toNOTIN)) {
    const TCVNExprToken* first = select->Argument(0);
    const TCVNExprToken* expr = first ? first->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
    if (!expr || expr->TokenType() != ttCOLUMNREF) return false;
  }
  TCVNIndexes& indexes = table->Indexes();
  if (select->TokenOperator() == toDISTINCT) {
    // Unique keys on exactly the selected columns have no duplicates to remove.
    for (int32_t i = 0; i < indexes.Count() && liveIndex < 0; ++i) {
      // The count must be equal as well, because IndexMatchesItems accepts a prefix. With a
      // primary key on (a, b), DISTINCT a, b qualifies, while DISTINCT a would match the prefix
      // but can still repeat values. DISTINCT b, a fails too, since parts are compared position by
      // position.
      const TCVNIndex& index = indexes.GetIndex(i);
      if (index.IndexType() == CVN_INDEX_PRIMARY_KEY &&
          index.IndexColumns().Count() == select->NumArguments() &&
          IndexMatchesItems(query, table->Columns(), *select, index))
        liveIndex = i;
    }
    if (liveIndex < 0) return false;
  }
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    const TCVNExprToken* column = select->Argument(i);
    const TCVNExprToken* expr = column ? column->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
    // A column that needs an aggregate or a value from an enclosing query cannot be read from the
    // current base row alone.
    if (ContainsAggregate(expr) || ContainsOuterColumnRef(expr)) return false;
  }
  if (WhereHasCorrelatedQuery(query)) return false;
  if (const TCVNExprToken* orderBy = query.Argument(CVN_QUERY_ORDERBY)) {
    // ORDER BY decides how the rows are walked, so an index chosen for DISTINCT is dropped here.
    // That loses nothing, as the primary key match has already shown that the rows are unique. The
    // first index that fits wins, and with none the query is materialised.
    liveIndex = -1;
    for (int32_t i = 0; i < indexes.Count() && liveIndex < 0; ++i)
      if (!indexes.GetIndex(i).IsTextIndex() &&
          IndexMatchesItems(query, table->Columns(), *orderBy, indexes.GetIndex(i)))
        liveIndex = i;
    return liveIndex >= 0;
  }
  if (liveIndex < 0) {
    // A table without a key of its own has the system key; one without any
    // index cannot be walked in a fixed order.
    liveIndex = indexes.GetIndexNumberForType(CVN_INDEX_PRIMARY_KEY);
    if (liveIndex < 0 && indexes.Count() > 0) liveIndex = 0;
  }
  return liveIndex >= 0;
}

bool TCVNCatalog::IndexMatchesItems(const TCVNExprToken& /*query*/, TCVNColumns& columns,
                                    const TCVNExprToken& items, const TCVNIndex& index) {
  // Compares items with the leading parts of the index, so ORDER BY a fits an index on (a, b), but
  // ORDER BY a, b does not fit one on (a). An empty item list matches any index.
  const TCVNIndexColumns& parts = index.IndexColumns();
  bool collationsMatch = true;
  for (int32_t i = 0; i < items.NumArguments(); ++i) {
    const TCVNExprToken* item = items.Argument(i);
    const TCVNExprToken* reference = item ? PlainColumnOf(*item) : nullptr;
    if (!reference || i >= parts.Count()) return false;
    const TCVNIndexColumn& part = parts.GetIndexColumn(i);
    const TCVNColumn* source = part.FindSourceColumn();
    const std::u16string_view name = ReferencedName(*reference);
    if (!source || !SameTextIgnoreCase(source->NameField(), name)) return false;
    // An explicit COLLATE must equal the collation of the index part. Without one, the table
    // column's own collation has to equal it, since an index sorted under another collation gives
    // a different order.
    if (const TCVNExprToken* collate = CollateOf(*item)) {
      if (collate->Collation() != part.Collation()) return false;
    } else {
      const TCVNColumn* column = columns.FindColumn(name);
      if (!column || column->Collation() != part.Collation()) collationsMatch = false;
    }
    // Directions must agree part by part. ORDER BY a, b DESC needs a ascending and b descending;
    // an index with both reversed is not taken as a backward walk.
    if (DescendingItem(*item) != part.Descending()) return false;
  }
  return collationsMatch;
}

// ---- Result tables -----------------------------------------------------------------------------

void TCVNCatalog::BuildResultIndex(TCVNColumns& columns, TCVNIndex& index, const TCVNExprToken& items,
                                   int32_t maxColumns, std::u16string_view clause, bool keyPrefix) {
  // With keyPrefix the key is cut to the first maxColumns items, hidden ones included in that
  // count: seven select columns under a limit of five give a key on at most five. Rows that are
  // equal in the key may then still differ, so a match on a cut key does not prove a duplicate.
  int32_t count = items.NumArguments();
  if (keyPrefix) {
    count = std::min(count, maxColumns);
  } else {
    int32_t visible = 0;
    const TCVNExprToken* first = nullptr;
    for (int32_t i = 0; i < items.NumArguments(); ++i) {
      const TCVNExprToken* item = items.Argument(i);
      // Hidden items get no key part below, so they do not count towards the limit either. The
      // first visible one supplies the line and column for the error.
      if (!item || item->Hidden()) continue;
      if (!first) first = item;
      ++visible;
    }
    // Keying groups or an order on a prefix would merge rows that differ only after it.
    if (visible > maxColumns)
      throw ECVNException(
          TCVNErrorTemplate::Statement,
          {IntToStr16(first->Line()), IntToStr16(first->Col()),
           FormatStr(u"the maximum number of %s columns (%s) exceeded", {clause, IntToStr16(maxColumns)})},
          first->Line(), first->Col());
  }
  for (int32_t i = 0; i < count; ++i) {
    const TCVNExprToken* item = items.Argument(i);
    if (!item || item->Hidden()) continue;
    const TCVNExprToken* selectColumn = SelectColumnOf(*item);
    if (!selectColumn) continue;
    // Result column 0 is the hidden row-ID column, hence the added 1. For a select list the loop
    // index is the position; a GROUP BY or ORDER BY item uses that of its select column, so an
    // item standing for position 2 keys result column 3.
    const int32_t resultColumn = (item == selectColumn ? i : selectColumn->Position()) + 1;
    // Rejects positions outside the table and keeps the row-ID column from becoming a key part.
    if (resultColumn < 1 || resultColumn >= columns.Count()) continue;
    TCVNIndexColumn& part = AddKeyPart(index, columns.GetColumn(resultColumn));
    if (const TCVNExprToken* collate = CollateOf(*item)) part.SetCollation(collate->Collation());
    if (DescendingItem(*item)) part.SetDescending(true);
  }
}

void TCVNCatalog::BuildDefaultResultIndex(const TCVNExprToken& query, TCVNColumns& columns,
                                          TCVNIndex& index) {
  // Without an ORDER BY, the result is sorted by those parts of the base table's key that the
  // query selects. The key is the primary key or, failing that, the table's first index.
  TCVNVirtualTable* table = GetQueryBaseTable(query, true);
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  const TCVNExprToken* firstEntry = FirstEntry(query);
  int32_t keyIndex = table ? table->Indexes().GetIndexNumberForType(CVN_INDEX_PRIMARY_KEY) : -1;
  if (table && keyIndex < 0 && table->Indexes().Count() > 0) keyIndex = 0;
  if (keyIndex >= 0 && select) {
    const TCVNIndexColumns& keyParts = table->Indexes().GetIndex(keyIndex).IndexColumns();
    for (int32_t i = 0; i < select->NumArguments() && i + 1 < columns.Count(); ++i) {
      const TCVNExprToken* column = select->Argument(i);
      if (!column || column->Hidden()) continue;
      const TCVNExprToken* expr = column->Argument(CVN_SELECTCOLUMN_EXPR);
      // Only plain references to the first FROM entry can stand for a key column; a column of the
      // same name from a joined table is passed over here.
      if (!expr || expr->TokenType() != ttCOLUMNREF || expr->SourceToken() != firstEntry) continue;
      for (int32_t k = 0; k < keyParts.Count(); ++k) {
        const TCVNColumn* source = keyParts.GetIndexColumn(k).FindSourceColumn();
        if (!source || !SameTextIgnoreCase(source->NameField(), ReferencedName(*expr))) continue;
        // Takes over the direction of the base key part, so a descending key also sorts the result
        // downwards. The break after it keeps a result column from being added twice.
        AddKeyPart(index, columns.GetColumn(i + 1)).SetDescending(keyParts.GetIndexColumn(k).Descending());
        break;
      }
    }
  }
  // Otherwise the rows keep the order in which they were added.
  if (index.IndexColumns().Count() == 0 && columns.Count() > 0) AddKeyPart(index, columns.GetColumn(0));
}

void TCVNCatalog::BuildResultTable(const TCVNExprToken& query, TCVNVirtualTable& table,
                                   bool includePrimaryKey, bool includeColumnOrigins) {
  // The system columns come first so that select item i lands in result column i + 1, which the
  // index builders rely on. Columns must be complete before the indexes, because key parts point
  // at them by position, and Validate runs last on the finished table.
  table.CreateSystemColumns();
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  const TCVNExprToken* firstEntry = FirstEntry(query);
  for (int32_t i = 0; select && i < select->NumArguments(); ++i) {
    const TCVNExprToken* selectColumn = select->Argument(i);
    if (!selectColumn) continue;
    const TCVNExprToken* expr = selectColumn->Argument(CVN_SELECTCOLUMN_EXPR);
    const bool reference = expr && expr->TokenType() == ttCOLUMNREF;
    std::unique_ptr<TCVNConfigObject> created = table.Columns().GetNewObject();
    auto& column = static_cast<TCVNColumn&>(*created);
    column.SetName(selectColumn->CorrelationName());
    if (reference) column.SetDescription(expr->CorrelationDescription());
    CopyType(column, selectColumn->DataType(), selectColumn->SubType(), selectColumn->Length(),
             selectColumn->Scale(), selectColumn->Collation());
    column.SetHidden(selectColumn->Hidden());
    // Later steps use this reference, because the created pointer is empty once the list has taken
    // the column.
    TCVNColumn& added = static_cast<TCVNColumn&>(table.Columns().Add(std::move(created)));
    if (!includeColumnOrigins || !reference) continue;
    const TCVNExprToken* source = expr->SourceToken();
    // A reference whose source is not a table entry falls back to the first FROM entry. With
    // neither, the column stays in the result but has no origin.
    const TCVNExprToken* entry = source && source->TokenType() == ttTABLEREF ? source : firstEntry;
    if (!entry) continue;
    added.SetOrigin(QualifyName(entry->DatabaseName(), entry->SourceName(), entry->Name(), expr->Name(),
                                kDefaultSchemaName));
    SetOriginConstraintInfo(added);
  }
  table.Columns().UpdateColumnInfo();

  // Null for a table of another class, in which case the page size adjustment and the primary key
  // check below are skipped.
  auto* baseTable = dynamic_cast<TCVNBaseTable*>(&table);
  // A hidden plain index built by fill; an empty one is dropped.
  const auto addIndex = [&table, baseTable](std::u16string_view name, const auto& fill) {
    std::unique_ptr<TCVNConfigObject> created = table.Indexes().GetNewObject();
    auto& index = static_cast<TCVNIndex&>(*created);
    index.SetName(name);
    index.SetIndexType(CVN_INDEX_PLAIN);
    index.SetHidden(true);
    fill(index);
    // The new index still belongs to the local pointer at this point, so returning destroys it and
    // the table never sees it.
    if (index.IndexColumns().Count() == 0) return;
    if (baseTable) baseTable->AdjustIndexPageSize(index);
    table.Indexes().Add(std::move(created));
  };
  const auto fromItems = [&table](const TCVNExprToken& items, int32_t maxColumns, std::u16string_view clause,
                                  bool keyPrefix = false) {
    return [&table, &items, maxColumns, clause, keyPrefix](TCVNIndex& index) {
      BuildResultIndex(table.Columns(), index, items, maxColumns, clause, keyPrefix);
    };
  };
  const TCVNExprToken* groupBy = query.Argument(CVN_QUERY_GROUPBY);
  const TCVNExprToken* orderBy = query.Argument(CVN_QUERY_ORDERBY);
  // Uses LooksUpRows and not RemovesDuplicates, so both inputs of EXCEPT ALL get the index to find
  // rows by. UNION ALL does not ask for one.
  const bool setDistinct = LooksUpRows(SetOperatorOf(query)) || LooksUpRows(NextSetOperatorOf(query));
  // A grouped result gets an order index only for an explicit ORDER BY. The default order built in
  // the other branch is left out, as grouped rows do not correspond to single rows of the base
  // table.
  if (groupBy) {
    addIndex(CVN_GROUP_BY_INDEX_NAME, fromItems(*groupBy, CVN_MAX_GROUP_BY_COLUMNS, u"GROUP BY"));
    if (orderBy)
      addIndex(CVN_ORDER_BY_INDEX_NAME, fromItems(*orderBy, CVN_MAX_ORDER_BY_COLUMNS, u"ORDER BY"));
    if (setDistinct && select)
      addIndex(CVN_DISTINCT_INDEX_NAME, fromItems(*select, CVN_MAX_DISTINCT_COLUMNS, u"DISTINCT", true));
  } else {
    if (select && (select->TokenOperator() == toDISTINCT || setDistinct))
      addIndex(CVN_DISTINCT_INDEX_NAME, fromItems(*select, CVN_MAX_DISTINCT_COLUMNS, u"DISTINCT", true));
    if (orderBy)
      addIndex(CVN_ORDER_BY_INDEX_NAME, fromItems(*orderBy, CVN_MAX_ORDER_BY_COLUMNS, u"ORDER BY"));
    else
      addIndex(CVN_ORDER_BY_INDEX_NAME, [this, &query, &table](TCVNIndex& index) {
        BuildDefaultResultIndex(query, table.Columns(), index);
      });
  }
  if (includePrimaryKey && baseTable) baseTable->CheckForPrimaryKeyConstraint();
  table.Validate();
}

void TCVNCatalog::BuildLiveResultTable(const TCVNExprToken& query, TCVNVirtualTable& table) {
  // Describes the columns only and adds no index, because a live result is read through an index
  // of the base table itself.
  table.CreateSystemColumns();
  TCVNVirtualTable* base = GetQueryBaseTable(query, false);
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  for (int32_t i = 0; select && i < select->NumArguments(); ++i) {
    const TCVNExprToken* selectColumn = select->Argument(i);
    if (!selectColumn) continue;
    const TCVNExprToken* expr = selectColumn->Argument(CVN_SELECTCOLUMN_EXPR);
    TCVNColumn* shown = nullptr;
    if (base && expr && expr->TokenType() == ttCOLUMNREF) {
      shown = static_cast<TCVNColumn*>(base->Columns().FindByName(expr->Name(), true));
      // A hidden base column is left out altogether, so the columns after it move up and need not
      // stand at their select position plus one.
      if (shown->Hidden()) continue;
    }
    std::unique_ptr<TCVNConfigObject> created = table.Columns().GetNewObject();
    auto& column = static_cast<TCVNColumn&>(*created);
    column.SetName(selectColumn->CorrelationName());
    column.SetHidden(selectColumn->Hidden());
    // Anything other than a base column reference takes its type from the select column and gets
    // no origin, so no constraint information is looked up for it.
    if (!shown) {
      CopyType(column, selectColumn->DataType(), selectColumn->SubType(), selectColumn->Length(),
               selectColumn->Scale(), selectColumn->Collation());
      table.Columns().Add(std::move(created));
      continue;
    }
    column.SetDescription(shown->Description());
    CopyType(column, shown->DataType(), shown->SubType(), shown->Length(), shown->Scale(),
             shown->Collation());
    const TCVNCatalog* baseCatalog = base->Catalog();
    // The origin is table and column, with the schema in front only if it is not the catalog's
    // default one: Orders.ID, or Sales.Orders.ID for a table in a schema named Sales.
    TCVNString origin = base->NameField() + u"." + shown->NameField();
    if (baseCatalog && base->Schema() && base->Schema() != baseCatalog->DefaultSchema())
      origin = base->Schema()->NameField() + u"." + origin;
    column.SetOrigin(origin);
    // Called after the origin is set and on the column as the list holds it, since created has
    // been moved away by then.
    SetOriginConstraintInfo(static_cast<TCVNColumn&>(table.Columns().Add(std::move(created))));
  }
  table.Columns().UpdateColumnInfo();
  table.Validate();
}

void TCVNCatalog::BuildUpdatesTable(TCVNBaseTable& table) {
  // The system columns and constraint are made first, then the named columns, and the indexes last
  // because they refer to those columns by name.
  table.CreateSystemColumns();
  table.CreateSystemConstraint(false);
  for (const TCVNInfoColumn& column :
       {InfoVarChar(u"TableName", 40, true), InfoVarChar(u"UpdateType", 15, true),
        InfoColumn(u"UpdateTimeStamp", CVN_TYPE_TIMESTAMP), InfoClob(u"Manifest", true),
        InfoClob(u"KeyData", true), InfoClob(u"RowData", true)})
    table.AddColumn(column);
  // The same text is passed twice, so each of these indexes bears the name of the column it
  // covers.
  for (std::u16string_view name : {u"TableName", u"UpdateType", u"UpdateTimeStamp"})
    table.AddIndex(name, name);
}

}  // namespace cvn
