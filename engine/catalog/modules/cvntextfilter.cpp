/*
 * Implements the catalog's text filters and word generators, which hand text work to an external
 * module. Each object keeps its module name in a module link, and its work method first opens the
 * session through that link, then calls the module's library with the handle it got. Copying and
 * loading run the base method first; that calls the overridden ClearReferences, so the old link
 * state is gone before the new module name is set. A word generator also passes dependency
 * operations on to the lists whose members may refer to it.
 */
#include "engine/catalog/modules/cvntextfilter.h"

#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmoduleroot.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kTextFilterColumns[] = {
    InfoVarChar(u"Name", 40, true),        InfoClob(u"Description", false), InfoVarChar(u"Type", 15, true),
    InfoVarChar(u"ModuleName", 255, true), InfoClob(u"CreateSQL", true),    InfoClob(u"DropSQL", true),
};
constexpr TCVNInfoColumn kWordGeneratorColumns[] = {
    InfoVarChar(u"Name", 40, true), InfoClob(u"Description", false), InfoVarChar(u"ModuleName", 255, true),
    InfoClob(u"CreateSQL", true),   InfoClob(u"DropSQL", true),
};
// Both InfoTable functions use this index, so both column arrays must keep a Name column.
constexpr std::u16string_view kNameIndex[] = {u"Name"};

// The DESCRIPTION line that closes a CREATE text, when there is a description.
TCVNString DescriptionLine(const TCVNString& description) {
  // Brings its own leading CR LF and is empty without a description, so the CREATE texts can
  // append it without a test or a stray line end.
  return description.empty() ? TCVNString()
                             : u"\r\nDESCRIPTION " + QuoteSQLName(TrimSQLText(description), u'\'');
}

}  // namespace

// ---- TCVNTextFilter ------------------------------------------------------------------

TCVNTextFilter::TCVNTextFilter(TCVNConfigRoot* ownerConfig)
    : TCVNConfigObject(ownerConfig), FLink(*this, CVN_MODULE_TYPE_TEXT_FILTER) {}

void TCVNTextFilter::SetFilterType(std::u16string_view value) {
  // With "html" stored, setting "HTML" changes nothing and keeps the old spelling. Compare is
  // stricter: it takes two filters with these two spellings as different.
  if (SameTextIgnoreCase(value, FFilterType)) return;
  FFilterType = value;
  SetModified(true);
}

TCVNString TCVNTextFilter::FilterText(int32_t collation, std::u16string_view filterType,
                                      std::u16string_view textToFilter) {
  // The session comes first because the library call needs its handle. It stays open afterwards,
  // so filtering many texts does not open the module again for each.
  const CVNModuleHandle handle = FLink.OpenModule();
  TCVNModuleLibrary& library = FLink.Module().Library();
  // The module gets the type the caller names; FFilterType is not consulted here. Matching a text
  // to a filter is left to the caller, for instance with FindByType.
  library.CallTextFilter(handle, collation, filterType, textToFilter);
  return library.Text();
}

TCVNString TCVNTextFilter::GetCreateSQL(bool, bool, bool) const {
  // Quotes the name held by the resolved module, not the one stored in the link, which is why this
  // text needs the module to exist in the configuration.
  return u"CREATE TEXT FILTER " + QuoteSQLName(NameField()) + u"\r\nTYPE " +
         QuoteSQLName(FFilterType, u'\'') + u"\r\nMODULE " + QuoteSQLName(FLink.Module().NameField()) +
         DescriptionLine(Description());
}

// Needs only the filter's own name, so it also works when the module can no longer be found.
TCVNString TCVNTextFilter::GetDropSQL(bool, bool) const {
  return u"DROP TEXT FILTER " + QuoteSQLName(NameField());
}

void TCVNTextFilter::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  // Must run before the lines below: it calls ClearReferences, which forgets the link's old
  // module, and only then may the new module name go in.
  TCVNConfigObject::Assign(fromObject, copyReferences);
  // An object of another class hands over only the common fields.
  if (const auto* from = dynamic_cast<const TCVNTextFilter*>(&fromObject)) {
    FFilterType = from->FFilterType;
    FLink.SetModuleName(from->ModuleName());
  }
}

bool TCVNTextFilter::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNConfigObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNTextFilter*>(&objectToCompare);
  // An object of another class has no type or module to compare, so the base result stands.
  return !other ||
         (other->FFilterType == FFilterType && SameTextIgnoreCase(other->ModuleName(), ModuleName()));
}

void TCVNTextFilter::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNConfigObject::Save(stream, crcOnly);
  // Both strings are written for a checksum too, so a change of type or module changes GetCRC32.
  // Load has to read them in this order.
  stream.WriteString(FFilterType);
  stream.WriteString(ModuleName());
}

void TCVNTextFilter::Load(TCVNMemoryStream& stream) {
  TCVNConfigObject::Load(stream);
  // Set directly instead of through SetFilterType, so that loading does not mark the configuration
  // modified.
  FFilterType = stream.ReadString();
  FLink.SetModuleName(stream.ReadString());
}

void TCVNTextFilter::ClearReferences() {
  TCVNConfigObject::ClearReferences();
  FLink.Forget();
}

void TCVNTextFilter::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  // The link holds the module name, so it answers for the filter when a module looks for the
  // objects that refer to it.
  FLink.AddReferenceDependency(referencedObject);
}

void TCVNTextFilter::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  FLink.ChangeReferencedName(referencedObject, newName);
}

int32_t TCVNTextFilter::GetMemorySize() {
  // Two bytes for each UTF-16 unit: a type of 4 and a module name of 10 characters add (4 + 10) *
  // 2 = 28 bytes.
  return TCVNConfigObject::GetMemorySize() +
         static_cast<int32_t>((FFilterType.size() + ModuleName().size()) * 2);
}

const TCVNInfoTable& TCVNTextFilters::InfoTable() {
  static const TCVNInfoTable table{u"TextFilters", kTextFilterColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNTextFilters::CreateObject() {
  return std::make_unique<TCVNTextFilter>(Config());
}

TCVNTextFilter* TCVNTextFilters::FindByType(std::u16string_view searchType) const {
  // List order decides when several filters share a type: the one with the lowest index wins.
  for (int32_t i = 0; i < Count(); ++i)
    if (SameTextIgnoreCase(GetTextFilter(i).FilterType(), searchType)) return &GetTextFilter(i);
  return nullptr;
}

void TCVNTextFilters::CloseModules() {
  for (int32_t i = 0; i < Count(); ++i) GetTextFilter(i).CloseModule();
}

// ---- TCVNWordGenerator ---------------------------------------------------------------

TCVNWordGenerator::TCVNWordGenerator(TCVNConfigRoot* ownerConfig)
    : TCVNConfigObject(ownerConfig), FLink(*this, CVN_MODULE_TYPE_WORD_GENERATOR) {}

void TCVNWordGenerator::GetNextTextIndexWord(int32_t collation, std::u16string_view text, int32_t& position,
                                             TCVNString& word, bool searchWords) {
  // Callers step through a text by calling again with the position they got back until the word is
  // empty; the session stays open between these calls.
  const CVNModuleHandle handle = FLink.OpenModule();
  FLink.Module().Library().CallWordGenerator(handle, collation, text, position, word, searchWords);
}

TCVNString TCVNWordGenerator::GetCreateSQL(bool, bool, bool) const {
  // The system generator has no statement that could create it. For the others the stored module
  // name is used without a lookup, so unlike a text filter's this text can be made while the
  // module is missing.
  if (!UsesModule()) return {};
  return u"CREATE WORD GENERATOR " + QuoteSQLName(NameField()) + u"\r\nMODULE " + QuoteSQLName(ModuleName()) +
         DescriptionLine(Description());
}

TCVNString TCVNWordGenerator::GetDropSQL(bool, bool) const {
  return u"DROP WORD GENERATOR " + QuoteSQLName(NameField());
}

void TCVNWordGenerator::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  // Clears the old link state through ClearReferences before the new module name is set below.
  TCVNConfigObject::Assign(fromObject, copyReferences);
  if (const auto* from = dynamic_cast<const TCVNWordGenerator*>(&fromObject))
    FLink.SetModuleName(from->ModuleName());
}

bool TCVNWordGenerator::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNConfigObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNWordGenerator*>(&objectToCompare);
  return !other || SameTextIgnoreCase(other->ModuleName(), ModuleName());
}

void TCVNWordGenerator::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNConfigObject::Save(stream, crcOnly);
  stream.WriteString(ModuleName());
}

void TCVNWordGenerator::Load(TCVNMemoryStream& stream) {
  TCVNConfigObject::Load(stream);
  FLink.SetModuleName(stream.ReadString());
}

void TCVNWordGenerator::ClearReferences() {
  TCVNConfigObject::ClearReferences();
  FLink.Forget();
}

void TCVNWordGenerator::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  FLink.AddReferenceDependency(referencedObject);
}

void TCVNWordGenerator::ChangeReferencedName(TCVNConfigObject& referencedObject,
                                             std::u16string_view newName) {
  FLink.ChangeReferencedName(referencedObject, newName);
}

// Called by UpdateDependencies when the cached list is out of date. Each list is asked to have its
// members report themselves if they use this generator. Without a configuration there is nobody to
// ask and the list stays empty.
void TCVNWordGenerator::BuildDependencies() {
  if (TCVNModuleRoot* root = ModuleRoot(*this))
    for (TCVNConfigObjects* list : root->WordGeneratorReferrers()) list->AddReferenceDependency(*this);
}

// AlterDependencies runs this under its guard, so references that lead back here do not start a
// second round.
void TCVNWordGenerator::RenameInDependents(std::u16string_view newName) {
  if (TCVNModuleRoot* root = ModuleRoot(*this))
    for (TCVNConfigObjects* list : root->WordGeneratorReferrers()) list->ChangeReferencedName(*this, newName);
}

// Visits the same lists as BuildDependencies; the two must agree, or a reported dependent would be
// left out of the drop.
void TCVNWordGenerator::DropDependents() {
  if (TCVNModuleRoot* root = ModuleRoot(*this))
    for (TCVNConfigObjects* list : root->WordGeneratorReferrers()) list->DropReferencedObject(*this);
}

int32_t TCVNWordGenerator::GetMemorySize() {
  return TCVNConfigObject::GetMemorySize() + static_cast<int32_t>(ModuleName().size() * 2);
}

const TCVNInfoTable& TCVNWordGenerators::InfoTable() {
  static const TCVNInfoTable table{u"WordGenerators", kWordGeneratorColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNWordGenerators::CreateObject() {
  return std::make_unique<TCVNWordGenerator>(Config());
}

void TCVNWordGenerators::CloseModules() {
  for (int32_t i = 0; i < Count(); ++i) GetWordGenerator(i).CloseModule();
}

}  // namespace cvn
