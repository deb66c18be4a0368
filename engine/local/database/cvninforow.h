#pragma once
// One row of an information table being filled (the database's Information
// schema or the configuration database), its values set by column name.
// One object serves every row of a fill: Insert stores the row and leaves the
// values empty for the next, and the column positions found by name are kept,
// so that the fillers' fixed order of names finds each position again
// without a search of the table's columns. Belongs to the filling session's
// thread.

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/text/cvncollation.h"
#include "engine/local/database/cvndbtables.h"

namespace cvn {

class TCVNInformationRow {
 public:
  explicit TCVNInformationRow(TCVNDatabaseTableManager& manager)
      : FManager(manager), FValues(manager.CreateNewRow()) {}
  TCVNRowValue& operator[](std::u16string_view columnName) { return FValues->Value(Position(columnName)); }
  // An empty text stays NULL.
  void Text(std::u16string_view columnName, std::u16string_view value) {
    if (!value.empty()) (*this)[columnName].SetAsString(value);
  }
  // The same for a text from outside the engine (a file's header, a
  // module's answer): cut to the length of a column of bounded length.
  void ClippedText(std::u16string_view columnName, std::u16string_view value) {
    if (value.empty()) return;
    TCVNColumn* column = FManager.TableColumns().FindColumn(columnName);
    if (column != nullptr && column->DataType() == CVN_TYPE_CHAR && column->Length() > 0 &&
        value.size() > static_cast<size_t>(column->Length())) {
      value = value.substr(0, static_cast<size_t>(column->Length()));
      // Not half of a character.
      if (value.back() >= 0xD800 && value.back() <= 0xDBFF) value.remove_suffix(1);
    }
    Text(columnName, value);
  }
  void Integer(std::u16string_view columnName, int32_t value) { (*this)[columnName].SetAsInteger(value); }
  void Boolean(std::u16string_view columnName, bool value) { (*this)[columnName].SetAsBoolean(value); }

  // The same by the column's position, found once before a fill's loop
  // (ColumnPosition) by a filler that sets many columns on many rows.
  int32_t ColumnPosition(std::u16string_view columnName) { return LookUpColumn(columnName); }
  TCVNRowValue& operator[](int32_t position) { return FValues->Value(position); }
  void Text(int32_t position, std::u16string_view value) {
    if (!value.empty()) (*this)[position].SetAsString(value);
  }
  void Integer(int32_t position, int32_t value) { (*this)[position].SetAsInteger(value); }
  void Boolean(int32_t position, bool value) { (*this)[position].SetAsBoolean(value); }
  // Stores the row, then empties the values for the next one.
  void Insert() {
    int32_t number = 0;
    int32_t version = 0;
    int32_t counter = 0;
    FManager.InsertRow(*FValues, number, version, counter, false);
    FValues->Clear();
    FNext = 0;
  }

 private:
  struct TPosition {
    std::u16string Name;
    int32_t Position;
  };

  // The names come in the same order row after row: the next one kept is
  // tried first (inline: a fill asks this for every column of every row),
  // then those kept, then the table's columns. Names compare exactly here;
  // only a new name meets the columns' own look-up.
  int32_t Position(std::u16string_view columnName) {
    if (FNext < FPositions.size()) {
      const TPosition& next = FPositions[FNext];
      if (SameName(next.Name, columnName)) {
        ++FNext;
        return next.Position;
      }
    }
    return FindPosition(columnName);
  }

  [[gnu::noinline]] int32_t FindPosition(std::u16string_view columnName) {
    for (size_t i = 0; i < FPositions.size(); ++i)
      if (SameName(FPositions[i].Name, columnName)) {
        FNext = i + 1;
        return FPositions[i].Position;
      }
    const int32_t position = LookUpColumn(columnName);
    FPositions.push_back({std::u16string(columnName), position});
    FNext = FPositions.size();
    return position;
  }

  // The column of that name (ignoring case, as the table's own look-up): the
  // names are taken from the table once, not copied again for every name a
  // filler asks.
  int32_t LookUpColumn(std::u16string_view columnName) {
    if (FColumnNames.empty()) {
      TCVNColumns& columns = FManager.TableColumns();
      FColumnNames.reserve(static_cast<size_t>(columns.Count()));
      for (int32_t i = 0; i < columns.Count(); ++i) {
        TCVNColumn& column = columns.GetColumn(i);
        FColumnNames.push_back({column.GetName(), column.Position()});
      }
    }
    for (const TPosition& column : FColumnNames)
      if (SameTextIgnoreCase(column.Name, columnName)) return column.Position;
    throw std::logic_error("an information table lacks a column its filler sets");
  }

  // Equal code units, compared as bytes (the character traits compare one
  // unit at a time).
  static bool SameName(const std::u16string& kept, std::u16string_view name) noexcept {
    return kept.size() == name.size() &&
           std::memcmp(kept.data(), name.data(), name.size() * sizeof(char16_t)) == 0;
  }

  TCVNDatabaseTableManager& FManager;
  std::unique_ptr<TCVNRowValues> FValues;
  std::vector<TPosition> FPositions;
  size_t FNext = 0;
  std::vector<TPosition> FColumnNames;  // every column of the table, in order
};

}  // namespace cvn
