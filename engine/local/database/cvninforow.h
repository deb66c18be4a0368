#pragma once
// One row of an information table being filled (the database's Information
// schema or the configuration database), its values set by column name.
// Belongs to the filling session's thread.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "engine/local/database/cvndbtables.h"

namespace cvn {

class TCVNInformationRow {
 public:
  explicit TCVNInformationRow(TCVNDatabaseTableManager& manager)
      : FManager(manager), FValues(manager.CreateNewRow()) {}
  TCVNRowValue& operator[](std::u16string_view columnName) {
    TCVNColumn* column = FManager.TableColumns().FindColumn(columnName);
    if (column == nullptr) throw std::logic_error("an information table lacks a column its filler sets");
    return FValues->Value(column->Position());
  }
  // An empty text stays NULL.
  void Text(std::u16string_view columnName, std::u16string_view value) {
    if (!value.empty()) (*this)[columnName].SetAsString(value);
  }
  void Integer(std::u16string_view columnName, int32_t value) { (*this)[columnName].SetAsInteger(value); }
  void Boolean(std::u16string_view columnName, bool value) { (*this)[columnName].SetAsBoolean(value); }
  void Insert() {
    int32_t number = 0;
    int32_t version = 0;
    int32_t counter = 0;
    FManager.InsertRow(*FValues, number, version, counter, false);
  }

 private:
  TCVNDatabaseTableManager& FManager;
  std::unique_ptr<TCVNRowValues> FValues;
};

}  // namespace cvn
