// The telephony country list the registry answers from our own table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace kx::win::detail {

// 0: not under the list; -1: the list key itself; -2: under it but no such
// country; else the country's id.
int TelephonyPath(HKEY root, const std::string& path);
// A value of a country's key ("Name" or "CountryCode").
bool TelephonyValue(int id, const std::string& name, DWORD& type, std::string& bytes);

}  // namespace kx::win::detail
