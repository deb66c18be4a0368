#pragma once
// Text filters and word generators: configuration objects through which users
// plug their own code into text indexes. A text filter turns a text of some
// filter type (a document format) into plain text before its words are taken;
// a word generator splits a text into words. Each names an external module of
// the matching kind (200 text filter, 300 word generator) and forwards the work
// to it through a module session that it opens on first use and keeps until
// CloseModule. The configuration's system word generator "Default" has no
// module: text indexes then use the engine's own word extraction.
//
// Stored records, after the configuration object's (no version gates):
//   text filter:    FilterType (string), ModuleName (string)
//   word generator: ModuleName (string)
//
// One session's tree: threads do not share these objects.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/modules/cvnmodulelink.h"
#include "engine/catalog/objects/cvnconfigobjects.h"

namespace cvn {

class TCVNTextFilter : public TCVNConfigObject {
 public:
  explicit TCVNTextFilter(TCVNConfigRoot* ownerConfig);

  TCVNString GetTypeName() const override { return u"text filter"; }

  const TCVNString& FilterType() const noexcept { return FFilterType; }
  // Takes a value that differs other than in letter case, marking the filter modified.
  void SetFilterType(std::u16string_view value);
  const TCVNString& ModuleName() const noexcept { return FLink.ModuleName(); }
  // 401 when the configuration has no module of that name.
  TCVNModule& Module() { return FLink.Module(); }
  void SetModule(TCVNModule& value) { FLink.SetModule(value); }
  CVNModuleHandle ModuleHandle() const noexcept { return FLink.ModuleHandle(); }

  // The text as the module filters it (opening a session when none is open).
  TCVNString FilterText(int32_t collation, std::u16string_view filterType, std::u16string_view textToFilter);
  void OpenModule() { FLink.OpenModule(); }
  void CloseModule() { FLink.CloseModule(); }

  // "CREATE TEXT FILTER "<name>"" CR LF "TYPE '<type>'" CR LF "MODULE "<module>""
  // [CR LF "DESCRIPTION '<text>'"]; the module is looked up (401 when missing).
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;

  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // Also the filter types exactly and the module names ignoring case.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // Also closes an open module session and forgets the cached module.
  void ClearReferences() override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  int32_t GetMemorySize() override;

 private:
  TCVNString FFilterType;
  // Mutable: the CREATE text resolves the module.
  mutable TCVNModuleLink FLink;
};

class TCVNTextFilters : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;

  static const TCVNInfoTable& InfoTable();  // "TextFilters"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"text filter"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  TCVNTextFilter& GetTextFilter(int32_t index) const { return static_cast<TCVNTextFilter&>(*Objects(index)); }
  // The first filter whose type equals SearchType ignoring case; null when none.
  TCVNTextFilter* FindByType(std::u16string_view searchType) const;
  // Closes every member's module session, in order.
  void CloseModules();
};

class TCVNWordGenerator : public TCVNConfigObject {
 public:
  explicit TCVNWordGenerator(TCVNConfigRoot* ownerConfig);

  TCVNString GetTypeName() const override { return u"word generator"; }

  const TCVNString& ModuleName() const noexcept { return FLink.ModuleName(); }
  // False for a generator without a module (the system generator "Default").
  bool UsesModule() const noexcept { return !FLink.ModuleName().empty(); }
  TCVNModule& Module() { return FLink.Module(); }
  void SetModule(TCVNModule& value) { FLink.SetModule(value); }
  CVNModuleHandle ModuleHandle() const noexcept { return FLink.ModuleHandle(); }

  // The next word of the text from Position on; the module advances Position.
  // An empty word means the text has no more.
  void GetNextTextIndexWord(int32_t collation, std::u16string_view text, int32_t& position, TCVNString& word,
                            bool searchWords);
  void OpenModule() { FLink.OpenModule(); }
  void CloseModule() { FLink.CloseModule(); }

  // Empty for a generator without a module; otherwise
  // "CREATE WORD GENERATOR "<name>"" CR LF "MODULE "<module>"" [CR LF "DESCRIPTION '<text>'"].
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;

  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  void ClearReferences() override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  // The databases' text indexes that use the generator hear of it.
  void BuildDependencies() override;
  void RenameInDependents(std::u16string_view newName) override;
  void DropDependents() override;
  int32_t GetMemorySize() override;

 private:
  TCVNModuleLink FLink;
};

class TCVNWordGenerators : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;

  static const TCVNInfoTable& InfoTable();  // "WordGenerators"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"word generator"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  TCVNWordGenerator& GetWordGenerator(int32_t index) const {
    return static_cast<TCVNWordGenerator&>(*Objects(index));
  }
  void CloseModules();
};

}  // namespace cvn
