#pragma once
// Test doubles for the configuration object tests: a configuration root that
// counts IDs and records what a reload dropped, a small lockable object class
// with fields of its own ("widget"), its owning list, and nodes whose
// references to each other make dependencies, with selections and differences
// over them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/objects/cvnlockable.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn::test {

class TTestConfig : public TCVNConfigRoot {
 public:
  explicit TTestConfig(int32_t characterSet = csUnicode) : FCharacterSet(characterSet) {}

  int32_t CharacterSet() const override { return FCharacterSet; }
  int64_t Version() const override { return FVersion; }
  void SetVersion(int64_t value) { FVersion = value; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool value) override { FModified = value; }
  int32_t GetNextID() override;
  void DoObjectRemoved(TCVNConfigObject& configObject) override {
    Removed.push_back(configObject.NameField());
  }

  int32_t LastID = 2;
  std::vector<std::u16string> Removed;

 private:
  int32_t FCharacterSet;
  int64_t FVersion = CVN_FORMAT_VERSION;
  bool FModified = false;
};

// A named owner for lists, so that members report it as their parent.
class TTestOwner : public TCVNConfigObject {
 public:
  using TCVNConfigObject::TCVNConfigObject;
  TCVNString GetTypeName() const override { return u"gadget"; }
};

// Stored record: the lockable record (with Attributes), then Number i32 and
// Text; the checksum form adds Number only.
class TTestWidget : public TCVNLockableConfigObject {
 public:
  using TCVNLockableConfigObject::TCVNLockableConfigObject;

  int32_t Number = 0;
  std::u16string Text;

  TCVNString GetTypeName() const override { return u"widget"; }
  bool GetUseAttributes() const override { return true; }
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override {
    return UserLockSpace(LockSlot, lockType);
  }
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;

  int32_t LockSlot = 0;
};

class TTestWidgets : public TCVNConfigObjects {
 public:
  explicit TTestWidgets(TCVNConfigRoot* config, int32_t maxCount = 1000)
      : TCVNConfigObjects(config), FMaxCount(maxCount) {}

  TCVNString GetTypeName() const override { return u"widget"; }
  int32_t GetMaxCount() const override { return FMaxCount; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override {
    return std::make_unique<TTestWidget>(Config());
  }
  void Changed() override { ++ChangedCount; }
  TTestWidget& Widget(int32_t index) const { return static_cast<TTestWidget&>(*Objects(index)); }

  // Adds a new widget of that name and returns it.
  TTestWidget& AddWidget(std::u16string_view name, bool systemObject = false);

  int32_t ChangedCount = 0;

 private:
  int32_t FMaxCount;
};

// A node refers to other nodes of its list; each referred node counts it among
// its dependents. PrepareDifference writes CREATE, ALTER (only when the
// descriptions differ) and DROP texts.
class TTestNode : public TCVNConfigObject {
 public:
  using TCVNConfigObject::TCVNConfigObject;

  std::vector<TCVNConfigObject*> Refers;

  TCVNString GetTypeName() const override { return u"node"; }
  void BuildDependencies() override;
  void ChangeDependentIDs(int32_t newID) override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                         char16_t statementTerminator) override;
  TCVNString GetAlterSQL() const override { return FAlterSQL; }
  // "CREATE NODE <name>", empty for the description "silent"; "DROP NODE <name>".
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;

  // IDs of referred nodes seen by ChangeReferencedID.
  std::vector<std::pair<int32_t, int32_t>> IDChanges;

 private:
  TCVNString FAlterSQL;
};

class TTestNodes : public TCVNConfigObjects {
 public:
  explicit TTestNodes(TCVNConfigRoot* config) : TCVNConfigObjects(config) {}
  TCVNString GetTypeName() const override { return u"node"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override { return std::make_unique<TTestNode>(Config()); }
  TTestNode& Node(int32_t index) const { return static_cast<TTestNode&>(*Objects(index)); }
  TTestNode& AddNode(std::u16string_view name, std::u16string_view description = {});
};

// The visible nodes of one list.
class TTestNodeSelection : public TCVNSelectedConfigObjects {
 public:
  TTestNodeSelection(TCVNConfigRoot* config, TTestNodes& nodes)
      : TCVNSelectedConfigObjects(config), FNodes(nodes) {}
  void Fill() override { FNodes.AddToSelection(*this); }
  std::unique_ptr<TCVNConfigObject> CreateDifferenceObject(TCVNConfigObject& /*sourceObject*/) override {
    return std::make_unique<TTestNode>(Config());
  }

 private:
  TTestNodes& FNodes;
};

// Records what an information table definition asks of its table.
class TTestInfoTarget : public TCVNInfoTableTarget {
 public:
  void SetBlobBlockSize(int32_t value) override { BlobBlockSize = value; }
  void SetMaxRowBufferSize(int32_t value) override { MaxRowBufferSize = value; }
  void SetMaxIndexBufferSize(int32_t value) override { MaxIndexBufferSize = value; }
  void SetMaxBlobBufferSize(int32_t value) override { MaxBlobBufferSize = value; }
  void AddColumn(const TCVNInfoColumn& column) override;
  void AddIndex(std::u16string_view indexName, std::u16string_view columnName) override;

  int32_t BlobBlockSize = 0;
  int32_t MaxRowBufferSize = 0;
  int32_t MaxIndexBufferSize = 0;
  int32_t MaxBlobBufferSize = 0;
  // "Name TYPE[(length)] [CI]" per column, "Index(Column)" per index.
  std::vector<std::u16string> Columns;
  std::vector<std::u16string> Indexes;
};

// The code and the message of the ECVNException that Action raises ("" and 0
// when it raises none).
struct TRaised {
  int32_t Code = 0;
  std::u16string Message;
};
template <typename TAction>
TRaised Raised(TAction&& action) {
  try {
    action();
  } catch (const ECVNException& e) {
    return {e.ErrorCode(), e.ErrorMsg()};
  }
  return {};
}

// The bytes written so far, as lower-case hex pairs separated by blanks.
std::string HexBytes(const TCVNMemoryStream& stream);

}  // namespace cvn::test
