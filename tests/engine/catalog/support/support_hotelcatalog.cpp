#include "tests/engine/catalog/support/support_hotelcatalog.h"

#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/tables/cvnconstraint.h"

namespace cvn::testing {

namespace {

TCVNSchema& DefaultOf(TCVNCatalog& catalog) { return static_cast<TCVNSchema&>(*catalog.DefaultSchema()); }

TCVNColumn& ColumnNamed(TCVNVirtualTable& table, std::u16string_view name) {
  return static_cast<TCVNColumn&>(*table.Columns().FindByName(name, true));
}

// The constraint's key columns and its enforcing index.
void AddKeyParts(TCVNBaseTable& table, TCVNConstraint& constraint, int32_t indexType,
                 std::initializer_list<std::u16string_view> columns) {
  for (std::u16string_view name : columns) {
    std::unique_ptr<TCVNConfigObject> key = constraint.ConstraintColumns()->GetNewObject();
    static_cast<TCVNConstraintColumn&>(*key).SetColumn(ColumnNamed(table, name));
    constraint.ConstraintColumns()->Add(std::move(key));
  }
  TCVNIndex& index = AddIndex(table, constraint.NameField(), columns, indexType);
  index.SetOwnerConstraint(&constraint);
  constraint.SetEnforcingIndex(index);
}

std::unique_ptr<TCVNConfigObject> NewConstraint(TCVNBaseTable& table, std::u16string_view name,
                                                int32_t type) {
  std::unique_ptr<TCVNConfigObject> created = table.Constraints().GetNewObject();
  static_cast<TCVNConstraint&>(*created).SetName(name);
  static_cast<TCVNConstraint&>(*created).SetConstraintType(type);
  return created;
}

template <typename TRoutineClass, typename TList>
TRoutineClass& AddRoutine(TCVNCatalog& catalog, TList& list, std::u16string_view name,
                          std::u16string_view text) {
  std::unique_ptr<TCVNConfigObject> created = list.GetNewObject();
  auto& routine = static_cast<TCVNRoutine&>(*created);
  routine.SetName(name);
  routine.Definition().SetExpression(TCVNString(text));
  routine.Compile();
  routine.BuildParams(*routine.Definition().Tokens());
  routine.BuildResultParam(*routine.Definition().Tokens());
  routine.Decompile();
  routine.SetLockSlot(catalog.GetNewRoutineLockSlot());
  return static_cast<TRoutineClass&>(list.Add(std::move(created)));
}

}  // namespace

TCVNBaseTable& AddTable(TCVNCatalog& catalog, std::u16string_view name,
                        std::initializer_list<THotelColumn> columns) {
  TCVNSchema& schema = DefaultOf(catalog);
  std::unique_ptr<TCVNConfigObject> created = schema.Tables().GetNewObject();
  auto& table = static_cast<TCVNBaseTable&>(*created);
  table.SetName(name);
  table.CreateSystemColumns();
  for (const THotelColumn& spec : columns) {
    std::unique_ptr<TCVNConfigObject> object = table.Columns().GetNewObject();
    auto& column = static_cast<TCVNColumn&>(*object);
    column.SetName(spec.Name);
    column.SetDataType(spec.DataType);
    if (spec.Length != 0) column.SetLength(spec.Length);
    table.Columns().Add(std::move(object));
  }
  table.Columns().UpdateColumnInfo();
  table.CreateSystemConstraint(false);
  table.SetLockSlot(catalog.GetNewVirtualTableLockSlot());
  return static_cast<TCVNBaseTable&>(schema.Tables().Add(std::move(created)));
}

TCVNConstraint& AddKey(TCVNBaseTable& table, std::u16string_view name, int32_t constraintType,
                       std::initializer_list<std::u16string_view> columns) {
  if (constraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY) table.RemoveSystemConstraint(false);
  auto& constraint =
      static_cast<TCVNConstraint&>(table.Constraints().Add(NewConstraint(table, name, constraintType)));
  AddKeyParts(table, constraint,
              constraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY ? CVN_INDEX_PRIMARY_KEY : CVN_INDEX_UNIQUE,
              columns);
  return constraint;
}

TCVNConstraint& AddForeignKey(TCVNBaseTable& table, std::u16string_view name,
                              std::initializer_list<std::u16string_view> columns, TCVNBaseTable& target,
                              std::initializer_list<std::u16string_view> targetColumns) {
  std::unique_ptr<TCVNConfigObject> created = NewConstraint(table, name, CVN_CONSTRAINT_TYPE_FOREIGN_KEY);
  auto& foreignKey = static_cast<TCVNConstraint&>(*created);
  foreignKey.SetTargetTable(target);
  for (std::u16string_view targetName : targetColumns) {
    std::unique_ptr<TCVNConfigObject> part = foreignKey.TargetTableColumns()->GetNewObject();
    static_cast<TCVNTargetTableColumn&>(*part).SetTargetColumn(ColumnNamed(target, targetName));
    foreignKey.TargetTableColumns()->Add(std::move(part));
  }
  TCVNConstraint& key = target.GetConstraintForColumns(*foreignKey.TargetTableColumns());
  foreignKey.SetTargetTableConstraint(key);
  auto& added = static_cast<TCVNConstraint&>(table.Constraints().Add(std::move(created)));
  AddKeyParts(table, added, CVN_INDEX_FOREIGN_KEY, columns);
  std::unique_ptr<TCVNConfigObject> link = key.SourceConstraints()->GetNewObject();
  static_cast<TCVNSourceConstraint&>(*link).SetSourceTable(table);
  static_cast<TCVNSourceConstraint&>(*link).SetSourceTableConstraint(added);
  key.SourceConstraints()->Add(std::move(link));
  return added;
}

TCVNIndex& AddIndex(TCVNVirtualTable& table, std::u16string_view name,
                    std::initializer_list<std::u16string_view> columns, int32_t indexType) {
  std::unique_ptr<TCVNConfigObject> created = table.Indexes().GetNewObject();
  auto& index = static_cast<TCVNIndex&>(*created);
  index.SetName(name);
  index.SetIndexType(indexType);
  for (std::u16string_view spec : columns) {
    const bool descending = !spec.empty() && spec.front() == u'-';
    if (descending) spec.remove_prefix(1);
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(&ColumnNamed(table, spec));
    static_cast<TCVNIndexColumn&>(*part).SetDescending(descending);
    index.IndexColumns().Add(std::move(part));
  }
  return static_cast<TCVNIndex&>(table.Indexes().Add(std::move(created)));
}

TCVNView& AddView(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view query) {
  TCVNSchema& schema = DefaultOf(catalog);
  std::unique_ptr<TCVNConfigObject> created = schema.Views().GetNewObject();
  auto& view = static_cast<TCVNView&>(*created);
  view.SetName(name);
  view.Definition().SetExpression(TCVNString(query));
  view.Compile();
  view.SetLockSlot(catalog.GetNewVirtualTableLockSlot());
  return static_cast<TCVNView&>(schema.Views().Add(std::move(created)));
}

TCVNFunction& AddFunction(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view text) {
  return AddRoutine<TCVNFunction>(catalog, DefaultOf(catalog).Functions(), name, text);
}

TCVNProcedure& AddProcedure(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view text) {
  return AddRoutine<TCVNProcedure>(catalog, DefaultOf(catalog).Procedures(), name, text);
}

void BuildHotelSchema(TCVNCatalog& catalog) {
  TCVNBaseTable& guests = AddTable(
      catalog, u"guests", {{u"GuestID"}, {u"Name", CVN_TYPE_CHAR, 40}, {u"City", CVN_TYPE_CHAR, 30}});
  AddKey(guests, u"GuestKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"GuestID"});
  TCVNBaseTable& rooms = AddTable(
      catalog, u"rooms", {{u"RoomNo"}, {u"RoomType", CVN_TYPE_CHAR, 10}, {u"Rate", CVN_TYPE_DECIMAL}});
  AddKey(rooms, u"RoomKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"RoomNo"});
  TCVNBaseTable& stays = AddTable(
      catalog, u"stays",
      {{u"StayID"}, {u"GuestID"}, {u"RoomNo"}, {u"Arrival", CVN_TYPE_DATE}, {u"Departure", CVN_TYPE_DATE}});
  AddKey(stays, u"StayKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"StayID"});
  AddForeignKey(stays, u"StayGuest", {u"GuestID"}, guests, {u"GuestID"});
  AddForeignKey(stays, u"StayRoom", {u"RoomNo"}, rooms, {u"RoomNo"});
  TCVNBaseTable& charges =
      AddTable(catalog, u"charges",
               {{u"ChargeID"}, {u"StayID"}, {u"Amount", CVN_TYPE_DECIMAL}, {u"Posted", CVN_TYPE_TIMESTAMP}});
  AddKey(charges, u"ChargeKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"ChargeID"});
  AddForeignKey(charges, u"ChargeStay", {u"StayID"}, stays, {u"StayID"});
  AddFunction(
      catalog, u"Nights",
      u"FUNCTION \"Nights\" (IN \"Arrival\" DATE, IN \"Departure\" DATE) RETURNS INTEGER BEGIN RETURN 1; "
      u"END");
  AddProcedure(catalog, u"PostCharge",
               u"PROCEDURE \"PostCharge\" (IN \"Stay\" INTEGER, IN \"Amount\" DECIMAL(19,2)) BEGIN END");
  AddView(catalog, u"StayCharges",
          u"SELECT s.StayID, g.Name, c.Amount FROM stays s INNER JOIN guests g ON s.GuestID = g.GuestID "
          u"INNER JOIN charges c ON c.StayID = s.StayID");
  AddView(catalog, u"CityGuests", u"SELECT GuestID, Name, GuestID * 10 AS Code FROM guests");
}

std::unique_ptr<TCVNCatalogQuery> CompileQuery(TCVNCatalog& catalog, std::u16string_view text) {
  auto query = std::make_unique<TCVNCatalogQuery>(nullptr);
  query->SetCatalog(&catalog);
  query->SetExpression(TCVNString(text));
  query->Compile();
  return query;
}

}  // namespace cvn::testing
