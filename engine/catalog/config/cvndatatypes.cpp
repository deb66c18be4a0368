/*
 * Describes the information tables of data types and collations and creates the members of both
 * lists. The tables are built on first use and shared from then on, while each new member is tied
 * to its list's configuration.
 */
#include "engine/catalog/config/cvndatatypes.h"

#include "engine/foundation/base/cvntype.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kDataTypeColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoColumn(u"BinarySize", CVN_TYPE_INTEGER),
};
constexpr TCVNInfoColumn kCollationColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};

}  // namespace

// Computed on each call, so a changed type code shows at once. The sub-type plays no part.
int32_t TCVNDataType::BinarySize() const { return DataTypeSize(GetConfigCharacterSet(), FDataType, 0); }

const TCVNInfoTable& TCVNDataTypes::InfoTable() {
  static const TCVNInfoTable table{u"DataTypes", kDataTypeColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNDataTypes::CreateObject() {
  return std::make_unique<TCVNDataType>(Config());
}

TCVNDataType& TCVNDataTypes::GetDataType(int32_t index) const {
  // The unchecked cast relies on the list holding only what CreateObject makes. GetCollation
  // depends on the same rule.
  return static_cast<TCVNDataType&>(*Objects(index));
}

const TCVNInfoTable& TCVNCollations::InfoTable() {
  static const TCVNInfoTable table{u"Collations", kCollationColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNCollations::CreateObject() {
  return std::make_unique<TCVNCollation>(Config());
}

TCVNCollation& TCVNCollations::GetCollation(int32_t index) const {
  return static_cast<TCVNCollation&>(*Objects(index));
}

}  // namespace cvn
