/*
 * Keeps the list of files sharing the budget: joining twice lists a file once, and leaving
 * unlisted changes nothing.
 */
#include "engine/storage/tables/cvncachebudget.h"

#include <algorithm>

namespace cvn {

void TCVNTableCacheBudget::Join(TCVNTableFileManager* member) {
  if (std::find(FMembers.begin(), FMembers.end(), member) == FMembers.end()) FMembers.push_back(member);
}

void TCVNTableCacheBudget::Leave(TCVNTableFileManager* member) noexcept {
  FMembers.erase(std::remove(FMembers.begin(), FMembers.end(), member), FMembers.end());
}

}  // namespace cvn
