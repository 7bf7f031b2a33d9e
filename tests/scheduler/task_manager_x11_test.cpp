// Pictures of the task manager with three tasks and of the notice, under a
// real X server, kept in build/artifacts/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QStyle>
#include <cstdlib>

#include "scheduler/fm_taskmgr.h"
#include "taskmgr_support.h"
#include "vcl/forms.h"

using namespace kx::sched;
using namespace kx::test;

TEST(TaskManagerX11, WindowWithThreeTasksAndTheNotice) {
    // Skipped without DISPLAY; otherwise Qt runs on xcb with a temporary program folder holding
    // three tasks, one an hour in the past.
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY unset)";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    TempDir dir;
    Seams().programFolder = dir.path();
    Seams().trayAvailable = [] { return true; };
    WriteTasks(dir / "Pask.data", {TaskIn(3600, 1, 5, 5400, "/srv/capture/dvd"),
                                   TaskIn(7200, 2, 9, 600, "/srv/capture/avi"),
                                   TaskIn(-3600, 1, 3, 90, "/srv/capture/vcd")});
    auto* wnd = vcl::Create<TTaskMgrWnd>(nullptr);
    wnd->Show();
    WaitUntil([&] { return wnd->isVisible(); }, 10);
    // Twenty passes of the event loop let layout and painting settle before the grab.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    std::string artifacts = std::string(KX_BUILD_DIR) + "/artifacts";
    std::filesystem::create_directories(artifacts);
    QPixmap shot = wnd->grab();
    EXPECT_GE(shot.width(), 689);
    // Every column shows whole, with room left for a vertical scroll bar.
    QHeaderView* header = wnd->ListView1->header();
    // The scroll bar width comes from the style, and each header section must end at least that
    // far from the viewport's right edge.
    int bar = wnd->ListView1->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, wnd->ListView1);
    for (int i = 0; i < header->count(); ++i)
        EXPECT_LE(header->sectionViewportPosition(i) + header->sectionSize(i),
                  wnd->ListView1->viewport()->width() - bar)
            << i;
    EXPECT_TRUE(shot.save(QString::fromStdString(artifacts + "/task_manager.png")));
    EXPECT_EQ(wnd->ListView1->Items()->Count(), 3);

    auto* notice = vcl::Create<TForm1>(nullptr);
    notice->Show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QPixmap n = notice->grab();
    EXPECT_EQ(n.height(), 95);
    EXPECT_TRUE(n.save(QString::fromStdString(artifacts + "/task_manager_notice.png")));
    notice->Free();
    wnd->Free();
    // Without a fixture's TearDown, the seams are reset here by hand.
    ResetSeams();
}
