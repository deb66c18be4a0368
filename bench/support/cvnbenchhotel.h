#pragma once
// The hotel of the side-by-side benchmarks, made alike on every run: 400
// rooms, 20,000 guests and 100,000 reservations as parameter rows, each cell
// in the type a client hands over (the peer's form of amounts and dates is
// the peer's own business: cents and ISO text, or NUMERIC and DATE).

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace cvn {
class TCVNValue;
}

namespace cvn::bench {

inline constexpr int32_t kHotelRooms = 400;
inline constexpr int32_t kHotelGuests = 20000;
inline constexpr int32_t kHotelReservations = 100000;
// Arrivals fall on this many days from kFirstArrival on.
inline constexpr int32_t kArrivalDays = 730;

// An amount in cents: DECIMAL(10,2) on our side.
struct TCents {
  int64_t Value = 0;
};
// A date as the engine's day number: DATE on our side.
struct TDay {
  int32_t Value = 0;
};
// A cell: NULL, an integer, UTF-8 text, an amount or a date.
using TParam = std::variant<std::monostate, int64_t, std::string, TCents, TDay>;
using TParams = std::vector<TParam>;

// The engine's day number of a calendar date, and the ISO text of one.
int32_t EngineDay(std::chrono::year_month_day date);
std::string IsoDate(int32_t engineDay);
// 2026-01-01, the first arrival.
extern const int32_t kFirstArrival;

// Rooms (RoomNo, Floor, Kind, Rate), 1..kHotelRooms.
TParams RoomRow(int64_t room);
// Guests (GuestID, Name, City, Since), 1..kHotelGuests; every ninth has no Since.
TParams GuestRow(int64_t guest);
// The Arrival of a reservation.
int32_t ArrivalOf(int64_t reservation);
// Reservations (ResID, GuestID, RoomNo, Arrival, Nights, Amount, Notes),
// 1..kHotelReservations; every fifth has no Notes.
TParams ReservationRow(int64_t reservation);

// A value our engine answered, as the text a check compares with the
// peer's: NULL, amounts in cents, dates in ISO form.
std::string OurCell(const TCVNValue& value);
// What a client does with a value it reads: takes it in its own type.
int64_t ReadOurValue(const TCVNValue& value);

}  // namespace cvn::bench
