#pragma once
// The shape of the result table that the catalog builds for a query over the
// catalog tests' hotel schema, as plain values: its columns after "__RowID"
// and its hidden indexes. Kept apart from the catalog tests' doubles, whose
// names clash with the storage tests' ones, so that a test can build the
// shape over the storage tests' stand-in table.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::test {

struct TResultShapeColumn {
  std::u16string Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  bool Hidden = false;
};

struct TResultShapeIndexColumn {
  std::u16string Column;
  bool Descending = false;
  int32_t Collation = 0;
};

struct TResultShapeIndex {
  std::u16string Name;
  std::vector<TResultShapeIndexColumn> Columns;
};

struct TResultShape {
  std::vector<TResultShapeColumn> Columns;  // the select items, in order
  std::vector<TResultShapeIndex> Indexes;
};

// Compiles the query against the hotel schema and has the catalog build its
// result table (raises the compile error).
TResultShape HotelResultShape(std::u16string_view query);

}  // namespace cvn::test
