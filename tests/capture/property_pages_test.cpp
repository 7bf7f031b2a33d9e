// The engine's property pages as modal Qt dialogs, answered by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QTimer>
#include <functional>

#include "capture_host.h"
#include "kestro/I_XCAPTURE.h"
#include "kestro/ids.h"

namespace {

// QApplication must exist before any dialog and only once per process; argc and argv are static
// because Qt keeps referring to them for the application's lifetime.
QApplication& App() {
    static int argc = 1;
    static char name[] = "kx_capture_pages_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Answers the next modal page: `fill` sets its controls, then OK or Cancel.
void AnswerNextPage(std::function<void(QDialog*)> fill, bool ok = true) {
    // ShowPropertyPage blocks in the dialog's own modal loop, so this must be armed before that
    // call; the timer polls every 5 ms inside that loop until a modal QDialog is active.
    auto* timer = new QTimer();
    timer->setInterval(5);
    // fill and ok are copied into the lambda because it runs after this function has returned.
    QObject::connect(timer, &QTimer::timeout, [timer, fill, ok] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopping first keeps a later tick from answering another dialog; the unparented timer is
        // freed only by deleteLater.
        timer->stop();
        timer->deleteLater();
        fill(dialog);
        // Accepting applies the page's controls and makes ShowPropertyPage return true; rejecting
        // makes it return false.
        if (ok)
            dialog->accept();
        else
            dialog->reject();
    });
    timer->start();
}

template <class W>
W* Control(QDialog* d, const char* name) {
    // Looks a control up by object name; a missing one fails the test with its name and yields
    // null.
    W* w = d->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class PropertyPages : public ::testing::Test {
protected:
    void SetUp() override {
        // The application is created before the engine so its pages have a QApplication to run in.
        App();
        ASSERT_TRUE(kx::test::LoadCapturePackages());
        engine.reset(QxCreate<I_XCAPTURE>(kx::id::CaptureEngine));
        ASSERT_TRUE(engine);
        // The lists are sized from the counts before being filled, since GetVideoDevices and
        // GetAudioDevices write into caller storage.
        videos.assign(engine->GetVideoDeviceCount(), VideoDeviceEntry{});
        engine->GetVideoDevices(videos.data());
        audios.assign(engine->GetAudioDeviceCount(), AudioDeviceEntry{});
        engine->GetAudioDevices(audios.data());
    }
    void TearDown() override {
        // Closing the devices here ends the graph even when a test stops early.
        if (engine) engine->CloseDevices();
    }
    QxPtr<I_XCAPTURE> engine;
    std::vector<VideoDeviceEntry> videos;
    std::vector<AudioDeviceEntry> audios;
};

// The pages each virtual device offers, by the options dialog's link order.
struct Offered {
    size_t video;  // index of the video device: camera 0, tuner 1, DV camcorder 2
    // Indexed like PropertyPageIndex and the captions: whether each of the five pages is offered.
    bool pages[5];
};

TEST_F(PropertyPages, EachPageIsTitledWithItsLinksCaption) {
    const char* const captions[5] = {"Video Device", "Video Capture", "Video Preview", "Audio Device",
                                     "Audio Capture"};
    const Offered devices[] = {
        {0, {true, true, true, true, true}},
        {1, {false, true, true, true, true}},  // the tuner's own settings are the options' TV page
        {2, {false, true, true, true, true}},
    };
    for (const Offered& d : devices) {
        // The tuner and DV camcorder lack the video device page; each device gets both audio pages
        // because the tone is selected.
        SCOPED_TRACE(videos[d.video].name);
        ASSERT_TRUE(engine->SelectVideoDevice(&videos[d.video]));
        ASSERT_TRUE(engine->SelectAudioDevice(&audios[0]));  // the tone
        ASSERT_TRUE(engine->BuildGraph());
        ASSERT_TRUE(engine->StartPreview());
        for (int32_t page = 0; page < 5; ++page) {
            SCOPED_TRACE(captions[page]);
            EXPECT_EQ(engine->HasPropertyPage(PropertyPageIndex(page)), d.pages[page]);
            // An absent page opens no dialog, so no answer is armed and ShowPropertyPage must fail
            // at once.
            if (!d.pages[page]) {
                EXPECT_FALSE(engine->ShowPropertyPage(PropertyPageIndex(page)));
                continue;
            }
            std::string title;
            // Cancelling records the title without changing settings, so the next page starts from
            // the same graph.
            AnswerNextPage([&title](QDialog* dialog) { title = dialog->windowTitle().toStdString(); }, false);
            EXPECT_FALSE(engine->ShowPropertyPage(PropertyPageIndex(page)));  // cancelled
            EXPECT_EQ(title, captions[page]);
        }
        // Closed before the next device so each one builds a fresh graph.
        engine->CloseDevices();
    }
}

TEST_F(PropertyPages, WithoutSoundTheSoundPagesAreMissing) {
    // No audio device is selected, so the tuner's graph has no audio pages while its video capture
    // page stays.
    ASSERT_TRUE(engine->SelectVideoDevice(&videos[1]));
    ASSERT_TRUE(engine->BuildGraph());
    EXPECT_TRUE(engine->HasPropertyPage(PropertyPageIndex::VideoCapture));
    EXPECT_FALSE(engine->HasPropertyPage(PropertyPageIndex::AudioDevice));
    EXPECT_FALSE(engine->HasPropertyPage(PropertyPageIndex::AudioCapture));
}

TEST_F(PropertyPages, FormatPageRebuildsTheRunningGraph) {
    ASSERT_TRUE(engine->SelectVideoDevice(&videos[0]));
    ASSERT_TRUE(engine->SelectAudioDevice(&audios[0]));
    ASSERT_TRUE(engine->BuildGraph());
    ASSERT_TRUE(engine->StartPreview());
    EXPECT_TRUE(engine->HasPropertyPage(PropertyPageIndex::VideoCapture));
    AnswerNextPage([](QDialog* d) {
        auto* box = Control<QComboBox>(d, "FormatBox");
        // Sixteen formats with the current one preselected; index 5 is the RGB24 entry 320 pixels
        // wide and 240 high, as the checks below show.
        ASSERT_EQ(box->count(), 16);
        EXPECT_EQ(box->currentText().toStdString(), "YUY2 640 x 480, 25.000 fps");
        box->setCurrentIndex(5);
    });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::VideoCapture));
    CaptureFormat f{};
    ASSERT_TRUE(engine->GetCaptureFormat(&f));
    EXPECT_EQ(f.pixelFormat, SourcePixelFormat::RGB24);
    EXPECT_EQ(f.width, 320);
    // RGB24 at 320 pixels is 320 × 3 = 960 bytes a row.
    EXPECT_EQ(f.stride, 960);
    I_CAPTURERENDERER* renderer = engine->GetVideoWindow();
    int32_t w = 0, h = 0;
    renderer->GetVideoSize(&w, &h);
    // GetVideoWindow hands out a reference the caller releases.
    renderer->Release();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // The video device and audio device pages are accepted with new values; the cancelled reopen
    // then shows 880 kept.
    AnswerNextPage([](QDialog* d) { Control<QComboBox>(d, "PictureBox")->setCurrentIndex(1); });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::VideoDevice));
    AnswerNextPage([](QDialog* d) { Control<QDoubleSpinBox>(d, "FrequencyBox")->setValue(880.0); });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::AudioDevice));
    AnswerNextPage([](QDialog* d) { EXPECT_EQ(Control<QDoubleSpinBox>(d, "FrequencyBox")->value(), 880.0); }, false);
    EXPECT_FALSE(engine->ShowPropertyPage(PropertyPageIndex::AudioDevice));
}

// The preview page thins the preview's pictures (a snapshot still has the
// newest); the sound page's block length rebuilds the graph and stays chosen.
TEST_F(PropertyPages, PreviewAndSoundPagesKeepTheirChoice) {
    ASSERT_TRUE(engine->SelectVideoDevice(&videos[0]));
    ASSERT_TRUE(engine->SelectAudioDevice(&audios[0]));
    ASSERT_TRUE(engine->BuildGraph());
    ASSERT_TRUE(engine->StartPreview());

    AnswerNextPage([](QDialog* d) {
        auto* box = Control<QComboBox>(d, "PreviewBox");
        ASSERT_EQ(box->count(), 4);
        // The choices thin the 25 fps preview: every 4th picture gives 25 / 4 = 6.25 fps.
        EXPECT_EQ(box->currentText().toStdString(), "Every picture, 25.000 fps");
        EXPECT_EQ(box->itemText(2).toStdString(), "Every 4th picture, 6.250 fps");
        box->setCurrentIndex(2);
    });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::VideoPreview));
    // Reopened and cancelled only to see the chosen entry kept.
    AnswerNextPage([](QDialog* d) { EXPECT_EQ(Control<QComboBox>(d, "PreviewBox")->currentIndex(), 2); }, false);
    EXPECT_FALSE(engine->ShowPropertyPage(PropertyPageIndex::VideoPreview));

    AnswerNextPage([](QDialog* d) {
        auto* box = Control<QComboBox>(d, "BlockBox");
        ASSERT_EQ(box->count(), 4);
        EXPECT_EQ(box->currentText().toStdString(), "40 ms");
        // Index 1 is 20 ms, half the 40 ms default block.
        box->setCurrentIndex(1);
    });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::AudioCapture));
    AnswerNextPage([](QDialog* d) { EXPECT_EQ(Control<QComboBox>(d, "BlockBox")->currentText().toStdString(), "20 ms"); },
                   false);
    EXPECT_FALSE(engine->ShowPropertyPage(PropertyPageIndex::AudioCapture));
    CaptureFormat f{};
    EXPECT_TRUE(engine->GetCaptureFormat(&f)) << "the graph was built again";
    // After the rebuild the tone still arrives at 48000 Hz.
    EXPECT_EQ(f.sampleRate, 48000);
}

}  // namespace
