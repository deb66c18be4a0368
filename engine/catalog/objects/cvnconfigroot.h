#pragma once
// What every configuration object needs of the root that owns its tree: the
// character set and format version its strings and optional fields are stored
// with, the root's modified flag, object IDs and the notice of objects a reload
// dropped. The configuration root implements it; tests use a small root of
// their own.
//
// Format versions are 64-bit integers scaled by 10000 (version 2.05 is 20500);
// every comparison against a version compares these scaled integers.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cvn {

class TCVNCatalogHost;
class TCVNSecurityRoot;
class TCVNConfigObject;

// The format version this engine writes, and the versions at which stored
// objects gained fields (Load reads a field only from its version on).
inline constexpr int64_t CVN_FORMAT_VERSION = 20500;  // 2.05
inline constexpr int64_t CVN_VERSION_2_04 = 20400;    // attributes, password change time, default collation
inline constexpr int64_t CVN_VERSION_2_00 = 20000;    // owners stored by name, stores
inline constexpr int64_t CVN_VERSION_1_06 = 10600;    // above it: encrypted catalog flag
inline constexpr int64_t CVN_VERSION_1_02 = 10200;    // above it: migrators

// The root of a configuration (or catalog) object tree. One root belongs to
// one session's copy of the configuration; threads do not share it without
// outside locking.
class TCVNConfigRoot {
 public:
  virtual ~TCVNConfigRoot() = default;

  // 0 ANSI, 1 Unicode: the character set of every string the tree stores.
  virtual int32_t CharacterSet() const = 0;
  // The format version of the body being loaded or saved.
  virtual int64_t Version() const = 0;
  // The root's own modified flag, which every change in the tree sets.
  virtual bool GetModified() const = 0;
  virtual void SetModified(bool value) = 0;
  // The next object ID; never one that a live object of the tree still holds.
  // Marks the root modified.
  virtual int32_t GetNextID() = 0;
  // A collection reload dropped the object (it is freed right after).
  virtual void DoObjectRemoved(TCVNConfigObject& configObject) = 0;
  // The root as the catalog host seam (see CatalogHost), answered without a
  // cast across the root's bases: the CREATE texts of information tables ask
  // for it once per character column. Null: ask the cast.
  virtual TCVNCatalogHost* CatalogHostSeam() noexcept { return nullptr; }
  // The root as the security root seam (see SecurityRoot), answered without
  // a cast: every row a statement changes checks the statement's right on
  // its table through it. Null: ask the cast.
  virtual TCVNSecurityRoot* SecurityRootSeam() noexcept { return nullptr; }
};

// The seam TSeam of owner: an interface the object a tree hangs from
// implements besides its own (the catalog host, the security, module and job
// roots and the configuration services of a root; the collections of a schema
// that owns a list). Null only without an owner (an object not yet in a
// tree); an owner that lacks the seam is a wiring mistake, raised at once as
// std::logic_error naming seamName rather than skipping what the seam does.
template <typename TSeam, typename TOwner>
TSeam* RequiredSeam(TOwner* owner, const char* seamName) {
  if (owner == nullptr) return nullptr;
  auto* seam = dynamic_cast<TSeam*>(owner);
  if (seam == nullptr)
    throw std::logic_error(std::string("the owner of a configuration object lacks ") + seamName);
  return seam;
}

}  // namespace cvn
