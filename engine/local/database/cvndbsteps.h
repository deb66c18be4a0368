#pragma once
// Small helpers shared by the database manager's own units (DDL, backup,
// updates, transactions): the default schema of an open catalog, a file
// name with another extension, the name of a rebuild's working files, and
// the running of clean-up steps after a failure (Quietly, for a step whose
// failure never counts, is cvnfinally.h's). Stateless, or owned by one call:
// nothing here is shared between threads.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

// The default schema of an open catalog (which always has one).
inline TCVNSchema& DefaultSchemaOf(TCVNCatalog& catalog) {
  auto* schema = dynamic_cast<TCVNSchema*>(catalog.DefaultSchema());
  if (schema == nullptr) throw std::logic_error("an open catalog has its default schema");
  return *schema;
}

// The name with its extension (if any) replaced by extension.
inline std::u16string WithFileExtension(std::u16string_view fileName, std::u16string_view extension) {
  return RemoveFileExtension(fileName) + std::u16string(extension);
}

// The name under which a rebuild of table (ALTER, OPTIMIZE, RESTORE) writes
// its working files beside the table's: the table's file name (its internal
// name, else its name) with suffix, numbered from 1 while a table of the
// catalog has files of that name (compared without regard to case). The
// rebuild sets aside and drops whatever files carry its working name, which
// are then only an earlier run's leftovers, never a table's.
inline std::u16string RebuildFileName(TCVNCatalog& catalog, const TCVNBaseTable& table,
                                      std::u16string_view suffix) {
  const auto fileName = [](const TCVNConfigObject& object) {
    return object.InternalName().empty() ? object.Name() : object.InternalName();
  };
  TCVNSchema& schema = DefaultSchemaOf(catalog);
  const TCVNConfigObjects& tables = schema.Tables();
  const TCVNConfigObjects& temporaryTables = schema.TemporaryTables();
  const auto taken = [&](std::u16string_view name) {
    for (const TCVNConfigObjects* list : {&tables, &temporaryTables})
      for (int32_t i = 0; i < list->Count(); ++i)
        if (const TCVNConfigObject* object = list->Objects(i))
          if (SameTextIgnoreCase(fileName(*object), name)) return true;
    return false;
  };
  const std::u16string stem = fileName(table) + std::u16string(suffix);
  std::u16string name = stem;
  for (int64_t number = 1; taken(name); ++number) name = stem + IntToStr16(number);
  return name;
}

// Runs every step even when an earlier one failed; the first failure is
// raised at the end (RaiseFirst), unless another error is already on its way.
class TCVNStepRunner {
 public:
  template <typename TStep>
  void Run(TStep step) {
    try {
      step();
    } catch (...) {
      if (!FFailure) FFailure = std::current_exception();
    }
  }
  void RaiseFirst() const {
    if (FFailure) std::rethrow_exception(FFailure);
  }

 private:
  std::exception_ptr FFailure;
};

}  // namespace cvn
