/*
 * Fills lists of configuration objects, orders them by dependency, and derives from two such lists
 * the objects to create, alter and drop. A selection is built once: Fill supplies the members, the
 * sort by ID fixes a starting order, and SetDependencyOrder gives the ranks for the final sort.
 * The difference builds both selections first and then relies on their order, walking the target
 * forwards and the source backwards. It refers to the source's own objects and writes their
 * prepared statements into them, while the objects it creates belong to FNewObjects.
 */
#include "engine/catalog/objects/cvnselection.h"

#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kSelectionColumns[] = {
    InfoVarChar(u"ParentName", 40, true), InfoVarChar(u"ParentType", 30, true),
    InfoVarChar(u"Name", 40, true),       InfoVarChar(u"Type", 30, true),
    InfoClob(u"CreateSQL", true),         InfoClob(u"PostCreateSQL", true),
    InfoClob(u"PreDropSQL", true),        InfoClob(u"DropSQL", true),
};
constexpr TCVNInfoColumn kDifferenceColumns[] = {
    InfoVarChar(u"ParentName", 40, true), InfoVarChar(u"ParentType", 30, true),
    InfoVarChar(u"Name", 40, true),       InfoVarChar(u"Type", 30, true),
    InfoClob(u"AlterSQL", true),
};
// Shared by both information tables, so each of these columns must exist in both column lists.
constexpr std::u16string_view kSelectionIndexes[] = {u"ParentName", u"ParentType", u"Name", u"Type"};

}  // namespace

const TCVNInfoTable& TCVNSelectedConfigObjects::InfoTable() {
  static const TCVNInfoTable table{u"ConfigObjects", kSelectionColumns, kSelectionIndexes};
  return table;
}

const TCVNInfoTable& TCVNConfigObjectsDifference::InfoTable() {
  static const TCVNInfoTable table{u"ConfigDifference", kDifferenceColumns, kSelectionIndexes};
  return table;
}

TCVNSelectedConfigObjects::TCVNSelectedConfigObjects(TCVNConfigRoot* ownerConfig)
    : TCVNConfigObjects(ownerConfig, false) {}

void TCVNSelectedConfigObjects::Build() {
  if (FBuilt) return;
  Clear();
  Fill();
  // Ranking goes by member position where dependencies leave a choice, so sorting by ID first
  // keeps the result independent of the order in which Fill added the objects.
  SortByID();
  SetDependencyOrder();
  SortByDependencyOrder();
  FBuilt = true;
}

void TCVNSelectedConfigObjects::Clear() {
  TCVNConfigObjects::Clear();
  FBuilt = false;
}

std::unique_ptr<TCVNConfigObject> TCVNSelectedConfigObjects::CreateDifferenceObject(
    TCVNConfigObject& /*sourceObject*/) {
  return nullptr;
}

void TCVNSelectedConfigObjects::SortByID() {
  Sort([](const TCVNConfigObject& a, const TCVNConfigObject& b) { return a.ID() < b.ID(); });
}

void TCVNSelectedConfigObjects::SortByName() {
  Sort([](const TCVNConfigObject& a, const TCVNConfigObject& b) {
    return CompareTextIgnoreCase(a.GetName(), b.GetName()) < 0;
  });
}

void TCVNSelectedConfigObjects::SortByDependencyOrder() {
  Sort([](const TCVNConfigObject& a, const TCVNConfigObject& b) {
    return a.DependencyOrder() < b.DependencyOrder();
  });
}

void TCVNSelectedConfigObjects::RemoveDuplicates() {
  // Runs backwards so that Delete shifts only members already visited: IDs 3, 3, 3, 5 lose index
  // 2, then index 1, leaving 3, 5.
  for (int32_t i = Count() - 1; i > 0; --i)
    if (GetConfigObject(i)->ID() == GetConfigObject(i - 1)->ID()) Delete(i);
}

void TCVNSelectedConfigObjects::SetDependencyOrder() {
  const int32_t count = Count();
  // Rank 0 means "not ranked yet" throughout, so ranks left from an earlier run must be cleared
  // first.
  for (int32_t i = 0; i < count; ++i) GetConfigObject(i)->SetDependencyOrder(0);
  int32_t rank = 0;
  // Each pass ranks at least one member (or, for a longer cycle, all that are
  // left), so the loop ends even when a member stands in two slots.
  auto unranked = [this, count] {
    for (int32_t i = 0; i < count; ++i)
      if (GetConfigObject(i)->DependencyOrder() == 0) return true;
    return false;
  };
  while (rank < count && unranked()) {
    bool ranked = false;
    for (int32_t j = 0; j < count; ++j) {
      TCVNConfigObject& member = *GetConfigObject(j);
      if (member.DependencyOrder() != 0) continue;
      TCVNConfigObject* prerequisite = nullptr;
      for (int32_t x = 0; x < count && !prerequisite; ++x) {
        TCVNConfigObject& other = *GetConfigObject(x);
        // Only unranked members can hold this one back. If A needs B and A stands first, pass one
        // skips A and gives B rank 1, and pass two gives A rank 2; if B stands first, one pass
        // ranks both.
        if (&other != &member && other.DependencyOrder() == 0 && other.DependencyExists(member, true))
          prerequisite = &other;
      }
      // When the prerequisite found also depends on this member, waiting would never end, so the
      // member is ranked now.
      if (prerequisite && !member.DependencyExists(*prerequisite, true)) continue;
      member.SetDependencyOrder(++rank);
      ranked = true;
    }
    // A whole pass without progress means a longer cycle, such as A needing B, B needing C and C
    // needing A. The rest take the next ranks in member order, which ends the loop.
    if (!ranked)
      for (int32_t j = 0; j < count; ++j)
        if (GetConfigObject(j)->DependencyOrder() == 0) GetConfigObject(j)->SetDependencyOrder(++rank);
  }
}

void TCVNSelectedConfigObjects::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  if (!Parent()) return;
  for (int32_t i = 0; i < Count(); ++i)
    if (GetConfigObject(i)->ID() == referencedObject.ID())
      referencedObject.GetDependencies().AddReference(*Parent());
}

void TCVNSelectedConfigObjects::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetConfigObject(i)->ID() == referencedObject.ID()) {
      GetConfigObject(i)->SetID(newID);
      SortByID();
      // Sorting has moved the members, so the index is no longer valid for going on.
      return;
    }
}

// ---- Differences -------------------------------------------------------------------------

TCVNConfigObjectsDifference::TCVNConfigObjectsDifference(TCVNConfigRoot* ownerConfig)
    : TCVNSelectedConfigObjects(ownerConfig) {}

// FNewObjects would otherwise be destroyed before the base list, leaving that list with pointers
// to freed objects for a while.
TCVNConfigObjectsDifference::~TCVNConfigObjectsDifference() { Clear(); }

void TCVNConfigObjectsDifference::Clear() {
  // The references go first, then the objects they point to.
  TCVNSelectedConfigObjects::Clear();
  FNewObjects.clear();
}

void TCVNConfigObjectsDifference::Build(TCVNSelectedConfigObjects& sourceObjects,
                                        TCVNSelectedConfigObjects& targetObjects,
                                        char16_t statementTerminator) {
  Clear();
  sourceObjects.Build();
  targetObjects.Build();
  auto findSame = [](TCVNSelectedConfigObjects& objects,
                     const TCVNConfigObject& wanted) -> TCVNConfigObject* {
    for (int32_t i = 0; i < objects.Count(); ++i)
      if (objects.GetConfigObject(i)->Same(wanted)) return objects.GetConfigObject(i);
    return nullptr;
  };

  for (int32_t i = 0; i < targetObjects.Count(); ++i) {
    TCVNConfigObject& target = *targetObjects.GetConfigObject(i);
    if (target.Hidden()) continue;
    if (TCVNConfigObject* source = findSame(sourceObjects, target)) {
      source->PrepareDifference(dtAlter, &target, statementTerminator);
      // PrepareDifference has just filled the source object's ALTER text; an empty one means there
      // is nothing to alter, and the object is not listed.
      if (!source->GetAlterSQL().empty()) AddReference(*source);
      continue;
    }
    std::unique_ptr<TCVNConfigObject> created = targetObjects.CreateDifferenceObject(target);
    // The base CreateDifferenceObject answers null, so a target selection that does not override
    // it contributes no objects to create.
    if (!created) continue;
    TCVNConfigObject& object = *created;
    // Moving the pointer leaves the object where it is, so the reference stays valid, and
    // FNewObjects owns it before the list refers to it.
    FNewObjects.push_back(std::move(created));
    object.Assign(target, false);
    object.PrepareDifference(dtCreate, nullptr, statementTerminator);
    AddReference(object);
  }
  // Reverse dependency order drops dependents first: with a prerequisite at rank 1 and its
  // dependent at rank 2, the dependent goes before what it needs.
  for (int32_t i = sourceObjects.Count() - 1; i >= 0; --i) {
    TCVNConfigObject& source = *sourceObjects.GetConfigObject(i);
    // The search includes hidden target objects, so a source object whose only counterpart is
    // hidden is not dropped.
    if (source.Hidden() || findSame(targetObjects, source)) continue;
    source.PrepareDifference(dtDrop, nullptr, statementTerminator);
    AddReference(source);
  }
}

}  // namespace cvn
