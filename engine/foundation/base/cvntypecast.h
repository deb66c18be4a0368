#pragma once
// A cast down or across the class tree for paths run on every row or query,
// where the object is nearly always of one class: the identity of its type
// description is compared first, far cheaper than dynamic_cast's search of
// the tree; any other class takes dynamic_cast. A class described twice
// (across shared libraries) only misses the shortcut.

#include <typeinfo>

namespace cvn {

// object as a T, or null. Requires: expected is T or a class derived from it.
template <typename T, typename S>
T* CastExpecting(S& object, const std::type_info& expected = typeid(T)) noexcept {
  if (&typeid(object) == &expected) return static_cast<T*>(&object);
  return dynamic_cast<T*>(&object);
}

}  // namespace cvn
