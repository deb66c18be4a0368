#pragma once
// Helpers shared by the units of the definition handlers (the files
// cvnddl*.cpp of this folder); not for use elsewhere.

namespace cvn::ddlinternal {

// Runs the cancel step of a definition whose fill or end failed, inside the
// handler's catch block before it rethrows: a failure of the cancel itself is
// dropped, so that the error already travelling is the one reported.
template <typename TCancel>
void CancelAfterFailure(TCancel cancel) noexcept {
  try {
    cancel();
  } catch (...) {
    // Dropped: see above.
  }
}

}  // namespace cvn::ddlinternal
