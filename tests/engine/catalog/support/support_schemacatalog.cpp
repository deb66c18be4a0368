#include "tests/engine/catalog/support/support_schemacatalog.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreewalk.h"

namespace cvn::testing {

// ---- Validater -------------------------------------------------------------------------------

void TTestBindingValidater::DoValidate() {
  TCVNCompiledExpr& expr = *Expr();
  LastRequiredDataType = RequiredDataType();
  ForEachTokenPostOrder(expr.Tokens(), [&expr](TCVNExprToken& token) {
    if (token.TokenType() == ttCOLUMNREF) {
      expr.CatalogHook29(&token);
      if (token.TokenType() != ttCOLUMNREF) return;
      expr.CatalogHook26(&token, ttCOLUMNREF);
      expr.CatalogHook31(&token);
    } else if (token.TokenType() == ttFUNCREF &&
               (token.TokenOperator() == toUDF ||
                (IsFunctionOperator(token.TokenOperator()) && token.TokenOperator() != toCASEOPTION &&
                 token.TokenOperator() != toCASERESULT))) {
      if (token.TokenOperator() == toUDF) expr.CatalogHook26(&token, ttFUNCREF);
      expr.CatalogHook32(&token);
    }
  });
  if (OnValidate) OnValidate(expr);
}

// ---- Host ------------------------------------------------------------------------------------

TCVNConfigObject& TTestNamedList::AddNamed(std::u16string_view name, bool systemObject) {
  std::unique_ptr<TCVNConfigObject> object = GetNewObject();
  object->SetName(name);
  object->SetSystemObject(systemObject);
  return Add(std::move(object));
}

TTestCatalogHost::TTestCatalogHost(int32_t characterSet) : TTestConfig(characterSet) {
  WordGenerators.AddNamed(u"Default", true);
  WordGenerators.AddNamed(u"Names");
}

TCVNString TTestCatalogHost::GetInformationCollationName(int32_t collation) {
  TCVNString name = (collation & CVN_COLLATION_LOCALE_MASK) == 0 ? u"ANSI" : u"UNI";
  if (collation & CVN_COLLATION_IGNORE_CASE) name += u"_CI";
  if (collation & CVN_COLLATION_IGNORE_ACCENT) name += u"_AI";
  if (collation & CVN_COLLATION_IGNORE_KANA) name += u"_KI";
  if (collation & CVN_COLLATION_IGNORE_WIDTH) name += u"_WI";
  return name;
}

TCVNCatalog& TTestCatalogHost::GetDatabaseCatalog(std::u16string_view databaseName) {
  auto found = Databases.find(UpperCaseByTable(databaseName));
  if (found == Databases.end())
    throw ECVNException(TCVNErrorTemplate::NotExists, {u"database", databaseName});
  return *found->second;
}

void TTestCatalogHost::DoBeginReadCatalog(TCVNCatalog& catalog) {
  ReadLog.push_back("begin " + std::to_string(catalog.ID()));
}

void TTestCatalogHost::DoEndReadCatalog(TCVNCatalog& catalog) {
  ReadLog.push_back("end " + std::to_string(catalog.ID()));
}

TCVNConfigObject* TTestCatalogHost::FindWordGenerator(int32_t generatorID) {
  return WordGenerators.FindByID(generatorID, false);
}

TCVNConfigObject* TTestCatalogHost::FindWordGenerator(std::u16string_view generatorName) {
  return WordGenerators.FindByName(generatorName, false);
}

TCVNConfigObject* TTestCatalogHost::DefaultWordGenerator() {
  return WordGenerators.FindByName(u"Default", false);
}

TCVNString TTestCatalogHost::GetNextTextIndexWord(TCVNConfigObject&, int32_t, std::u16string_view text, bool,
                                                  int32_t& position) {
  size_t start = static_cast<size_t>(std::max(position, 1) - 1);
  while (start < text.size() && text[start] == u' ') ++start;
  size_t end = start;
  while (end < text.size() && text[end] != u' ') ++end;
  position = static_cast<int32_t>(end) + 1;
  return TCVNString(text.substr(start, end - start));
}

bool TTestCatalogHost::FilterText(int32_t, std::u16string_view filterType, std::u16string_view text,
                                  TCVNString& filtered) {
  if (!SameTextIgnoreCase(filterType, u"upper")) return false;
  filtered = UpperCaseByTable(text);
  return true;
}

// ---- Tables ----------------------------------------------------------------------------------

TTestTable::TTestTable(TCVNConfigRoot* config, TCVNCatalog* catalog)
    : TCVNCatalogObject(config, catalog), Columns(config, catalog), Indexes(config, catalog) {
  Columns.SetParent(this);
  Indexes.SetParent(this);
}

TCVNConfigObject* TTestTable::FindConstraint(int32_t constraintID, bool raiseException) {
  if (raiseException)
    throw ECVNException(TCVNErrorTemplate::NotExists, {u"constraint", IntToStr16(constraintID)});
  return nullptr;
}

void TTestTable::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  visit(Columns);
  visit(Indexes);
}

void TTestTable::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  Columns.AddReferenceDependency(referencedObject);
  Indexes.AddReferenceDependency(referencedObject);
}

void TTestTable::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  Columns.ChangeReferencedID(referencedObject, newID);
  Indexes.ChangeReferencedID(referencedObject, newID);
}

void TTestTable::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  Columns.ChangeReferencedName(referencedObject, newName);
  Indexes.ChangeReferencedName(referencedObject, newName);
}

bool TTestTable::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TTestTable*>(&objectToCompare);
  return other && TCVNCatalogObject::Compare(objectToCompare, compareID) &&
         Columns.Compare(other->Columns, compareID) && Indexes.Compare(other->Indexes, compareID);
}

void TTestTable::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  Columns.Save(stream, crcOnly);
  Indexes.Save(stream, crcOnly);
}

void TTestTable::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  Columns.Load(stream);
  Indexes.Load(stream);
}

TCVNColumn& TTestTable::AddColumn(std::u16string_view name, int32_t dataType, int32_t length,
                                  int32_t subType) {
  auto column = std::make_unique<TCVNColumn>(Config(), Catalog());
  column->SetName(name);
  column->SetDataType(dataType);
  if (subType != 0) column->SetSubType(subType);
  if (length != 0) column->SetLength(length);
  TCVNColumn& added = static_cast<TCVNColumn&>(Columns.Add(std::move(column)));
  Columns.UpdateColumnInfo();
  return added;
}

TCVNIndex& TTestTable::AddIndex(std::u16string_view name, int32_t indexType,
                                std::initializer_list<std::u16string_view> columns) {
  std::unique_ptr<TCVNConfigObject> made = Indexes.GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*made);
  index.SetName(name);
  index.SetIndexType(indexType);
  for (std::u16string_view spec : columns) {
    const bool descending = !spec.empty() && spec.front() == u'-';
    if (descending) spec.remove_prefix(1);
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    auto& indexColumn = static_cast<TCVNIndexColumn&>(*part);
    indexColumn.SetSourceColumn(Columns.FindColumn(spec));
    indexColumn.SetDescending(descending);
    index.IndexColumns().Add(std::move(part));
  }
  index.IndexColumns().UpdateKeySize();
  return static_cast<TCVNIndex&>(Indexes.Add(std::move(made)));
}

// ---- Schemas ---------------------------------------------------------------------------------

TTestSchema::TTestSchema(TCVNConfigRoot* config, TCVNCatalog* catalog)
    : TCVNCatalogObject(config, catalog), Tables(config, catalog), Functions(config, catalog) {
  Tables.SetParent(this);
  Functions.SetParent(this);
}

void TTestSchema::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  visit(Tables);
  visit(Functions);
}

void TTestSchema::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  Tables.AddReferenceDependency(referencedObject);
}

void TTestSchema::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  Tables.ChangeReferencedName(referencedObject, newName);
}

bool TTestSchema::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TTestSchema*>(&objectToCompare);
  return other && TCVNCatalogObject::Compare(objectToCompare, compareID) &&
         Tables.Compare(other->Tables, compareID);
}

void TTestSchema::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  Tables.Save(stream, crcOnly);
}

void TTestSchema::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  Tables.Load(stream);
}

TTestTable& TTestSchema::AddTable(std::u16string_view name) {
  std::unique_ptr<TCVNConfigObject> table = Tables.GetNewObject();
  table->SetName(name);
  return static_cast<TTestTable&>(Tables.Add(std::move(table)));
}

TTestFunction& TTestSchema::AddFunction(std::u16string_view name, int32_t resultType) {
  std::unique_ptr<TCVNConfigObject> made = Functions.GetNewObject();
  made->SetName(name);
  static_cast<TTestFunction&>(*made).ResultType = resultType;
  return static_cast<TTestFunction&>(Functions.Add(std::move(made)));
}

// ---- Catalog ---------------------------------------------------------------------------------

TTestCatalog::TTestCatalog(TCVNConfigRoot* config)
    : TCVNCatalog(config, [config](TCVNCatalog& catalog) {
        return std::make_unique<TTestSchemas>(config, &catalog);
      }) {}

void TTestCatalog::ResolveReferenceToken(TCVNExprToken& token, TCVNTokenType kind,
                                         std::u16string_view tableName, std::u16string_view schemaName,
                                         TCVNConfigObject* currentTable, TCVNUser* user) {
  if (kind == ttCOLUMNREF) {
    auto* table = dynamic_cast<TTestTable*>(currentTable);
    if (!token.SourceName().empty() || !table) {
      const std::u16string_view named = token.SourceName().empty() ? tableName : token.SourceName();
      table = static_cast<TTestTable*>(Default().Tables.FindByName(named, true));
    }
    const TCVNColumn& column = static_cast<TCVNColumn&>(*table->Columns.FindByName(token.Name(), true));
    token.SetPosition(column.OriginPosition() != 0 ? column.OriginPosition() : column.Position());
    token.SetDataType(column.DataType());
    token.SetSubType(column.SubType());
    token.SetLength(column.Length());
    token.SetScale(column.Scale());
    token.SetCollation(column.Collation());
    return;
  }
  if (kind == ttFUNCREF) {
    const auto& function = static_cast<TTestFunction&>(*Default().Functions.FindByName(token.Name(), true));
    token.SetPosition(function.Position());
    token.SetDataType(function.ResultType);
    return;
  }
  TCVNCatalog::ResolveReferenceToken(token, kind, tableName, schemaName, currentTable, user);
}

TCVNConfigObject* TTestCatalog::FindRoutine(std::u16string_view routineName, bool function,
                                            bool raiseException) {
  if (!function) return TCVNCatalog::FindRoutine(routineName, function, raiseException);
  return Default().Functions.FindByName(routineName, raiseException);
}

TCVNConfigObject* TTestCatalog::GetFunctionAt(int32_t position) {
  TTestFunctions& functions = Default().Functions;
  return position >= 0 && position < functions.Count() ? functions.Objects(position) : nullptr;
}

}  // namespace cvn::testing
