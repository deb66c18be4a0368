/*
 * Carries a schema object's user version through copying, comparing and storing, and turns it into
 * SQL text. Each override runs the inherited step first and handles the version after it. The text
 * functions use integer arithmetic throughout, so no digit is lost to rounding.
 */
#include "engine/catalog/tables/cvnschemaobject.h"

namespace cvn {

// ---- TCVNPrivilegedSchemaObject ----------------------------------------------------------------

void TCVNPrivilegedSchemaObject::SetUserVersion(int64_t value) {
  if (value == FUserVersion) return;
  FUserVersion = value;
  SetModified(true);
}

void TCVNPrivilegedSchemaObject::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNPrivilegedCatalogObject::Assign(fromObject, copyReferences);
  // A source of another class leaves the version as it was.
  if (const auto* from = dynamic_cast<const TCVNPrivilegedSchemaObject*>(&fromObject))
    FUserVersion = from->FUserVersion;
}

bool TCVNPrivilegedSchemaObject::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNPrivilegedCatalogObject::Compare(objectToCompare, compareID)) return false;
  // The cast gives null for an object that is no schema object, which then compares unequal.
  const auto* other = dynamic_cast<const TCVNPrivilegedSchemaObject*>(&objectToCompare);
  return other && other->FUserVersion == FUserVersion;
}

void TCVNPrivilegedSchemaObject::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNPrivilegedCatalogObject::Save(stream, crcOnly);
  stream.WriteCurrency(FUserVersion);
}

void TCVNPrivilegedSchemaObject::Load(TCVNMemoryStream& stream) {
  TCVNPrivilegedCatalogObject::Load(stream);
  // An older record holds no version, and reading one would consume bytes that belong to what
  // follows. The field then keeps its value, 1.00 in a new object.
  if (GetConfigVersion() >= CVN_VERSION_2_04) FUserVersion = stream.ReadCurrency();
}

TCVNString UserVersionToSQL(int64_t userVersion) {
  TCVNString text;
  AppendUserVersionSQL(text, userVersion);
  return text;
}

void AppendUserVersionSQL(TCVNString& text, int64_t userVersion) {
  // A currency of four decimals shown with at least two: the whole part, then
  // the fraction's four digits less the zeros that end it past the second.
  const uint64_t magnitude =
      userVersion < 0 ? 0 - static_cast<uint64_t>(userVersion) : static_cast<uint64_t>(userVersion);
  if (userVersion < 0) text += u'-';
  // Twenty digits hold the largest uint64_t; they are filled from the end backwards.
  char16_t digits[20];
  char16_t* first = digits + 20;
  uint64_t whole = magnitude / 10000;
  // Runs at least once, so a version below one still gets its leading 0.
  do {
    *--first = static_cast<char16_t>(u'0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  text.append(first, digits + 20);
  text += u'.';
  const auto fraction = static_cast<uint32_t>(magnitude % 10000);
  const char16_t places[4] = {
      static_cast<char16_t>(u'0' + fraction / 1000), static_cast<char16_t>(u'0' + fraction / 100 % 10),
      static_cast<char16_t>(u'0' + fraction / 10 % 10), static_cast<char16_t>(u'0' + fraction % 10)};
  // A fraction of 2500 ends as 25 and 0 as 00, while 5 keeps all of 0005.
  size_t width = 4;
  while (width > 2 && places[width - 1] == u'0') --width;
  text.append(places, width);
}

}  // namespace cvn
