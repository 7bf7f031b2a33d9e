// Kestro's own components, registered before any package, in this order, and
// its own texts.
#include "core/cxcore.h"
#include "core/kestro_texts.h"
#include "host/multilang.h"
#include "kestro/ids.h"
#include "kestro/qxframework.h"

I_QXUNKNOWN* CreateVideoWindow();

namespace {
// Shared by the three records here. Because init succeeds, LoadPackages marks each of them
// creatable.
bool initTrue() { return true; }
void exitNothing() {}

// Static records join this executable's chain in declaration order. LoadPackages connects them
// before it opens any package.
__QXCOMPONENTINFO g_multiLangInfo(QX_DEFAULT_PRIORITY, kx::id::MultiLang,
                                  &QxSharedFactory<kx::host::CMultiLang>, initTrue, exitNothing);
__QXCOMPONENTINFO g_xcoreInfo(QX_DEFAULT_PRIORITY, kx::id::XCore, &kx::host::CreateXCore,
                              initTrue, exitNothing);
__QXCOMPONENTINFO g_videoWindowInfo(QX_DEFAULT_PRIORITY, kx::id::VideoWindow, CreateVideoWindow,
                                    initTrue, exitNothing);
}  // namespace

namespace kx::host {
// A u8 literal takes the char8_t constructor, which stores the text converted to code page 936.
// The id is computed from those converted bytes.
QXMULTILANG TxtOverwriteFirst(u8"文件");
QXMULTILANG TxtOverwriteLast(u8"已存在,是否覆盖？");
// A plain literal takes the char constructor and is kept as written.
QXMULTILANG TxtAuthorFailed("The DVD folder could not be authored:");
// Only what holds and helps: nothing in Kestro's windows authors a folder later.
QXMULTILANG TxtAuthorAgain(
    "Each folder named above keeps what was recorded into it: its VTS_01_*.VOB files play in a video player as "
    "they are. The burner cannot burn such a folder as a DVD: it needs the IFO files that could not be written.");
QXMULTILANG TxtAuthorCaption("Warning");
QXMULTILANG TxtFolderNotCp936(
    "Kestro cannot use this folder: its name has a character outside code page 936, the Chinese character set "
    "Kestro keeps its texts in (shown below as its code). Nothing was made in it. Rename the folder or choose "
    "another one in Options:");
QXMULTILANG TxtFolderQuestion(
    "Kestro does not make a folder whose name holds '?': in a setting of an older Kestro it stands for a letter "
    "that code page 936 does not have. Nothing was made. Make the folder yourself if its name is right, or "
    "choose another one in Options:");
// Holds one %s conversion, so this text is meant to be used as a format.
QXMULTILANG TxtFolderTooLong(
    "Kestro cannot use this folder: its path is too long for the names of the files Kestro makes there. A whole "
    "path may have at most 259 bytes, so the folder's path may have at most %s bytes. Nothing was made in it. "
    "Choose a shorter folder in Options:");
}  // namespace kx::host
