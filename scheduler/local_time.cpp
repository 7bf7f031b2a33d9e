/*
 * Converts between OLE dates (local days since 1899-12-30, time of day as the fraction), local
 * wall milliseconds from the same origin, and instants in Unix milliseconds. Zone offsets come
 * from the C library's localtime_r. OleToInstant chains OleToWallMs and WallMsToInstant.
 * ParseLocalDateTime turns fixed-form text into an OLE date through the vcl encoders, and no state
 * is kept between calls.
 */
#include "scheduler/local_time.h"

#include <cmath>
#include <ctime>

#include "vcl/sysutils.h"

namespace kx::sched {
namespace {
constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kUnixEpochOleDay = 25'569;  // 1970-01-01

// Rounds toward minus infinity, unlike C++ division: FloorDiv(-1500, 1000) is -2, where -1500 /
// 1000 is -1. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The zone's offset east of UTC in seconds at that instant, or 0 when localtime_r fails.
long OffsetAt(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
}
}  // namespace

bool PlausibleOleDate(double ole) { return std::isfinite(ole) && ole >= -657434.0 && ole < 2958466.0; }

std::optional<int64_t> OleToWallMs(double ole) {
    if (!PlausibleOleDate(ole)) return std::nullopt;
    // Before 1899-12-30 the whole days count back while the fraction still runs
    // forward within its day (-1.25 is 1899-12-29 06:00).
    double day = std::trunc(ole);
    double fraction = std::fabs(ole - day);
    // Example: -1.25 gives day -1 and fraction 0.25, so -86,400,000 + 21,600,000 = -64,800,000 ms.
    return static_cast<int64_t>(day) * kMsPerDay + std::llround(fraction * double(kMsPerDay));
}

double WallMsToOle(int64_t wallMs) {
    int64_t day = FloorDiv(wallMs, kMsPerDay);
    int64_t rest = wallMs - day * kMsPerDay;
    // Example: 129,600,000 ms is day 1 with 43,200,000 ms left, so 1.5.
    if (day >= 0) return double(day) + double(rest) / double(kMsPerDay);
    if (rest == 0) return double(day);
    return double(day + 1) - double(rest) / double(kMsPerDay);
}

int64_t WallMsToInstant(int64_t wallMs) {
    // Moves the origin to 1970-01-01 by 25,569 days; the floor division keeps msPart in 0..999 for
    // times before it.
    int64_t wallUnixMs = wallMs - kUnixEpochOleDay * kMsPerDay;
    int64_t wallSec = FloorDiv(wallUnixMs, 1000);
    int64_t msPart = wallUnixMs - wallSec * 1000;
    // Offsets a day either side: no zone changes twice within two days.
    long before = OffsetAt(wallSec - 86'400);
    long after = OffsetAt(wallSec + 86'400);
    std::optional<int64_t> best;
    // A candidate fits when the zone really has that offset at that instant. In a repeated autumn
    // hour both fit and the smaller, earlier instant wins; in a spring gap neither fits.
    for (long offset : {before, after}) {
        int64_t candidate = wallSec - offset;
        if (OffsetAt(candidate) == offset && (!best || candidate < *best)) best = candidate;
    }
    // No candidate: the wall time lies in a gap; read it with the offset before.
    int64_t seconds = best ? *best : wallSec - before;
    return seconds * 1000 + msPart;
}

std::optional<int64_t> OleToInstant(double ole) {
    auto wall = OleToWallMs(ole);
    if (!wall) return std::nullopt;
    return WallMsToInstant(*wall);
}

std::optional<double> ParseLocalDateTime(std::string_view text) {
    auto digits = [&](size_t pos, size_t n, int& out) {
        if (pos + n > text.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s, ms = 0;
    if (text.size() != 19 && text.size() != 23) return std::nullopt;
    if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' ||
        !digits(8, 2, d) || text[10] != ' ' || !digits(11, 2, h) || text[13] != ':' ||
        !digits(14, 2, mi) || text[16] != ':' || !digits(17, 2, s))
        return std::nullopt;
    if (text.size() == 23 && (text[19] != '.' || !digits(20, 3, ms))) return std::nullopt;
    vcl::TDateTime date, time;
    // Fields out of range, such as month 13, fail here.
    if (!vcl::TryEncodeDate(y, mo, d, date) || !vcl::TryEncodeTime(h, mi, s, ms, time))
        return std::nullopt;
    return date + time;
}

}  // namespace kx::sched
