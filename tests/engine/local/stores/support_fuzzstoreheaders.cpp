/*
 * Feeds raw bytes to the store header reader and aborts the process when an accepted header breaks
 * a rule; it also builds the well-formed headers used as starting inputs. Both halves share one
 * signature digest, so the reader accepts what the seed builder signs.
 */
#include "tests/engine/local/stores/support_fuzzstoreheaders.h"

#include <cstdlib>

#include "engine/foundation/base/cvnerror.h"
#include "engine/local/stores/cvnstoreheaders.h"

namespace cvn::test {

const TCVNDigest& FuzzSignature() {
  static const TCVNDigest signature = [] {
    TCVNDigest digest;
    digest.SetAsString(u"Lodgewise fuzz");
    return digest;
  }();
  return signature;
}

void StoreHeaderFuzzInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte, so data[0] below would read past its end.
  if (size == 0) return;
  const int32_t kind = (data[0] & 1) == 0 ? TCVNStoreFileInfo::sfBackup : TCVNStoreFileInfo::sfUpdate;
  const int32_t characterSet = (data[0] >> 1) & 1;
  TCVNMemoryStream file(characterSet);
  file.Write(data + 1, static_cast<int32_t>(size - 1));
  TCVNStoreFileInfo info;
  try {
    // False and ECVNException both count as a refusal; an exception of another type escapes and
    // ends the run.
    if (!ReadStoreFileHeader(file, kind, characterSet, FuzzSignature(), info)) return;
  } catch (const ECVNException&) {
    return;
  }
  if (info.Type != kind || info.Tables.size() > CVN_MAX_STORE_FILE_TABLES) std::abort();
  // Update seeds are written with version 23100, some with the catalog flag set, yet must read
  // back as 0 and false.
  if (kind == TCVNStoreFileInfo::sfUpdate && (info.IncludesCatalog || info.CatalogVersion != 0)) std::abort();
  for (const std::u16string& table : info.Tables)
    if (table.find(u'\t') == std::u16string::npos) std::abort();
}

std::vector<std::vector<uint8_t>> StoreHeaderFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (int32_t kind : {TCVNStoreFileInfo::sfBackup, TCVNStoreFileInfo::sfUpdate}) {
    for (int32_t characterSet : {0, 1}) {
      for (bool catalog : {false, true}) {
        TCVNStoreFileInfo info;
        info.Description = u"Nightly backup";
        info.DatabaseName = u"Hotel";
        info.DatabasePath = u"/srv/hotel";
        info.CreatedOn = 63870000000000;
        info.CreatedBy = u"Administrator";
        info.CompressionLevel = 6;
        info.IncludesCatalog = catalog;
        info.CatalogVersion = 23100;
        info.Tables = {u"Guests", u"Rooms", u"Folios"};
        TCVNMemoryStream file(characterSet);
        WriteStoreFileHeader(file, kind, FuzzSignature(), info, {1234, 0, 99999});
        // The shift binds before the or: an update in Unicode gives 1 | 2 = 3.
        std::vector<uint8_t> seed{
            static_cast<uint8_t>((kind == TCVNStoreFileInfo::sfUpdate ? 1 : 0) | characterSet << 1)};
        seed.insert(seed.end(), file.Memory(), file.Memory() + file.Size());
        seeds.push_back(std::move(seed));
      }
    }
  }
  return seeds;
}

}  // namespace cvn::test
