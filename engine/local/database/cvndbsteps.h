#pragma once
// Small helpers shared by the database manager's own units (DDL, backup,
// updates, transactions): the default schema of an open catalog, a file
// name with another extension, and the running of clean-up steps after a
// failure. Stateless, or owned by one call: nothing here is shared between
// threads.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/foundation/io/cvnfilepath.h"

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

// Runs a clean-up step and drops what it raises: the operation's own error
// is the one to report.
template <typename TStep>
void Quietly(TStep step) noexcept {
  try {
    step();
  } catch (...) {
    // See above.
  }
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
