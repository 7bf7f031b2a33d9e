// The task manager's translatable texts, in the order the language file knows them.
#pragma once
#include "kestro/qxframework.h"

namespace kx::sched {
extern QXMULTILANG TxtAllTasks;     // 所有任务: the tree's root
extern QXMULTILANG TxtNotReady;     // 打开Capturer失败或者等待超时！
extern QXMULTILANG TxtSelectFirst;  // 请先选择任务 (kept for the language file)
extern QXMULTILANG TxtAllDone;      // 所有任务结束！ (kept for the language file)
extern QXMULTILANG TxtWaiting;      // 等待
extern QXMULTILANG TxtDone;         // 完成
extern QXMULTILANG TxtSaveFailed;   // 任务文件无法保存: the task file cannot be saved (then why)
}  // namespace kx::sched
