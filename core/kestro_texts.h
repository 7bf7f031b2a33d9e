// Kestro's own translatable texts (the agent has none).
#pragma once
#include "kestro/qxframework.h"

namespace kx::host {
// The overwrite question: "<file>" + name + "<exists, overwrite?>".
extern QXMULTILANG TxtOverwriteFirst;  // 文件
extern QXMULTILANG TxtOverwriteLast;   // 已存在,是否覆盖？
// A DVD folder that could not be authored at stop: the first line, then the
// folder, the writer's reason and what the user can do.
extern QXMULTILANG TxtAuthorFailed;
extern QXMULTILANG TxtAuthorAgain;
extern QXMULTILANG TxtAuthorCaption;
// A folder the core will not make or record into (core/output_folder.h): the
// reason, then the folder.
extern QXMULTILANG TxtFolderNotCp936;    // a character code page 936 lacks
extern QXMULTILANG TxtFolderQuestion;    // a '?' in a folder still to be made
extern QXMULTILANG TxtFolderTooLong;     // no room for the names made in it; %s: the limit
}  // namespace kx::host
