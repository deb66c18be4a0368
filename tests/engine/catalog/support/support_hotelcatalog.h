#pragma once
// Test support for the views, schemas, look-ups and result shapes: a catalog
// with the engine's schemas on a test configuration that compiles with the
// engine's parser and validater, views built from their queries, and a small
// hotel schema. Tables, keys, indexes and routines come from the builders of
// support_tablecatalog.h.
//
// The hotel schema: guests (GuestID key, Name, City), rooms (RoomNo key,
// RoomType, Rate), stays (StayID key, GuestID and RoomNo foreign keys,
// Arrival, Departure), charges (ChargeID key, StayID foreign key, Amount,
// Posted); the read-only view "StayCharges" (stays joined to their guests and
// charges) and the updatable view "CityGuests" (guests with a computed column
// "Code"); the function "Nights" (two dates, an integer) and the procedure
// "PostCharge" (a stay and an amount).

#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/views/cvnview.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::testing {

// A configuration compiling with the engine's validater, and a catalog with
// the engine's schemas.
struct TCatalogFixture {
  TCatalogFixture() { Host.RealValidation = true; }
  TTestCatalogHost Host;
  TCVNCatalog Catalog{&Host};
  TCVNSchema& Schema() const { return static_cast<TCVNSchema&>(*Catalog.DefaultSchema()); }
};

// A view of the "Default" schema from its query, compiled before it is added.
TCVNView& AddView(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view query);

// Adds the hotel schema described above to the catalog.
void BuildHotelSchema(TCVNCatalog& catalog);

// A query compiled against the catalog (raises the compile error).
std::unique_ptr<TCVNCatalogQuery> CompileQuery(TCVNCatalog& catalog, std::u16string_view text);

}  // namespace cvn::testing
