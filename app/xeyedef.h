// The main window's messages, translated from the "Strings" section of the
// language file. The records live in the package's manifest, in this order.
#pragma once
#include "kestro/qxframework.h"

namespace kx::app {
extern QXMULTILANG EYE_NO_DEVICE;        // no device yet: the message line
extern QXMULTILANG EYE_REGISTRY_READ;    // a setting cannot be read or defined
extern QXMULTILANG EYE_SKIN_LOAD;        // the skin cannot be loaded
extern QXMULTILANG EYE_OPTIONS_START;    // the options cannot be made at start
extern QXMULTILANG EYE_DEVICE_SCAN;      // the devices cannot be opened at start
extern QXMULTILANG EYE_PREVIEW;          // the preview cannot start
extern QXMULTILANG EYE_RECORD;           // a recording cannot start
extern QXMULTILANG EYE_STOP;             // a recording cannot stop
extern QXMULTILANG EYE_SETTINGS_WINDOW;  // the options dialog cannot show
extern QXMULTILANG EYE_NOTICE_REPEATED;  // an engine notice came again while its box showed ("%s" the count)
extern QXMULTILANG EYE_WRITE_STOPPED;    // the engine could not write: the recording was stopped
extern QXMULTILANG EYE_FOLDER;           // "Folder:" before the recording's folder
extern QXMULTILANG EYE_DISK;             // "Disk:" before the folder's disk
extern QXMULTILANG EYE_DISK_FREE;        // after the free megabytes of that disk
extern QXMULTILANG EYE_OPEN_FAILED;      // the desktop cannot open a folder, a link or the help
}  // namespace kx::app
