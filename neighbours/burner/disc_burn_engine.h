// DiscBurnEngine over libburn and libisofs, and the external burner locator.
// Drives are libburn's optical drives at letters from 'd' in scan order, and
// an image recorder at kRecorderLetter that writes a disc image file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/I_DISCBURNENGINE.h"

namespace kx::burner {

constexpr char kFirstDriveLetter = 'd';
constexpr char kRecorderLetter = 'z';
constexpr WORD kDefaultRecorderProfile = 0x11;  // a blank DVD-R
constexpr WORD kStdioProfile = 0xFFFF;          // libburn's profile of a file as drive
// Where the recorder writes and what disc it holds: HKCU key, values "Path" and "Profile".
constexpr const char* kRecorderKey = "Software\\Harlun\\Tovana\\ImageRecorder";
// Overrides the recorder's file for one process (the burn driver's --image).
constexpr const char* kRecorderPathEnv = "KX_BURN_IMAGE";

// The recorder's image file and medium, from the environment, the setting or
// the default ($XDG_DATA_HOME/kestro/disc.iso, a DVD-R).
std::string RecorderImagePath();
WORD RecorderProfile();

// A volume id of d-characters (A-Z, 0-9, '_'), at most 32 of them; other
// characters become '_', lower case letters upper case. Empty: "KESTRO".
std::string VolumeIdFromLabel(const std::string& label);
// The profile a drive reports as the dialog should see it: the stdio
// profile is the recorder's medium.
WORD MapProfile(int libburnProfile);
// KB/s in 16 bits.
WORD ClampSpeed(long kbPerSecond);

// Why writing the recorder's image at `image` would destroy what the burn
// reads; empty when it would not. The image, or its partial file
// "<image>.part", must not be one of `files` (compared as resolved paths and
// by device and inode, so links, ".." and a second name of one file count),
// and for a DVD the image must not lie in the folder burned (the folder of
// the files), at any depth. The dialog adds the folder the user chose.
std::string ImageClash(const std::string& image, const std::vector<std::string>& files, bool dvd);

// genisoimage's argument vector for a DVD-Video UDF bridge image of `tree`.
std::vector<std::string> DvdImageArguments(const std::string& program, const std::string& tree,
                                           const std::string& volumeId, const std::string& out);

// The search order of the external burning program.
constexpr const char* kExternalBurnerKey = "Software\\Harlun\\Tovana";
constexpr const char* kExternalBurnerValue = "ExternalBurner";
constexpr const char* kExternalBurnerEnv = "KX_EXTERNAL_BURNER";
// The program's path, or "" when none is usable: a regular executable whose
// path fits 259 bytes.
std::string FindExternalBurner();

I_QXUNKNOWN* CreateDiscBurnEngine();
I_QXUNKNOWN* CreateExternalBurnerLocator();
bool EngineInit();
void EngineExit();

}  // namespace kx::burner
