/*
 * Derives every row of the benchmark hotel by arithmetic on its number, so repeated runs load the
 * same data without a random source. Dates travel as engine day numbers: EngineDay makes one from
 * a calendar date and IsoDate turns it back into text. The row functions hand out typed cells,
 * with arrivals counted from kFirstArrival. OurCell and ReadOurValue take the engine's answers
 * back, the first as text for checks, the second as a bare number.
 */
#include "bench/support/cvnbenchhotel.h"

#include <cstdio>

#include "bench/support/cvnbenchdata.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvalue.h"

namespace cvn::bench {

namespace {
// EngineDay adds this anchor and IsoDate subtracts it, so the two stay inverses only while they
// share it.
constexpr int32_t kEngineDayOf18991230 = 693594;
}  // namespace

int32_t EngineDay(std::chrono::year_month_day date) {
  using namespace std::chrono;
  // 1900-01-01 lies two days after the anchor date and gives 693596.
  return static_cast<int32_t>((sys_days{date} - sys_days{1899y / 12 / 30}).count()) + kEngineDayOf18991230;
}

std::string IsoDate(int32_t engineDay) {
  using namespace std::chrono;
  const year_month_day date{sys_days{1899y / 12 / 30} + days{engineDay - kEngineDayOf18991230}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

const int32_t kFirstArrival = EngineDay(
    std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{1}, std::chrono::day{1}});

TParams RoomRow(int64_t room) {
  static const char* const kinds[] = {"Single", "Double", "Twin", "Suite"};
  // Room 205 is on floor 3, a Double, at 6000 + 2500 + 200 = 8700 cents.
  return {room, room / 100 + 1, std::string(kinds[room % 4]),
          TCents{6000 + room % 4 * 2500 + room % 7 * 100}};
}

TParams GuestRow(int64_t guest) {
  static const char* const cities[] = {"Bergen", "Lyon",  "Porto", "Graz",  "Leeds", "Gent",
                                       "Turku",  "Brno",  "Cork",  "Split", "Basel", "Malmoe",
                                       "Tartu",  "Lucca", "Vigo",  "Kiel"};
  static const std::vector<std::string> names = ToUtf8(GuestNames());
  TParam since = TDay{kFirstArrival - static_cast<int32_t>(guest * 13 % 3000)};
  if (guest % 9 == 0) since = std::monostate{};
  // The names repeat once the list runs out; the appended number keeps each guest's name distinct.
  return {guest, names[guest % names.size()] + " " + std::to_string(guest), std::string(cities[guest % 16]),
          since};
}

int32_t ArrivalOf(int64_t reservation) {
  // 37 and 730 share no factor, so any 730 consecutive reservations cover each arrival day once.
  return kFirstArrival + static_cast<int32_t>(reservation * 37 % kArrivalDays);
}

TParams ReservationRow(int64_t reservation) {
  const int64_t nights = reservation % 14 + 1;
  TParam notes = std::string(reservation % 3 == 0 ? "Late arrival" : "Sea view, quiet room please");
  if (reservation % 5 == 0) notes = std::monostate{};
  // Reservation 1 gives guest 7920, room 132, 2 nights and 13000 + 7717 = 20717 cents.
  return {reservation,
          reservation * 7919 % kHotelGuests + 1,
          reservation * 131 % kHotelRooms + 1,
          TDay{ArrivalOf(reservation)},
          nights,
          TCents{nights * 6500 + reservation * 7717 % 9000},
          notes};
}

std::string OurCell(const TCVNValue& value) {
  if (value.Null()) return "NULL";
  switch (value.DataType()) {
    case CVN_TYPE_CHAR:
      return Utf16ToUtf8(value.AsString());
    case CVN_TYPE_DECIMAL:
      // The engine's amount has four decimals: 65.00 is held as 650000, which gives 6500 cents.
      return std::to_string(value.AsCurrency() / 100);
    case CVN_TYPE_DATE:
      return IsoDate(value.AsDate());
    default:
      return std::to_string(value.AsLargeInt());
  }
}

// Text counts as its length and NULL as 0, so a read of any type ends in one integer.
int64_t ReadOurValue(const TCVNValue& value) {
  if (value.Null()) return 0;
  switch (value.DataType()) {
    case CVN_TYPE_CHAR:
      return static_cast<int64_t>(value.AsString().size());
    case CVN_TYPE_DECIMAL:
      return value.AsCurrency();
    case CVN_TYPE_DATE:
      return value.AsDate();
    default:
      return value.AsLargeInt();
  }
}

}  // namespace cvn::bench
