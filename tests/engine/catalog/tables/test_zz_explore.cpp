/*
 * Builds two related tables in a test catalog and prints the SQL generated for them, to be read by
 * eye. It holds no expectation, so only a failing call can make it fail.
 */
#include <gtest/gtest.h>
#include <iostream>
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::testing {
namespace {
TEST(Explore, Rooms) {
  TTableConfig config;
  TTableCatalog catalog(&config);
  TCVNBaseTable& rooms = catalog.AddTable(u"Rooms", {{u"Number"}, {u"Kind", CVN_TYPE_CHAR, 10}});
  catalog.AddKey(rooms, u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  catalog.AddIndex(rooms, u"ByKind", {u"Kind"});
  TCVNBaseTable& stays = catalog.AddTable(u"Stays", {{u"Room"}, {u"Nights"}});
  catalog.AddForeignKey(stays, u"FK", {u"Room"}, rooms, {u"Number"});
  catalog.AddCheck(stays, u"Positive", u"Nights > 0");
  catalog.AddTrigger(rooms, u"Audit", CVN_TRIGGER_AFTER, CVN_TRIGGER_UPDATE, u"BEGIN\r\nEND", u"NewRow.Kind <> OldRow.Kind", {u"Kind"});
  std::cout << Utf16ToUtf8(rooms.GetCreateSQL(true, false, false)) << "\n---\n";
  std::cout << Utf16ToUtf8(stays.GetCreateSQL(false, false, false)) << "\n---\n";
  std::cout << Utf16ToUtf8(stays.GetCreateSQL(true, true, false)) << "\n---\n";
  // Prepare first: GetAlterSQL gives the text of the difference prepared last. Creating compares
  // with nothing, hence the null.
  rooms.PrepareDifference(dtCreate, nullptr, u';');
  std::cout << Utf16ToUtf8(rooms.GetAlterSQL()) << "\n---\n";
  // The count printed below is read after this compile; the trigger's condition names one new-row
  // column, Kind.
  rooms.Compile();
  std::cout << rooms.Triggers().GetTrigger(0).ReferencedNewRowColumns().Count() << "\n";
}
}  // namespace
}  // namespace cvn::testing
