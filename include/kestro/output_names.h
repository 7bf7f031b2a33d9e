// The names Kestro makes inside the folders a user chooses, and so how long
// such a folder's path may be: the one place this limit is worked out. The
// options dialog refuses a longer folder where it is chosen, the recording core
// refuses a recording into one (a setting from an older file, a timed task).
//
// Every path a recording names passes through a 260-byte field (the job, the
// split state, the folder list), so a whole path has at most 259 bytes, in the
// form the file system takes (UTF-8).
#pragma once
#include <cstddef>
#include <string_view>

#include "kestro/records.h"

namespace kx::names {

constexpr size_t kPathMax = KX_TEXT_FIELD - 1;  // 259

// The title the main window gives a recording or snapshot: year, month, day,
// hour, minute and second without leading zeros, joined by '-'; at its longest
// "9999-12-31-23-59-59".
constexpr size_t kTitleMax = 19;

// What follows the title, at its longest:
// - DVD kinds: <title>/DISK_<n>/AUDIO_TS/ and <title>/DISK_<n>/VIDEO_TS/ with
//   VTS_01_<m>.VOB, VIDEO_TS.IFO, VIDEO_TS.BUP, VTS_01_0.IFO, VTS_01_0.BUP (12
//   bytes each); the core makes DISK_0, the splitter DISK_1, DISK_2 ... (three
//   digits are kept for them here) and VOB parts 1 to 9.
constexpr std::string_view kDvdTail = "/DISK_999/VIDEO_TS/VTS_01_9.VOB";
// - the other kinds: <title><ext> and the split parts <title>_<n><ext> (.avi,
//   .wmv, .mpg; .rm is shorter). Parts are at least 5 MB, so a day of the
//   fastest kind stays within five digits.
constexpr std::string_view kPartTail = "_99999.avi";
// - snapshots: <title>.bmp
constexpr std::string_view kSnapshotTail = ".bmp";

// The longest name a recording of this kind makes inside its capture folder.
constexpr size_t LongestRecordingName(bool dvd) { return kTitleMax + (dvd ? kDvdTail : kPartTail).size(); }

// How many bytes a capture folder's path may have, with its trailing '/', for
// a recording of this kind.
constexpr size_t MaxCaptureFolderBytes(bool dvd) { return kPathMax - LongestRecordingName(dvd); }

// For a folder chosen before the kind is known: room for every kind's names.
constexpr size_t MaxCaptureFolderBytes() {
    return MaxCaptureFolderBytes(true) < MaxCaptureFolderBytes(false) ? MaxCaptureFolderBytes(true)
                                                                       : MaxCaptureFolderBytes(false);
}

// How many bytes a snapshot folder's path may have, with its trailing '/'.
constexpr size_t MaxSnapshotFolderBytes() { return kPathMax - kTitleMax - kSnapshotTail.size(); }

static_assert(MaxCaptureFolderBytes(true) == 209 && MaxCaptureFolderBytes(false) == 230);
static_assert(MaxCaptureFolderBytes() == 209 && MaxSnapshotFolderBytes() == 236);

// The folder's path with its trailing '/', as the core composes names after it.
constexpr size_t FolderBytes(std::string_view folder) {
    return folder.size() + (folder.empty() || folder.back() != '/' ? 1 : 0);
}

}  // namespace kx::names
