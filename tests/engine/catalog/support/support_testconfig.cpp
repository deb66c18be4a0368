/*
 * Gives the configuration object tests small objects whose effects can be read back: counted IDs,
 * stored fields, recorded dependencies, SQL texts and column lists. Widgets exercise copy, compare
 * and stream storage, each calling the base class first and then handling its own two fields.
 * Nodes reach each other through their parent, which passes a request on to the nodes that may
 * hold a reference.
 */
#include "tests/engine/catalog/support/support_testconfig.h"

#include <cstdio>
#include <limits>

#include "engine/foundation/base/cvnformat.h"

namespace cvn::test {

int32_t TTestConfig::GetNextID() {
  // LastID starts at 2, so the first ID is 3. After 2147483647 the count goes on at 1, which
  // avoids signed overflow. Each call also marks the configuration as modified.
  LastID = LastID == std::numeric_limits<int32_t>::max() ? 1 : LastID + 1;
  FModified = true;
  return LastID;
}

void TTestWidget::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNLockableConfigObject::Assign(fromObject, copyReferences);
  // A source of another class fails the cast, and Number and Text keep their values.
  if (const auto* from = dynamic_cast<const TTestWidget*>(&fromObject)) {
    Number = from->Number;
    Text = from->Text;
  }
}

bool TTestWidget::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TTestWidget*>(&objectToCompare);
  // The null test comes before the fields are read, so an object of another class compares as
  // unequal.
  return TCVNLockableConfigObject::Compare(objectToCompare, compareID) && other && other->Number == Number &&
         other->Text == Text;
}

void TTestWidget::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNLockableConfigObject::Save(stream, crcOnly);
  stream.WriteInteger(Number);
  // Two widgets that differ only in Text therefore write the same checksum form, though Compare
  // tells them apart.
  if (!crcOnly) stream.WriteString(Text);
}

void TTestWidget::Load(TCVNMemoryStream& stream) {
  TCVNLockableConfigObject::Load(stream);
  // Reads in the order Save writes, and expects the full form, not the checksum form.
  Number = stream.ReadInteger();
  Text = stream.ReadString();
}

TTestWidget& TTestWidgets::AddWidget(std::u16string_view name, bool systemObject) {
  std::unique_ptr<TCVNConfigObject> widget = GetNewObject();
  widget->SetName(name);
  widget->SetSystemObject(systemObject);
  return static_cast<TTestWidget&>(Add(std::move(widget)));
}

void TTestNode::BuildDependencies() {
  // A node without a parent has nobody to ask and records nothing.
  if (Parent()) Parent()->AddReferenceDependency(*this);
}

void TTestNode::ChangeDependentIDs(int32_t newID) {
  if (Parent()) Parent()->ChangeReferencedID(*this, newID);
}

void TTestNode::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  // Runs on the referring node and matches by address, not by name or ID. A node listed twice in
  // Refers is reported twice.
  for (TCVNConfigObject* referred : Refers)
    if (referred == &referencedObject) referencedObject.GetDependencies().AddReference(*this);
}

void TTestNode::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  // Only notes the change, since Refers holds pointers. The first number is the ID at the time of
  // the call: a change from 5 to 9 is noted as (5, 9) if ID 5 still stands.
  for (TCVNConfigObject* referred : Refers)
    if (referred == &referencedObject) IDChanges.emplace_back(referencedObject.ID(), newID);
}

void TTestNode::PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                                  char16_t statementTerminator) {
  const std::u16string terminator(1, statementTerminator);
  switch (differenceType) {
    case dtCreate:
      FAlterSQL = u"CREATE NODE " + NameField() + terminator;
      break;
    case dtAlter:
      // Needs a target object, unlike the other two cases. Node A with target description "new"
      // and terminator ";" gives "ALTER NODE A new;"; equal descriptions give an empty text, which
      // also clears the previous one.
      FAlterSQL = targetObject->Description() == Description()
                      ? u""
                      : u"ALTER NODE " + NameField() + u" " + targetObject->Description() + terminator;
      break;
    case dtDrop:
      FAlterSQL = u"DROP NODE " + NameField() + terminator;
      break;
  }
}

TCVNString TTestNode::GetCreateSQL(bool, bool, bool) const {
  // Ignores the flags and adds no terminator. "silent" empties only this text; PrepareDifference
  // still writes its CREATE.
  return Description() == u"silent" ? u"" : u"CREATE NODE " + NameField();
}

TCVNString TTestNode::GetDropSQL(bool, bool) const { return u"DROP NODE " + NameField(); }

TTestNode& TTestNodes::AddNode(std::u16string_view name, std::u16string_view description) {
  std::unique_ptr<TCVNConfigObject> node = GetNewObject();
  node->SetName(name);
  node->SetDescription(description);
  return static_cast<TTestNode&>(Add(std::move(node)));
}

void TTestInfoTarget::AddColumn(const TCVNInfoColumn& column) {
  std::u16string text = std::u16string(column.Name) + u" " +
                        DataTypeToSQL(column.DataType, column.SubType, column.Length, column.Scale);
  if (column.IgnoreCase) text += u" CI";
  Columns.push_back(text);
}

void TTestInfoTarget::AddIndex(std::u16string_view indexName, std::u16string_view columnName) {
  Indexes.push_back(std::u16string(indexName) + u"(" + std::u16string(columnName) + u")");
}

std::string HexBytes(const TCVNMemoryStream& stream) {
  std::string out;
  // Holds two hex digits and the closing zero. Bytes 10 and 31 come out as "0a 1f", and an empty
  // stream gives an empty string.
  char pair[4];
  for (int64_t i = 0; i < stream.Size(); ++i) {
    std::snprintf(pair, sizeof pair, "%02x", stream.Memory()[i]);
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}

}  // namespace cvn::test
