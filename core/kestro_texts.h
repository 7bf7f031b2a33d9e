// Kestro's own translatable texts (the agent has none).
#pragma once
#include "kestro/qxframework.h"

namespace kx::host {
// The overwrite question: "<file>" + name + "<exists, overwrite?>".
extern QXMULTILANG TxtOverwriteFirst;  // 文件
extern QXMULTILANG TxtOverwriteLast;   // 已存在,是否覆盖？
}  // namespace kx::host
