// Plain Win32-style scalar types shared by every deliverable. The platform layer
// gives them meaning; here they only fix widths so records keep their layout.
#pragma once
#include <cstdint>

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using HWND = uint32_t;     // 32-bit window handles, unique in the user's session
using HANDLE = uintptr_t;  // mutexes, modules and other kernel-like objects
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// A program icon as the hosts hand it to the component they run: the name of
// the icon group and, on this platform, the image file that stands for it.
struct KXICONRES {
    const char* name;
    const char* file;
};
using HICON = const KXICONRES*;
