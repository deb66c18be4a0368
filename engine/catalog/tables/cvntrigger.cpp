/*
 * Turns a trigger's definition into compiled tokens, SQL text, a stored record and membership in
 * its table's firing lists. Compiling runs the body first and then the condition; both call back
 * into the owning trigger to bind column references to the row variables and to record what they
 * read or call. The reference lists filled that way are shared by body and condition, and the
 * dependency, ID and rename methods compile first so that they can rely on them. Changing the
 * action time or type marks the trigger modified, but the firing lists follow only when
 * SetupTriggerInformation runs again.
 */
#include "engine/catalog/tables/cvntrigger.h"

#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// The action names must fit their 15 characters: the longest that TriggerActionTimeName and
// TriggerActionTypeName return are "Instead Of" with 10 and "Load Update" with 11.
constexpr TCVNInfoColumn kTriggerColumns[] = {
    InfoVarChar(u"TableName", 40, true),
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoVarChar(u"ActionTime", 15, true),
    InfoVarChar(u"ActionType", 15, true),
    InfoClob(u"Condition", false),
    InfoClob(u"Definition", false),
    InfoColumn(u"Enabled", CVN_TYPE_BOOLEAN),
    InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
// A trigger's name alone does not identify it; the key pairs it with the table's name.
constexpr std::u16string_view kTriggerIndexes[] = {u"TableName", u"Name"};

constexpr TCVNInfoColumn kTriggerColumnColumns[] = {
    InfoVarChar(u"TableName", 40, true),
    InfoVarChar(u"TriggerName", 40, true),
    InfoVarChar(u"ColumnName", 40, true),
    InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
};
constexpr std::u16string_view kTriggerColumnIndexes[] = {u"TableName", u"TriggerName", u"ColumnName"};

// List numbers run from 0 to 11, so a set of all the lists fits easily in 32 bits.
constexpr uint32_t ListBit(TCVNTriggerList list) noexcept { return uint32_t{1} << list; }

// The insert, update, delete and load lists of one action time.
constexpr uint32_t kBeforeLists =
    ListBit(tlBeforeInsert) | ListBit(tlBeforeUpdate) | ListBit(tlBeforeDelete) | ListBit(tlBeforeLoad);

// Bodies stored before this version are parsed with dynamic-SQL conversion.
constexpr int64_t kDynamicSQLVersion = CVN_VERSION_2_04;

}  // namespace

// The views point at string literals, so they stay valid for the whole run. The words also go into
// the SQL text, in upper case, through BuildTriggerText, so changing one changes the generated
// statements.
std::u16string_view TriggerActionTimeName(int32_t actionTime) noexcept {
  switch (actionTime) {
    case CVN_TRIGGER_BEFORE:
      return u"Before";
    case CVN_TRIGGER_AFTER:
      return u"After";
    case CVN_TRIGGER_ERROR:
      return u"Error";
    case CVN_TRIGGER_INSTEAD_OF:
      return u"Instead Of";
    default:
      return {};
  }
}

std::u16string_view TriggerActionTypeName(int32_t actionType) noexcept {
  switch (actionType) {
    case CVN_TRIGGER_INSERT:
      return u"Insert";
    case CVN_TRIGGER_UPDATE:
      return u"Update";
    case CVN_TRIGGER_DELETE:
      return u"Delete";
    case CVN_TRIGGER_ALL:
      return u"All";
    case CVN_TRIGGER_LOADUPDATE:
      return u"Load Update";
    default:
      return {};
  }
}

// Works by intersecting two sets: the four lists of the action time and the three lists of the
// event. A single event leaves one common bit, while All skips the second set and keeps all four.
uint32_t TriggerFiringLists(int32_t actionTime, int32_t actionType) noexcept {
  // The lists of one time lie three apart (before, after, error per event),
  // starting at the time's offset.
  if (actionTime < CVN_TRIGGER_BEFORE || actionTime > CVN_TRIGGER_ERROR) return 0;
  // The before lists are bits 0, 3, 6 and 9, which is 585. For an After Update trigger the shift
  // by one gives 1170, bits 1, 4, 7 and 10; masking with the update bits 3, 4 and 5 leaves bit 4,
  // tlAfterUpdate. This holds only while the enum keeps before, after and error next to each other
  // for each event.
  const uint32_t timeLists = kBeforeLists << (actionTime - CVN_TRIGGER_BEFORE);
  switch (actionType) {
    case CVN_TRIGGER_INSERT:
      return timeLists & (ListBit(tlBeforeInsert) | ListBit(tlAfterInsert) | ListBit(tlErrorInsert));
    case CVN_TRIGGER_UPDATE:
      return timeLists & (ListBit(tlBeforeUpdate) | ListBit(tlAfterUpdate) | ListBit(tlErrorUpdate));
    case CVN_TRIGGER_DELETE:
      return timeLists & (ListBit(tlBeforeDelete) | ListBit(tlAfterDelete) | ListBit(tlErrorDelete));
    case CVN_TRIGGER_ALL:
      return timeLists;
    case CVN_TRIGGER_LOADUPDATE:
      return timeLists & (ListBit(tlBeforeLoad) | ListBit(tlAfterLoad) | ListBit(tlErrorLoad));
    default:
      return 0;
  }
}

// ---- TCVNTriggerColumn -------------------------------------------------------------------------

TCVNTrigger* TCVNTriggerColumn::Trigger() const noexcept {
  // Climbs two levels: the column's parent is the OF list, whose parent the trigger's constructor
  // sets to the trigger. A column outside such a list gives null.
  return Parent() ? dynamic_cast<TCVNTrigger*>(Parent()->Parent()) : nullptr;
}

TCVNConfigObject* TCVNTriggerColumn::LinkOwner() const { return Trigger(); }

TCVNColumns* TCVNTriggerColumn::LinkColumns() const {
  // Null for a trigger that stands in no table's list, so callers must be ready for a missing
  // column collection.
  TCVNVirtualTable* table = Trigger() ? Trigger()->Table() : nullptr;
  return table ? &table->Columns() : nullptr;
}

const TCVNInfoTable& TCVNTriggerColumns::InfoTable() {
  // Built on the first call and shared afterwards; the column and index arrays it is given are
  // constants that last as long as the program.
  static const TCVNInfoTable table{u"TriggerColumns", kTriggerColumnColumns, kTriggerColumnIndexes};
  return table;
}

// ---- TCVNTriggerExpr ---------------------------------------------------------------------------

TCVNTriggerExpr::TCVNTriggerExpr(TCVNTrigger* trigger) : TCVNCatalogExpr(trigger) {}

// The unchecked cast relies on the parent staying the trigger handed to the constructor; giving
// the expression a parent of another type would break every callback below.
TCVNTrigger* TCVNTriggerExpr::Trigger() const noexcept { return static_cast<TCVNTrigger*>(Parent()); }

TCVNString TCVNTriggerExpr::GetTypeName() const {
  return (Trigger() ? Trigger()->NameField() : TCVNString()) + u" check constraint expression";
}

void TCVNTriggerExpr::ValidateTokens() { ValidateFor(CVN_TYPE_BOOLEAN, 0); }

TCVNString TCVNTriggerExpr::GetFirstTableName(const TCVNExprToken*) {
  // The token is ignored: every reference in the condition gets the trigger's own table as its
  // first table.
  TCVNVirtualTable* table = Trigger() ? Trigger()->Table() : nullptr;
  return table ? table->NameField() : TCVNString();
}

void TCVNTriggerExpr::PrepareColumnReference(TCVNExprToken* column) {
  // The base step runs first so that the row variable binding has the last word on the token's
  // type and source.
  TCVNCatalogExpr::PrepareColumnReference(column);
  if (column && Trigger()) Trigger()->BindRowColumn(*column);
}

void TCVNTriggerExpr::ColumnResolved(TCVNExprToken* column) {
  // Recording waits until the column is resolved because AddReferencedRowColumn reads the token's
  // position in the table.
  TCVNCatalogExpr::ColumnResolved(column);
  if (column && Trigger()) Trigger()->AddReferencedRowColumn(*column);
}

void TCVNTriggerExpr::AfterCompile() {
  // The condition has just appended to lists that the body's compilation had already sorted, so
  // they need sorting again.
  TCVNCatalogExpr::AfterCompile();
  if (TCVNTrigger* trigger = Trigger()) trigger->SortReferences();
}

TCVNConfigObject* TCVNTriggerExpr::GetOwnerTable() { return Trigger() ? Trigger()->Table() : nullptr; }

// ---- TCVNTriggerRoutine ------------------------------------------------------------------------

TCVNTriggerRoutine::TCVNTriggerRoutine(TCVNTrigger* trigger) : TCVNCatalogRoutine(trigger) {}

TCVNTrigger* TCVNTriggerRoutine::Trigger() const noexcept { return static_cast<TCVNTrigger*>(Parent()); }

TCVNString TCVNTriggerRoutine::GetTypeName() const {
  return (Trigger() ? Trigger()->NameField() : TCVNString()) + u" trigger";
}

// Action time and routine version are read at the moment of parsing, so both must be set on the
// trigger before the body is compiled.
TCVNExprTokenPtr TCVNTriggerRoutine::ParseTokens() {
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  TCVNParseOptions options{poNoParameters, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine};
  if (const TCVNTrigger* trigger = Trigger()) {
    if (trigger->ActionTime() == CVN_TRIGGER_ERROR)
      options = options + poAllowExceptionHandling + poAllowRetry;
    // The test is strict: a body written under 2.04 itself is parsed without conversion.
    if (trigger->RoutineVersion() < kDynamicSQLVersion) options += poConvertDynamic;
  }
  return parser.ParseTriggerRoutine(options);
}

TCVNString TCVNTriggerRoutine::GetFirstTableName(const TCVNExprToken*) {
  TCVNVirtualTable* table = Trigger() ? Trigger()->Table() : nullptr;
  return table ? table->NameField() : TCVNString();
}

void TCVNTriggerRoutine::PrepareColumnReference(TCVNExprToken* column) {
  // Same order as in the condition: the base step first, then the binding to OldRow or NewRow.
  TCVNCatalogExpr::PrepareColumnReference(column);
  if (column && Trigger()) Trigger()->BindRowColumn(*column);
}

void TCVNTriggerRoutine::ColumnResolved(TCVNExprToken* column) {
  TCVNCatalogExpr::ColumnResolved(column);
  if (column && Trigger()) Trigger()->AddReferencedRowColumn(*column);
}

void TCVNTriggerRoutine::FunctionResolved(TCVNExprToken* function) {
  TCVNCatalogExpr::FunctionResolved(function);
  TCVNTrigger* trigger = Trigger();
  TCVNSchemaCollections* schema = CatalogDefaultSchema(Catalog());
  // Only user functions are recorded; a function token with any other operator has no catalog
  // object here to depend on.
  if (!function || !trigger || !schema || function->TokenOperator() != toUDF) return;
  try {
    // The result is dereferenced without a null test, so this relies on the lookup raising for an
    // unknown name when its second argument is true. The exception is then reported at the token
    // of the call.
    trigger->ReferencedFunctions().AddReference(*schema->Functions().FindByName(function->Name(), true));
  } catch (const ECVNException& error) {
    ReportAtToken(*function, error);
  }
}

// Unlike functions, procedures need no operator test: each resolved procedure token is looked up
// in the default schema and recorded.
void TCVNTriggerRoutine::ProcedureResolved(TCVNExprToken* procedure) {
  TCVNCatalogExpr::ProcedureResolved(procedure);
  TCVNTrigger* trigger = Trigger();
  TCVNSchemaCollections* schema = CatalogDefaultSchema(Catalog());
  if (!procedure || !trigger || !schema) return;
  try {
    trigger->ReferencedProcedures().AddReference(*schema->Procedures().FindByName(procedure->Name(), true));
  } catch (const ECVNException& error) {
    ReportAtToken(*procedure, error);
  }
}

void TCVNTriggerRoutine::AfterCompile() {
  TCVNCatalogRoutine::AfterCompile();
  if (TCVNTrigger* trigger = Trigger()) trigger->SortReferences();
}

void TCVNTriggerRoutine::AfterDecompile() {
  TCVNCatalogRoutine::AfterDecompile();
  TCVNTrigger* trigger = Trigger();
  if (!trigger) return;
  trigger->ReferencedOldRowColumns().Clear();
  trigger->ReferencedNewRowColumns().Clear();
  trigger->ReferencedFunctions().Clear();
  trigger->ReferencedProcedures().Clear();
}

TCVNConfigObject* TCVNTriggerRoutine::GetOwnerTable() { return Trigger() ? Trigger()->Table() : nullptr; }

// ---- TCVNTrigger -------------------------------------------------------------------------------

TCVNTrigger::TCVNTrigger(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
    : TCVNCatalogObject(ownerConfig, ownerCatalog),
      FTriggerColumns(std::make_unique<TCVNTriggerColumns>(ownerConfig, ownerCatalog)),
      FConditionExpr(std::make_unique<TCVNTriggerExpr>(this)),
      FDefinition(std::make_unique<TCVNTriggerRoutine>(this)),
      FReferencedOldRowColumns(std::make_unique<TCVNSelectedColumns>(ownerConfig)),
      FReferencedNewRowColumns(std::make_unique<TCVNSelectedColumns>(ownerConfig)),
      FReferencedFunctions(std::make_unique<TCVNSelectedFunctions>(ownerConfig)),
      FReferencedProcedures(std::make_unique<TCVNSelectedProcedures>(ownerConfig)),
      FRoutineVersion(ownerCatalog ? ownerCatalog->Version() : CVN_FORMAT_VERSION) {
  // Lets a column of the OF list find its trigger, and through it the table, by walking up the
  // parents.
  FTriggerColumns->SetParent(this);
  // The two texts need the catalog to reach the default schema when they look up functions and
  // procedures.
  FConditionExpr->SetCatalog(ownerCatalog);
  FDefinition->SetCatalog(ownerCatalog);
  // The lists stand for this trigger when they register it as a dependent.
  FReferencedOldRowColumns->SetParent(this);
  FReferencedNewRowColumns->SetParent(this);
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures->SetParent(this);
}

// Defined here because the header only declares TCVNSelectedFunctions and TCVNSelectedProcedures,
// and a unique_ptr needs the complete type to delete its object.
TCVNTrigger::~TCVNTrigger() = default;

TCVNVirtualTable* TCVNTrigger::Table() const noexcept {
  // The direct parent is the trigger list; the table or view is the parent of that list.
  return Parent() ? dynamic_cast<TCVNVirtualTable*>(Parent()->Parent()) : nullptr;
}

// Setting the same value again does nothing, so it neither marks the trigger nor moves its routine
// version. The range is not tested here but in Validate.
void TCVNTrigger::SetActionTime(int32_t value) {
  if (value == FActionTime) return;
  FActionTime = value;
  SetModified(true);
}

void TCVNTrigger::SetActionType(int32_t value) {
  if (value == FActionType) return;
  FActionType = value;
  SetModified(true);
}

// Finds the row variables in the body's token tree even when the column belongs to the condition,
// which is why Compile takes the body first. Without a parsed body the column becomes a row column
// reference with no source.
void TCVNTrigger::BindRowColumn(TCVNExprToken& column) const {
  column.SetTokenType(ttROWCOLUMNREF);
  const TCVNExprToken* body = FDefinition->Tokens();
  const TCVNExprToken* rows = body ? body->Argument(CVN_ROUTINE_ROWVARIABLES) : nullptr;
  if (!rows) return;
  // Only the two single-row events are excluded: an insert has no old row and a delete no new one.
  // Update, All and Load Update get both.
  const bool hasOldRow = FActionType != CVN_TRIGGER_INSERT;
  const bool hasNewRow = FActionType != CVN_TRIGGER_DELETE;
  // The qualifier is matched without regard to case. In a delete trigger a column qualified with
  // NewRow matches neither branch and gets no source token here, and a reference without a source
  // is not recorded later.
  if (hasOldRow && SameTextIgnoreCase(column.SourceName(), u"OldRow"))
    column.SetSourceToken(rows->Argument(CVN_ROWVARIABLE_OLDROW));
  else if (hasNewRow && SameTextIgnoreCase(column.SourceName(), u"NewRow"))
    column.SetSourceToken(rows->Argument(CVN_ROWVARIABLE_NEWROW));
}

void TCVNTrigger::AddReferencedRowColumn(const TCVNExprToken& column) {
  const TCVNExprToken* row = column.SourceToken();
  TCVNVirtualTable* table = Table();
  if (column.TokenType() != ttROWCOLUMNREF || !row || !table) return;
  const int32_t position = column.Position();
  // The position is a zero-based index into the table's columns; with 5 columns, 0 to 4 are
  // recorded and anything else is skipped without an error.
  if (position < 0 || position >= table->Columns().Count()) return;
  TCVNColumn& tableColumn = table->Columns().GetColumn(position);
  // The row variable the column was bound to decides the list, so a column read through both
  // OldRow and NewRow lands in both.
  if (row->TokenID() == CVN_ROWVARIABLE_OLDROW)
    FReferencedOldRowColumns->AddReference(tableColumn);
  else if (row->TokenID() == CVN_ROWVARIABLE_NEWROW)
    FReferencedNewRowColumns->AddReference(tableColumn);
}

void TCVNTrigger::SortReferences() {
  // Runs once after the body and, if there is a condition, again after that. A column is recorded
  // at each use, so IDs 7, 3, 7 become 3, 7. The casts give the four list types the common base
  // that the loop needs.
  for (TCVNSelectedConfigObjects* list :
       {static_cast<TCVNSelectedConfigObjects*>(FReferencedOldRowColumns.get()),
        static_cast<TCVNSelectedConfigObjects*>(FReferencedNewRowColumns.get()),
        static_cast<TCVNSelectedConfigObjects*>(FReferencedFunctions.get()),
        static_cast<TCVNSelectedConfigObjects*>(FReferencedProcedures.get())}) {
    list->SortByID();
    list->RemoveDuplicates();
  }
}

// ---- Statement text ----------------------------------------------------------------------------

TCVNString TCVNTrigger::BuildTriggerText(bool includeDescription) const {
  // The name comes from the catalog object and not from the first line of the stored body, so the
  // statement shows the current name.
  TCVNString text = u"TRIGGER " + QuoteSQLName(NameField()) + u" " + UpperCaseText(ActionTimeName()) + u" " +
                    UpperCaseText(ActionTypeName());
  // An update trigger with an empty OF list gets no OF clause.
  if (FActionType == CVN_TRIGGER_UPDATE) {
    const TCVNString columns = FTriggerColumns->GetCreateSQL(false, false, false);
    if (!columns.empty()) text += u" OF " + columns;
  }
  const TCVNVirtualTable* table = Table();
  text += u" ON " + QuoteSQLName(table ? table->NameField() : TCVNString());
  const TCVNString condition = TrimSQLText(FConditionExpr->Expression());
  if (!condition.empty()) text += u"\r\nWHEN " + condition;
  // The stored body starts with the line "TRIGGER "<name>"" that the block follows.
  const TCVNString body = TrimSQLText(FDefinition->Expression());
  // Cuts the stored heading line off. For a body of TRIGGER "t", CR LF and BEGIN, the break is
  // found at 11 and the copy starts at 13, past both characters. A body without CR LF adds
  // nothing.
  const size_t lineEnd = body.find(u"\r\n");
  text += u"\r\n";
  if (lineEnd != TCVNString::npos) text += body.substr(lineEnd + 2);
  if (includeDescription && !Description().empty()) text += u"\r\nDESCRIPTION " + QuoteSQLText(Description());
  return text;
}

// The three flags make no difference: a trigger always yields its one complete statement,
// description included.
TCVNString TCVNTrigger::GetCreateSQL(bool, bool, bool) const { return u"CREATE " + BuildTriggerText(true); }

TCVNString TCVNTrigger::GetDropSQL(bool, bool) const {
  const TCVNVirtualTable* table = Table();
  return u"DROP TRIGGER " + QuoteSQLName(NameField()) + u" FROM " +
         QuoteSQLName(table ? table->NameField() : TCVNString());
}

// Create and drop describe this trigger, but alter describes the target: the statement is built
// from the other object's fields and turns this trigger into that one.
void TCVNTrigger::PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                                    char16_t) {
  switch (differenceType) {
    case dtCreate:
      FAlterSQL = GetCreateSQL(false, false, false);
      break;
    case dtAlter: {
      // Cleared first so that an earlier statement does not survive when the target is no trigger
      // or equals this one; an empty text then means there is nothing to alter.
      FAlterSQL.clear();
      const auto* other = dynamic_cast<const TCVNTrigger*>(targetObject);
      if (!other || Compare(*other, false)) break;
      FAlterSQL = u"ALTER " + other->BuildTriggerText(false);
      // Written only when the descriptions differ, and then even if the target's is empty, so that
      // a removed description is carried over. BuildTriggerText would leave an empty one out.
      if (other->Description() != Description())
        FAlterSQL += u"\r\nDESCRIPTION " + QuoteSQLText(other->Description());
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// ---- Configuration object ----------------------------------------------------------------------

void TCVNTrigger::SetModified(bool value) {
  TCVNCatalogObject::SetModified(value);
  // Clearing the mark leaves the version alone. Once it has moved to a catalog version of 2.04 or
  // later, ParseTokens no longer asks for the dynamic-SQL conversion.
  if (value && Catalog()) FRoutineVersion = Catalog()->Version();
}

// The OF list is a configuration object with flags of its own, so this flag and the two temporary
// ones below are handed on to keep it in step with the trigger.
void TCVNTrigger::SetSystemObject(bool value) {
  TCVNCatalogObject::SetSystemObject(value);
  FTriggerColumns->SetSystemObject(value);
}

void TCVNTrigger::SetTemporary(bool value) {
  TCVNCatalogObject::SetTemporary(value);
  FTriggerColumns->SetTemporary(value);
}

void TCVNTrigger::SetTemporaryForSession(bool value) {
  TCVNCatalogObject::SetTemporaryForSession(value);
  FTriggerColumns->SetTemporaryForSession(value);
}

// Lets the table stand in for its trigger where dependencies are concerned; a trigger in no table
// stands for itself.
TCVNConfigObject* TCVNTrigger::GetDependencyParentObject() {
  TCVNVirtualTable* table = Table();
  return table ? static_cast<TCVNConfigObject*>(table) : this;
}

void TCVNTrigger::BuildDependencies() {
  if (Catalog() && Catalog()->DefaultSchema()) Catalog()->DefaultSchema()->AddReferenceDependency(*this);
}

void TCVNTrigger::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  // The row column and routine lists are filled only by compiling, so an uncompiled trigger would
  // seem to depend on nothing. The OF list does not need this.
  Compile();
  if (dynamic_cast<TCVNColumn*>(&referencedObject)) {
    FTriggerColumns->AddReferenceDependency(referencedObject);
    FReferencedOldRowColumns->AddReferenceDependency(referencedObject);
    FReferencedNewRowColumns->AddReferenceDependency(referencedObject);
  } else if (dynamic_cast<TCVNRoutine*>(&referencedObject)) {
    // A routine may be a function or a procedure, so both lists are asked instead of telling the
    // two apart first.
    FReferencedFunctions->AddReferenceDependency(referencedObject);
    FReferencedProcedures->AddReferenceDependency(referencedObject);
  }
}

// Takes the same route as AddReferenceDependency; a reference list added to one of them belongs in
// the other too.
void TCVNTrigger::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  Compile();
  if (dynamic_cast<TCVNColumn*>(&referencedObject)) {
    FTriggerColumns->ChangeReferencedID(referencedObject, newID);
    FReferencedOldRowColumns->ChangeReferencedID(referencedObject, newID);
    FReferencedNewRowColumns->ChangeReferencedID(referencedObject, newID);
  } else if (dynamic_cast<TCVNRoutine*>(&referencedObject)) {
    FReferencedFunctions->ChangeReferencedID(referencedObject, newID);
    FReferencedProcedures->ChangeReferencedID(referencedObject, newID);
  }
}

// Must run while the object still has its old name, since that is the name searched for in the
// texts. The reference lists decide whether anything is renamed and as which kind of symbol, so
// texts that do not use the object stay untouched.
void TCVNTrigger::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  Compile();
  const int32_t id = referencedObject.ID();
  TCVNTokenType symbol = ttNONE;
  if (dynamic_cast<TCVNColumn*>(&referencedObject)) {
    if (FReferencedOldRowColumns->FindByID(id, false) || FReferencedNewRowColumns->FindByID(id, false))
      symbol = ttROWCOLUMNREF;
  } else if (dynamic_cast<TCVNRoutine*>(&referencedObject)) {
    if (FReferencedFunctions->FindByID(id, false))
      symbol = ttFUNCREF;
    else if (FReferencedProcedures->FindByID(id, false))
      symbol = ttPROCREF;
  }
  // A column that appears only in the OF list ends here: that list is stored by column ID, so
  // neither text has to change.
  if (symbol == ttNONE) return;
  const TCVNString oldName = referencedObject.NameField();
  // The condition is optional and is skipped when it has no text; the body is always searched.
  if (!FConditionExpr->Expression().empty())
    FConditionExpr->RenameSymbols(symbol, oldName, TCVNString(newName));
  FDefinition->RenameSymbols(symbol, oldName, TCVNString(newName));
  SetModified(true);
}

void TCVNTrigger::Reset() {
  TCVNCatalogObject::Reset();
  FTriggerColumns->Reset();
}

// Copies the fields directly and not through the setters, which would mark this trigger modified.
// An object that is no trigger passes on only its base part. Enabled and the position fields are
// not copied.
void TCVNTrigger::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNTrigger*>(&fromObject);
  if (!from) return;
  FActionTime = from->FActionTime;
  FActionType = from->FActionType;
  FTriggerColumns->Assign(*from->FTriggerColumns, copyReferences);
  FConditionExpr->SetExpression(from->FConditionExpr->Expression());
  FDefinition->SetExpression(from->FDefinition->Expression());
  // The reference lists are copied as references whatever copyReferences says; only the base part
  // and the OF list follow that argument.
  FReferencedOldRowColumns->Assign(*from->FReferencedOldRowColumns, true);
  FReferencedNewRowColumns->Assign(*from->FReferencedNewRowColumns, true);
  FReferencedFunctions->Assign(*from->FReferencedFunctions, true);
  FReferencedProcedures->Assign(*from->FReferencedProcedures, true);
  // The version has to travel with the body it describes, since it selects the dialect used for
  // parsing. It is set last so that no earlier step can replace it.
  FRoutineVersion = from->FRoutineVersion;
}

// Routine version, enabled flag and reference lists do not take part, so two triggers with the
// same texts are equal even if they were written under different versions.
bool TCVNTrigger::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNCatalogObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNTrigger*>(&objectToCompare);
  return other && other->FActionTime == FActionTime && other->FActionType == FActionType &&
         FTriggerColumns->Compare(*other->FTriggerColumns, compareID) &&
         FConditionExpr->Compare(*other->FConditionExpr) && FDefinition->Compare(*other->FDefinition);
}

void TCVNTrigger::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  stream.WriteInteger(FActionTime);
  stream.WriteInteger(FActionType);
  // The list is present only for this type, so the type must be written before it: Load has to
  // know whether a list follows.
  if (FActionType == CVN_TRIGGER_UPDATE) FTriggerColumns->Save(stream, crcOnly);
  FConditionExpr->Save(stream);
  FDefinition->Save(stream);
  stream.WriteCurrency(FRoutineVersion);
}

// Reads the fields in exactly the order Save writes them; a change to one needs the same change in
// the other, or every later field is misread.
void TCVNTrigger::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  FActionTime = stream.ReadInteger();
  FActionType = stream.ReadInteger();
  // Clearing matters when an object is loaded again: columns left from an earlier update trigger
  // would make Validate refuse the new definition.
  if (FActionType == CVN_TRIGGER_UPDATE)
    FTriggerColumns->Load(stream);
  else
    FTriggerColumns->Clear();
  FConditionExpr->Load(stream);
  FDefinition->Load(stream);
  const int64_t version = MemberCatalogVersion(*this);
  // A record older than 2.04 has no version field, and reading one would consume bytes that belong
  // to whatever follows. The catalog's version, below 2.04 in that case, makes the body parse with
  // conversion.
  FRoutineVersion = version >= CVN_VERSION_2_04 ? stream.ReadCurrency() : version;
}

void TCVNTrigger::Validate() {
  TCVNCatalogObject::Validate();
  // A new trigger has time and type 0, outside both ranges, so it fails here until both are set.
  // The range tests need the constants to stay consecutive.
  if (FActionTime < CVN_TRIGGER_BEFORE || FActionTime > CVN_TRIGGER_INSTEAD_OF) RaiseInvalidActionTime();
  if (FActionType < CVN_TRIGGER_INSERT || FActionType > CVN_TRIGGER_LOADUPDATE) RaiseInvalidActionType();
  // Refused because Save writes the list for update triggers only, so the columns would otherwise
  // vanish on the next load.
  if (FActionType != CVN_TRIGGER_UPDATE && FTriggerColumns->Count() > 0)
    TCVNConfigObject::RaiseMetadataError(u"A column list can only be specified for an update trigger");
}

void TCVNTrigger::Compile() {
  // The order is fixed: the condition binds its columns to the row variables in the body's tokens.
  // Parts already compiled are skipped, so callers may ask for this freely.
  if (!FDefinition->Compiled()) FDefinition->Compile();
  if (!FConditionExpr->Expression().empty() && !FConditionExpr->Compiled()) FConditionExpr->Compile();
}

// Drops both parts because the condition's columns were bound to tokens of the body's tree.
void TCVNTrigger::Decompile() {
  FDefinition->Decompile();
  FConditionExpr->Decompile();
}

int32_t TCVNTrigger::GetMemorySize() {
  // Each UTF-16 character of the alter statement counts as two bytes.
  return TCVNCatalogObject::GetMemorySize() + 2 * static_cast<int32_t>(FAlterSQL.size()) +
         FTriggerColumns->GetMemorySize() + static_cast<int32_t>(FConditionExpr->GetMemorySize()) +
         static_cast<int32_t>(FDefinition->GetMemorySize()) + FReferencedOldRowColumns->GetMemorySize() +
         FReferencedNewRowColumns->GetMemorySize() + FReferencedFunctions->GetMemorySize() +
         FReferencedProcedures->GetMemorySize();
}

int32_t TCVNTrigger::GetMemoryCount() {
  return TCVNCatalogObject::GetMemoryCount() + FTriggerColumns->GetMemoryCount();
}

void TCVNTrigger::RaiseInvalidActionTime() const {
  TCVNConfigObject::RaiseMetadataError(u"The trigger action time is invalid");
}

void TCVNTrigger::RaiseInvalidActionType() const {
  TCVNConfigObject::RaiseMetadataError(u"The trigger action type is invalid");
}

// ---- TCVNTriggers ------------------------------------------------------------------------------

TCVNTriggers::~TCVNTriggers() = default;

const TCVNInfoTable& TCVNTriggers::InfoTable() {
  static const TCVNInfoTable table{u"Triggers", kTriggerColumns, kTriggerIndexes};
  return table;
}

// New triggers take the list's catalog, so their routine version starts at that catalog's version.
std::unique_ptr<TCVNConfigObject> TCVNTriggers::CreateObject() {
  return std::make_unique<TCVNTrigger>(Config(), Catalog());
}

// A list is created once and afterwards only cleared, so a reference returned here stays good
// across refills. Its parent is that of the trigger list, the table or view, and not the trigger
// list itself.
TCVNReferencedTriggers& TCVNTriggers::FiringList(TCVNTriggerList list) {
  std::unique_ptr<TCVNReferencedTriggers>& slot = FFiringLists[list];
  if (!slot) {
    slot = std::make_unique<TCVNReferencedTriggers>(Config(), Catalog());
    slot->SetParent(Parent());
  }
  return *slot;
}

// Existing lists are emptied first, or each run would add every trigger again. Adding in list
// order keeps the firing order. TCVNReferencedTriggers ignores SetModified, so a refill leaves no
// modified mark on the firing lists.
void TCVNTriggers::SetupTriggerInformation() {
  for (std::unique_ptr<TCVNReferencedTriggers>& list : FFiringLists)
    if (list) list->Clear();
  for (int32_t i = 0; i < Count(); ++i) {
    TCVNTrigger& trigger = GetTrigger(i);
    const uint32_t lists = TriggerFiringLists(trigger.ActionTime(), trigger.ActionType());
    // A Before trigger for All joins lists 0, 3, 6 and 9. Lists that no trigger has joined and
    // nobody has asked for are never created, and an Instead Of trigger joins none.
    for (int32_t list = 0; list < CVN_TRIGGER_LIST_COUNT; ++list)
      if (lists & (uint32_t{1} << list)) FiringList(static_cast<TCVNTriggerList>(list)).AddReference(trigger);
  }
}

int32_t TCVNTriggers::GetMemorySize() {
  int32_t size = TCVNCatalogObjects::GetMemorySize();
  // Slots still null have no list to count.
  for (const std::unique_ptr<TCVNReferencedTriggers>& list : FFiringLists)
    if (list) size += list->GetMemorySize();
  return size;
}

}  // namespace cvn
