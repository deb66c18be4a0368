#include "tests/engine/catalog/support/support_schemacatalog.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreewalk.h"

namespace cvn::test {

// ---- Validater -------------------------------------------------------------------------------

void TTestBindingValidater::DoValidate() {
  TCVNCompiledExpr& expr = *Expr();
  // Recorded before the walk, so a test can still read it when binding raises an error.
  LastRequiredDataType = RequiredDataType();
  // Children are visited before their parent, so the arguments of a function are already bound and
  // typed when FunctionResolved sees the call.
  ForEachTokenPostOrder(expr.Tokens(), [&expr](TCVNExprToken& token) {
    if (token.TokenType() == ttCOLUMNREF) {
      expr.PrepareColumnReference(&token);
      // PrepareColumnReference may turn the token into another kind. Such a token is no longer a
      // column, so binding it as one must be skipped.
      if (token.TokenType() != ttCOLUMNREF) return;
      expr.BindReference(&token, ttCOLUMNREF);
      expr.ColumnResolved(&token);
    } else if (token.TokenType() == ttFUNCREF &&
               (token.TokenOperator() == toUDF ||
                (IsFunctionOperator(token.TokenOperator()) && token.TokenOperator() != toCASEOPTION &&
                 token.TokenOperator() != toCASERESULT))) {
      // Built-in functions have no catalog object to look up, so they skip binding and go straight
      // to FunctionResolved.
      if (token.TokenOperator() == toUDF) expr.BindReference(&token, ttFUNCREF);
      expr.FunctionResolved(&token);
    }
  });
  // Runs when all tokens are bound, so the hook sees resolved types and can throw to make a
  // compile fail late.
  if (OnValidate) OnValidate(expr);
}

// ---- Host ------------------------------------------------------------------------------------

TCVNConfigObject& TTestNamedList::AddNamed(std::u16string_view name, bool systemObject) {
  std::unique_ptr<TCVNConfigObject> object = GetNewObject();
  object->SetName(name);
  object->SetSystemObject(systemObject);
  return Add(std::move(object));
}

TTestCatalogHost::TTestCatalogHost(int32_t characterSet) : TTestSecurityConfig(characterSet) {
  WordGenerators.AddNamed(u"Default", true);
  WordGenerators.AddNamed(u"Names");
  // ANSI and UNI share the ID 0, so they can be told apart by name but not by ID.
  for (const auto& [name, value] :
       {std::pair<std::u16string_view, int32_t>{u"ANSI", 0}, {u"UNI", 0}, {u"ENU", 1033}}) {
    std::unique_ptr<TCVNConfigObject> collation = Collations.GetNewObject();
    collation->SetName(name);
    collation->SetID(value);
    Collations.Add(std::move(collation));
  }
}

TCVNConfigObject& TTestCatalogHost::FindCollation(std::u16string_view collationName) {
  // Passing true makes an unknown name raise an error, which is what allows the result to be
  // dereferenced without a null check.
  return *Collations.FindByName(collationName, true);
}

TCVNString TTestCatalogHost::GetInformationCollationName(int32_t collation) {
  // The locale bits choose the base name and the flags append suffixes in a fixed order. A zero
  // locale ignoring case and accents gives "ANSI_CI_AI"; a nonzero locale ignoring width gives
  // "UNI_WI".
  TCVNString name = (collation & CVN_COLLATION_LOCALE_MASK) == 0 ? u"ANSI" : u"UNI";
  if (collation & CVN_COLLATION_IGNORE_CASE) name += u"_CI";
  if (collation & CVN_COLLATION_IGNORE_ACCENT) name += u"_AI";
  if (collation & CVN_COLLATION_IGNORE_KANA) name += u"_KI";
  if (collation & CVN_COLLATION_IGNORE_WIDTH) name += u"_WI";
  return name;
}

TCVNDatabaseContainer& TTestCatalogHost::FindDatabase(std::u16string_view databaseName) {
  return static_cast<TCVNDatabaseContainer&>(*Databases().FindByName(databaseName, true));
}

TCVNConfigObject* TTestCatalogHost::FindWordGenerator(int32_t generatorID) {
  // An unknown ID gives null instead of an error, as do the two look-ups by name below.
  return WordGenerators.FindByID(generatorID, false);
}

TCVNConfigObject* TTestCatalogHost::FindWordGenerator(std::u16string_view generatorName) {
  return WordGenerators.FindByName(generatorName, false);
}

TCVNConfigObject* TTestCatalogHost::DefaultWordGenerator() {
  return WordGenerators.FindByName(u"Default", false);
}

// Positions count from 1 and are advanced for the next call. For "ab  cd", position 1 returns "ab"
// and sets 3; position 3 skips both blanks, returns "cd" and sets 7; position 7 returns an empty
// word, which marks the end. The position must not exceed the text length plus one, because substr
// throws when its start lies past the end.
TCVNString TTestCatalogHost::GetNextTextIndexWord(TCVNConfigObject&, int32_t, std::u16string_view text, bool,
                                                  int32_t& position) {
  size_t start = static_cast<size_t>(std::max(position, 1) - 1);
  while (start < text.size() && text[start] == u' ') ++start;
  size_t end = start;
  while (end < text.size() && text[end] != u' ') ++end;
  // The end index counts from 0, so adding 1 gives the position of the blank after the word, which
  // the next call skips.
  position = static_cast<int32_t>(end) + 1;
  return TCVNString(text.substr(start, end - start));
}

bool TTestCatalogHost::FilterText(int32_t, std::u16string_view filterType, std::u16string_view text,
                                  TCVNString& filtered) {
  // The filter type is matched without regard to case; for any other type the output is left
  // untouched.
  if (!SameTextIgnoreCase(filterType, u"upper")) return false;
  filtered = UpperCaseByTable(text);
  return true;
}

// ---- Tables ----------------------------------------------------------------------------------

TDbTable::TDbTable(TCVNConfigRoot* config, TCVNCatalog* catalog)
    : TCVNCatalogObject(config, catalog), Columns(config, catalog), Indexes(config, catalog) {
  Columns.SetParent(this);
  Indexes.SetParent(this);
}

TCVNConfigObject* TDbTable::FindConstraint(int32_t constraintID, bool raiseException) {
  // This table keeps no constraints, so every look-up fails, either by raising or by returning
  // null.
  if (raiseException)
    throw ECVNException(TCVNErrorTemplate::NotExists, {u"constraint", IntToStr16(constraintID)});
  return nullptr;
}

void TDbTable::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  visit(Columns);
  visit(Indexes);
}

void TDbTable::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  Columns.AddReferenceDependency(referencedObject);
  Indexes.AddReferenceDependency(referencedObject);
}

void TDbTable::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  Columns.ChangeReferencedID(referencedObject, newID);
  Indexes.ChangeReferencedID(referencedObject, newID);
}

void TDbTable::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  Columns.ChangeReferencedName(referencedObject, newName);
  Indexes.ChangeReferencedName(referencedObject, newName);
}

bool TDbTable::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TDbTable*>(&objectToCompare);
  // The cast yields null for an object of another class, which makes the result false before its
  // lists are touched.
  return other && TCVNCatalogObject::Compare(objectToCompare, compareID) &&
         Columns.Compare(other->Columns, compareID) && Indexes.Compare(other->Indexes, compareID);
}

// Load reads the parts in the order written here, so a change to one method must be mirrored in
// the other.
void TDbTable::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  Columns.Save(stream, crcOnly);
  Indexes.Save(stream, crcOnly);
}

void TDbTable::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  Columns.Load(stream);
  Indexes.Load(stream);
}

TCVNColumn& TDbTable::AddColumn(std::u16string_view name, int32_t dataType, int32_t length, int32_t subType) {
  auto column = std::make_unique<TCVNColumn>(Config(), Catalog());
  column->SetName(name);
  // The type is set before the subtype and length that qualify it. Zero for either of those leaves
  // the column's own default in place.
  column->SetDataType(dataType);
  if (subType != 0) column->SetSubType(subType);
  if (length != 0) column->SetLength(length);
  TCVNColumn& added = static_cast<TCVNColumn&>(Columns.Add(std::move(column)));
  // Refreshed after the add, so that the new column is part of the list being updated.
  Columns.UpdateColumnInfo();
  return added;
}

TCVNIndex& TDbTable::AddIndex(std::u16string_view name, int32_t indexType,
                              std::initializer_list<std::u16string_view> columns) {
  std::unique_ptr<TCVNConfigObject> made = Indexes.GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*made);
  index.SetName(name);
  index.SetIndexType(indexType);
  for (std::u16string_view spec : columns) {
    // The empty check must come first, since front() on an empty view is undefined. "-Name"
    // becomes the column "Name" with descending true, and "Name" stays ascending.
    const bool descending = !spec.empty() && spec.front() == u'-';
    if (descending) spec.remove_prefix(1);
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    auto& indexColumn = static_cast<TCVNIndexColumn&>(*part);
    // The source column is looked up in this table, so columns must be added before the indexes
    // that use them.
    indexColumn.SetSourceColumn(Columns.FindColumn(spec));
    indexColumn.SetDescending(descending);
    index.IndexColumns().Add(std::move(part));
  }
  // The key size depends on the index columns, so it is updated once after the loop, before the
  // index joins the table.
  index.IndexColumns().UpdateKeySize();
  return static_cast<TCVNIndex&>(Indexes.Add(std::move(made)));
}

// ---- Schemas ---------------------------------------------------------------------------------

TDbSchema::TDbSchema(TCVNConfigRoot* config, TCVNCatalog* catalog)
    : TCVNCatalogObject(config, catalog), Tables(config, catalog), Functions(config, catalog) {
  Tables.SetParent(this);
  Functions.SetParent(this);
}

void TDbSchema::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  visit(Tables);
  visit(Functions);
}

void TDbSchema::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  Tables.AddReferenceDependency(referencedObject);
}

void TDbSchema::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  Tables.ChangeReferencedName(referencedObject, newName);
}

bool TDbSchema::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TDbSchema*>(&objectToCompare);
  // Functions take no part in this comparison, nor in Save and Load below, which match the stored
  // record of a schema.
  return other && TCVNCatalogObject::Compare(objectToCompare, compareID) &&
         Tables.Compare(other->Tables, compareID);
}

void TDbSchema::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  Tables.Save(stream, crcOnly);
}

void TDbSchema::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  Tables.Load(stream);
}

TDbTable& TDbSchema::AddTable(std::u16string_view name) {
  std::unique_ptr<TCVNConfigObject> table = Tables.GetNewObject();
  table->SetName(name);
  return static_cast<TDbTable&>(Tables.Add(std::move(table)));
}

TDbFunction& TDbSchema::AddFunction(std::u16string_view name, int32_t resultType) {
  std::unique_ptr<TCVNConfigObject> made = Functions.GetNewObject();
  made->SetName(name);
  // The cast relies on TDbFunctions creating TDbFunction objects.
  static_cast<TDbFunction&>(*made).ResultType = resultType;
  return static_cast<TDbFunction&>(Functions.Add(std::move(made)));
}

// ---- Catalog ---------------------------------------------------------------------------------

TDbCatalog::TDbCatalog(TCVNConfigRoot* config)
    : TCVNCatalog(config,
                  [config](TCVNCatalog& catalog) { return std::make_unique<TDbSchemas>(config, &catalog); }) {
}

void TDbCatalog::ResolveReferenceToken(TCVNExprToken& token, TCVNTokenType kind,
                                       std::u16string_view tableName, std::u16string_view schemaName,
                                       TCVNConfigObject* currentTable, TCVNUser* user) {
  if (kind == ttCOLUMNREF) {
    auto* table = dynamic_cast<TDbTable*>(currentTable);
    // A qualifier on the token wins over the current table: "rooms" as source name selects rooms
    // even while guests is current. Without a qualifier the current table is used, or tableName
    // when the current object is null or not a TDbTable. Named tables are sought in the default
    // schema whatever schemaName says.
    if (!token.SourceName().empty() || !table) {
      const std::u16string_view named = token.SourceName().empty() ? tableName : token.SourceName();
      table = static_cast<TDbTable*>(Default().Tables.FindByName(named, true));
    }
    const TCVNColumn& column = static_cast<TCVNColumn&>(*table->Columns.FindByName(token.Name(), true));
    // A nonzero origin position takes precedence: origin 2 with position 5 gives 2, while origin 0
    // with position 5 gives 5.
    token.SetPosition(column.OriginPosition() != 0 ? column.OriginPosition() : column.Position());
    token.SetDataType(column.DataType());
    token.SetSubType(column.SubType());
    token.SetLength(column.Length());
    token.SetScale(column.Scale());
    token.SetCollation(column.Collation());
    return;
  }
  if (kind == ttFUNCREF) {
    const auto& function = static_cast<TDbFunction&>(*Default().Functions.FindByName(token.Name(), true));
    token.SetPosition(function.Position());
    // Only the type is copied, so length, scale and collation of the token stay as they were.
    token.SetDataType(function.ResultType);
    return;
  }
  TCVNCatalog::ResolveReferenceToken(token, kind, tableName, schemaName, currentTable, user);
}

TCVNConfigObject* TDbCatalog::FindRoutine(std::u16string_view routineName, bool function,
                                          bool raiseException) {
  // Procedures are left to the base class; functions are found in the default schema's own list.
  if (!function) return TCVNCatalog::FindRoutine(routineName, function, raiseException);
  return Default().Functions.FindByName(routineName, raiseException);
}

TCVNConfigObject* TDbCatalog::GetFunctionAt(int32_t position) {
  TDbFunctions& functions = Default().Functions;
  // Positions count from 0 here: with two functions, 0 and 1 are valid, while -1 and 2 give null.
  return position >= 0 && position < functions.Count() ? functions.Objects(position) : nullptr;
}

}  // namespace cvn::test
