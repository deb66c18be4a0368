#pragma once
// Selections and differences of configuration objects.
//
// TCVNSelectedConfigObjects is a referring list, filled once on demand (Fill)
// and kept in dependency order, so that every object comes after the objects
// it depends on. The engine uses it for an object's list of dependents, for the
// sets a script generator or schema comparison walks, and as the base of
// TCVNConfigObjectsDifference, the statements that turn one set of objects into
// another: the objects to create and alter in target order, then the objects
// to drop in reverse source order.
//
// Like the objects they list, selections are used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/objects/cvninfotable.h"

namespace cvn {

class TCVNSelectedConfigObjects : public TCVNConfigObjects {
 public:
  explicit TCVNSelectedConfigObjects(TCVNConfigRoot* ownerConfig);

  // The "ConfigObjects" information table.
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  bool Built() const noexcept { return FBuilt; }
  // When not yet built: Clear, Fill, sort by ID, rank by dependencies and sort by
  // rank; then built until the next Clear.
  void Build();
  // Also makes the selection buildable again.
  void Clear() override;
  // Adds the selection's objects (AddToSelection); nothing in the base.
  virtual void Fill() {}
  // A new object that a difference creates for a target object that has no
  // counterpart among the source objects; null in the base.
  virtual std::unique_ptr<TCVNConfigObject> CreateDifferenceObject(TCVNConfigObject& sourceObject);

  // Requires: 0 <= index < Count.
  TCVNConfigObject* GetConfigObject(int32_t index) const { return Objects(index); }
  void SortByID();
  // Names compared ignoring case.
  void SortByName();
  void SortByDependencyOrder();
  // Removes members whose ID equals the one before them. Requires: sorted by ID.
  void RemoveDuplicates();
  // Ranks the members from 1 so that each comes after the members it depends on;
  // two members that depend on each other are ranked in the same pass, and a
  // longer cycle is ranked in member order.
  void SetDependencyOrder();

  // The selection's owner depends on every member: it is added to the dependents
  // of a referenced object that is (by ID) a member.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  // The first member with the referenced object's ID takes the new ID; the
  // selection is sorted by ID again.
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void ChangeReferencedName(TCVNConfigObject& /*referencedObject*/,
                            std::u16string_view /*newName*/) override {}
  void DropReferencedObject(TCVNConfigObject& /*referencedObject*/) override {}

 private:
  bool FBuilt = false;
};

class TCVNConfigObjectsDifference : public TCVNSelectedConfigObjects {
 public:
  explicit TCVNConfigObjectsDifference(TCVNConfigRoot* ownerConfig);
  ~TCVNConfigObjectsDifference() override;

  // The "ConfigDifference" information table.
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  using TCVNSelectedConfigObjects::Build;
  // Builds both selections, then lists: for each visible target object in order,
  // a new object made by the target selection (when the source has no object
  // that is the Same) prepared for creation, or the source object prepared for
  // altering when its ALTER text is not empty; then every visible source object
  // without a target, from the last to the first, prepared for dropping.
  void Build(TCVNSelectedConfigObjects& sourceObjects, TCVNSelectedConfigObjects& targetObjects,
             char16_t statementTerminator);
  // Also frees the objects the difference created.
  void Clear() override;
  int32_t NewObjectCount() const noexcept { return static_cast<int32_t>(FNewObjects.size()); }

 private:
  std::vector<std::unique_ptr<TCVNConfigObject>> FNewObjects;
};

}  // namespace cvn
