// The BLOB chains of removed and changed rows are written over again: rows
// deleted, inserted, shrunk, set to NULL and grown again, inside and outside
// transactions, leave the table's BLOB file at the size its first rows gave it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/local/tables/support_sqltables.h"

namespace cvn::test {
namespace {

using BlobReuseTest = TSqlTablesTest;

TEST_F(BlobReuseTest, DeletedAndChangedRowsLeaveTheirChainsToTheRowsThatFollow) {
  ASSERT_EQ(Run(u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Body CLOB)"), 0) << FMessage;
  const std::u16string big(3000, u'x');
  auto insertAll = [&](int32_t from) {
    for (int32_t i = from; i < from + 20; ++i)
      ASSERT_EQ(Run(u"INSERT INTO Notes (ID, Body) VALUES (" + IntToStr16(i) + u", '" + big + u"')"), 0)
          << FMessage;
  };
  const std::filesystem::path file = FRoot.NativePath("config/Hotel/Notes.CVNBlb");
  int64_t size = 0;
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    insertAll(1);
    ASSERT_EQ(Run(u"UPDATE Notes SET Body = 'short'"), 0) << FMessage;
    ASSERT_EQ(Run(u"UPDATE Notes SET Body = NULL WHERE ID < 5"), 0) << FMessage;
    ASSERT_EQ(Run(u"UPDATE Notes SET Body = '" + big + u"'"), 0) << FMessage;
    ASSERT_EQ(Run(u"START TRANSACTION"), 0) << FMessage;
    ASSERT_EQ(Run(u"DELETE FROM Notes"), 0) << FMessage;
    insertAll(101);
    ASSERT_EQ(Run(u"COMMIT"), 0) << FMessage;
    ASSERT_EQ(Run(u"DELETE FROM Notes"), 0) << FMessage;
    FManager->Close(false);
    Open();
    ASSERT_TRUE(std::filesystem::exists(file));
    if (round == 0) size = static_cast<int64_t>(std::filesystem::file_size(file));
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file)), size);
  }
  // Twenty values of 6,000 bytes in 1,024-byte blocks, after the header area.
  EXPECT_LE(size, 4096 + 20 * 7 * 1024);
}

}  // namespace
}  // namespace cvn::test
