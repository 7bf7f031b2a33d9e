// The chooser dialog on a real X server: a screenshot under build/artifacts,
// and the choice the user makes in it coming back in COMPVARS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "neighbours/vfw/vfw.h"

namespace {

// Runs `act` on the chooser once it is on the screen.
void WhenShown(std::function<void(QDialog*)> act) {
    // The timer and the clock are heap-allocated because the lambda runs after this function
    // returns; the lambda frees them when it stops.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        const bool exposed = d && d->windowHandle() && d->windowHandle()->isExposed();
        // Polls every 20 ms until the modal dialog is exposed or 10000 ms have passed. After the
        // deadline it stops, and if no dialog was found it returns without calling act.
        if (!exposed && clock->elapsed() < 10000) return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (!d) return;
        // Let the first paint reach the server.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
        act(d);
    });
    timer->start(20);
}

// Returns the first row whose text contains "(FOURCC)", or -1 when no row does.
int RowOf(QListWidget* list, const char* fourcc) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().contains(QString("(%1)").arg(fourcc))) return i;
    return -1;
}

TEST(ChooserDialog, ScreenshotAndTheUsersChoice) {
    BITMAPINFO probe = KxProbePicture();
    bool saved = false;
    int offered = 0;
    // Must be armed before ICCompressorChoose, whose modal loop is what fires the timer.
    WhenShown([&](QDialog* d) {
        QDir().mkpath(KX_BUILD_DIR "/artifacts");
        saved = d->grab().save(KX_BUILD_DIR "/artifacts/vfw_chooser.png", "PNG");
        auto* list = d->findChild<QListWidget*>("compressors");
        auto* rate = d->findChild<QSpinBox*>("dataRate");
        auto* key = d->findChild<QSpinBox*>("keyFrames");
        ASSERT_TRUE(list && rate && key);
        offered = list->count();
        EXPECT_EQ(list->item(0)->text(), "Full frames (uncompressed)");
        EXPECT_EQ(rate->value(), 1000);
        list->setCurrentRow(RowOf(list, "XVID"));
        rate->setValue(750);
        key->setValue(50);
        d->accept();
    });
    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    ASSERT_TRUE(ICCompressorChoose(0, ICMF_CHOOSE_KEYFRAME, &probe, nullptr, &cv, nullptr));
    EXPECT_TRUE(saved);
    // The dialog offers exactly the entries KxChooserOffers lists for the same probe picture.
    EXPECT_EQ(offered, static_cast<int>(KxChooserOffers(&probe).size()));
    EXPECT_EQ(cv.fccHandler, KxFourccFromText("XVID"));
    EXPECT_EQ(cv.lDataRate, 750);
    EXPECT_EQ(cv.lKey, 50);
    EXPECT_NE(cv.hic, 0u);
    ICCompressorFree(&cv);

    // Cancel leaves the record as it was.
    WhenShown([](QDialog* d) { d->reject(); });
    COMPVARS untouched{};
    untouched.cbSize = sizeof untouched;
    EXPECT_FALSE(ICCompressorChoose(0, 0, &probe, nullptr, &untouched, nullptr));
    EXPECT_EQ(untouched.fccHandler, 0u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!getenv("DISPLAY")) {
        // Listing the tests needs no screen; running them does.
        if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
        std::fprintf(stderr, "no X server: the chooser dialog tests are skipped\n");
        ::testing::GTEST_FLAG(filter) = "-*";
        return RUN_ALL_TESTS();
    }
    // Selects the xcb platform; it is set before QApplication is created.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
