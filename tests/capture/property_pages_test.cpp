// The engine's property pages as modal Qt dialogs, answered by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTimer>
#include <functional>

#include "capture_host.h"
#include "kestro/I_XCAPTURE.h"
#include "kestro/ids.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "kx_capture_pages_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Answers the next modal page: `fill` sets its controls, then OK or Cancel.
void AnswerNextPage(std::function<void(QDialog*)> fill, bool ok = true) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, fill, ok] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        fill(dialog);
        if (ok)
            dialog->accept();
        else
            dialog->reject();
    });
    timer->start();
}

template <class W>
W* Control(QDialog* d, const char* name) {
    W* w = d->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class PropertyPages : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(kx::test::LoadCapturePackages());
        engine.reset(QxCreate<I_XCAPTURE>(kx::id::CaptureEngine));
        ASSERT_TRUE(engine);
        videos.assign(engine->GetVideoDeviceCount(), VideoDeviceEntry{});
        engine->GetVideoDevices(videos.data());
        audios.assign(engine->GetAudioDeviceCount(), AudioDeviceEntry{});
        engine->GetAudioDevices(audios.data());
    }
    void TearDown() override {
        if (engine) engine->CloseDevices();
    }
    QxPtr<I_XCAPTURE> engine;
    std::vector<VideoDeviceEntry> videos;
    std::vector<AudioDeviceEntry> audios;
};

TEST_F(PropertyPages, TunerPagesSetInputChannelAndCable) {
    ASSERT_TRUE(engine->SelectVideoDevice(&videos[1]));  // the tuner
    ASSERT_TRUE(engine->BuildGraph());
    EXPECT_TRUE(engine->HasPropertyPage(PropertyPageIndex::Crossbar));
    EXPECT_TRUE(engine->HasPropertyPage(PropertyPageIndex::TVTuner));
    EXPECT_FALSE(engine->HasPropertyPage(PropertyPageIndex::VideoDevice));
    EXPECT_FALSE(engine->HasPropertyPage(PropertyPageIndex::AudioDevice));  // no sound chosen

    AnswerNextPage([](QDialog* d) { Control<QComboBox>(d, "InputBox")->setCurrentIndex(2); });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::Crossbar));
    EXPECT_EQ(engine->GetInput(), 2);

    AnswerNextPage([](QDialog* d) {
        Control<QSpinBox>(d, "ChannelBox")->setValue(45);
        Control<QCheckBox>(d, "CableBox")->setChecked(true);
    });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::TVTuner));
    EXPECT_EQ(engine->GetChannel(), 45);
    bool cable = false;
    engine->GetCable(&cable);
    EXPECT_TRUE(cable);

    // Cancel changes nothing.
    AnswerNextPage([](QDialog* d) { Control<QSpinBox>(d, "ChannelBox")->setValue(3); }, false);
    EXPECT_FALSE(engine->ShowPropertyPage(PropertyPageIndex::TVTuner));
    EXPECT_EQ(engine->GetChannel(), 45);
}

TEST_F(PropertyPages, FormatPageRebuildsTheRunningGraph) {
    ASSERT_TRUE(engine->SelectVideoDevice(&videos[0]));
    ASSERT_TRUE(engine->SelectAudioDevice(&audios[0]));
    ASSERT_TRUE(engine->BuildGraph());
    ASSERT_TRUE(engine->StartPreview());
    EXPECT_TRUE(engine->HasPropertyPage(PropertyPageIndex::VideoFormat));
    AnswerNextPage([](QDialog* d) {
        auto* box = Control<QComboBox>(d, "FormatBox");
        ASSERT_EQ(box->count(), 16);
        EXPECT_EQ(box->currentText().toStdString(), "YUY2 640 x 480, 25.000 fps");
        box->setCurrentIndex(5);
    });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::VideoFormat));
    CaptureFormat f{};
    ASSERT_TRUE(engine->GetCaptureFormat(&f));
    EXPECT_EQ(f.pixelFormat, SourcePixelFormat::RGB24);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.stride, 960);
    I_CAPTURERENDERER* renderer = engine->GetVideoWindow();
    int32_t w = 0, h = 0;
    renderer->GetVideoSize(&w, &h);
    renderer->Release();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    AnswerNextPage([](QDialog* d) { Control<QComboBox>(d, "PictureBox")->setCurrentIndex(1); });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::VideoDevice));
    AnswerNextPage([](QDialog* d) { Control<QDoubleSpinBox>(d, "FrequencyBox")->setValue(880.0); });
    EXPECT_TRUE(engine->ShowPropertyPage(PropertyPageIndex::AudioDevice));
    EXPECT_FALSE(engine->ShowPropertyPage(PropertyPageIndex::Crossbar));  // no tuner
}

}  // namespace
