// The preset backup the build makes: set-up's statements restore it into a
// new engine, and the hotel database has the tables, settings row and
// routines that the scripts make.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/app/server/database/support_hoteldb.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// The first column of every row of the query on the database.
std::vector<std::string> Column(TCVNLocalSessionManager& session, std::u16string_view database,
                                std::u16string_view sql) {
  // The handles taken here are given back below in the opposite order: cursor, then statement,
  // then database.
  TCVNDatabaseManager* manager = session.OpenDatabase(database, ltShared);
  TCVNStatementManager* statement = manager->PrepareStatement(sql);
  std::vector<std::string> values;
  TCVNCursor* cursor = statement->Execute();
  // The database manager gives up its hold on the cursor before the unique_ptr takes it, so the
  // cursor has one owner. The false argument leaves it alive for the reading below.
  manager->Cursors().RemoveObject(cursor, false);
  std::unique_ptr<TCVNLocalCursor> local(dynamic_cast<TCVNLocalCursor*>(cursor));
  std::unique_ptr<TCVNCursorRow> row = local->CreateRow(true);
  for (local->First(); !local->IsEOF(); local->Next()) {
    local->GetCurrentRow(*row, false);
    // Values are numbered from 1, so this is the query's first column, and further columns would
    // be ignored.
    values.push_back(Utf16ToUtf8(row->Values().Value(1).AsString()));
  }
  // Released by hand, because the pointer would otherwise keep the cursor until the return, after
  // its statement and database were given up.
  local.reset();
  manager->FreeStatementManager(statement);
  session.CloseDatabase(manager);
  return values;
}

TEST(HotelPreset, SetUpRestoresTheBuiltPresetWithItsTables) {
  // Declared first and so destroyed last: session, driver and engine are gone before the folder
  // that holds their files.
  TTempFolder folder;
  TCVNEngineManager engine;
  engine.Settings().SetConfigPath(folder.Path("engine/config"));
  engine.Settings().SetTempTablesPath(folder.Path());
  engine.Open();
  TCVNLocalDatabaseDriver driver;
  TCVNLocalSessionManager session(engine, false, true, driver);
  session.Open(u"lodgewise", u"LWXSession", u"");
  session.Login(u"Administrator", u"KTWStandby");
  // The restore needs a database to go into, so an empty one is made first. The store then points
  // at the build's preset folder, and the backup inside it is named preset as well.
  Sql(session, u"CREATE DATABASE LodgewiseDB PATH '" + folder.Path("data") + u"'");
  Sql(session, u"CREATE STORE \"preset\" AS LOCAL PATH '" + Utf8ToUtf16(CVN_HOTEL_PRESET_FOLDER) + u"'");
  Sql(session, u"RESTORE DATABASE \"LodgewiseDB\" FROM \"preset\" IN STORE \"preset\" INCLUDE CATALOG");

  // The same tables and routines as a database the scripts make here.
  THotelDatabase made;
  made.RunResource(u"schemaSQL");
  for (std::u16string_view name : {u"update_proceduresSQL", u"updateSQL", u"update2SQL"})
    made.RunResource(name);
  // Only names are compared, not columns or routine bodies. ORDER BY gives both lists the same
  // order, as the vectors are compared place by place.
  for (const char16_t* sql : {u"SELECT Name FROM Information.Tables ORDER BY Name",
                              u"SELECT Name FROM Information.Functions ORDER BY Name",
                              u"SELECT Name FROM Information.Procedures ORDER BY Name"}) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    const std::vector<std::string> restored = Column(session, u"LodgewiseDB", sql);
    // Two empty lists would be equal, so an empty restore has to be ruled out separately.
    EXPECT_FALSE(restored.empty());
    EXPECT_EQ(restored, made.Query(sql));
  }
  EXPECT_EQ(Column(session, u"LodgewiseDB", u"SELECT COUNT(*) FROM master"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace cvn::test
