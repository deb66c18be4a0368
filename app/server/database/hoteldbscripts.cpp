/*
 * Scans the generated script table in order, ignoring case, and converts the first match from
 * UTF-8 to a new UTF-16 string on each call.
 */
#include "app/server/database/hoteldbscripts.h"

#include <stdexcept>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

std::u16string HotelDatabaseScript(std::u16string_view name) {
  for (const THotelDatabaseScriptText& script : HotelDatabaseScriptTexts()) {
    if (SameTextIgnoreCase(script.Name, name)) return Utf8ToUtf16(script.Utf8);
  }
  throw std::invalid_argument("No hotel database script " + Utf16ToUtf8(name));
}

}  // namespace cvn
