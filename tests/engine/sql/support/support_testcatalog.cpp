/*
 * Provides a compiled expression over a small in-memory catalog, so that parsing, validation and
 * building can run without a real database. ParseTokens, ValidateTokens and Build drive the
 * parser, validater and builder when these are set. The catalog hooks resolve names against
 * FTables and FRoutines, and most of them log a number that shows which hook ran. In lenient mode
 * unknown tables share the one object FAnyTable, which gains columns as they are asked for, so its
 * contents depend on the order of earlier lookups.
 */
#include "tests/engine/sql/support/support_testcatalog.h"

#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {

namespace {

// Subtype, collation, index flags and estimate keep their defaults; the constructor sets them
// afterwards where a table needs them.
TCVNTestColumn Column(std::u16string name, int32_t dataType, int32_t length = 0, int32_t scale = 0) {
  TCVNTestColumn column;
  column.Name = std::move(name);
  column.DataType = dataType;
  column.Length = length;
  column.Scale = scale;
  return column;
}

std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

}  // namespace

// The result points into Columns, so it must not be held while columns are being added.
const TCVNTestColumn* TCVNTestTable::FindColumn(std::u16string_view name) const {
  const int32_t index = ColumnIndex(name);
  return index < 0 ? nullptr : &Columns[index];
}

// Ignores case and returns the first match, or -1. The index is zero-based and counts hidden
// columns too; it becomes the position of a resolved column.
int32_t TCVNTestTable::ColumnIndex(std::u16string_view name) const {
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (SameTextIgnoreCase(Columns[i].Name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Shared by ResolvedColumn and BindReference, so a column that comes from a wildcard gets the same
// type details as one written by name.
void AssignColumnType(TCVNExprToken& token, const TCVNTestColumn& column) {
  token.SetDataType(column.DataType);
  token.SetSubType(column.SubType);
  token.SetLength(column.Length);
  token.SetScale(column.Scale);
  token.SetCollation(column.Collation);
}

TCVNTestCatalogExpr::TCVNTestCatalogExpr() {
  TCVNTestTable customers;
  customers.Name = u"customers";
  customers.ID = 1;
  customers.Rows = 1000;
  customers.RowSize = 100;
  customers.Columns = {Column(u"id", CVN_TYPE_INTEGER), Column(u"name", CVN_TYPE_CHAR, 40),
                       Column(u"city", CVN_TYPE_CHAR, 30), Column(u"balance", CVN_TYPE_DECIMAL, 0, 2)};
  // These indexes follow the order of the list above: 0 is id, 1 is name. Inserting a column
  // before them would move the flags to other columns.
  customers.Columns[0].Indexed = true;
  customers.Columns[1].TextIndexed = true;

  TCVNTestTable orders;
  orders.Name = u"orders";
  orders.ID = 2;
  orders.Rows = 5000;
  orders.RowSize = 60;
  orders.Columns = {Column(u"id", CVN_TYPE_INTEGER), Column(u"customer_id", CVN_TYPE_INTEGER),
                    Column(u"placed", CVN_TYPE_TIMESTAMP), Column(u"total", CVN_TYPE_DECIMAL, 0, 2)};
  orders.Columns[0].Indexed = true;
  orders.Columns[1].Indexed = true;
  // Used by EstimateFilterCondition: a condition on customer_id counts 5 rows and costs 5 * 60 =
  // 300.
  orders.Columns[1].Estimate = 5;

  TCVNTestTable items;
  items.Name = u"items";
  items.ID = 3;
  items.Rows = 20000;
  items.RowSize = 40;
  items.Columns = {Column(u"order_id", CVN_TYPE_INTEGER), Column(u"product", CVN_TYPE_CHAR, 20),
                   Column(u"qty", CVN_TYPE_SMALLINT)};
  TCVNTestTable payments;
  payments.Name = u"payments";
  payments.ID = 4;
  payments.Rows = 800;
  payments.RowSize = 80;
  payments.Columns = {Column(u"id", CVN_TYPE_INTEGER),
                      Column(u"customer_id", CVN_TYPE_INTEGER),
                      Column(u"amount", CVN_TYPE_DECIMAL, 0, 2),
                      Column(u"paid", CVN_TYPE_BOOLEAN),
                      Column(u"memo", CVN_TYPE_BLOB),
                      Column(u"photo", CVN_TYPE_BLOB)};
  // Index 4 is memo, which becomes a CLOB; photo at index 5 keeps the default subtype.
  payments.Columns[4].SubType = CVN_SUBTYPE_CLOB;

  // Holds columns of many types and subtypes. LenientColumn also reads it, to give an unknown
  // table's column the type that its name has here.
  TCVNTestTable typed;
  typed.Name = u"typed";
  typed.ID = 5;
  const auto add = [&typed](std::u16string name, int32_t dataType, int32_t subType, int32_t length = 0,
                            int32_t scale = 0) {
    TCVNTestColumn column = Column(std::move(name), dataType, length, scale);
    column.SubType = subType;
    typed.Columns.push_back(column);
  };
  add(u"c_char", CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 10);
  add(u"c_varchar", CVN_TYPE_CHAR, CVN_SUBTYPE_NONE, 20);
  add(u"c_guid", CVN_TYPE_CHAR, CVN_SUBTYPE_GUID, CVN_GUID_CHAR_LENGTH);
  add(u"c_byte", CVN_TYPE_BYTE, CVN_SUBTYPE_FIXED, 4);
  add(u"c_varbyte", CVN_TYPE_BYTE, CVN_SUBTYPE_NONE, 8);
  add(u"c_bguid", CVN_TYPE_BYTE, CVN_SUBTYPE_GUID, CVN_GUID_BYTE_LENGTH);
  add(u"c_blob", CVN_TYPE_BLOB, CVN_SUBTYPE_NONE);
  add(u"c_clob", CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB);
  add(u"c_bool", CVN_TYPE_BOOLEAN, 0);
  add(u"c_small", CVN_TYPE_SMALLINT, 0);
  add(u"c_int", CVN_TYPE_INTEGER, 0);
  add(u"c_big", CVN_TYPE_BIGINT, 0);
  add(u"c_float", CVN_TYPE_FLOAT, 0);
  add(u"c_dec", CVN_TYPE_DECIMAL, 0, 0, 2);
  add(u"c_date", CVN_TYPE_DATE, 0);
  add(u"c_time", CVN_TYPE_TIME, 0);
  add(u"c_ts", CVN_TYPE_TIMESTAMP, 0);
  add(u"c_month", CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH);
  add(u"c_year", CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR);
  add(u"c_ym", CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH);
  static constexpr std::pair<const char16_t*, int32_t> kDayTime[] = {
      {u"c_ms", CVN_INTERVAL_MSECOND},
      {u"c_s", CVN_INTERVAL_SECOND},
      {u"c_s_ms", CVN_INTERVAL_SECOND_TO_MSECOND},
      {u"c_mi", CVN_INTERVAL_MINUTE},
      {u"c_mi_s", CVN_INTERVAL_MINUTE_TO_SECOND},
      {u"c_mi_ms", CVN_INTERVAL_MINUTE_TO_MSECOND},
      {u"c_h", CVN_INTERVAL_HOUR},
      {u"c_h_mi", CVN_INTERVAL_HOUR_TO_MINUTE},
      {u"c_h_s", CVN_INTERVAL_HOUR_TO_SECOND},
      {u"c_h_ms", CVN_INTERVAL_HOUR_TO_MSECOND},
      {u"c_d", CVN_INTERVAL_DAY},
      {u"c_d_h", CVN_INTERVAL_DAY_TO_HOUR},
      {u"c_d_mi", CVN_INTERVAL_DAY_TO_MINUTE},
      {u"c_d_s", CVN_INTERVAL_DAY_TO_SECOND},
      {u"c_d_ms", CVN_INTERVAL_DAY_TO_MSECOND}};
  // The interval qualifier is passed as the subtype; length and scale stay 0.
  for (const auto& [name, qualifier] : kDayTime) add(name, CVN_TYPE_DAYTIME_INTERVAL, qualifier);

  // The list copies the tables, so every flag must be set before this line; later changes to the
  // locals would not reach the catalog.
  FTables = {customers, orders, items, payments, typed};

  TCVNTestRoutine tax;
  tax.Name = u"Tax";
  tax.Result = {u"Result", CVN_TYPE_DECIMAL, 0, 0, 2};
  tax.Params = {{u"amount", CVN_TYPE_DECIMAL, 0, 0, 2}};
  TCVNTestRoutine archive;
  archive.Name = u"Archive";
  // FindRoutine compares this flag as well as the name, so Archive is found as a procedure and not
  // as a function.
  archive.IsFunction = false;
  archive.Params = {{u"before", CVN_TYPE_DATE, 0, 0, 0}, {u"dry", CVN_TYPE_BOOLEAN, 0, 0, 0}};
  FRoutines = {tax, archive};
}

// Clear is called here because this class's members and overrides are still usable; once the base
// destructor runs, virtual calls no longer reach them.
TCVNTestCatalogExpr::~TCVNTestCatalogExpr() { Clear(); }

// Fixed tables win over the lenient one. In lenient mode every unknown name returns the same
// FAnyTable, renamed each time, so two unknown tables share one column list and the object carries
// the name looked up last. Callers detect this case by comparing addresses.
TCVNTestTable* TCVNTestCatalogExpr::FindTable(std::u16string_view name) {
  for (TCVNTestTable& table : FTables) {
    if (SameTextIgnoreCase(table.Name, name)) return &table;
  }
  if (!FLenient) return nullptr;
  FAnyTable.Name = name;
  FAnyTable.ID = 99;
  return &FAnyTable;
}

// Finds or creates a column of FAnyTable, so it does not return null. A new column copies the one
// of that name in typed, and is an INTEGER otherwise: c_dec becomes a DECIMAL with scale 2, while
// a name that typed lacks becomes an INTEGER. The pointer can become invalid when the next column
// is added.
const TCVNTestColumn* TCVNTestCatalogExpr::LenientColumn(std::u16string_view name) {
  if (const TCVNTestColumn* column = FAnyTable.FindColumn(name)) return column;
  const TCVNTestTable* typed = FindTable(u"typed");
  const TCVNTestColumn* like = typed != nullptr ? typed->FindColumn(name) : nullptr;
  FAnyTable.Columns.push_back(like != nullptr ? *like : Column(std::u16string(name), CVN_TYPE_INTEGER));
  return &FAnyTable.Columns.back();
}

TCVNTestRoutine* TCVNTestCatalogExpr::FindRoutine(std::u16string_view name, bool function) {
  for (TCVNTestRoutine& routine : FRoutines) {
    if (routine.IsFunction == function && SameTextIgnoreCase(routine.Name, name)) return &routine;
  }
  return nullptr;
}

// Null for a derived table, whose columns come from its query through DerivedColumns, and for
// tokens that are not table entries. In lenient mode this lookup can rename FAnyTable.
const TCVNTestTable* TCVNTestCatalogExpr::TableOfEntry(const TCVNExprToken* entry) {
  if (entry == nullptr || entry->TokenOperator() == toDERIVED) return nullptr;
  if (entry->TokenType() != ttTABLEREF && entry->TokenType() != ttTABLE) return nullptr;
  return FindTable(entry->Name());
}

// An empty name means that no filter table is set; the filter hooks then fall back to the base
// class.
const TCVNTestTable* TCVNTestCatalogExpr::FilterTable() {
  return FFilterTable.empty() ? nullptr : FindTable(FFilterTable);
}

// Makes a column reference that is already bound, for the columns that no one wrote in the SQL
// text: those of a wildcard or of an INSERT target.
TCVNExprTokenPtr TCVNTestCatalogExpr::ResolvedColumn(TCVNExprToken* entry, const TCVNTestTable& table,
                                                     const TCVNTestColumn& column) {
  auto token = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  token->SetName(column.Name);
  // The alias wins over the table name: for orders o the source name is o.
  token->SetSourceName(entry->CorrelationName().empty() ? entry->Name() : entry->CorrelationName());
  token->SetSourceToken(entry);
  token->SetOriginName(column.Name);
  // This is the position in the whole table, hidden columns included, just as BindReference sets
  // it for a written name.
  token->SetPosition(table.ColumnIndex(column.Name));
  AssignColumnType(*token, column);
  token->SetNumArguments(2);
  return token;
}

// Lists the visible select columns of a derived table, in order, as pointers into the tree. Any
// other entry, or a derived table without a query or select list, gives an empty list, so callers
// can loop over it without checking the kind of entry first.
std::vector<TCVNExprToken*> TCVNTestCatalogExpr::DerivedColumns(const TCVNExprToken* entry) {
  std::vector<TCVNExprToken*> columns;
  if (entry == nullptr || entry->TokenType() != ttTABLEREF || entry->TokenOperator() != toDERIVED)
    return columns;
  const TCVNExprToken* query = entry->Argument(CVN_TABLEREF_QUERY);
  const TCVNExprToken* select = query != nullptr ? query->Argument(CVN_QUERY_SELECT) : nullptr;
  for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
    TCVNExprToken* column = select->Argument(i);
    if (column != nullptr && !column->Hidden()) columns.push_back(column);
  }
  return columns;
}

// The index counts visible columns only: with a, a hidden b, and c, the index of c is 1. It is
// written only on a match, so the caller's value stays when the result is null.
TCVNExprToken* TCVNTestCatalogExpr::FindDerivedColumn(const TCVNExprToken* entry, std::u16string_view name,
                                                      int32_t& index) {
  const std::vector<TCVNExprToken*> columns = DerivedColumns(entry);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (SameTextIgnoreCase(columns[i]->CorrelationName(), name)) {
      index = static_cast<int32_t>(i);
      return columns[i];
    }
  }
  return nullptr;
}

TCVNExprTokenPtr TCVNTestCatalogExpr::ParamToken(const TCVNTestRoutine& routine, int32_t index) {
  // An index outside the list gives null instead of an error: Archive has parameters 0 and 1, so 2
  // returns null.
  if (index < 0 || index >= static_cast<int32_t>(routine.Params.size())) return nullptr;
  const TCVNTestParam& param = routine.Params[index];
  auto token = std::make_unique<TCVNExprToken>(ttPARAM, toINPUT);
  token->SetName(param.Name);
  token->SetDataType(param.DataType);
  token->SetSubType(param.SubType);
  token->SetLength(param.Length);
  token->SetScale(param.Scale);
  return token;
}

// ---- Compiling -----------------------------------------------------------------------------------------

TCVNString TCVNTestCatalogExpr::GetTypeName() const { return FTypeName; }

TCVNExprTokenPtr TCVNTestCatalogExpr::ParseTokens() {
  if (FParser == nullptr) return TCVNCompiledExpr::ParseTokens();
  // The parser is bound to this expression on every call, before the entry point is chosen.
  FParser->Initialize(*this);
  switch (FParseEntry) {
    case TCVNTestParseEntry::Expr:
      return FParser->ParseExpr(FParseOptions);
    case TCVNTestParseEntry::Query:
      return FParser->ParseQuery(FParseOptions);
    case TCVNTestParseEntry::Statement:
      return FParser->ParseStatement(FParseOptions);
    case TCVNTestParseEntry::Script:
      return FParser->ParseScriptRoutine(FParseOptions);
    case TCVNTestParseEntry::Function:
      return FParser->ParseFunctionRoutine(FParseOptions);
    case TCVNTestParseEntry::Procedure:
      return FParser->ParseProcedureRoutine(FParseOptions);
    case TCVNTestParseEntry::Job:
      return FParser->ParseJobRoutine(FParseOptions);
    case TCVNTestParseEntry::Trigger:
      return FParser->ParseTriggerRoutine(FParseOptions);
  }
  // Reached only when FParseEntry holds a value that no case names.
  return nullptr;
}

void TCVNTestCatalogExpr::ValidateTokens() {
  if (FValidater == nullptr) return;
  FValidater->Initialize(*this);
  // Reset on each run, so a type demanded in an earlier use of the same validater cannot carry
  // over.
  FValidater->SetRequiredDataType(0);
  FValidater->SetRequiredSubType(0);
  try {
    FValidater->Validate();
  } catch (...) {
    // Validate restored the state it found; unlocking binds the expression again.
    FValidater->Initialize(*this);
    // A failed compile must also leave no database open, and the statement fuzz check calls Unlock
    // itself only after success. Calling the validater directly skips the log entry that this
    // class's Unlock writes.
    FValidater->Unlock();
    throw;
  }
}

TCVNString TCVNTestCatalogExpr::Build(TCVNExprToken* token, bool plan, bool planCosts,
                                      bool showParameterValues) {
  if (FBuilder == nullptr) return TCVNCompiledExpr::Build(token, plan, planCosts, showParameterValues);
  // A null token means the whole compiled tree.
  const TCVNExprToken* tree = token != nullptr ? token : Tokens();
  // The builder is reused between calls, so the old text is cleared and every option is set again;
  // otherwise plan or parameter output from an earlier call could show up here.
  FBuilder->ClearExpr();
  FBuilder->SetIndentationLevel(0);
  FBuilder->SetIncludeLineBreaks(false);
  FBuilder->SetIncludePlan(plan);
  FBuilder->SetIncludePlanCosts(planCosts);
  FBuilder->SetIncludeParameterValues(showParameterValues);
  if (tree != nullptr && tree->TokenType() == ttQUERY) {
    FBuilder->BuildQuery(tree, plan);
  } else if (tree != nullptr && tree->TokenType() == ttDYNSTATEMENT) {
    FBuilder->BuildStatement(tree);
  } else {
    // Takes every other root, and also the case where there is no tree at all.
    FBuilder->BuildExpr(tree);
  }
  return FBuilder->ExpressionLiteral();
}

bool TCVNTestCatalogExpr::AllowTableQualifier() { return FAllowTableQualifier; }

void TCVNTestCatalogExpr::Unlock() {
  // Logged before the validater is checked, so the call shows in the log even when none is set.
  Log("unlock");
  if (FValidater == nullptr) return;
  FValidater->Initialize(*this);
  FValidater->Unlock();
}

// ---- Catalog hooks
// -----------------------------------------------------------------------------------------

void TCVNTestCatalogExpr::OpenUsedDatabase(TCVNExprToken* token) {
  Log("15:" + (token != nullptr ? Narrow(token->Name()) : std::string()));
  // Only the token is marked. FOpenDatabases counts qualified databases alone, in
  // OpenQualifiedDatabase and CloseQualifiedDatabase.
  if (token != nullptr) token->SetDatabaseOpen(true);
}

void TCVNTestCatalogExpr::CloseUsedDatabase(TCVNExprToken* token) {
  Log("16:" + (token != nullptr ? Narrow(token->Name()) : std::string()));
  if (token != nullptr) token->SetDatabaseOpen(false);
}

// Replaces the wildcard at position with one select column for each visible source column, and
// leaves position just past the last one. A wildcard at 0 over orders puts its four columns at 0
// to 3 and returns 4, so a caller that continues from there does not visit the new columns again.
void TCVNTestCatalogExpr::ExpandWildcardColumn(TCVNExprToken* query, TCVNExprToken* table, int32_t& position,
                                               TCVNExprToken*) {
  Log("19");
  TCVNExprToken* select = query == nullptr ? nullptr : query->Argument(CVN_QUERY_SELECT);
  if (select == nullptr || position < 0 || position >= select->NumArguments()) return;
  (void)select->DeleteArgument(position);  // the wildcard column goes
  std::vector<TCVNExprToken*> entries;
  // A given table limits the expansion to that entry; without one, every FROM entry contributes in
  // the order written.
  if (table != nullptr) {
    entries.push_back(table);
  } else if (TCVNExprToken* from = query->Argument(CVN_QUERY_FROM); from != nullptr) {
    for (int32_t i = 0; i < from->NumArguments(); ++i) entries.push_back(from->Argument(i));
  }
  for (TCVNExprToken* entry : entries) {
    // Restarts for each entry, because a derived column's position is relative to its own table.
    int32_t index = 0;
    for (TCVNExprToken* derived : DerivedColumns(entry)) {
      auto selectColumn = std::make_unique<TCVNExprToken>(ttSELECTCOLUMN, toNONE);
      selectColumn->SetTokenConstant(derived->CorrelationName());
      auto reference = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
      reference->SetName(derived->CorrelationName());
      reference->SetSourceName(entry->CorrelationName());
      reference->SetSourceToken(entry);
      reference->SetPosition(index++);
      reference->AssignType(*derived);
      reference->SetNumArguments(2);
      selectColumn->AddArgument(std::move(reference));
      // The reference has been moved into the select column, so its type is read back through the
      // argument.
      selectColumn->AssignType(*selectColumn->Argument(0));
      select->InsertArgument(position++, std::move(selectColumn));
    }
    const TCVNTestTable* source = TableOfEntry(entry);
    // A derived table ends here, its columns already added above; a base table had an empty loop
    // above and continues below.
    if (source == nullptr) continue;
    for (const TCVNTestColumn& column : source->Columns) {
      if (column.Hidden) continue;
      auto selectColumn = std::make_unique<TCVNExprToken>(ttSELECTCOLUMN, toNONE);
      selectColumn->SetTokenConstant(column.Name);
      selectColumn->AddArgument(ResolvedColumn(entry, *source, column));
      selectColumn->AssignType(*selectColumn->Argument(0));
      select->InsertArgument(position++, std::move(selectColumn));
    }
  }
}

// Fills the target with all visible columns of the table in catalog order. A derived or unknown
// table adds nothing and raises no error here.
void TCVNTestCatalogExpr::AddInsertColumns(TCVNExprToken* table, TCVNExprToken* target) {
  Log("20");
  const TCVNTestTable* source = TableOfEntry(table);
  if (source == nullptr || target == nullptr) return;
  for (const TCVNTestColumn& column : source->Columns) {
    if (!column.Hidden) target->AddArgument(ResolvedColumn(table, *source, column));
  }
}

void TCVNTestCatalogExpr::OpenQualifiedDatabase(TCVNExprToken* token) {
  Log("21:" + Narrow(token->DatabaseName()));
  // The flag on the token keeps the count balanced: opening the same token twice raises
  // FOpenDatabases once, and the matching close lowers it once.
  if (token->DatabaseName().empty() || token->DatabaseOpen()) return;
  token->SetDatabaseOpen(true);
  ++FOpenDatabases;
}

void TCVNTestCatalogExpr::CloseQualifiedDatabase(TCVNExprToken* token) {
  Log("22:" + Narrow(token->DatabaseName()));
  if (token->DatabaseName().empty() || !token->DatabaseOpen()) return;
  token->SetDatabaseOpen(false);
  --FOpenDatabases;
}

// An unknown function and an index out of range both give null; neither raises an error.
TCVNExprTokenPtr TCVNTestCatalogExpr::FunctionParameterType(const TCVNString& functionName, int32_t index) {
  Log("23:" + Narrow(functionName) + ":" + std::to_string(index));
  const TCVNTestRoutine* routine = FindRoutine(functionName, true);
  return routine == nullptr ? nullptr : ParamToken(*routine, index);
}

TCVNExprTokenPtr TCVNTestCatalogExpr::ProcedureParameterType(const TCVNString& procedureName, int32_t index) {
  Log("24:" + Narrow(procedureName) + ":" + std::to_string(index));
  const TCVNTestRoutine* routine = FindRoutine(procedureName, false);
  return routine == nullptr ? nullptr : ParamToken(*routine, index);
}

bool TCVNTestCatalogExpr::EntryHasColumn(TCVNExprToken* entry, TCVNExprToken* column) {
  Log("25:" + Narrow(entry->Name()) + "." + Narrow(column->Name()));
  int32_t index = 0;
  // Derived tables are tried first, since TableOfEntry returns null for them.
  if (FindDerivedColumn(entry, column->Name(), index) != nullptr) return true;
  const TCVNTestTable* table = TableOfEntry(entry);
  // A lenient table has whatever column is asked for, and asking adds it. This must come before
  // the ordinary lookup, which would reject a name not seen before.
  if (table == &FAnyTable) return LenientColumn(column->Name()) != nullptr;
  return table != nullptr && table->FindColumn(column->Name()) != nullptr;
}

void TCVNTestCatalogExpr::BindReference(TCVNExprToken* token, TCVNTokenType kind) {
  Log("26:" + std::to_string(kind) + ":" + Narrow(token->Name()));
  switch (kind) {
    case ttTABLEREF:
    case ttTABLE: {
      if (token->TokenOperator() == toDERIVED) {
        // A derived table at position 2 gets ID 1002, well away from the fixed table IDs 1 to 5
        // and the lenient 99. ReleaseResolvedNode relies on the ID being nonzero.
        token->SetID(1000 + token->Position());  // the temporary view of a derived table
        return;
      }
      const TCVNTestTable* table = FindTable(token->Name());
      // ExprError has to throw, because the code after it uses the table; the column and routine
      // cases below depend on this too.
      if (table == nullptr)
        ExprError(u"The table " + token->Name() + u" does not exist", token->Line(), token->Col());
      token->SetID(table->ID);
      return;
    }
    case ttCOLUMNREF: {
      int32_t derivedIndex = 0;
      // A column of a derived table takes its type from the select column inside the query, not
      // from a catalog table.
      if (const TCVNExprToken* derived =
              FindDerivedColumn(token->SourceToken(), token->Name(), derivedIndex)) {
        token->AssignType(*derived);
        token->SetPosition(derivedIndex);
        token->SetOriginName(derived->CorrelationName());
        return;
      }
      const TCVNTestTable* table = TableOfEntry(token->SourceToken());
      // The column is added before its index is looked up, so that the lookup succeeds. The name *
      // is left out, so no column of that name is ever created.
      if (table == &FAnyTable && token->Name() != u"*") LenientColumn(token->Name());
      const int32_t index = table == nullptr ? -1 : table->ColumnIndex(token->Name());
      if (index < 0) {
        ExprError(u"The column " + token->Name() + u" does not exist", token->Line(), token->Col());
      }
      AssignColumnType(*token, table->Columns[index]);
      token->SetPosition(index);
      token->SetOriginName(table->Columns[index].Name);
      return;
    }
    case ttROWCOLUMNREF: {
      // Row columns belong to the table of the trigger, so the source token is not consulted.
      const TCVNTestTable* table = TriggerTable(token);
      const int32_t index = table == nullptr ? -1 : table->ColumnIndex(token->Name());
      if (index < 0) {
        ExprError(u"The column " + token->Name() + u" does not exist", token->Line(), token->Col());
      }
      AssignColumnType(*token, table->Columns[index]);
      token->SetPosition(index);
      return;
    }
    case ttFUNCREF:
    case ttPROCREF: {
      // The kind decides which routines are searched, so Tax called as a procedure is reported as
      // missing.
      const TCVNTestRoutine* routine = FindRoutine(token->Name(), kind == ttFUNCREF);
      if (routine == nullptr) {
        ExprError(u"The routine " + token->Name() + u" does not exist", token->Line(), token->Col());
      }
      if (kind == ttFUNCREF) {
        token->SetDataType(routine->Result.DataType);
        token->SetLength(routine->Result.Length);
        token->SetScale(routine->Result.Scale);
      }
      return;
    }
    case ttCOLLATIONREF: {
      std::u16string_view name = token->Name();
      int32_t flags = 0;
      static constexpr std::pair<std::u16string_view, int32_t> kSuffixes[] = {
          {u"_CI", CVN_COLLATION_IGNORE_CASE},
          {u"_AI", CVN_COLLATION_IGNORE_ACCENT},
          {u"_KI", CVN_COLLATION_IGNORE_KANA},
          {u"_WI", CVN_COLLATION_IGNORE_WIDTH}};
      // Strips suffixes from the end until a full pass finds none, so they may come in any order.
      // UNI_CI_AI loses _AI in the first pass and _CI in the second, which leaves UNI with both
      // flags set. The size test keeps a name made of a suffix alone from becoming empty.
      for (bool found = true; found;) {
        found = false;
        for (auto [suffix, flag] : kSuffixes) {
          if (name.size() > suffix.size() &&
              SameTextIgnoreCase(name.substr(name.size() - suffix.size()), suffix)) {
            flags |= flag;
            name.remove_suffix(suffix.size());
            found = true;
          }
        }
      }
      if (!SameTextIgnoreCase(name, u"ANSI") && !SameTextIgnoreCase(name, u"UNI")) {
        // Reports the token's full name, since the local one has lost its suffixes by now.
        ExprError(u"The collation " + token->Name() + u" does not exist", token->Line(), token->Col());
      }
      token->SetCollation(flags);
      return;
    }
    default:
      return;
  }
}

void TCVNTestCatalogExpr::ReleaseResolvedNode(TCVNExprToken* token) {
  // Logs only derived tables that BindReference gave an ID; one that was never bound releases
  // nothing.
  if (token->TokenType() == ttTABLEREF && token->TokenOperator() == toDERIVED && token->ID() != 0) {
    Log("27:" + Narrow(token->Name()));
  }
}

bool TCVNTestCatalogExpr::HasTextIndex(TCVNExprToken* column) {
  Log("28:" + Narrow(column->Name()));
  const TCVNTestTable* table = TableOfEntry(column->SourceToken());
  const TCVNTestColumn* found = table == nullptr ? nullptr : table->FindColumn(column->Name());
  // Of the fixed tables only customers.name passes this test. A column of a derived table has no
  // catalog table and so gives false.
  return found != nullptr && found->TextIndexed;
}

// Climbs to the nearest trigger node or, failing that, to the root, where only a CREATE or ALTER
// TRIGGER statement can still supply one.
TCVNExprToken* TCVNTestCatalogExpr::FindTrigger(const TCVNExprToken* token) {
  const TCVNExprToken* node = token;
  while (node != nullptr && node->TokenType() != ttTRIGGER && node->UpperToken() != nullptr)
    node = node->UpperToken();
  if (node == nullptr) return nullptr;
  if (node->TokenType() == ttTRIGGER) return const_cast<TCVNExprToken*>(node);
  // The WHEN condition of CREATE or ALTER TRIGGER stands beside the trigger.
  const bool statement = node->TokenType() == ttDYNSTATEMENT &&
                         (node->TokenOperator() == toCREATE || node->TokenOperator() == toALTER) &&
                         node->TokenID() == CVN_OBJECT_TRIGGER;
  return statement ? node->Argument(CVN_TRIGGER_NAME) : nullptr;
}

// Uses the table named by the statement at the root. A trigger body compiled by itself has no such
// statement, so the table name held in FTriggerTable is used instead.
const TCVNTestTable* TCVNTestCatalogExpr::TriggerTable(const TCVNExprToken* token) {
  const TCVNExprToken* root = token;
  while (root != nullptr && root->UpperToken() != nullptr) root = root->UpperToken();
  const TCVNExprToken* table =
      root != nullptr && root->TokenType() == ttDYNSTATEMENT ? root->Argument(CVN_TRIGGER_TABLE) : nullptr;
  return FindTable(table != nullptr ? std::u16string_view(table->Name())
                                    : std::u16string_view(FTriggerTable));
}

void TCVNTestCatalogExpr::PrepareColumnReference(TCVNExprToken* column) {
  TCVNCompiledExpr::PrepareColumnReference(column);
  const bool oldRow = SameTextIgnoreCase(column->SourceName(), u"OldRow");
  if (!oldRow && !SameTextIgnoreCase(column->SourceName(), u"NewRow")) return;
  Log("29:" + Narrow(column->SourceName()));
  // The new type sends the column to the ttROWCOLUMNREF case of BindReference, which looks in the
  // trigger's table.
  column->SetTokenType(ttROWCOLUMNREF);
  const TCVNExprToken* trigger = FindTrigger(column);
  if (trigger == nullptr) return;
  // An insert has no old row and a delete no new one; a stored trigger body (no event) has both.
  const int32_t event = trigger->TokenID();
  // The column keeps its new type but gets no source token from the row variables, as with OldRow
  // in an insert trigger.
  if ((oldRow && event == CVN_TRIGGER_INSERT) || (!oldRow && event == CVN_TRIGGER_DELETE)) return;
  const TCVNExprToken* rows = trigger->Argument(CVN_ROUTINE_ROWVARIABLES);
  if (rows != nullptr)
    column->SetSourceToken(rows->Argument(oldRow ? CVN_ROWVARIABLE_OLDROW : CVN_ROWVARIABLE_NEWROW));
}

// This hook and the three after it only log, so that a test can see in which order names were
// resolved.
void TCVNTestCatalogExpr::FromEntryResolved(TCVNExprToken* entry) { Log("30:" + Narrow(entry->Name())); }
void TCVNTestCatalogExpr::ColumnResolved(TCVNExprToken* column) { Log("31:" + Narrow(column->Name())); }
void TCVNTestCatalogExpr::FunctionResolved(TCVNExprToken* function) { Log("32:" + Narrow(function->Name())); }
void TCVNTestCatalogExpr::ProcedureResolved(TCVNExprToken* procedure) {
  Log("33:" + Narrow(procedure->Name()));
}

// ---- Filter hooks
// ------------------------------------------------------------------------------------------

int32_t TCVNTestCatalogExpr::FilterRowSize() {
  const TCVNTestTable* table = FilterTable();
  return table == nullptr ? TCVNCompiledExpr::FilterRowSize() : table->RowSize;
}

int32_t TCVNTestCatalogExpr::FilterRowCount() {
  const TCVNTestTable* table = FilterTable();
  return table == nullptr ? TCVNCompiledExpr::FilterRowCount() : table->Rows;
}

TCVNString TCVNTestCatalogExpr::FilterTableName() {
  const TCVNTestTable* table = FilterTable();
  return table == nullptr ? TCVNCompiledExpr::FilterTableName() : table->Name;
}

void TCVNTestCatalogExpr::EstimateFilterCondition(TCVNExprToken* token) {
  Log("37");
  const TCVNTestTable* table = FilterTable();
  const TCVNExprToken* column = nullptr;
  // Only a column on the left is recognised: id = 5 can be estimated here, while 5 = id goes to
  // the base class.
  if (token->TokenType() == ttBINARY && IsComparisonOperator(token->TokenOperator())) {
    column = token->LeftToken();
  } else if (token->TokenType() == ttEXTBINARY) {
    column = token->Argument(CVN_PREDICATE_VALUE);
  }
  const int32_t index = table == nullptr || column == nullptr || column->TokenType() != ttCOLUMNREF
                            ? -1
                            : table->ColumnIndex(column->Name());
  if (index < 0) {
    TCVNCompiledExpr::EstimateFilterCondition(token);
    return;
  }
  const TCVNTestColumn& found = table->Columns[index];
  // Contains conditions need the text index and all others the ordinary one, so customers.name is
  // indexed for a contains search but not for a comparison.
  const bool indexed = token->TokenType() == ttEXTBINARY && IsContainsOperator(token->TokenOperator())
                           ? found.TextIndexed
                           : found.Indexed;
  if (indexed) {
    token->SetOptimizeType(2);
    token->SetOptimizeCount(found.Estimate);
    // Widened before multiplying, so that large row counts do not overflow 32 bits.
    token->SetOptimizeCost(int64_t{found.Estimate} * table->RowSize);
    token->SetOptimizeName(u"idx_" + found.Name);
    token->SetOptimizeHintName(TCVNString());
    // Index numbers start at 1: orders.customer_id, at position 1, gives 2 and the name
    // idx_customer_id.
    token->SetOptimizeNumber(index + 1);
  } else {
    token->SetOptimizeType(0);
    token->SetOptimizeCount(table->Rows);
    // Without an index the whole table is charged: a condition on orders.total counts 5000 rows
    // and costs 5000 * 60 = 300000.
    token->SetOptimizeCost(int64_t{table->Rows} * table->RowSize);
    token->SetOptimizeName(table->Name);
    token->SetOptimizeHintName(found.Name);
    token->SetOptimizeNumber(-1);
  }
}

}  // namespace cvn::test
