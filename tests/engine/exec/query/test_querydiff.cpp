// Random SELECT statements run by the query manager and by SQLite over the
// same random tables must give the same rows: joins (inner, left outer, with
// an extra ON condition), WHERE with comparisons, BETWEEN, IN lists, IS NULL,
// AND, OR and NOT, IN over a sub-query and (NOT) EXISTS over a correlated
// one, DISTINCT, GROUP BY with COUNT, SUM, MIN, MAX and HAVING, single-row
// aggregates and UNION (ALL) of two queries. Rows are compared as multisets,
// and in order where ORDER BY (over every selected column, ascending or
// descending) decides it. Only the subset where both dialects agree is
// generated: integer columns, no AVG, no NULL in IN lists, no NULL on either
// side of IN over a sub-query, no chained set operations.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/query/support_querytables.h"

namespace cvn::test {
namespace {

class TQueryMaker {
 public:
  // moreJoins adds a left outer join on the plain equality and the inner
  // join written from the other side.
  explicit TQueryMaker(uint32_t seed, bool moreJoins = false) : FRandom(seed), FMoreJoins(moreJoins) {}
  int32_t Pick(int32_t count) { return static_cast<int32_t>(FRandom() % static_cast<uint32_t>(count)); }

  std::string Column() {
    static const char* single[] = {"g.GuestID", "g.Floor"};
    static const char* joined[] = {"g.GuestID", "g.Floor", "s.GuestID", "s.Nights"};
    return FJoined ? joined[Pick(4)] : single[Pick(2)];
  }
  std::string Constant() { return std::to_string(Pick(12)); }
  std::string Condition(int32_t depth) {
    const int32_t kind = Pick(depth > 0 ? 11 : 6);
    switch (kind) {
      case 9:
        // Neither side NULL: the dialects differ on NULL in and against a sub-query's rows.
        return "g.GuestID IN (SELECT t.GuestID FROM Stays t WHERE t.GuestID IS NOT NULL AND t.Nights > " +
               Constant() + ")";
      case 10:
        return std::string(Pick(2) == 0 ? "NOT " : "") +
               "EXISTS (SELECT t.Nights FROM Stays t WHERE t.GuestID = g.GuestID AND t.Nights < " +
               Constant() + ")";
      case 0:
      case 1: {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        return Column() + " " + ops[Pick(6)] + " " + Constant();
      }
      case 2:
        return Column() + (Pick(3) == 0 ? " NOT" : "") + " BETWEEN " + Constant() + " AND " + Constant();
      case 3: {
        std::string list = Constant();
        for (int32_t i = Pick(3); i > 0; --i) list += ", " + Constant();
        return Column() + (Pick(3) == 0 ? " NOT IN (" : " IN (") + list + ")";
      }
      case 4:
        return Column() + " IS NULL";
      case 5:
        return Column() + " IS NOT NULL";
      case 6:
        return "(" + Condition(depth - 1) + " AND " + Condition(depth - 1) + ")";
      case 7:
        return "(" + Condition(depth - 1) + " OR " + Condition(depth - 1) + ")";
      default:
        return "NOT (" + Condition(depth - 1) + ")";
    }
  }
  std::string From() {
    FJoined = Pick(3) != 0;
    if (!FJoined) return "Guests g";
    switch (Pick(FMoreJoins ? 6 : 4)) {
      case 4:
        return "Guests g LEFT OUTER JOIN Stays s ON s.GuestID = g.GuestID";
      case 5:
        return "Stays s INNER JOIN Guests g ON g.GuestID = s.GuestID";
      case 0:
        return "Guests g LEFT OUTER JOIN Stays s ON s.GuestID = g.GuestID";
      case 1:
        return "Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID AND s.Nights > " + Constant();
      case 2:
        return "Guests g LEFT OUTER JOIN Stays s ON s.GuestID = g.GuestID AND s.Nights < " + Constant();
      default:
        return "Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID";
    }
  }
  std::string Where() { return Pick(10) < 7 ? " WHERE " + Condition(2) : ""; }

  // A query and whether ORDER BY fixes its row order.
  std::string Query(bool& ordered) {
    ordered = false;
    const int32_t shape = Pick(10);
    if (shape == 9) {
      // UNION (ALL) of two one-column queries.
      std::string first = "SELECT " + (From(), Column()) + " AS c0 FROM ";
      const std::string firstFrom = LastFrom();
      first += firstFrom + Where();
      std::string second = "SELECT ";
      const std::string secondFrom = From();
      second += Column() + " AS c0 FROM " + secondFrom + Where();
      return first + (Pick(2) == 0 ? " UNION ALL " : " UNION ") + second;
    }
    const std::string from = From();
    std::string select;
    std::string tail;
    int32_t items = 0;
    if (shape <= 3) {
      items = 1 + Pick(3);
      for (int32_t i = 0; i < items; ++i) select += (i ? ", " : "") + Column() + " AS c" + std::to_string(i);
      if (shape == 3) select = "DISTINCT " + select;
      tail = Where();
    } else if (shape <= 6) {
      const std::string group = Column();
      static const char* aggregates[] = {"SUM", "MIN", "MAX", "COUNT"};
      select = group + " AS c0, COUNT(*) AS c1, " + aggregates[Pick(4)] + "(" + Column() + ") AS c2";
      items = 3;
      tail = Where() + " GROUP BY " + group;
      if (Pick(2) == 0) tail += " HAVING COUNT(*) > " + std::to_string(Pick(3));
    } else {
      static const char* aggregates[] = {"SUM", "MIN", "MAX", "COUNT"};
      select = std::string("COUNT(*) AS c0, ") + aggregates[Pick(4)] + "(" + Column() + ") AS c1";
      items = 2;
      tail = Where();
    }
    if (shape <= 6 && Pick(2) == 0) {
      ordered = true;
      tail += " ORDER BY ";
      for (int32_t i = 0; i < items; ++i)
        tail += (i ? ", c" : "c") + std::to_string(i) + (Pick(3) == 0 ? " DESC" : "");
    }
    return "SELECT " + select + " FROM " + from + tail;
  }

 private:
  std::string LastFrom() { return FJoined ? FLastJoinedFrom : "Guests g"; }
  std::mt19937 FRandom;
  bool FMoreJoins = false;
  bool FJoined = false;
  std::string FLastJoinedFrom = "Guests g INNER JOIN Stays s ON s.GuestID = g.GuestID";
};

class QueryDifferentialTest : public TQuerySourcesFixture {
 protected:
  void Load(uint32_t seed, bool indexedStays) {
    std::mt19937 random(seed);
    const auto pick = [&random](int32_t count) {
      return static_cast<int32_t>(random() % static_cast<uint32_t>(count));
    };
    std::vector<std::vector<int32_t>> guests;
    for (int32_t id = 1; id <= 30; ++id) guests.push_back({id, pick(6) == 0 ? kNull : pick(4)});
    std::vector<std::vector<int32_t>> stays;
    for (int32_t i = 0; i < 25; ++i)
      stays.push_back({pick(8) == 0 ? kNull : 1 + pick(35), pick(6) == 0 ? kNull : pick(10)});
    AddTable(u"Guests", {{u"GuestID", true}, {u"Floor", false}}, guests);
    AddTable(u"Stays", {{u"GuestID", indexedStays}, {u"Nights", false}}, stays);
    sqlite3_open(":memory:", &FDatabase);
    Exec("CREATE TABLE Guests (GuestID INTEGER, Floor INTEGER)");
    Exec("CREATE TABLE Stays (GuestID INTEGER, Nights INTEGER)");
    const auto insert = [this](const char* table, const std::vector<std::vector<int32_t>>& rows) {
      for (const auto& row : rows) {
        std::string values;
        for (int32_t v : row)
          values += (values.empty() ? "" : ", ") + (v == kNull ? "NULL" : std::to_string(v));
        Exec(std::string("INSERT INTO ") + table + " VALUES (" + values + ")");
      }
    };
    insert("Guests", guests);
    insert("Stays", stays);
  }
  void TearDown() override {
    if (FDatabase != nullptr) sqlite3_close(FDatabase);
  }
  void Exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(FDatabase, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  std::vector<std::string> SQLiteRows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDatabase, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error("SQLite refused " + sql + ": " + sqlite3_errmsg(FDatabase));
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int32_t c = 0; c < sqlite3_column_count(statement); ++c) {
        row += c ? "," : "";
        row += sqlite3_column_type(statement, c) == SQLITE_NULL
                   ? "null"
                   : std::to_string(sqlite3_column_int64(statement, c));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  // Runs count random queries; answers how many both engines ran.
  int32_t Compare(uint32_t seed, int32_t count, bool moreJoins = false) {
    TQueryMaker maker(seed, moreJoins);
    int32_t compared = 0;
    for (int32_t n = 0; n < count; ++n) {
      bool ordered = false;
      const std::string sql = maker.Query(ordered);
      SCOPED_TRACE(sql);
      try {
        Compile(Utf8ToUtf16(sql));
      } catch (const std::runtime_error& error) {
        ADD_FAILURE() << "not compiled: " << error.what();
        continue;
      }
      MakeResultTable();
      std::vector<std::string> ours;
      try {
        EXPECT_TRUE(FManager->ExecuteQuery(false));
        ours = ResultRows();
      } catch (const ECVNException& error) {
        ADD_FAILURE() << "error " << error.ErrorCode() << ": " << Utf16ToUtf8(error.Message());
        continue;
      }
      std::vector<std::string> theirs = SQLiteRows(sql);
      if (!ordered) {
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
      }
      EXPECT_EQ(ours, theirs);
      ++compared;
    }
    return compared;
  }

  sqlite3* FDatabase = nullptr;
};

TEST_F(QueryDifferentialTest, RandomSelectsGiveTheRowsSQLiteGives) {
  Load(20261213, true);
  EXPECT_EQ(Compare(7, 150), 150);
}

TEST_F(QueryDifferentialTest, RandomSelectsWithoutAnIndexOnTheJoinedTable) {
  Load(4242, false);
  EXPECT_EQ(Compare(11, 100), 100);
}

TEST_F(QueryDifferentialTest, RandomSelectsWithPlainEqualityJoinsEitherWay) {
  Load(777, false);
  EXPECT_EQ(Compare(13, 100, true), 100);
}

TEST_F(QueryDifferentialTest, RandomSelectsWithPlainEqualityJoinsEitherWayAndAnIndex) {
  Load(778, true);
  EXPECT_EQ(Compare(17, 100, true), 100);
}

}  // namespace
}  // namespace cvn::test
