/*
 * Ties compiled SQL expressions to a configuration: the parser, validater and builder come from
 * the host of the parent object or of the original catalog, and names in the token tree are looked
 * up in a catalog. Parsing yields tokens, and validation calls the hooks here, which find the
 * catalog for a token and let it bind, expand or release that token. FCatalog is shared state that
 * moves when a used database is opened, while FOriginalCatalog keeps the first catalog set. The
 * statement, routine and job classes vary the parse entry point and options, and user routines
 * also record which routines they call.
 */
#include "engine/catalog/catalog/cvncatalogexpr.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/config/cvnconfigservices.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/objects/cvnconfigobject.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvnlexer.h"

namespace cvn {

namespace {

// Gives null both for a null parent and for a parent that owns no routine, so callers test the
// result before using it.
TCVNRoutineOwner* RoutineOwnerOf(TCVNConfigObject* parent) { return dynamic_cast<TCVNRoutineOwner*>(parent); }

// Bodies stored before 2.04 were written in the dynamic-SQL dialect.
TCVNParseOptions WithDialectConversion(TCVNParseOptions options, TCVNConfigObject* parent) {
  const TCVNRoutineOwner* owner = RoutineOwnerOf(parent);
  // The comparison is strict: a routine stored at exactly this version is parsed unconverted, and
  // so is one whose parent is no routine owner.
  if (owner && owner->RoutineVersion() < CVN_VERSION_2_04_ROUTINES) options += poConvertDynamic;
  return options;
}

// The parent's name, a blank and the kind word.
TCVNString OwnerTypeName(const TCVNConfigObject* parent, std::u16string_view kind) {
  // A parent named Orders and the kind "procedure" give "Orders procedure". Without a parent the
  // result starts with the blank.
  return (parent ? parent->GetName() : TCVNString()) + u" " + TCVNString(kind);
}

// A routine name the parser reads without quotes: identifier characters only,
// and no word that starts a statement, a procedural statement or a function.
bool NameStandsBare(std::u16string_view name) {
  // An empty name fails here, which also keeps front() from being called on an empty view.
  if (name.empty() || !IsLexIdentifierStart(name.front())) return false;
  for (char16_t ch : name.substr(1))
    if (!IsLexIdentifierChar(ch)) return false;
  // The index functions give a negative number for a word they do not know. A name made of
  // identifier characters only, such as Select, still fails if one of the three lists holds it.
  return StatementNameIndex(name) < 0 && ControlNameIndex(name) < 0 && FunctionNameIndex(name) < 0;
}

// The CREATE or ALTER TRIGGER statement root, or null.
const TCVNExprToken* TriggerStatement(const TCVNExprToken* root) {
  if (!root || root->TokenType() != ttDYNSTATEMENT) return nullptr;
  if (root->TokenOperator() != toCREATE && root->TokenOperator() != toALTER) return nullptr;
  return root->TokenID() == CVN_OBJECT_TRIGGER ? root : nullptr;
}

}  // namespace

// ---- TCVNCatalogExpr -------------------------------------------------------------------------

TCVNCatalogExpr::~TCVNCatalogExpr() {
  // The hooks of this class release what resolution attached; a destructor
  // has no caller to report a failure of that to.
  try {
    Clear();
  } catch (...) {
  }
}

void TCVNCatalogExpr::SetCatalog(TCVNCatalog* value) noexcept {
  FCatalog = value;
  // Only the first catalog that is not null is kept as the original. After SetCatalog(A) and
  // SetCatalog(B), FCatalog is B and FOriginalCatalog is still A.
  if (!FOriginalCatalog) FOriginalCatalog = value;
}

// The parent decides first. The fallback is the original catalog and not FCatalog, so opening
// another database halfway through a statement does not change which parser or validater is used.
TCVNCatalogHost* TCVNCatalogExpr::Host() const noexcept {
  if (FParent)
    if (TCVNCatalogHost* host = CatalogHost(*FParent)) return host;
  if (FOriginalCatalog) return CatalogHost(*FOriginalCatalog);
  return nullptr;
}

// Null means that neither the parent nor the original catalog leads to a host. RequireParser turns
// that into an exception for callers that cannot go on without a parser.
TCVNExprParser* TCVNCatalogExpr::GetParser() {
  TCVNCatalogHost* host = Host();
  return host ? host->Parser() : nullptr;
}

TCVNExprValidater* TCVNCatalogExpr::GetValidater() {
  TCVNCatalogHost* host = Host();
  return host ? host->Validater() : nullptr;
}

TCVNExprBuilder* TCVNCatalogExpr::GetBuilder() {
  TCVNCatalogHost* host = Host();
  return host ? host->Builder() : nullptr;
}

TCVNExprParser& TCVNCatalogExpr::RequireParser() {
  TCVNExprParser* parser = GetParser();
  // A missing parser is an error of the program and not of the SQL text, hence logic_error: the
  // handlers for ECVNException in these classes do not catch it and report it at a token.
  if (!parser) throw std::logic_error("no parser to compile the " + Utf16ToUtf8(GetTypeName()));
  return *parser;
}

TCVNExprValidater& TCVNCatalogExpr::RequireValidater() {
  TCVNExprValidater* validater = GetValidater();
  if (!validater) throw std::logic_error("no validater to compile the " + Utf16ToUtf8(GetTypeName()));
  return *validater;
}

// Searches in the same order as Host. The callers here take null to mean that nobody wants the
// begin and end notices, and go on without them.
TCVNConfigServices* TCVNCatalogExpr::Services() const noexcept {
  if (FParent)
    if (TCVNConfigServices* services = ConfigServices(*FParent)) return services;
  return FOriginalCatalog ? ConfigServices(*FOriginalCatalog) : nullptr;
}

TCVNDatabaseContainer& TCVNCatalogExpr::FindDatabase(std::u16string_view databaseName) {
  TCVNCatalogHost* host = Host();
  if (!host)
    throw std::logic_error("no configuration to find the database " + Utf16ToUtf8(databaseName) + " in");
  return host->FindDatabase(databaseName);
}

TCVNCatalog& TCVNCatalogExpr::CatalogOf(TCVNDatabaseContainer& database) {
  auto* catalog = dynamic_cast<TCVNCatalog*>(database.Catalog());
  // The dereference below counts on CatalogNotReadError not returning.
  if (!catalog) database.CatalogNotReadError();
  return *catalog;
}

// The token's own database name wins, then that of its source token. A source without a database
// name settles the matter for the current catalog; GetDatabaseName is asked only when there is no
// source. A column without a name of its own, bound to a table in database Sales, is thus looked
// up in the catalog of Sales. The result is null only if FCatalog is null.
TCVNCatalog* TCVNCatalogExpr::GetTokenCatalog(const TCVNExprToken& token) {
  TCVNString databaseName = token.DatabaseName();
  if (databaseName.empty() && token.SourceToken()) {
    databaseName = token.SourceToken()->DatabaseName();
    if (databaseName.empty()) return FCatalog;
  }
  if (databaseName.empty()) databaseName = GetDatabaseName(&token);
  if (databaseName.empty()) return FCatalog;
  return &CatalogOf(FindDatabase(databaseName));
}

void TCVNCatalogExpr::ReportAtToken(const TCVNExprToken& token, const ECVNException& error) {
  // Only the message and the position are handed on, not the error code. A caller whose client
  // needs the code must let the exception pass instead, as ExpandWildcardColumn does.
  ExprError(error.ErrorMsg(), token.Line(), token.Col());
}

// ---- Compiling -------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNCatalogExpr::ParseTokens() {
  // OpenUsedDatabase may have moved FCatalog during an earlier pass, so parsing starts from here,
  // as ValidateFor and Unlock do.
  RestoreCatalog();
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  return parser.ParseExpr({poAllowSchemaQualifier, poAllowTableQualifier});
}

void TCVNCatalogExpr::ValidateTokens() { ValidateFor(0, 0); }

void TCVNCatalogExpr::ValidateFor(int32_t requiredDataType, int32_t requiredSubType) {
  RestoreCatalog();
  TCVNExprValidater& validater = RequireValidater();
  validater.Initialize(*this);
  // The validater belongs to the host and may have served another expression, so both requirements
  // are set on each run, after Initialize.
  validater.SetRequiredDataType(requiredDataType);
  validater.SetRequiredSubType(requiredSubType);
  try {
    validater.Validate();
  } catch (...) {
    // Nothing validation took may stay locked; the error passes on as it was.
    Unlock();
    throw;
  }
}

void TCVNCatalogExpr::Unlock() {
  RestoreCatalog();
  // Does without a validater instead of throwing, because this also runs while ValidateFor is
  // handling an error.
  if (TCVNExprValidater* validater = GetValidater()) {
    validater->Initialize(*this);
    validater->Unlock();
  }
}

// A null token stands for the whole tree. Without a builder or any tokens the result is empty text
// and no error.
TCVNString TCVNCatalogExpr::BuildText(TCVNExprToken* token, bool plan, bool planCosts,
                                      bool showParameterValues, bool statement) {
  TCVNExprBuilder* builder = GetBuilder();
  if (!token) token = Tokens();
  if (!builder || !token) return {};
  // The builder comes from the host, so text and settings of an earlier build may still be in it.
  // A build that throws skips the closing ClearExpr, which is why clearing at the start is needed
  // as well.
  builder->ClearExpr();
  builder->SetIndentationLevel(-1);
  builder->SetIncludeLineBreaks(false);
  builder->SetIncludePlan(plan);
  builder->SetIncludePlanCosts(planCosts);
  builder->SetIncludeParameterValues(showParameterValues);
  if (statement)
    builder->BuildStatement(token);
  else
    builder->BuildExpr(token);
  // The text has to be taken before the builder is cleared again.
  TCVNString text = builder->ExpressionLiteral();
  builder->ClearExpr();
  return text;
}

TCVNString TCVNCatalogExpr::Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues) {
  return BuildText(token, plan, planCosts, showParameterValues, false);
}

void TCVNCatalogExpr::ExpressionChanged() {
  TCVNCompiledExpr::ExpressionChanged();
  if (FParent) FParent->SetModified(true);
}

bool TCVNCatalogExpr::Compare(const TCVNExpr& other) const {
  // Any compiled expression can be equal, whatever its class here; other kinds of expression never
  // are. The texts are compared, not the tokens, so a difference that TrimSQLText leaves in
  // counts.
  const auto* source = dynamic_cast<const TCVNCompiledExpr*>(&other);
  return source && TrimSQLText(Expression()) == TrimSQLText(source->Expression());
}

// ---- Catalog hooks ---------------------------------------------------------------------------

void TCVNCatalogExpr::OpenUsedDatabase(TCVNExprToken* token) {
  if (!token) {
    RestoreCatalog();
    return;
  }
  try {
    TCVNDatabaseContainer& database = FindDatabase(token->Name());
    // The begin notice reads the catalog of a database not yet open.
    if (database.Catalog() != FCatalog)
      if (TCVNConfigServices* services = Services()) services->DoBeginReadCatalog(database);
    // Comes after the begin notice, since CatalogOf fails while the catalog is unread. If any step
    // before this throws, FCatalog still points to the former catalog and the token is not marked
    // open.
    FCatalog = &CatalogOf(database);
    token->SetDatabaseOpen(true);
  } catch (const ECVNException& error) {
    ReportAtToken(*token, error);
  }
}

void TCVNCatalogExpr::CloseUsedDatabase(TCVNExprToken* token) {
  if (!token) {
    RestoreCatalog();
    return;
  }
  try {
    TCVNDatabaseContainer& database = FindDatabase(token->Name());
    if (token->DatabaseOpen() && database.Catalog() != FCatalog)
      if (TCVNConfigServices* services = Services()) services->DoEndReadCatalog(database);
    FCatalog = &CatalogOf(database);
    token->SetDatabaseOpen(false);
  } catch (const ECVNException& error) {
    ReportAtToken(*token, error);
  }
}

void TCVNCatalogExpr::ExpandWildcardColumn(TCVNExprToken* query, TCVNExprToken* table, int32_t& position,
                                           TCVNExprToken* /*selectColumn*/) {
  TCVNExprToken* select = query ? query->Argument(CVN_QUERY_SELECT) : nullptr;
  // The position must name an existing entry: in a list of two, 0 and 1 are accepted, while 2
  // leaves the query as it was.
  if (!select || position < 0 || position >= select->NumArguments()) return;
  // The wildcard leaves the list first and is freed when its columns are in.
  TCVNExprTokenPtr wildcard = select->DeleteArgument(position);
  // A qualified wildcard expands one table, a plain one all entries of the FROM clause in their
  // order: for FROM a, b the entries are a, then b. The one position variable goes by reference
  // through all the calls, so the columns of b can follow those of a.
  std::vector<TCVNExprToken*> entries;
  if (table) {
    entries.push_back(table);
  } else if (TCVNExprToken* from = query->Argument(CVN_QUERY_FROM)) {
    for (int32_t i = 0; i < from->NumArguments(); ++i)
      if (TCVNExprToken* entry = from->Argument(i)) entries.push_back(entry);
  }
  // A look-up error passes unchanged: the client tells a missing object by its code.
  for (TCVNExprToken* entry : entries)
    if (TCVNCatalog* catalog = GetTokenCatalog(*entry))
      catalog->ExpandSelectColumns(*select, *entry, position, *wildcard, FEffectiveUser);
}

// Look-up errors are not caught here and reach the caller. Without a catalog the target stays
// unchanged.
void TCVNCatalogExpr::AddInsertColumns(TCVNExprToken* table, TCVNExprToken* target) {
  if (!table || !target) return;
  if (TCVNCatalog* catalog = GetTokenCatalog(*table))
    catalog->AddTableColumns(*table, *target, FEffectiveUser);
}

void TCVNCatalogExpr::OpenQualifiedDatabase(TCVNExprToken* token) {
  if (!token || token->DatabaseName().empty()) return;
  TCVNDatabaseContainer& database = FindDatabase(token->DatabaseName());
  // FCatalog is tested first because a database not yet read has a null catalog too, and two nulls
  // would pass for an open database. On this return the token stays unmarked, so
  // CloseQualifiedDatabase sends no end notice for it.
  if (FCatalog && database.Catalog() == FCatalog) return;
  if (TCVNConfigServices* services = Services()) services->DoBeginReadCatalog(database);
  // Marked only after the begin notice has succeeded; a notice that throws therefore gets no
  // matching end. Unlike OpenUsedDatabase, this leaves FCatalog where it is.
  token->SetDatabaseOpen(true);
}

void TCVNCatalogExpr::CloseQualifiedDatabase(TCVNExprToken* token) {
  if (!token || token->DatabaseName().empty()) return;
  // The token is released even when the database cannot be found any more.
  const bool open = token->DatabaseOpen();
  // With the mark cleared, a second call for the same token sends no second end notice.
  token->SetDatabaseOpen(false);
  if (open)
    if (TCVNConfigServices* services = Services())
      services->DoEndReadCatalog(FindDatabase(token->DatabaseName()));
}

TCVNExprTokenPtr TCVNCatalogExpr::FunctionParameterType(const TCVNString& functionName, int32_t index) {
  // Looks only in the current catalog; a name meant for another database is not routed there as
  // GetTokenCatalog would do.
  return FCatalog ? FCatalog->GetFunctionParamToken(functionName, index) : nullptr;
}

TCVNExprTokenPtr TCVNCatalogExpr::ProcedureParameterType(const TCVNString& procedureName, int32_t index) {
  return FCatalog ? FCatalog->GetProcedureParamToken(procedureName, index) : nullptr;
}

bool TCVNCatalogExpr::EntryHasColumn(TCVNExprToken* entry, TCVNExprToken* column) {
  if (!entry || !column) return false;
  TCVNCatalog* catalog = GetTokenCatalog(*entry);
  // An error in finding the catalog or the column passes to the caller, while HasTextIndex reports
  // it at the token and answers false.
  return catalog && catalog->TableHasColumn(*entry, *column, FEffectiveUser);
}

void TCVNCatalogExpr::BindReference(TCVNExprToken* token, TCVNTokenType kind) {
  if (!token) return;
  try {
    // The catalog gets the first table, the source name and the owner table along with the token,
    // as context for names that do not tell their table themselves.
    if (TCVNCatalog* catalog = GetTokenCatalog(*token))
      catalog->ResolveReferenceToken(*token, kind, GetFirstTableName(token), GetSourceName(token),
                                     GetOwnerTable(), FEffectiveUser);
  } catch (const ECVNException& error) {
    ReportAtToken(*token, error);
  }
}

void TCVNCatalogExpr::ReleaseResolvedNode(TCVNExprToken* token) {
  // Only derived tables are handed back to the catalog; any other node is left as it is.
  if (!token || !FCatalog || token->TokenType() != ttTABLEREF || token->TokenOperator() != toDERIVED) return;
  try {
    FCatalog->ReleaseDerivedTable(*token, FEffectiveUser);
  } catch (const ECVNException& error) {
    ReportAtToken(*token, error);
  }
}

bool TCVNCatalogExpr::HasTextIndex(TCVNExprToken* column) {
  if (!column) return false;
  try {
    TCVNCatalog* catalog = GetTokenCatalog(*column);
    return catalog && catalog->ColumnHasTextIndex(*column, FEffectiveUser, GetFirstTableName(column),
                                                  GetSourceName(column), GetOwnerTable());
  } catch (const ECVNException& error) {
    ReportAtToken(*column, error);
  }
  return false;
}

// ---- TCVNCatalogStatement --------------------------------------------------------------------

TCVNExprTokenPtr TCVNCatalogStatement::ParseTokens() {
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  return parser.ParseStatement({poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
}

TCVNString TCVNCatalogStatement::GetFirstTableName(const TCVNExprToken* token) {
  // In a trigger statement the columns belong to the table the trigger is on, so that table is the
  // answer whatever token is asked about. If the statement has no table argument, the name is
  // empty.
  if (const TCVNExprToken* trigger = TriggerStatement(Tokens())) {
    const TCVNExprToken* table = trigger->Argument(CVN_TRIGGER_TABLE);
    return table ? table->Name() : TCVNString();
  }
  return TCVNCatalogExpr::GetFirstTableName(token);
}

TCVNString TCVNCatalogStatement::Build(TCVNExprToken* token, bool plan, bool planCosts,
                                       bool showParameterValues) {
  return BuildText(token, plan, planCosts, showParameterValues, true);
}

void TCVNCatalogStatement::PrepareColumnReference(TCVNExprToken* column) {
  TCVNCatalogExpr::PrepareColumnReference(column);
  const TCVNExprToken* trigger = TriggerStatement(Tokens());
  if (!column || !trigger) return;
  // Done before the row is looked for, so a reference that finds no row is still marked as a row
  // column.
  column->SetTokenType(ttROWCOLUMNREF);
  const TCVNExprToken* name = trigger->Argument(CVN_TRIGGER_NAME);
  // The row variables hang below the trigger's name token, and the same token carries the event in
  // its TokenID.
  const TCVNExprToken* rows = name ? name->Argument(CVN_ROUTINE_ROWVARIABLES) : nullptr;
  if (!rows) return;
  TCVNExprToken* oldRow = rows->Argument(CVN_ROWVARIABLE_OLDROW);
  TCVNExprToken* newRow = rows->Argument(CVN_ROWVARIABLE_NEWROW);
  const bool insert = name->TokenID() == CVN_TRIGGER_INSERT;
  const bool remove = name->TokenID() == CVN_TRIGGER_DELETE;
  // An insert has no old row and a delete no new row: such a reference stays
  // unbound and the validater reports it.
  if (SameTextIgnoreCase(column->SourceName(), u"OldRow") && !insert)
    column->SetSourceToken(oldRow);
  else if (SameTextIgnoreCase(column->SourceName(), u"NewRow") && !remove)
    column->SetSourceToken(newRow);
}

// ---- TCVNCatalogRoutine ----------------------------------------------------------------------

TCVNExprTokenPtr TCVNCatalogRoutine::ParseTokens() {
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  const TCVNRoutineOwner* owner = RoutineOwnerOf(Parent());
  // The owner decides between function and procedure, not the class of this object. A parent that
  // owns no routine is parsed as a procedure, the form that may also return a cursor.
  if (owner && owner->IsRoutineFunction())
    return parser.ParseFunctionRoutine(WithDialectConversion({poCheckEndRoutine}, Parent()));
  return parser.ParseProcedureRoutine(
      WithDialectConversion({poAllowCursorReturn, poCheckEndRoutine}, Parent()));
}

void TCVNCatalogRoutine::Rename(std::u16string_view newName) {
  const TCVNString& text = Expression();
  // Positions in the scanner count from 1. The first token is kept, the second is the name to
  // replace.
  int32_t position = 1;
  const TCVNString leading = NextSQLToken(text, position);
  const TCVNString oldName = NextSQLToken(text, position);
  // The length test keeps a single quote mark from counting as both the opening and the closing
  // one.
  const bool oldQuoted = oldName.size() >= 2 && oldName.front() == u'"' && oldName.back() == u'"';
  // A name that cannot stand bare (blanks, parentheses, a leading digit) is
  // quoted too, so that the text still reads back.
  const TCVNString written =
      oldQuoted || !NameStandsBare(newName) ? QuoteSQLName(newName) : TCVNString(newName);
  // Turns the position into an offset from 0. If scanning "procedure Old (a)" stops at position
  // 14, the rest starts at offset 13, just behind Old. The limit matters when the name ends the
  // text, as substr throws for an offset beyond the end.
  const size_t restStart = std::min(static_cast<size_t>(position - 1), text.size());
  SetExpression(leading + u" " + written + u" " + text.substr(restStart));
}

// ---- TCVNUserRoutine -------------------------------------------------------------------------

void TCVNUserRoutine::AfterCompile() {
  TCVNRoutineOwner* owner = RoutineOwnerOf(Parent());
  if (!owner) return;
  for (TCVNSelectedConfigObjects* list : {owner->ReferencedFunctions(), owner->ReferencedProcedures()}) {
    if (!list) continue;
    // The resolve hooks can add the same routine for each call in the body, so three calls may
    // leave three entries. Sorting first puts equal ids side by side before the duplicates go.
    list->SortByID();
    list->RemoveDuplicates();
  }
}

void TCVNUserRoutine::AfterDecompile() {
  TCVNRoutineOwner* owner = RoutineOwnerOf(Parent());
  if (!owner) return;
  // Emptied here so that the next compile does not add to references from the former body.
  for (TCVNSelectedConfigObjects* list : {owner->ReferencedFunctions(), owner->ReferencedProcedures()})
    if (list) list->Clear();
}

void TCVNUserRoutine::FunctionResolved(TCVNExprToken* function) {
  TCVNRoutineOwner* owner = RoutineOwnerOf(Parent());
  // Calls not marked as user-defined functions have no routine in the catalog to refer to and are
  // skipped.
  if (!function || !owner || !Catalog() || function->TokenOperator() != toUDF) return;
  try {
    TCVNConfigObject* found = Catalog()->FindRoutine(function->Name(), true, true);
    // A function that calls itself is not listed among its own references.
    if (found && found != Parent() && owner->ReferencedFunctions())
      owner->ReferencedFunctions()->AddReference(*found);
  } catch (const ECVNException& error) {
    ReportAtToken(*function, error);
  }
}

void TCVNUserRoutine::ProcedureResolved(TCVNExprToken* procedure) {
  TCVNRoutineOwner* owner = RoutineOwnerOf(Parent());
  if (!procedure || !owner || !Catalog()) return;
  try {
    // The second argument is false here and true in FunctionResolved, which separates procedures
    // from functions in the same look-up.
    TCVNConfigObject* found = Catalog()->FindRoutine(procedure->Name(), false, true);
    if (found && found != Parent() && owner->ReferencedProcedures())
      owner->ReferencedProcedures()->AddReference(*found);
  } catch (const ECVNException& error) {
    ReportAtToken(*procedure, error);
  }
}

TCVNString TCVNProcedureRoutine::GetTypeName() const { return OwnerTypeName(Parent(), u"procedure"); }

TCVNString TCVNFunctionRoutine::GetTypeName() const { return OwnerTypeName(Parent(), u"function"); }

// ---- TCVNConfigRoutine -----------------------------------------------------------------------

TCVNExprTokenPtr TCVNConfigRoutine::ParseTokens() {
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  // Unlike the routines above, a job takes no parameters and its body may switch databases.
  // Dialect conversion depends on the parent's routine version in the same way.
  return parser.ParseJobRoutine(WithDialectConversion(
      {poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine},
      Parent()));
}

TCVNString TCVNJobRoutine::GetTypeName() const { return OwnerTypeName(Parent(), u"job"); }

}  // namespace cvn
