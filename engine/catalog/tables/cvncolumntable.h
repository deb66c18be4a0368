#pragma once
// What columns and indexes need of the table or view that holds them: whether
// it is a base table (only base tables have index files and constraints), its
// column and index lists, its index page size, whether a maintenance operation
// is rebuilding it, and its constraints by ID. The table and view classes
// implement it; tests use a small table of their own. Used by one thread at a
// time, like the table.

#include <cstdint>

#include "engine/catalog/objects/cvnconfigobject.h"

namespace cvn {

class TCVNColumns;
class TCVNIndexes;

class TCVNColumnTable {
 public:
  virtual ~TCVNColumnTable() = default;

  virtual bool IsBaseTable() const = 0;
  virtual TCVNColumns* TableColumns() = 0;
  virtual TCVNIndexes* TableIndexes() = 0;
  // The size of one page of the table's index file (base tables).
  virtual int32_t IndexPageSize() const = 0;
  // A maintenance operation (repair, optimise, alter) is rebuilding the table.
  virtual bool Maintenance() const = 0;
  // The table's constraint with that ID; null, or 401 with raiseException,
  // when there is none.
  virtual TCVNConfigObject* FindConstraint(int32_t constraintID, bool raiseException) = 0;
};

// The table that holds a column or index list (the list's parent); null when
// the parent is not such a table.
inline TCVNColumnTable* ColumnTableOf(TCVNConfigObject* listParent) noexcept {
  return dynamic_cast<TCVNColumnTable*>(listParent);
}

}  // namespace cvn
