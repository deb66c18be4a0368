#pragma once
// The listing of a store's files, which travels in the replies of the
// store-file requests. Stream layout (little-endian, strings with a 32-bit
// length in the stream's character set), fixed by the protocol:
//
//   file count                         i32
//   per file: Type                     i32
//             Name                     string
//     Type 0: CreatedOn, Size, ModifiedOn               3 x i64
//     Type 1 and 2: DatabaseName, DatabasePath          2 x string
//                   CreatedOn                           i64
//                   CreatedBy                           string
//                   CompressionLevel                    i32
//                   Size, ModifiedOn                    2 x i64
//       Type 1 only: IncludesCatalog                    1 byte
//                    CatalogVersion                     i64 (currency)
//                   NumTables                           i32
//                   Tables                              NumTables x string
//
// Any other type carries only Type and Name; Description never travels.
// A list is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvncommon.h"

namespace cvn {

class TCVNMemoryStream;

inline constexpr int32_t CVN_STOREFILE_OTHER = 0;
inline constexpr int32_t CVN_STOREFILE_BACKUP = 1;
inline constexpr int32_t CVN_STOREFILE_UPDATES = 2;

// One entry of a store listing.
class TCVNStoreFile : public TCVNBaseObject {
 public:
  int32_t Type = CVN_STOREFILE_OTHER;
  std::u16string Name;
  std::u16string Description;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  int64_t CreatedOn = 0;  // timestamp milliseconds
  std::u16string CreatedBy;
  int32_t CompressionLevel = 0;
  int64_t Size = 0;
  int64_t ModifiedOn = 0;
  bool IncludesCatalog = false;
  int64_t CatalogVersion = 0;  // currency: version x 10000
  std::vector<std::u16string> Tables;

  int32_t NumTables() const noexcept { return static_cast<int32_t>(Tables.size()); }
  // Resizes Tables (a negative count empties it).
  void SetNumTables(int32_t value) { Tables.resize(value > 0 ? static_cast<size_t>(value) : 0); }
};

class TCVNStoreFilesList : public TCVNBaseObject {
 public:
  int32_t Count() const noexcept { return static_cast<int32_t>(FFiles.size()); }
  // REQUIRES: 0 <= index < Count().
  TCVNStoreFile& Files(int32_t index) const { return *FFiles.at(static_cast<size_t>(index)); }
  TCVNStoreFile& AddStoreFile();
  void Clear() noexcept { FFiles.clear(); }
  // A deep copy of source.
  void Assign(const TCVNStoreFilesList& source);
  void Save(TCVNMemoryStream& stream) const;
  // Clears the list and reads the layout above. A count that the stream's
  // remaining bytes cannot hold, or a stream that ends early, raises the
  // corrupt-data error 601 and leaves the list empty.
  void Load(TCVNMemoryStream& stream);

 private:
  std::vector<std::unique_ptr<TCVNStoreFile>> FFiles;
};

}  // namespace cvn
