#pragma once
// The SQL scripts of the hotel database that the server carries inside the
// program, each one engine script ("SCRIPT", "BEGIN", its steps, "END"):
//   "SCHEMASQL"             the hotel database of the version the upgrade starts
//                           from: every table, key and index, made fresh;
//   "UPDATE_PROCEDURESSQL"  the stored routines, dropped and made again;
//   "UPDATESQL"             the tables, columns, indexes and list rows added up
//                           to version 4.1.0.7 (run for older databases only);
//   "UPDATE2SQL"            the changes after it.
// The upgrade runs the last three in that order. Each of their steps is a block
// of its own that issues a "Failed to ..." status message when its work is
// already done, so a script may run on a database of any older version, or twice.
// The texts are read-only data of the program; any thread may read them.

#include <span>
#include <string>
#include <string_view>

namespace cvn {

// One embedded script: its resource name and its text as UTF-8.
struct THotelDatabaseScriptText {
  std::u16string_view Name;
  std::string_view Utf8;
};

// Every embedded script, in the order of their files (generated at build time
// from the files of app/server/database).
std::span<const THotelDatabaseScriptText> HotelDatabaseScriptTexts();

// The text of the script of that resource name, looked up without regard to
// case ("updateSQL" finds "UPDATESQL"), as engine text.
// Requires: the name of an embedded script; another name raises
// std::invalid_argument (the program names its scripts itself).
std::u16string HotelDatabaseScript(std::u16string_view name);

}  // namespace cvn
