# Writes OUTPUT, a C++ source that holds each file of SCRIPTS (paths joined by
# "|") as a byte array, and the table of them by resource name: the file name
# without its extension, upper-cased, followed by "SQL" (update.sql is
# "UPDATESQL"). The bytes are written as numbers, so no text of a script can
# end or break a literal.
string(REPLACE "|" ";" _scripts "${SCRIPTS}")
set(_body "// Generated from the scripts of app/server/database by embedscripts.cmake; do not edit.\n\n")
string(APPEND _body "#include \"app/server/database/hoteldbscripts.h\"\n\nnamespace cvn {\nnamespace {\n\n")
set(_table "")
set(_index 0)
foreach(_script ${_scripts})
  get_filename_component(_stem ${_script} NAME_WE)
  string(TOUPPER "${_stem}SQL" _name)
  file(READ ${_script} _hex HEX)
  string(LENGTH "${_hex}" _hexlength)
  math(EXPR _size "${_hexlength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" _bytes "${_bytes}")
  string(APPEND _body "const unsigned char kScript${_index}[] = {\n${_bytes}0};\n\n")
  string(APPEND _table "    {u\"${_name}\", {reinterpret_cast<const char*>(kScript${_index}), ${_size}}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
string(APPEND _body "}  // namespace\n\nstd::span<const THotelDatabaseScriptText> HotelDatabaseScriptTexts() {\n")
string(APPEND _body "  static const THotelDatabaseScriptText texts[] = {\n${_table}  };\n  return texts;\n}\n\n}  // namespace cvn\n")
file(WRITE ${OUTPUT}.tmp "${_body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
