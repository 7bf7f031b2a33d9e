// Delphi's run-time pieces that forms rely on: exceptions, integer text
// conversion and TDateTime (days since 1899-12-30, time as the fraction).
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vcl {

// Base of the exceptions the VCL raises; Message() is the text shown in a box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};
class EConvertError : public Exception { using Exception::Exception; };
class EInvalidGraphic : public Exception { using Exception::Exception; };
class EFOpenError : public Exception { using Exception::Exception; };
class EInvalidOperation : public Exception { using Exception::Exception; };
class EListError : public Exception { using Exception::Exception; };
// The silent exception: ends the current event handler without a box.
class EAbort : public Exception { using Exception::Exception; };
[[noreturn]] void Abort();

// Delphi's StrToInt: optional leading blanks, a sign, decimal digits or a hex
// number ("$1F", "0x1F"); anything else (trailing blanks too) or a value out of
// the 32-bit range raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(const std::string& text);
int StrToIntDef(const std::string& text, int defaultValue);
bool TryStrToInt(const std::string& text, int& value);
std::string IntToStr(int64_t value);
std::string Trim(const std::string& text);  // blanks and control characters at both ends

// ---- TDateTime --------------------------------------------------------------
using TDateTime = double;
constexpr double MSecsPerDay = 86400000.0;

// EncodeDate/EncodeTime raise EConvertError for values out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
int DayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday
bool IsLeapYear(int year);
// The current local date and time from the clock service (services.h).
TDateTime Now();
TDateTime Date();
TDateTime Time();
// "yyyy-mm-dd hh:nn:ss" (one fixed short date and long time format).
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);

}  // namespace vcl
