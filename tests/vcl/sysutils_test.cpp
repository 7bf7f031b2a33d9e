/*
 * Checks the Delphi-style conversions: StrToInt with its decimal and hex forms and its error
 * message, and TDateTime as days counted from 1899-12-30 with the time of day as the fraction.
 * Date, Time and Now are all read through the Services().now hook.
 */
#include <gtest/gtest.h>

#include "vcl/services.h"
#include "vcl/sysutils.h"

using namespace vcl;

// Leading spaces are accepted but trailing ones are not, and both $ and 0x mark hex. Decimal input
// outside the int range is refused, yet "$FFFFFFFF" is read as the 32-bit pattern -1.
TEST(SysUtils, StrToIntFollowsDelphiRules) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"12", true, 12},      {"  12", true, 12},          {"12 ", false, 0},
        {"-5", true, -5},      {"+7", true, 7},             {"$1F", true, 31},
        {"0x10", true, 16},    {"", false, 0},              {" ", false, 0},
        {"-", false, 0},       {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
        {"abc", false, 0},     {"1.5", false, 0},           {"$FFFFFFFF", true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            EXPECT_THROW(StrToInt(c.text), EConvertError);
            // StrToIntDef returns its default in every case where StrToInt throws.
            EXPECT_EQ(StrToIntDef(c.text, -77), -77);
        }
    }
    try {
        StrToInt("x1");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'x1' is not a valid integer value");
    }
}

TEST(SysUtils, DateTimeEncodesDaysSince18991230) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // The epoch is 1899-12-30, so 1899-12-31 is day 1 and 1900-01-01 is day 2.
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    // Dates that do not exist throw: 2001 is not a leap year, while 2000 is.
    EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
    EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

    int y, m, d, h, n, s, ms;
    TDateTime t = EncodeDate(2026, 12, 14) + EncodeTime(9, 51, 25, 250);
    DecodeDate(t, y, m, d);
    DecodeTime(t, h, n, s, ms);
    EXPECT_EQ(std::make_tuple(y, m, d, h, n, s, ms), std::make_tuple(2026, 12, 14, 9, 51, 25, 250));
    // Before the epoch the time is the absolute fraction: -1.25 is 1899-12-29 06:00.
    DecodeDate(-1.25, y, m, d);
    // -1.25 has date part -1, which is 1899-12-29, and its time comes from the fraction 0.25 taken
    // as positive, which is 06:00.
    DecodeTime(-1.25, h, n, s, ms);
    EXPECT_EQ(std::make_tuple(y, m, d, h), std::make_tuple(1899, 12, 29, 6));
    // 23:59:59.9995 rounds to the next day, not to a 24th hour.
    DecodeDate(36526.0 + 86399999.6 / MSecsPerDay, y, m, d);
    EXPECT_EQ(d, 2);
    // With this numbering a Saturday gives 7.
    EXPECT_EQ(DayOfWeek(EncodeDate(2000, 1, 1)), 7);  // a Saturday
    EXPECT_EQ(DateTimeToStr(EncodeDate(2001, 3, 4) + EncodeTime(5, 6, 7, 0)), "2001-03-04 05:06:07");
}

TEST(SysUtils, NowComesFromTheClockService) {
    // Date returns the whole-day part of the hook's value and Time the fraction.
    Services().now = [] { return EncodeDate(2010, 5, 6) + 0.25; };
    EXPECT_EQ(Date(), EncodeDate(2010, 5, 6));
    EXPECT_EQ(Time(), 0.25);
    ResetServices();
    // After the reset Now reads the real clock.
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}
