#pragma once
// The column and index lists of a cursor. A cursor keeps the columns of its
// table or result (TCVNColumns) and shows a selection of them as cursor
// columns, each naming its source column by ID; these travel to clients as
// catalog-object records. Mapped lists refer to cursor or table columns
// without owning them (the columns of a Locate, a key, a comparison). The
// cursor's indexes resolve their columns among the cursor's columns, and the
// bookmark columns are a copy of the active index's columns.
//
// Stored forms:
//   cursor column        the catalog-object record (ID, Name, Description,
//                        Hidden, ReadOnly), then SourceColumnID i32
//   mapped cursor columns  i32 count, then each column's position among the
//                        cursor's columns (i32)
//
// These lists belong to one cursor and are used by its thread only.

#include <cstdint>
#include <memory>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"

namespace cvn {

class TCVNCursor;

class TCVNCursorColumn : public TCVNCatalogObject {
 public:
  using TCVNCatalogObject::TCVNCatalogObject;

  // The cursor's column of that ID, looked up on first use (401 when the
  // cursor has none) and kept.
  TCVNColumn* SourceColumn() const;
  int32_t SourceColumnID() const noexcept { return FSourceColumnID; }
  void SetSourceColumn(TCVNColumn* value);

  TCVNString GetTypeName() const override { return u"column"; }
  void ClearReferences() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;

 private:
  int32_t FSourceColumnID = 0;
  mutable TCVNColumn* FSourceColumn = nullptr;
};

class TCVNCursorColumns : public TCVNCatalogObjects {
 public:
  // An owning list of the cursor's columns.
  explicit TCVNCursorColumns(TCVNCursor& ownerCursor);

  TCVNCursor& Cursor() const noexcept { return *FCursor; }
  // The list now belongs to cursor (its lists handed on, see TCVNCursorLists).
  void SetCursor(TCVNCursor& cursor) noexcept { FCursor = &cursor; }
  // Requires: 0 <= index < Count.
  TCVNCursorColumn& GetCursorColumn(int32_t index) const {
    return static_cast<TCVNCursorColumn&>(*Objects(index));
  }
  TCVNString GetTypeName() const override { return u"column"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // Equal names ignoring case, as for any list; a cursor column's name is the
  // one it stores, so the names are compared where they are, not copied: a
  // cursor's set-up checks each column it adds against all before it.
  bool IsDuplicate(const TCVNConfigObject& newObject, const TCVNConfigObject& existingObject) const override;

 protected:
  TCVNCursorColumns(TCVNCursor& ownerCursor, bool ownsObjects);

 private:
  TCVNCursor* FCursor;
};

// Cursor columns of one cursor, referred to (not owned).
class TCVNMappedCursorColumns : public TCVNCursorColumns {
 public:
  explicit TCVNMappedCursorColumns(TCVNCursor& ownerCursor) : TCVNCursorColumns(ownerCursor, false) {}

  bool GetOwnsObjects() const override { return false; }
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // A count that the stream cannot hold, or a position that is not one of the
  // cursor's columns, raises 401 for that column and leaves the list empty.
  void Load(TCVNMemoryStream& stream) override;
};

// Table columns referred to (not owned); their layout stays their own list's.
class TCVNMappedColumns : public TCVNColumns {
 public:
  TCVNMappedColumns() : TCVNColumns(nullptr, nullptr, false) {}

  bool GetOwnsObjects() const override { return false; }
  // From mapped cursor columns: their source columns; from any other list: its
  // members.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
};

// The indexes of a cursor; their columns resolve among the cursor's columns.
class TCVNCursorIndexes : public TCVNIndexes {
 public:
  explicit TCVNCursorIndexes(TCVNCursor& ownerCursor);
  TCVNCursor& Cursor() const noexcept { return *FCursor; }
  void SetCursor(TCVNCursor& cursor) noexcept { FCursor = &cursor; }

 private:
  TCVNCursor* FCursor;
};

// One column of the active index, kept by the cursor as the key of a bookmark.
class TCVNBookmarkColumn : public TCVNIndexColumn {
 public:
  using TCVNIndexColumn::TCVNIndexColumn;

  // The column of SourceColumnID among the list's columns, looked up on first
  // use (401 when missing) and kept.
  TCVNColumn* BookmarkSourceColumn() const;

  TCVNString GetName() const override;
  TCVNString GetTypeName() const override { return u"bookmark column"; }
  void ClearReferences() override;
  // Also takes over the index column's resolved source column.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;

 private:
  mutable TCVNColumn* FBookmarkSourceColumn = nullptr;
};

class TCVNBookmarkColumns : public TCVNIndexColumns {
 public:
  // Requires: columns outlives the list.
  explicit TCVNBookmarkColumns(TCVNColumns& columnsToUse);

  TCVNColumns& Columns() const noexcept { return FColumns; }
  TCVNBookmarkColumn& GetBookmarkColumn(int32_t index) const {
    return static_cast<TCVNBookmarkColumn&>(*Objects(index));
  }
  TCVNString GetTypeName() const override { return u"bookmark column"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;

 private:
  TCVNColumns& FColumns;
};

}  // namespace cvn
