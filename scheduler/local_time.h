// Local wall time of the task file and instants on the clock. Start times are
// local dates; comparing them across a clock change needs instants, and this is
// the one place where the zone rules are applied.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx::sched {

// The range of start times we treat as dates at all (0100-01-01 .. 9999-12-31).
bool PlausibleOleDate(double ole);

// An OLE date (local days since 1899-12-30, time as the fraction) as local wall
// milliseconds since 1899-12-30 00:00, rounded to the nearest millisecond.
std::optional<int64_t> OleToWallMs(double ole);
double WallMsToOle(int64_t wallMs);

// Local wall time to an instant (ms since 1970-01-01 UTC) under TZ's rules. A
// time in a spring gap takes the offset before the change (02:30 -> 03:30
// summer time); an ambiguous autumn time is its first occurrence.
int64_t WallMsToInstant(int64_t wallMs);
std::optional<int64_t> OleToInstant(double ole);

// "yyyy-mm-dd hh:nn:ss[.zzz]" as an OLE date; nothing for anything else.
std::optional<double> ParseLocalDateTime(std::string_view text);

}  // namespace kx::sched
