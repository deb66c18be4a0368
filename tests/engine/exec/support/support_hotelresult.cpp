/*
 * Builds the hotel schema in a fresh catalog, compiles the query there, lets the catalog fill a
 * temporary table from the compiled tree and copies that table's layout out. The copy is needed
 * because the catalog, query and table are all destroyed on return.
 */
#include "tests/engine/exec/support/support_hotelresult.h"

#include <memory>

#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"

namespace cvn::test {

TResultShape HotelResultShape(std::u16string_view query) {
  TCatalogFixture fixture;
  BuildHotelSchema(fixture.Catalog);
  std::unique_ptr<TCVNCatalogQuery> compiled = CompileQuery(fixture.Catalog, query);
  std::unique_ptr<TCVNConfigObject> made = fixture.Schema().TemporaryTables().GetNewObject();
  // The reference only views the object, which made still owns.
  auto& table = static_cast<TCVNBaseTable&>(*made);
  table.SetName(u"Result");
  fixture.Catalog.BuildResultTable(*compiled->Tokens(), table, false, true);
  TResultShape shape;
  // Column 0 is the row ID; with table columns 0 to 2 the shape gets 1 and 2.
  for (int32_t i = 1; i < table.Columns().Count(); ++i) {
    const TCVNColumn& column = table.Columns().GetColumn(i);
    shape.Columns.push_back({column.NameField(), column.DataType(), column.SubType(), column.Length(),
                             column.Scale(), column.Collation(), column.Hidden()});
  }
  for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
    const TCVNIndex& index = table.Indexes().GetIndex(i);
    TResultShapeIndex shown{index.NameField(), {}};
    for (int32_t k = 0; k < index.IndexColumns().Count(); ++k) {
      const TCVNIndexColumn& part = index.IndexColumns().GetIndexColumn(k);
      shown.Columns.push_back({part.GetName(), part.Descending(), part.Collation()});
    }
    shape.Indexes.push_back(std::move(shown));
  }
  return shape;
}

}  // namespace cvn::test
