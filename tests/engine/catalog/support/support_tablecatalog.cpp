/*
 * Builds tables, keys, triggers, routines and modules directly as objects, with no CREATE
 * statement, and binds the references in an expression tree. The builders share one pattern: ask
 * the owning list for a new object, set it up, and hand it over with Add, after which the list
 * owns it. Calls must follow the references: a table before its keys and indexes, and a candidate
 * key before a foreign key that points at it. Routines are compiled on the way in, while check and
 * trigger texts are only stored. The TTableCatalog methods forward to the free functions, which
 * work on other catalogs too.
 */
#include "tests/engine/catalog/support/support_tablecatalog.h"

#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreewalk.h"
#include "tests/engine/catalog/support/catalog_test_support.h"

namespace cvn::test {

// ---- Validater ---------------------------------------------------------------------------------

void TTableValidater::DoValidate() {
  TCVNCompiledExpr& expr = *Expr();
  ApplyDeclaredTypes(expr.Tokens());
  // Post order visits the arguments of a token before the token itself, so a call is bound after
  // the references inside it.
  ForEachTokenPostOrder(expr.Tokens(), [&expr](TCVNExprToken& token) {
    switch (token.TokenType()) {
      case ttCOLUMNREF:
        // Without a table a bare name is a parameter or variable of the routine.
        if (const auto* bound = dynamic_cast<TCVNCatalogExpr*>(&expr);
            bound && !const_cast<TCVNCatalogExpr*>(bound)->GetOwnerTable() && token.SourceName().empty())
          break;
        // The switch matched ttCOLUMNREF, so a ttROWCOLUMNREF after this call means that the call
        // changed the token. That is why the type is read again for the check and for
        // BindReference.
        expr.PrepareColumnReference(&token);
        if (token.TokenType() == ttROWCOLUMNREF && !token.SourceToken())
          expr.ExprError(u"the column reference must be prefaced with a row identifier", token.Line(),
                         token.Col());
        // Bind first, then report: ColumnResolved gets a token that BindReference has already
        // handled. The function and procedure cases keep the same order.
        expr.BindReference(&token, token.TokenType());
        expr.ColumnResolved(&token);
        break;
      case ttFUNCREF:
        // Only calls marked toUDF are looked up in the catalog; other function tokens are left as
        // they are.
        if (token.TokenOperator() != toUDF) break;
        expr.BindReference(&token, ttFUNCREF);
        expr.FunctionResolved(&token);
        break;
      case ttPROCREF:
        expr.BindReference(&token, ttPROCREF);
        expr.ProcedureResolved(&token);
        break;
      default:
        break;
    }
  });
}

// ---- Configuration -----------------------------------------------------------------------------

TTableConfig::TTableConfig(int32_t characterSet)
    : TTestCatalogHost(characterSet), FModules(std::make_unique<TCVNModules>(this)) {}

TTableConfig::~TTableConfig() = default;

std::u16string TTableConfig::ModulesFolder() const { return Utf8ToUtf16(SampleModuleFolder().string()); }

// Name and path are set before Add, so the list never holds a half-described module. The returned
// reference belongs to FModules and must not be deleted by the caller.
TCVNModule& TTableConfig::AddModule(std::u16string_view name, const char* variant) {
  std::unique_ptr<TCVNConfigObject> module = FModules->GetNewObject();
  module->SetName(name);
  static_cast<TCVNModule&>(*module).SetPath(SampleModule(variant));
  return static_cast<TCVNModule&>(FModules->Add(std::move(module)));
}

namespace {

// Turns a missing collection object into a logic_error, so that AddTable, AddProcedure and
// AddFunction can use the result without a check of their own.
TCVNSchemaCollections& DefaultLists(TCVNCatalog& catalog) {
  TCVNSchemaCollections* lists = CatalogDefaultSchema(&catalog);
  if (!lists) throw std::logic_error("the catalog's schema keeps no table and routine collections");
  return *lists;
}

// The name must be that of a column already in the table, as the search result is dereferenced at
// once.
TCVNColumn& ColumnNamed(TCVNVirtualTable& table, std::u16string_view name) {
  return static_cast<TCVNColumn&>(*table.Columns().FindByName(name, true));
}

// The constraint's key columns and its enforcing index of indexType.
void AddKeyParts(TCVNBaseTable& table, TCVNConstraint& constraint, int32_t indexType,
                 std::initializer_list<std::u16string_view> columns) {
  // Key columns and index columns are filled from the same list in the same order, so position n
  // of the constraint matches position n of its index.
  for (std::u16string_view name : columns) {
    std::unique_ptr<TCVNConfigObject> key = constraint.ConstraintColumns()->GetNewObject();
    static_cast<TCVNConstraintColumn&>(*key).SetColumn(ColumnNamed(table, name));
    constraint.ConstraintColumns()->Add(std::move(key));
  }
  std::unique_ptr<TCVNConfigObject> createdIndex = table.Indexes().GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*createdIndex);
  // The index takes the constraint's name: a key named "PK" is enforced by an index named "PK".
  index.SetName(constraint.NameField());
  index.SetIndexType(indexType);
  for (std::u16string_view name : columns) {
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(&ColumnNamed(table, name));
    index.IndexColumns().Add(std::move(part));
  }
  // Constraint and index point at each other. The owner is set while the index is still outside
  // the list; the way back uses the reference that Add returns, because createdIndex is empty
  // after the move.
  index.SetOwnerConstraint(&constraint);
  constraint.SetEnforcingIndex(static_cast<TCVNIndex&>(table.Indexes().Add(std::move(createdIndex))));
}

// Takes the constraint from the table's list but does not add it, so that the caller can finish it
// first: AddCheck sets the condition and AddForeignKey the target before Add.
std::unique_ptr<TCVNConfigObject> NewConstraint(TCVNBaseTable& table, std::u16string_view name,
                                                int32_t type) {
  std::unique_ptr<TCVNConfigObject> created = table.Constraints().GetNewObject();
  auto& constraint = static_cast<TCVNConstraint&>(*created);
  constraint.SetName(name);
  constraint.SetConstraintType(type);
  return created;
}

// Shared path for procedures and functions; the list passed in decides which kind GetNewObject
// makes. The order is fixed: name, text and lock slot, then Add, then Compile, then the build
// steps.
TCVNRoutine& TakeRoutine(TCVNCatalog& catalog, TCVNConfigObjects& list, std::u16string_view name,
                         std::u16string_view text) {
  std::unique_ptr<TCVNConfigObject> created = list.GetNewObject();
  auto& routine = static_cast<TCVNRoutine&>(*created);
  routine.SetName(name);
  routine.Definition().SetExpression(TCVNString(text));
  routine.SetLockSlot(catalog.GetNewRoutineLockSlot());
  // The routine reference taken before the move is used to the end of the function, so it relies
  // on the list keeping this very object.
  list.Add(std::move(created));
  // Compiled once it is in the schema, so that it may call itself.
  routine.Compile();
  routine.BuildParams(*routine.Definition().Tokens());
  routine.BuildResultParam(*routine.Definition().Tokens());
  routine.BuildModule(*routine.Definition().Tokens());
  routine.Decompile();
  return routine;
}

}  // namespace

TCVNBaseTable& AddTable(TCVNCatalog& catalog, std::u16string_view name,
                        std::initializer_list<TColumnSpec> columns, bool systemKey) {
  // Throws before anything is created if the schema has no collections.
  TCVNSchemaCollections& schema = DefaultLists(catalog);
  std::unique_ptr<TCVNConfigObject> created = schema.Tables().GetNewObject();
  auto& table = static_cast<TCVNBaseTable&>(*created);
  table.SetName(name);
  // The system columns are created before the loop, so they come ahead of the columns the caller
  // lists.
  table.CreateSystemColumns();
  for (const TColumnSpec& spec : columns) {
    std::unique_ptr<TCVNConfigObject> object = table.Columns().GetNewObject();
    auto& column = static_cast<TCVNColumn&>(*object);
    column.SetName(spec.Name);
    column.SetDataType(spec.DataType);
    // Zero means "not given", so the setter is skipped and the column keeps what it had. A spec
    // with only a name becomes a CVN_TYPE_INTEGER column with neither subtype nor length set.
    if (spec.SubType != 0) column.SetSubType(spec.SubType);
    if (spec.Length != 0) column.SetLength(spec.Length);
    table.Columns().Add(std::move(object));
  }
  // Runs once, after the last column is in, and before the system key is made.
  table.Columns().UpdateColumnInfo();
  if (systemKey) table.CreateSystemConstraint(false);
  table.SetLockSlot(catalog.GetNewVirtualTableLockSlot());
  // The table enters the schema last, complete with columns, key and lock slot.
  return static_cast<TCVNBaseTable&>(schema.Tables().Add(std::move(created)));
}

TCVNIndex& AddIndex(TCVNVirtualTable& table, std::u16string_view name,
                    std::initializer_list<std::u16string_view> columns, int32_t indexType) {
  std::unique_ptr<TCVNConfigObject> created = table.Indexes().GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*created);
  index.SetName(name);
  index.SetIndexType(indexType);
  for (std::u16string_view spec : columns) {
    // The empty test guards front(), which is undefined on an empty view. For "-Name" descending
    // is true and "Name" is looked up; for "Name" it is false. The prefix is cut from the loop's
    // own copy, so the caller's list stays unchanged. A column whose real name starts with "-"
    // cannot be given plainly.
    const bool descending = !spec.empty() && spec.front() == u'-';
    if (descending) spec.remove_prefix(1);
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(&ColumnNamed(table, spec));
    static_cast<TCVNIndexColumn&>(*part).SetDescending(descending);
    index.IndexColumns().Add(std::move(part));
  }
  return static_cast<TCVNIndex&>(table.Indexes().Add(std::move(created)));
}

TCVNConstraint& AddKey(TCVNBaseTable& table, std::u16string_view name, int32_t constraintType,
                       std::initializer_list<std::u16string_view> columns) {
  // Only a primary key replaces the system key, and the old one goes before the new one is added;
  // a unique constraint leaves it in place.
  if (constraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY) table.RemoveSystemConstraint(false);
  auto& constraint =
      static_cast<TCVNConstraint&>(table.Constraints().Add(NewConstraint(table, name, constraintType)));
  // Any type other than primary key gets a CVN_INDEX_UNIQUE index, so foreign keys and checks must
  // go through their own builders.
  AddKeyParts(table, constraint,
              constraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY ? CVN_INDEX_PRIMARY_KEY : CVN_INDEX_UNIQUE,
              columns);
  return constraint;
}

TCVNConstraint& AddForeignKey(TCVNBaseTable& table, std::u16string_view name,
                              std::initializer_list<std::u16string_view> columns, TCVNBaseTable& target,
                              std::initializer_list<std::u16string_view> targetColumns) {
  // The target side is filled in while the constraint is still outside the table's list; the
  // source columns and their index follow after Add.
  std::unique_ptr<TCVNConfigObject> created = NewConstraint(table, name, CVN_CONSTRAINT_TYPE_FOREIGN_KEY);
  auto& foreignKey = static_cast<TCVNConstraint&>(*created);
  foreignKey.SetTargetTable(target);
  for (std::u16string_view targetName : targetColumns) {
    std::unique_ptr<TCVNConfigObject> part = foreignKey.TargetTableColumns()->GetNewObject();
    static_cast<TCVNTargetTableColumn&>(*part).SetTargetColumn(ColumnNamed(target, targetName));
    foreignKey.TargetTableColumns()->Add(std::move(part));
  }
  // The search compares against the target columns collected above, so it has to follow the loop.
  // The matching key must already exist in target: call AddKey there first.
  TCVNConstraint& key = target.GetConstraintForColumns(*foreignKey.TargetTableColumns());
  foreignKey.SetTargetTableConstraint(key);
  auto& added = static_cast<TCVNConstraint&>(table.Constraints().Add(std::move(created)));
  AddKeyParts(table, added, CVN_INDEX_FOREIGN_KEY, columns);
  // Records the reverse link, so that the referenced key knows which table and constraint refer to
  // it. It needs the added constraint, hence its place at the end.
  std::unique_ptr<TCVNConfigObject> link = key.SourceConstraints()->GetNewObject();
  static_cast<TCVNSourceConstraint&>(*link).SetSourceTable(table);
  static_cast<TCVNSourceConstraint&>(*link).SetSourceTableConstraint(added);
  key.SourceConstraints()->Add(std::move(link));
  return added;
}

TCVNConstraint& AddCheck(TCVNBaseTable& table, std::u16string_view name, std::u16string_view condition) {
  std::unique_ptr<TCVNConfigObject> created = NewConstraint(table, name, CVN_CONSTRAINT_TYPE_CHECK);
  // The condition is stored as text; nothing is compiled here.
  static_cast<TCVNConstraint&>(*created).CheckExpr()->SetExpression(TCVNString(condition));
  return static_cast<TCVNConstraint&>(table.Constraints().Add(std::move(created)));
}

TCVNTrigger& AddTrigger(TCVNBaseTable& table, std::u16string_view name, int32_t actionTime,
                        int32_t actionType, std::u16string_view block, std::u16string_view condition,
                        std::initializer_list<std::u16string_view> ofColumns) {
  std::unique_ptr<TCVNConfigObject> created = table.Triggers().GetNewObject();
  auto& trigger = static_cast<TCVNTrigger&>(*created);
  trigger.SetName(name);
  trigger.SetActionTime(actionTime);
  trigger.SetActionType(actionType);
  // With no names given the loop does nothing and the trigger's column list stays empty.
  for (std::u16string_view columnName : ofColumns) {
    std::unique_ptr<TCVNConfigObject> part = trigger.TriggerColumns().GetNewObject();
    static_cast<TCVNTriggerColumn&>(*part).SetColumn(ColumnNamed(table, columnName));
    trigger.TriggerColumns().Add(std::move(part));
  }
  trigger.ConditionExpr().SetExpression(TCVNString(condition));
  // For the name T and the block BEGIN END the text is TRIGGER "T", a line break, then BEGIN END.
  // Unlike a routine, the trigger is not compiled here.
  trigger.Definition().SetExpression(u"TRIGGER " + QuoteSQLName(name) + u"\r\n" + TCVNString(block));
  return static_cast<TCVNTrigger&>(table.Triggers().Add(std::move(created)));
}

TCVNProcedure& AddProcedure(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view text) {
  // The cast holds because the object comes from the Procedures list; AddFunction relies on the
  // Functions list in the same way.
  return static_cast<TCVNProcedure&>(TakeRoutine(catalog, DefaultLists(catalog).Procedures(), name, text));
}

TCVNFunction& AddFunction(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view text) {
  return static_cast<TCVNFunction&>(TakeRoutine(catalog, DefaultLists(catalog).Functions(), name, text));
}

// ---- Catalog -----------------------------------------------------------------------------------

TTableCatalog::TTableCatalog(TCVNConfigRoot* config) : TCVNCatalog(config) {}

TCVNBaseTable& TTableCatalog::AddTable(std::u16string_view name, std::initializer_list<TColumnSpec> columns,
                                       bool systemKey) {
  // The test:: prefix is needed: inside the class the plain name finds the member, which hides the
  // free function. The other forwards need it for the same reason.
  return test::AddTable(*this, name, columns, systemKey);
}

TCVNIndex& TTableCatalog::AddIndex(TCVNBaseTable& table, std::u16string_view name,
                                   std::initializer_list<std::u16string_view> columns) {
  // Passes no index type, so the index is CVN_INDEX_PLAIN; call the free function for another
  // type. The "-" prefix works here too.
  return test::AddIndex(table, name, columns);
}

TCVNConstraint& TTableCatalog::AddKey(TCVNBaseTable& table, std::u16string_view name, int32_t constraintType,
                                      std::initializer_list<std::u16string_view> columns) {
  return test::AddKey(table, name, constraintType, columns);
}

TCVNConstraint& TTableCatalog::AddForeignKey(TCVNBaseTable& table, std::u16string_view name,
                                             std::initializer_list<std::u16string_view> columns,
                                             TCVNBaseTable& target,
                                             std::initializer_list<std::u16string_view> targetColumns) {
  return test::AddForeignKey(table, name, columns, target, targetColumns);
}

TCVNConstraint& TTableCatalog::AddCheck(TCVNBaseTable& table, std::u16string_view name,
                                        std::u16string_view condition) {
  return test::AddCheck(table, name, condition);
}

TCVNTrigger& TTableCatalog::AddTrigger(TCVNBaseTable& table, std::u16string_view name, int32_t actionTime,
                                       int32_t actionType, std::u16string_view block,
                                       std::u16string_view condition,
                                       std::initializer_list<std::u16string_view> ofColumns) {
  return test::AddTrigger(table, name, actionTime, actionType, block, condition, ofColumns);
}

TCVNProcedure& TTableCatalog::AddProcedure(std::u16string_view name, std::u16string_view text) {
  return test::AddProcedure(*this, name, text);
}

TCVNFunction& TTableCatalog::AddFunction(std::u16string_view name, std::u16string_view text) {
  return test::AddFunction(*this, name, text);
}

TParsedRoutine ParseRoutineStatement(TTableCatalog& catalog, std::u16string_view createText) {
  TParsedRoutine parsed;
  parsed.Statement = std::make_unique<TCVNCatalogStatement>(nullptr);
  // The catalog is set before ParseTokens, so that the parse can use it. The routine is only
  // parsed, not added to the catalog.
  parsed.Statement->SetCatalog(&catalog);
  parsed.Statement->SetExpression(TCVNString(createText));
  parsed.Tree = parsed.Statement->ParseTokens();
  ApplyDeclaredTypes(parsed.Tree.get());
  // Routine points into Tree and owns nothing, so it must not be used after the result's Tree is
  // gone.
  parsed.Routine = parsed.Tree->Argument(CVN_STMT_NAME);
  return parsed;
}

}  // namespace cvn::test
