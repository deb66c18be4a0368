// hotelpreset: makes the preset backup that set-up restores. A private
// engine in a temporary folder creates the hotel database "LodgewiseDB" from
// the schema script, runs the upgrade scripts on it, and backs it up, catalog
// included, as the backup "preset" into the store folder given as the only
// argument (made when missing). The build runs it; it exits non-zero, with
// the error on standard error, when any step fails.

#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/database/hoteldbscripts.h"
#include "app/server/database/scopedstatement.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace {

using namespace cvn;

// Engine text of a path, with "/" separators.
std::u16string PathText(const std::filesystem::path& path) { return Utf8ToUtf16(path.generic_string()); }

void Execute(TCVNDatabaseManager& database, std::u16string_view sql) {
  TScopedStatement statement(database, sql);
  statement.Execute();
}

void RunScript(TCVNDatabaseManager& database, std::u16string_view name) {
  TCVNScriptManager* script = database.PrepareScript(HotelDatabaseScript(name));
  try {
    TCVNCursor* cursor = script->Execute();
    if (cursor != nullptr) {
      database.Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
  } catch (...) {
    database.FreeScriptManager(script);
    throw;
  }
  database.FreeScriptManager(script);
}

void MakePreset(const std::filesystem::path& storeFolder, const std::filesystem::path& work) {
  TCVNEngineManager engine;
  engine.Settings().SetConfigPath(PathText(work / "config"));
  engine.Settings().SetTempTablesPath(PathText(work));
  engine.Open();
  TCVNLocalDatabaseDriver driver;
  auto session = std::make_unique<TCVNLocalSessionManager>(engine, false, true, driver);
  session->Open(u"hotelpreset", u"Preset", u"");
  session->Login(u"Administrator", engine.Settings().AdministratorPassword());
  TCVNDatabaseManager& config = *session->ConfigDatabaseManager();
  Execute(config, u"CREATE DATABASE \"LodgewiseDB\" PATH '" + PathText(work / "data") + u"'");
  TCVNDatabaseManager* hotel = session->OpenDatabase(u"LodgewiseDB", ltShared);
  try {
    for (std::u16string_view name : {u"schemaSQL", u"update_proceduresSQL", u"updateSQL", u"update2SQL"})
      RunScript(*hotel, name);
  } catch (...) {
    session->CloseDatabase(hotel);
    throw;
  }
  session->CloseDatabase(hotel);
  Execute(config, u"CREATE STORE \"preset\" AS LOCAL PATH '" + PathText(storeFolder) + u"'");
  Execute(config, u"BACKUP DATABASE \"LodgewiseDB\" AS \"preset\" TO STORE \"preset\" INCLUDE CATALOG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: hotelpreset STORE_FOLDER\n";
    return 2;
  }
  const std::filesystem::path storeFolder = std::filesystem::absolute(argv[1]);
  std::string pattern = (std::filesystem::temp_directory_path() / "hotelpreset.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "hotelpreset: no temporary folder\n";
    return 1;
  }
  const std::filesystem::path work(pattern);
  int result = 0;
  try {
    std::filesystem::create_directories(storeFolder);
    MakePreset(storeFolder, work);
  } catch (const cvn::ECVNException& error) {
    std::cerr << "hotelpreset: " << cvn::Utf16ToUtf8(error.ErrorMsg()) << "\n";
    result = 1;
  } catch (const std::exception& error) {
    std::cerr << "hotelpreset: " << error.what() << "\n";
    result = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return result;
}
