// Replays the seed corpus of the catalog-file fuzz target (fuzz/corpus/catalogfiles)
// with the well-formed seeds cut short and with damaged bytes, so that the
// configuration and catalog loaders meet bad files in the normal test run too.
// CVN_WRITE_CATALOG_FILE_SEEDS=1 writes the well-formed seeds into the corpus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "tests/engine/catalog/files/support_fuzzcatalogfiles.h"
#include "tests/engine/catalog/support/support_hotelcatalog.h"

namespace cvn::test {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes StreamBytes(const TCVNMemoryStream& stream) {
  return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// A configuration with a user, a database, a store and a job besides its
// system objects.
TBytes ConfigurationBody(int32_t characterSet) {
  TCVNConfig config(characterSet);
  auto user = config.Users().GetNewObject();
  user->SetName(u"Clerk");
  static_cast<TCVNUser&>(*user).SetPassword(u"secret");
  config.Users().Add(std::move(user));
  auto database = config.Databases().GetNewObject(config.AdminUser());
  database->SetName(u"LodgewiseDB");
  config.Databases().Add(std::move(database));
  auto store = config.Stores().GetNewObject(config.AdminUser());
  store->SetName(u"Server-BK");
  config.Stores().Add(std::move(store));
  auto job = config.Jobs().GetNewObject();
  job->SetName(u"Nightly");
  static_cast<TCVNJob&>(*job).SetRunUser(*config.AdminUser());
  config.Jobs().Add(std::move(job));
  TCVNMemoryStream body(characterSet);
  config.Save(body, false);
  return StreamBytes(body);
}

// The hotel catalog, with a staff table whose foreign key references itself,
// a check and a plain index.
TBytes CatalogBody(int32_t characterSet) {
  TCVNRoutineParser parser;
  TCVNSQLValidater validater;
  TCVNSQLTextBuilder builder;
  TCVNConfig config(characterSet);
  config.SetParser(&parser);
  config.SetValidater(&validater);
  config.SetBuilder(&builder);
  TCVNCatalog catalog(&config);
  BuildHotelSchema(catalog);
  TCVNBaseTable& staff =
      AddTable(catalog, u"staff", {{u"StaffID"}, {u"Manager"}, {u"Name", CVN_TYPE_CHAR, 20}});
  AddKey(staff, u"StaffKey", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"StaffID"});
  AddForeignKey(staff, u"StaffManager", {u"Manager"}, staff, {u"StaffID"});
  AddCheck(staff, u"NamedStaff", u"Name IS NOT NULL");
  AddIndex(staff, u"ByName", {u"-Name"});
  TCVNMemoryStream body(characterSet);
  catalog.Save(body, false);
  return StreamBytes(body);
}

// For each kind of file, character set and encryption: the body behind a
// valid header, and the whole file as stored.
std::vector<TBytes> CatalogFileSeeds() {
  std::vector<TBytes> seeds;
  for (uint8_t flags = 0; flags < 8; ++flags) {
    const int32_t characterSet = (flags & kCatalogFileFuzzUnicode) != 0 ? csUnicode : csAnsi;
    const TBytes body =
        (flags & kCatalogFileFuzzCatalog) != 0 ? CatalogBody(characterSet) : ConfigurationBody(characterSet);
    TBytes behindHeader{flags};
    behindHeader.insert(behindHeader.end(), body.begin(), body.end());
    seeds.push_back(std::move(behindHeader));
    TBytes raw{static_cast<uint8_t>(flags | kCatalogFileFuzzRaw)};
    const TBytes file = CatalogFileFuzzFile(flags, body);
    raw.insert(raw.end(), file.begin(), file.end());
    seeds.push_back(std::move(raw));
  }
  return seeds;
}

TEST(CatalogFileCorpus, EverySeedAndItsCutAndDamagedVariantsOpenOrAreRefused) {
  const std::vector<TBytes> seeds = CatalogFileSeeds();
  for (const TBytes& seed : seeds) {
    CatalogFileFuzzInput(seed.data(), seed.size());
    for (size_t length = 1; length < seed.size(); length += 97) CatalogFileFuzzInput(seed.data(), length);
    // Plain bodies: bytes turned over across the whole body.
    if ((seed[0] & (kCatalogFileFuzzRaw | kCatalogFileFuzzEnciphered)) != 0) continue;
    TBytes damaged = seed;
    for (size_t at = 1; at < damaged.size(); at += 29) {
      for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x7F}}) {
        const uint8_t kept = damaged[at];
        damaged[at] = value;
        CatalogFileFuzzInput(damaged.data(), damaged.size());
        damaged[at] = kept;
      }
    }
  }

  const std::filesystem::path folder =
      std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "catalogfiles";
  if (std::getenv("CVN_WRITE_CATALOG_FILE_SEEDS") != nullptr) {
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < seeds.size(); ++i)
      std::ofstream(folder / ("seed" + std::to_string(i)), std::ios::binary)
          .write(reinterpret_cast<const char*>(seeds[i].data()),
                 static_cast<std::streamsize>(seeds[i].size()));
  }
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const TBytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CatalogFileFuzzInput(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GE(files, 16);
}

}  // namespace
}  // namespace cvn::test
