// PUBLISH DATABASE, SAVE UPDATES and LOAD UPDATES between two databases of
// one session, the update files in a real local store.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/local/database/cvnupdatefile.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

class TUpdatesStoreHost : public TCVNStoreHost {
 public:
  TCVNEngineManagerSettings FSettings{nullptr};
  const TCVNEngineManagerSettings& Settings() const override { return FSettings; }
  TCVNLockManager* ConfigLockManager() override { return nullptr; }
  std::vector<std::u16string> ProtectedFolders(const TCVNStore&) const override { return {}; }
};

// Two copies of one database ("Hotel", whose tables publish, and "Branch",
// which loads their updates), each with the tables Bookings and Rooms (a
// booking refers to its room), and the store "Updates".
struct TUpdatesFixture {
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  std::unique_ptr<TCVNLocalDatabaseManager> Hotel;
  std::unique_ptr<TCVNLocalDatabaseManager> Branch;
  TUpdatesStoreHost Host;
  TCVNStore StoreObject{nullptr};
  std::unique_ptr<TCVNLocalStoreManager> Store;

  TUpdatesFixture() {
    fs::create_directories(Root.NativePath("tmp"));
    fs::create_directories(Root.NativePath("updates"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    Hotel = Session->Manager(Session->AddDatabase(u"Hotel", u"Hotel"));
    Branch = Session->Manager(Session->AddDatabase(u"Branch", u"Branch"));
    for (TCVNLocalDatabaseManager* database : {Hotel.get(), Branch.get()}) {
      database->Open(ltShared);
      // The child table first: its lower ID puts it first in table order,
      // so only the time stamps can apply a room before its booking.
      TCVNBaseTable& bookings = CreateTable(*database, u"Bookings",
                                            {{u"ID", CVN_TYPE_INTEGER}, {u"Room", CVN_TYPE_INTEGER}}, u"ID");
      TCVNBaseTable& rooms = CreateTable(
          *database, u"Rooms", {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}}, u"Number");
      AddForeignKey(*database, bookings, u"Room", rooms, u"Number");
    }
    StoreObject.SetName(u"Updates");
    StoreObject.SetStoreType(CVN_STORE_LOCAL);
    StoreObject.SetPath(Root.Path("updates"));
    Store = std::make_unique<TCVNLocalStoreManager>(StoreObject, Host);
    Store->Open(ltNone);
  }
  ~TUpdatesFixture() {
    Store.reset();
    Branch.reset();
    Hotel.reset();
  }

  // Runs change on the opened manager of the table.
  static void WithTable(TCVNLocalDatabaseManager& database, std::u16string_view table,
                        const std::function<void(TCVNDatabaseTableManager&)>& change) {
    TCVNDatabaseTableManager& manager = database.OpenVirtualTable({}, table, false);
    try {
      change(manager);
    } catch (...) {
      database.CloseTableManager(manager);
      throw;
    }
    database.CloseTableManager(manager);
  }
  static std::vector<int32_t> Ints(TCVNLocalDatabaseManager& database, std::u16string_view table,
                                   int32_t position) {
    std::vector<int32_t> values;
    WithTable(database, table,
              [&](TCVNDatabaseTableManager& manager) { values = ReadInts(manager, position); });
    std::sort(values.begin(), values.end());
    return values;
  }
  static int64_t PublishedSize(TCVNLocalDatabaseManager& database, std::u16string_view table) {
    int64_t size = 0;
    WithTable(database, table, [&](TCVNDatabaseTableManager& manager) {
      manager.CheckForChanges(false);
      manager.UnlockReadObject();
      size = manager.PublishedUpdatesSize();
    });
    return size;
  }
  // Rooms 1 and 2 with a booking each, in the order room, booking, room,
  // booking; then room 1 gets 3 beds and booking 11 goes.
  void MakeChanges() {
    WithTable(*Hotel, u"Rooms", [this](TCVNDatabaseTableManager& rooms) {
      WithTable(*Hotel, u"Bookings", [&](TCVNDatabaseTableManager& bookings) {
        InsertInts(rooms, {1, 2});
        InsertInts(bookings, {10, 1});
        InsertInts(rooms, {2, 1});
        InsertInts(bookings, {11, 2});
      });
    });
    WithTable(*Hotel, u"Rooms", [](TCVNDatabaseTableManager& rooms) {
      Update(rooms, 1, [](TCVNRowValues& row) { SetInt(row, 2, 3); });
    });
    WithTable(*Hotel, u"Bookings", [](TCVNDatabaseTableManager& bookings) { Delete(bookings, 2); });
  }
  std::string StoreFile(const std::string& name) const { return Root.NativePath("updates") + "/" + name; }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(StoreFile(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(StoreFile(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  bool Save(bool removeUpdates = false, bool onlyIfNotEmpty = false, int32_t compression = 0) {
    return Hotel->SaveUpdates(*Store, u"Changes", {}, removeUpdates, u"Night run", compression,
                              onlyIfNotEmpty);
  }
  // The codes of the load's error (0: none).
  int32_t Load(const std::vector<std::u16string>& tables = {}, bool* result = nullptr) {
    try {
      const bool loaded = Branch->LoadUpdates(*Store, u"Changes", tables, 0);
      if (result != nullptr) *result = loaded;
    } catch (const ECVNException& error) {
      return error.ErrorCode();
    }
    return 0;
  }
  void Publish() { Hotel->Publish({u"Rooms", u"Bookings"}, CVN_PUBLISH_BY_ROW); }
};

TEST(DatabaseUpdates, SavedChangesLoadInTimeStampOrderAcrossTables) {
  TUpdatesFixture f;
  f.Publish();
  f.MakeChanges();
  ASSERT_TRUE(f.Save(false, false, 6));
  EXPECT_TRUE(fs::exists(f.StoreFile("Changes.CVNUpd")));
  EXPECT_FALSE(fs::exists(f.StoreFile("Changes.Tmp")));
  // Without removal the records stay.
  EXPECT_GT(TUpdatesFixture::PublishedSize(*f.Hotel, u"Rooms"), 0);

  // The header names the database and both tables with their sections.
  {
    TCVNLocalStoreManager& store = *f.Store;
    TCVNStream& file = store.BeginReadFile(u"Changes.CVNUpd");
    const TCVNUpdateFileHeader header = ReadUpdateFileHeader(file, f.Session->Settings.SignatureDigest(),
                                                             f.Session->Settings.CharacterSet(), u"");
    store.EndReadFile();
    EXPECT_EQ(Utf16ToUtf8(header.Description), "Night run");
    EXPECT_EQ(Utf16ToUtf8(header.DatabaseName), "Hotel");
    EXPECT_EQ(header.Compression, 6);
    ASSERT_EQ(header.Tables.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(header.Tables[0].TableName), "Bookings");
    EXPECT_GT(header.Tables[0].DataSize, 0);
    EXPECT_EQ(header.Tables[1].DataOffset, header.Tables[0].DataOffset + header.Tables[0].DataSize);
  }

  // A booking applied before its room would break the foreign key.
  bool loaded = false;
  ASSERT_EQ(f.Load({}, &loaded), 0) << (f.Session->Errors.empty() ? "" : f.Session->Errors.back().Text);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 1), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 2), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(TUpdatesFixture::Ints(*f.Branch, u"Bookings", 1), (std::vector<int32_t>{10}));
  // The load left no transaction behind.
  EXPECT_FALSE(f.Branch->InTransaction());
}

TEST(DatabaseUpdates, ALoadOfChosenTablesSkipsTheOtherSections) {
  TUpdatesFixture f;
  f.Publish();
  f.MakeChanges();
  ASSERT_TRUE(f.Save());
  ASSERT_EQ(f.Load({u"Rooms"}), 0);
  EXPECT_EQ(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 1), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(TUpdatesFixture::Ints(*f.Branch, u"Bookings", 1).empty());
}

TEST(DatabaseUpdates, AFailedOrStoppedLoadChangesNothing) {
  TUpdatesFixture f;
  f.Publish();
  f.MakeChanges();
  ASSERT_TRUE(f.Save());
  const std::string good = f.ReadFile("Changes.CVNUpd");

  // Stopped through the progress after the first record: rolled back, false.
  f.Session->ProgressChecksBeforeStop = 1;
  bool loaded = true;
  ASSERT_EQ(f.Load({}, &loaded), 0);
  f.Session->ProgressChecksBeforeStop = -1;
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 1).empty());
  EXPECT_TRUE(TUpdatesFixture::Ints(*f.Branch, u"Bookings", 1).empty());
  EXPECT_FALSE(f.Branch->InTransaction());

  // The second record of the Rooms section claims more bytes than the file
  // holds: the records applied before it are rolled back.
  TCVNMemoryStream stream(-1);
  stream.Write(good.data(), static_cast<int32_t>(good.size()));
  const TCVNUpdateFileHeader header = ReadUpdateFileHeader(stream, f.Session->Settings.SignatureDigest(),
                                                           f.Session->Settings.CharacterSet(), u"");
  const auto rooms = static_cast<size_t>(header.Tables[1].DataOffset);
  int32_t first = 0;
  std::memcpy(&first, good.data() + rooms, 4);
  std::string bad = good;
  const int32_t huge = 0x7FFFFFF0;
  std::memcpy(bad.data() + rooms + 4 + static_cast<size_t>(first), &huge, 4);
  f.WriteFile("Changes.CVNUpd", bad);
  EXPECT_EQ(f.Load(), 1305);
  EXPECT_TRUE(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 1).empty());
  EXPECT_TRUE(TUpdatesFixture::Ints(*f.Branch, u"Bookings", 1).empty());
  EXPECT_FALSE(f.Branch->InTransaction());

  // The good file still loads whole afterwards.
  f.WriteFile("Changes.CVNUpd", good);
  ASSERT_EQ(f.Load(), 0);
  EXPECT_EQ(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 1), (std::vector<int32_t>{1, 2}));
}

TEST(DatabaseUpdates, ChangesAfterALoadAreLaterThanEveryLoadedOne) {
  TUpdatesFixture f;
  f.Publish();
  f.MakeChanges();
  ASSERT_TRUE(f.Save());
  // The first Bookings record as another machine whose clock runs ahead
  // would have stamped it: its count, one publish ID, the operation, then
  // the stamp.
  std::string bytes = f.ReadFile("Changes.CVNUpd");
  TCVNMemoryStream stream(-1);
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  const TCVNUpdateFileHeader header = ReadUpdateFileHeader(stream, f.Session->Settings.SignatureDigest(),
                                                           f.Session->Settings.CharacterSet(), u"");
  size_t at = static_cast<size_t>(header.Tables[0].DataOffset) + 4;
  int32_t ids = 0, length = 0;
  std::memcpy(&ids, &bytes[at], 4);
  ASSERT_EQ(ids, 1);
  std::memcpy(&length, &bytes[at + 4], 4);
  at += 8 + static_cast<size_t>(length) * (f.Session->Settings.CharacterSet() == 0 ? 1 : 2) + 4;
  const int64_t ahead = f.Branch->TableSession().NextTimeStamp() + 1000000000;
  std::memcpy(&bytes[at], &ahead, 8);
  f.WriteFile("Changes.CVNUpd", bytes);
  ASSERT_EQ(f.Load(), 0) << (f.Session->Errors.empty() ? "" : f.Session->Errors.back().Text);
  EXPECT_EQ(TUpdatesFixture::Ints(*f.Branch, u"Bookings", 1), (std::vector<int32_t>{10}));
  EXPECT_GT(f.Branch->TableSession().NextTimeStamp(), ahead);
}

// The file's stamp is its latest record's, also while the clock stands
// still (the stamps handed out then only count up).
TEST(DatabaseUpdates, TheHeaderCarriesTheLatestRecordsStamp) {
  const TCVNFixedClock pinned(CurrentTimeStamp(true), CurrentTimeStamp(false));
  const TCVNClockOverride clock(pinned);
  TUpdatesFixture f;
  f.Publish();
  TUpdatesFixture::WithTable(*f.Hotel, u"Rooms", [](TCVNDatabaseTableManager& rooms) {
    InsertInts(rooms, {1, 2});
  });
  ASSERT_TRUE(f.Save());
  const std::string bytes = f.ReadFile("Changes.CVNUpd");
  TCVNMemoryStream stream(-1);
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  const TCVNUpdateFileHeader header = ReadUpdateFileHeader(stream, f.Session->Settings.SignatureDigest(),
                                                           f.Session->Settings.CharacterSet(), u"");
  // The only record (of Rooms): its size, one publish ID, the operation,
  // then the stamp.
  ASSERT_EQ(header.Tables.size(), 2u);
  ASSERT_EQ(header.Tables[0].DataSize, 0);
  size_t at = static_cast<size_t>(header.Tables[1].DataOffset) + 4;
  int32_t ids = 0, length = 0;
  std::memcpy(&ids, &bytes[at], 4);
  ASSERT_EQ(ids, 1);
  std::memcpy(&length, &bytes[at + 4], 4);
  at += 8 + static_cast<size_t>(length) * (f.Session->Settings.CharacterSet() == 0 ? 1 : 2) + 4;
  int64_t recordStamp = 0;
  std::memcpy(&recordStamp, &bytes[at], 8);
  EXPECT_EQ(header.TimeStamp, recordStamp);
}

TEST(DatabaseUpdates, AListingOfTheRecordsInTheirOrder) {
  TUpdatesFixture f;
  f.Publish();
  f.MakeChanges();
  ASSERT_TRUE(f.Save());
  CreateTable(*f.Branch, u"Listing",
              {{u"TableName", CVN_TYPE_CHAR, 40},
               {u"Operation", CVN_TYPE_CHAR, 10},
               {u"Stamp", CVN_TYPE_BIGINT},
               {u"PublishIDs", CVN_TYPE_CHAR, 200},
               {u"KeyColumns", CVN_TYPE_CHAR, 200},
               {u"NewValues", CVN_TYPE_CHAR, 200}});
  ASSERT_TRUE(f.Branch->LoadUpdatesIntoTable(*f.Store, u"Changes", {}, u"Listing"));
  std::vector<std::string> listed;
  std::vector<int64_t> stamps;
  TUpdatesFixture::WithTable(*f.Branch, u"Listing", [&](TCVNDatabaseTableManager& listing) {
    listing.CheckForChanges(false);
    listing.UnlockReadObject();
    auto row = NewRow(listing);
    for (int32_t number = 1; number <= listing.Rows().LastNumber(); ++number) {
      if (!listing.ReadRowByNumber(number, *row)) continue;
      listed.push_back(Utf16ToUtf8(row->Value(1).AsString()) + " " + Utf16ToUtf8(row->Value(2).AsString()));
      stamps.push_back(row->Value(3).AsLargeInt());
    }
  });
  EXPECT_EQ(listed, (std::vector<std::string>{"Rooms Insert", "Bookings Insert", "Rooms Insert",
                                              "Bookings Insert", "Rooms Update", "Bookings Delete"}));
  EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
  // Nothing was applied.
  EXPECT_TRUE(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 1).empty());
}

TEST(DatabaseUpdates, BadHeadersAreRefusedBeforeAnythingIsApplied) {
  TUpdatesFixture f;
  f.Publish();
  f.MakeChanges();
  ASSERT_TRUE(f.Save());
  const std::string good = f.ReadFile("Changes.CVNUpd");
  int32_t headerSize = 0;
  std::memcpy(&headerSize, good.data(), 4);
  // Offsets of the header's fields: the table count is the last i32 before
  // the entries; the entries end with Rooms' offset and size.
  const size_t end = 4 + static_cast<size_t>(headerSize);
  const auto setI32 = [](std::string& bytes, size_t at, int32_t value) {
    std::memcpy(&bytes[at], &value, 4);
  };
  const auto setI64 = [](std::string& bytes, size_t at, int64_t value) {
    std::memcpy(&bytes[at], &value, 8);
  };
  struct TCase {
    const char* Name;
    std::function<void(std::string&)> Mutate;
    const char* Text;
  };
  const std::vector<TCase> cases = {
      {"empty file", [](std::string& b) { b.clear(); }, "Error reading the header"},
      {"header past the end", [&](std::string& b) { setI32(b, 0, headerSize + 1000); },
       "Error reading the header"},
      {"negative header", [&](std::string& b) { setI32(b, 0, -5); }, "Error reading the header"},
      {"signature", [](std::string& b) { b[4] = static_cast<char>(b[4] ^ 1); }, "signature"},
      {"section past the end", [&](std::string& b) { setI64(b, end - 8, 1 << 20); }, "Invalid update file"},
      {"negative section", [&](std::string& b) { setI64(b, end - 8, -1); }, "Invalid update file"},
      {"section inside the header", [&](std::string& b) { setI64(b, end - 16, 8); }, "Invalid update file"},
      {"text count past the header", [&](std::string& b) { setI32(b, 20, 1 << 30); },
       "Error reading the header"},
  };
  for (const TCase& c : cases) {
    std::string bytes = good;
    c.Mutate(bytes);
    f.WriteFile("Changes.CVNUpd", bytes);
    EXPECT_EQ(f.Load(), 1305) << c.Name;
    ASSERT_FALSE(f.Session->Errors.empty());
    EXPECT_NE(f.Session->Errors.back().Text.find(c.Text), std::string::npos)
        << c.Name << ": " << f.Session->Errors.back().Text;
    EXPECT_TRUE(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 1).empty()) << c.Name;
  }
}

TEST(DatabaseUpdates, SaveOptionsStopsAndRemoval) {
  TUpdatesFixture f;
  f.Publish();
  // Nothing recorded: with OnlyIfNotEmpty no file is written.
  EXPECT_TRUE(f.Save(false, true));
  EXPECT_FALSE(fs::exists(f.StoreFile("Changes.CVNUpd")));
  EXPECT_FALSE(fs::exists(f.StoreFile("Changes.Tmp")));

  // A stopped save leaves no file and every record.
  f.MakeChanges();
  const int64_t recorded = TUpdatesFixture::PublishedSize(*f.Hotel, u"Rooms");
  ASSERT_GT(recorded, 0);
  f.Session->ProgressChecksBeforeStop = 0;
  EXPECT_FALSE(f.Save(true));
  f.Session->ProgressChecksBeforeStop = -1;
  EXPECT_FALSE(fs::exists(f.StoreFile("Changes.CVNUpd")));
  EXPECT_FALSE(fs::exists(f.StoreFile("Changes.Tmp")));
  EXPECT_EQ(TUpdatesFixture::PublishedSize(*f.Hotel, u"Rooms"), recorded);

  // With removal the records go once the file is complete.
  ASSERT_TRUE(f.Save(true));
  EXPECT_TRUE(fs::exists(f.StoreFile("Changes.CVNUpd")));
  EXPECT_EQ(TUpdatesFixture::PublishedSize(*f.Hotel, u"Rooms"), 0);
  EXPECT_EQ(TUpdatesFixture::PublishedSize(*f.Hotel, u"Bookings"), 0);
  ASSERT_EQ(f.Load(), 0);
  EXPECT_EQ(TUpdatesFixture::Ints(*f.Branch, u"Rooms", 1), (std::vector<int32_t>{1, 2}));
  // The tables are free again for other work.
  EXPECT_FALSE(f.Hotel->InTransaction());
}

TEST(DatabaseUpdates, PublishingAtDatabaseLevel) {
  TUpdatesFixture f;
  f.Publish();
  TCVNBaseTable* rooms =
      f.Hotel->Catalog().FindTable(*f.Hotel->Catalog().DefaultSchema(), u"Rooms", nullptr, true, false);
  ASSERT_TRUE(rooms->IsPublished());
  const std::u16string publishID = rooms->PublishID();
  // Publishing again changes nothing.
  f.Publish();
  EXPECT_EQ(rooms->PublishID(), publishID);
  // The state is in the stored catalog: a manager opened anew sees it.
  f.Hotel->Close(true);
  f.Hotel->Open(ltShared);
  rooms = f.Hotel->Catalog().FindTable(*f.Hotel->Catalog().DefaultSchema(), u"Rooms", nullptr, true, false);
  EXPECT_TRUE(rooms->IsPublished());
  EXPECT_EQ(rooms->PublishID(), publishID);

  // Unpublished tables record nothing; a named one cannot be saved.
  f.Hotel->Unpublish({u"Rooms"});
  rooms = f.Hotel->Catalog().FindTable(*f.Hotel->Catalog().DefaultSchema(), u"Rooms", nullptr, true, false);
  EXPECT_FALSE(rooms->IsPublished());
  EXPECT_THROW(f.Hotel->SaveUpdates(*f.Store, u"Changes", {u"Rooms"}, false, u"", 0, false), ECVNException);
  EXPECT_FALSE(fs::exists(f.StoreFile("Changes.Tmp")));
  // Without a list the published tables are saved.
  f.MakeChanges();
  ASSERT_TRUE(f.Save());
  ASSERT_EQ(f.Load(), 1305) << "the bookings refer to rooms the file does not hold";
  EXPECT_TRUE(TUpdatesFixture::Ints(*f.Branch, u"Bookings", 1).empty());
}

}  // namespace
}  // namespace cvn::test
