// One unit, so the texts join the module's chain in this order (the six of
// the task manager's table first).
#include "scheduler/task_texts.h"

namespace kx::sched {
QXMULTILANG TxtAllTasks(u8"所有任务");
QXMULTILANG TxtNotReady(u8"打开Capturer失败或者等待超时！");
QXMULTILANG TxtSelectFirst(u8"请先选择任务");
QXMULTILANG TxtAllDone(u8"所有任务结束！");
QXMULTILANG TxtWaiting(u8"等待");
QXMULTILANG TxtDone(u8"完成");
QXMULTILANG TxtSaveFailed(u8"任务文件无法保存:");
}  // namespace kx::sched
