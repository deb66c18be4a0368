#pragma once
// What the tables, routines and their parts need of the schema that owns them:
// the collections a schema keeps (base tables, the temporary tables of the
// sessions and the maintenance copies of tables being altered, the list of all
// its tables and views, its views and derived tables, its procedures and
// functions and the list of all its routines), and the rebuild of the two
// derived lists after a change of their sources. The names of tables,
// temporary tables, views and derived tables share one name space, and so do
// the names of procedures and functions.
//
// The schema implements it; tests use a small schema of their own. A schema
// belongs to one session's catalog: threads do not share it.

#include "engine/catalog/objects/cvnconfigobject.h"

namespace cvn {

class TCVNBaseTables;
class TCVNCatalog;
class TCVNConfigObjects;
class TCVNFunctions;
class TCVNProcedures;
class TCVNRoutines;
class TCVNTemporaryTables;
class TCVNVirtualTables;

class TCVNSchemaCollections {
 public:
  virtual ~TCVNSchemaCollections() = default;

  virtual TCVNBaseTables& Tables() = 0;
  virtual TCVNTemporaryTables& TemporaryTables() = 0;
  // Every table, then every view.
  virtual TCVNVirtualTables& VirtualTables() = 0;
  virtual TCVNConfigObjects& Views() = 0;
  // The temporary views of derived tables.
  virtual TCVNConfigObjects& TemporaryViews() = 0;
  virtual TCVNProcedures& Procedures() = 0;
  virtual TCVNFunctions& Functions() = 0;
  // Every function, then every procedure.
  virtual TCVNRoutines& Routines() = 0;

  // Rebuild the derived lists.
  virtual void RefreshVirtualTables() = 0;
  virtual void RefreshRoutines() = 0;
  // 405 when one more table or view would bring the list of all tables and
  // views to its largest size: the tables and views collections ask before
  // they add a member, so that a refused one is in none of them.
  virtual void CheckVirtualTableRoom() {}
};

// The schema object as its collections; null when it is no such schema.
inline TCVNSchemaCollections* SchemaCollectionsOf(TCVNConfigObject* schema) noexcept {
  return dynamic_cast<TCVNSchemaCollections*>(schema);
}

// The schema whose list this is (a list of tables, views or routines): null
// while the list has no parent; a parent that is not a schema's collections is
// a wiring mistake, raised as std::logic_error rather than skipping the
// schema-wide name checks and rebuilds.
inline TCVNSchemaCollections* OwningSchema(const TCVNConfigObject& list) {
  if (list.Parent() == nullptr) return nullptr;
  return RequiredSeam<TCVNSchemaCollections>(list.Parent(), "TCVNSchemaCollections");
}

// The collections of the catalog's "Default" schema, where the engine looks
// names up; null without a catalog or such a schema.
TCVNSchemaCollections* CatalogDefaultSchema(const TCVNCatalog* catalog) noexcept;

}  // namespace cvn
