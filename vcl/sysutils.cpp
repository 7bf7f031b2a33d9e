/*
 * Implements the run-time helpers declared in sysutils.h: integer parsing in decimal or hex with
 * 32-bit range checks, trimming, and TDateTime conversion. A date becomes a day count from
 * 1970-01-01 through DaysFromCivil, then is shifted by 25569 days to the 1899-12-30 origin.
 * Decoding undoes the shift after Split rounds the value to whole milliseconds. Now, Date and Time
 * read the clock from Services(), and the string forms build on DecodeDate and DecodeTime in one
 * fixed format.
 */
#include "vcl/sysutils.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "vcl/services.h"

namespace vcl {

void Abort() { throw EAbort("Operation aborted"); }

// value is written only on a true return. A sign or prefix with nothing after it fails: "-", "$"
// and "0x" all reach the end before any digit. Trailing blanks fail because a blank is no digit.
bool TryStrToInt(const std::string& s, int& value) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    // A single leading '+' or '-' is taken; a second sign is rejected later as a non-digit.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // The limit is checked after every digit, so v stays below 16 times the limit and cannot
        // overflow int64. Decimal allows INT32_MAX + 1 so that "-2147483648" can parse and be
        // negated below.
        v = v * base + d;
        // Hex texts may name the full 32-bit pattern, as Delphi's Val allows.
        if (v > (base == 16 ? int64_t(0xFFFFFFFF) : int64_t(INT32_MAX) + 1)) return false;
    }
    if (base == 16) {
        // Hex keeps the low 32 bits as a signed value: "$FFFFFFFF" gives -1 and "$80000000" gives
        // INT32_MIN. The sign then applies to that, so "-$FFFFFFFF" gives 1.
        v = int64_t(int32_t(uint32_t(v)));
        value = int(negative ? -v : v);
        return true;
    }
    if (negative) v = -v;
    // Only decimal reaches this check: "2147483648" without a minus fails here.
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = int(v);
    return true;
}

int StrToInt(const std::string& text) {
    int v = 0;
    if (!TryStrToInt(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
    return v;
}

// Any text TryStrToInt rejects, including an empty one, yields defaultValue.
int StrToIntDef(const std::string& text, int defaultValue) {
    int v = 0;
    return TryStrToInt(text, v) ? v : defaultValue;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

// Every byte at or below the space is stripped, so tabs and line ends go too. The unsigned cast
// keeps bytes of 0x80 and above as text.
std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

// ---- dates --------------------------------------------------------------------
namespace {
constexpr int64_t kDelphiEpochFromUnix = -25569;  // 1899-12-30 counted from 1970-01-01

// Returns days relative to 1970-01-01. For 1970-01-01, y becomes 1969, era 4, yoe 369 and doy 306,
// so doe is 135080, and 4*146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day ends a year; January and February belong to the
    // year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil: it finds the 400-year era, the year within it and the March-based
// day, then maps mp 10 and 11 back to January and February of the next year.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

// Delphi's time stamp split: whole days and milliseconds of the day, with the
// time of a negative value taken as its absolute fraction.
void Split(TDateTime value, int64_t& days, int64_t& msOfDay) {
    // -1.25 rounds to -108000000 ms. days truncates toward zero to -1, and the time of day is
    // 21600000 ms, which is 06:00.
    int64_t ms = std::llround(value * MSecsPerDay);
    days = ms / 86400000;
    msOfDay = std::llabs(ms) % 86400000;
}
}  // namespace

bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only the day's upper bound depends on month and year, so it is checked after the table
    // lookup.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    int dim = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > dim) return false;
    // The shift moves the origin: 1899-12-30 gives -25569 from DaysFromCivil and so 0.0 here.
    result = double(DaysFromCivil(year, unsigned(month), unsigned(day)) - kDelphiEpochFromUnix);
    return true;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& result) {
    if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
    result = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
    TDateTime r;
    if (!TryEncodeTime(h, n, s, ms, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    int64_t days, ms;
    Split(value, days, ms);
    // Split's whole days are relative to 1899-12-30; adding the negative constant turns them back
    // into days from 1970 for CivilFromDays.
    CivilFromDays(days + kDelphiEpochFromUnix, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    int64_t days, ms;
    Split(value, days, ms);
    // ms is always 0..86399999 from Split, so hour stays within 0..23.
    hour = int(ms / 3600000);
    minute = int(ms / 60000 % 60);
    second = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

int DayOfWeek(TDateTime value) {
    int64_t days, ms;
    Split(value, days, ms);
    // 1899-12-30 was a Saturday.
    int64_t w = (days + 6) % 7;
    // C++ % keeps the dividend's sign. days = -7 gives -1 and then 6, which is 7 (Saturday), the
    // same as days 0.
    if (w < 0) w += 7;
    return int(w) + 1;
}

TDateTime Now() { return Services().now(); }
// floor, not truncation, so the date part is also right for values before the origin.
TDateTime Date() { return std::floor(Now()); }
TDateTime Time() {
    TDateTime n = Now();
    // The fraction of the day is always in [0, 1).
    return n - std::floor(n);
}

std::string DateToStr(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::string TimeToStr(TDateTime value) {
    int h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
    return buf;
}

std::string DateTimeToStr(TDateTime value) { return DateToStr(value) + " " + TimeToStr(value); }

}  // namespace vcl
