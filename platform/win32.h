// Our stand-in for the Win32 calls Kestro makes: registry, INI profiles,
// windows and messages (also across processes), named mutexes, modules, shell,
// message boxes, clock and text conversion. One shared library per process.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/wintypes.h"

namespace kx::win {

// ---- errors -------------------------------------------------------------
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_ALREADY_EXISTS = 183;
constexpr LONG ERROR_NOT_OWNER = 288;
constexpr LONG ERROR_TIMEOUT = 1460;
constexpr LONG ERROR_INVALID_WINDOW_HANDLE = 1400;
DWORD GetLastError();
void SetLastError(DWORD code);

// ---- registry (REGEDIT4 text files per hive under the user's config folder)
using HKEY = uintptr_t;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
LONG RegCreateKeyExA(HKEY parent, const char* subKey, HKEY* result, DWORD* disposition = nullptr);
LONG RegOpenKeyExA(HKEY parent, const char* subKey, HKEY* result);
// data may be null to ask for the size; *cbData in: buffer size, out: size needed.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* cbData);
LONG RegSetValueExA(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD cbData);
LONG RegDeleteValueA(HKEY key, const char* name);
LONG RegCloseKey(HKEY key);
// Ours: HKLM's telephony "Country List" is read from this table file
// (default: "telephony-countries.txt" in the program's folder); writes under
// it are refused.
struct TelephonyCountry {
    int id;
    int32_t code;
    std::string name;
};
void SetTelephonyCountryFile(const std::string& path);
std::vector<TelephonyCountry> TelephonyCountries();

// ---- INI profile functions (Windows rules) -------------------------------
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* out, DWORD size, const char* file);
UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                           const char* file);
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* file);
// Ours, not Windows': many keys in one locked rewrite of the file, so a reader
// never sees half of them and a refused write leaves the old file whole. The
// lines it does not write keep their bytes (line ends included); a new key goes
// where WritePrivateProfileString would put it. FALSE and the file untouched
// when any entry is refused (same rules) or the file cannot be replaced.
struct ProfileEntry {
    std::string section, key, value;
};
BOOL WritePrivateProfileEntries(const std::vector<ProfileEntry>& entries, const char* file);

// ---- windows and messages --------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_USER = 0x0400;
constexpr HWND HWND_BROADCAST = 0xFFFF;

struct COPYDATASTRUCT {
    uintptr_t dwData;
    DWORD cbData;
    void* lpData;
};

// A window procedure with the object it belongs to.
using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Enters a window in the table (seen by FindWindowA of every process of the
// user, hidden ones too) and returns its handle.
HWND CreateWindowHandle(const char* className, const char* title, WindowProc proc);
void DestroyWindowHandle(HWND hwnd);
void SetWindowTitle(HWND hwnd, const char* title);
BOOL IsWindow(HWND hwnd);
HWND FindWindowA(const char* className, const char* title);  // null: any
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessageA, but gives up after timeoutMs (result 0, *ok false).
LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                            bool* ok = nullptr);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
UINT RegisterWindowMessageA(const char* name);

// The message pump is Qt's event loop: cross-process sends are served from it
// (also inside modal loops) and posted messages are delivered by it. A process
// without the VCL layer creates a QCoreApplication itself (see docs/platform.md).
// Serves what is pending (sends from other processes, posted messages) and returns.
void ProcessMessages();
// Runs the application's event loop until PostQuitMessage; -1 without an application.
int RunMessageLoop();
// An exception that leaves a window procedure called from the loop (a posted
// message, a send from another process or thread) goes to this handler and the
// loop goes on; the sender gets 0. Default: the text on stderr. A direct
// in-process send lets it reach the caller.
void SetWindowProcExceptionHandler(std::function<void(std::exception_ptr)> handler);
// How long SendMessageA waits for another process (default 20,000 ms).
void SetSendTimeout(UINT timeoutMs);
UINT GetSendTimeout();

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C, a closed terminal):
// until a handler is set they end the process as by default; once one is set
// (from the UI thread, with the application made) it runs from the event loop,
// modal loops included, with the signal's number, once: a signal while it
// closes starts nothing more. Cleared by nullptr before the code it calls goes.
void SetTerminationHandler(std::function<void(int signal)> handler);

// The debug viewer (class "TfmDebugViewMainWnd"), for the host's DebugPrint.
constexpr const char* kDebugViewerClass = "TfmDebugViewMainWnd";
constexpr const char* kDebugViewerTitle = "DebugView-F748B5F0-15D0-11CE-BF0D-00AA0044BB60";
HWND FindDebugViewer();
// Sends text (length + 1 bytes, terminator included) by WM_COPYDATA within a
// short timeout; false when the viewer is gone or does not answer.
bool SendDebugText(HWND viewer, const char* text, uint32_t length);

// ---- named mutexes ----------------------------------------------------------
HANDLE CreateMutexA(bool initialOwner, const char* name);  // GetLastError: ERROR_ALREADY_EXISTS
HANDLE OpenMutexA(const char* name);                        // 0 when no such mutex exists
BOOL ReleaseMutex(HANDLE mutex);
BOOL CloseHandle(HANDLE handle);

// ---- modules ---------------------------------------------------------------
HANDLE LoadLibraryA(const char* name);  // "x.DLL" maps to "x.so"
void* GetProcAddress(HANDLE module, const char* name);
BOOL FreeLibrary(HANDLE module);

// ---- shell -----------------------------------------------------------------
// Opens a URL, file or folder, or starts a program by full path; never
// through a shell. Returns a value above 32 on success, as on Windows.
intptr_t ShellExecuteA(HWND owner, const char* verb, const char* file, const char* params,
                       const char* directory, int show);
// Starts a program with an argument vector; false when it cannot be started.
bool StartProgram(const std::string& path, const std::vector<std::string>& args);

// ---- message boxes -----------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

struct MessageBoxCall {
    HWND owner;
    std::string text;     // as given (code page 936)
    std::string caption;  // as given (code page 936)
    UINT flags;
};
using MessageBoxResponder = std::function<int(const MessageBoxCall&)>;
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT flags);
// Process-wide; tests install one that records and answers. Empty: the real box.
void SetMessageBoxResponder(MessageBoxResponder responder);
// True when a box can be shown: a responder is installed or a QApplication runs.
bool MessageBoxAvailable();
// A failure that ends a program: "caption: text" on stderr always, and an error
// box when one can be shown (the hosts' fatal reporter).
void ShowFatalError(const char* caption, const char* text);

// ---- clock, sleep, disk, volume ------------------------------------------
DWORD GetTickCount();
void Sleep(DWORD ms);                            // keeps serving messages on the UI thread
void SetSleepHook(std::function<void(DWORD)> hook);  // tests run waits as 0
BOOL GetDiskFreeSpaceExA(const char* path, uint64_t* freeToCaller, uint64_t* total,
                         uint64_t* totalFree);
UINT waveOutGetVolume(DWORD* volume);  // low word left, high word right
UINT waveOutSetVolume(DWORD volume);

// ---- text: code page 936 <-> UTF-8 --------------------------
std::string Cp936ToUtf8(std::string_view cp936);
std::string Utf8ToCp936(std::string_view utf8);
// The one check for names a user hands Kestro (folders, files): a name as the
// desktop and the file system give it (UTF-8) in code page 936, only when the
// code page holds every character of it; false (cp936 untouched) when one is
// missing there, as "ä" is, or the bytes are no UTF-8. Kestro keeps such a
// name in code page 936, where a missing character would become '?'.
bool Utf8ToCp936Exact(std::string_view utf8, std::string& cp936);
// A UTF-8 name for a message box (code page 936): every character the code
// page lacks written as its code point, "<U+00E4>", and a byte that is no
// UTF-8 as "<0xFF>", so the user sees which one it is.
std::string Cp936Shown(std::string_view utf8);

// ---- folders -----------------------------------------------------------------
std::string ConfigFolder();   // $XDG_CONFIG_HOME/kestro (or ~/.config/kestro)
// $XDG_RUNTIME_DIR/kestro (user-private); "" when that is not a private folder
// of this user (said once on stderr): then nothing crosses to other processes.
std::string RuntimeFolder();

}  // namespace kx::win
