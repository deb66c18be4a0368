#pragma once
// Test support for the views, schemas, look-ups and result shapes: a catalog
// with the engine's schemas on a test configuration that compiles with the
// engine's parser and validater, builders for its objects, and a small hotel
// schema.
//
// The hotel schema: guests (GuestID key, Name, City), rooms (RoomNo key,
// RoomType, Rate), stays (StayID key, GuestID and RoomNo foreign keys,
// Arrival, Departure), charges (ChargeID key, StayID foreign key, Amount,
// Posted); the read-only view "StayCharges" (stays joined to their guests and
// charges), the updatable view "CityGuests" (guests with a computed column "Code");
// the function "Nights" (two dates, an integer) and the procedure
// "PostCharge" (a stay and an amount).

#include <initializer_list>
#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/views/cvnview.h"
#include "tests/engine/catalog/support/support_schemacatalog.h"

namespace cvn::testing {

// A column of a new table: name, type, length (0: the type's default).
struct THotelColumn {
  std::u16string_view Name;
  int32_t DataType = CVN_TYPE_INTEGER;
  int32_t Length = 0;
};

// A configuration compiling with the engine's validater, and a catalog with
// the engine's schemas.
struct TCatalogFixture {
  TCatalogFixture() { Host.RealValidation = true; }
  TTestCatalogHost Host;
  TCVNCatalog Catalog{&Host};
  TCVNSchema& Schema() const { return static_cast<TCVNSchema&>(*Catalog.DefaultSchema()); }
};

// A table of the "Default" schema with "__RowID", these columns, the system
// primary key and the next free lock slot.
TCVNBaseTable& AddTable(TCVNCatalog& catalog, std::u16string_view name,
                        std::initializer_list<THotelColumn> columns);
// A primary key (replacing the system key) or unique constraint with its index.
TCVNConstraint& AddKey(TCVNBaseTable& table, std::u16string_view name, int32_t constraintType,
                       std::initializer_list<std::u16string_view> columns);
// A foreign key to target's candidate key over targetColumns, with its index.
TCVNConstraint& AddForeignKey(TCVNBaseTable& table, std::u16string_view name,
                              std::initializer_list<std::u16string_view> columns, TCVNBaseTable& target,
                              std::initializer_list<std::u16string_view> targetColumns);
// A plain index; "-name" makes the key part descending.
TCVNIndex& AddIndex(TCVNVirtualTable& table, std::u16string_view name,
                    std::initializer_list<std::u16string_view> columns, int32_t indexType = CVN_INDEX_PLAIN);
// A view of the "Default" schema from its query, compiled before it is added.
TCVNView& AddView(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view query);
// A routine of the "Default" schema from its stored text; parameters and result
// come from the compiled text.
TCVNFunction& AddFunction(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view text);
TCVNProcedure& AddProcedure(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view text);

// Adds the hotel schema described above to the catalog.
void BuildHotelSchema(TCVNCatalog& catalog);

// A query compiled against the catalog (raises the compile error).
std::unique_ptr<TCVNCatalogQuery> CompileQuery(TCVNCatalog& catalog, std::u16string_view text);

}  // namespace cvn::testing
