#pragma once
// TCVNStoreFileAccess: the store that holds the file of an import or export. The
// local store manager implements it: it opens the named file inside the
// store's own folder (a name never reaches outside it) and hands the cursor a
// stream over it. Used by one session's thread at a time. (The catalog's
// TCVNStoreFiles is another thing: the list behind the "Files" table.)

#include <cstdint>
#include <string_view>

#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNStoreFileAccess {
 public:
  virtual ~TCVNStoreFileAccess() = default;
  // The file opened for reading, positioned at its start; valid until
  // EndReadFile or CancelReadFile.
  virtual TCVNStream& BeginReadFile(std::u16string_view fileName) = 0;
  virtual void EndReadFile() = 0;
  virtual void CancelReadFile() = 0;
  // A new (or emptied) file opened for writing; valid until EndWriteFile or
  // CancelWriteFile.
  virtual TCVNStream& BeginWriteFile(std::u16string_view fileName) = 0;
  virtual void EndWriteFile() = 0;
  virtual void CancelWriteFile() = 0;
  virtual void Close(bool forceClose) = 0;
};

}  // namespace cvn
