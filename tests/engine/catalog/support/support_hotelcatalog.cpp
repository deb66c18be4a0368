/*
 * Fills a catalog with a small set of related tables, routines and views, and compiles single
 * queries against a catalog. Tables are added before the foreign keys and views that refer to
 * them, because each view is compiled as it is added. Views and queries both reach the engine
 * through Compile, after their text is set.
 */
#include "tests/engine/catalog/support/support_hotelcatalog.h"

#include "engine/catalog/tables/cvnconstraint.h"

namespace cvn::testing {

TCVNView& AddView(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view query) {
  auto& schema = static_cast<TCVNSchema&>(*catalog.DefaultSchema());
  std::unique_ptr<TCVNConfigObject> created = schema.Views().GetNewObject();
  auto& view = static_cast<TCVNView&>(*created);
  view.SetName(name);
  view.Definition().SetExpression(TCVNString(query));
  // Compiling comes before Add, so an exception here destroys the view with its unique_ptr and
  // leaves the schema's list untouched.
  view.Compile();
  view.SetLockSlot(catalog.GetNewVirtualTableLockSlot());
  return static_cast<TCVNView&>(schema.Views().Add(std::move(created)));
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
  // Both foreign keys take the referenced table by reference, so guests and rooms must be built
  // before stays.
  AddForeignKey(stays, u"StayGuest", {u"GuestID"}, guests, {u"GuestID"});
  AddForeignKey(stays, u"StayRoom", {u"RoomNo"}, rooms, {u"RoomNo"});
  TCVNBaseTable& charges =
      AddTable(catalog, u"charges",
               {{u"ChargeID"}, {u"StayID"}, {u"Amount", CVN_TYPE_DECIMAL}, {u"Posted", CVN_TYPE_TIMESTAMP}});
  AddKey(charges, u"ChargeKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"ChargeID"});
  AddForeignKey(charges, u"ChargeStay", {u"StayID"}, stays, {u"StayID"});
  // The body returns 1 whatever the dates are.
  AddFunction(
      catalog, u"Nights",
      u"FUNCTION \"Nights\" (IN \"Arrival\" DATE, IN \"Departure\" DATE) RETURNS INTEGER BEGIN RETURN 1; "
      u"END");
  AddProcedure(catalog, u"PostCharge",
               u"PROCEDURE \"PostCharge\" (IN \"Stay\" INTEGER, IN \"Amount\" DECIMAL(19,2)) BEGIN END");
  // Inner joins give one row per charge: a stay with two charges appears twice, one without
  // charges not at all.
  AddView(catalog, u"StayCharges",
          u"SELECT s.StayID, g.Name, c.Amount FROM stays s INNER JOIN guests g ON s.GuestID = g.GuestID "
          u"INNER JOIN charges c ON c.StayID = s.StayID");
  // Code is computed per row: GuestID 7 gives 70.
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
