// The real box under a QApplication (offscreen): buttons, answer and text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "platform/win32.h"

using namespace kx::win;

namespace {

// One QApplication serves the whole process; it is made on the first call and never deleted. Its
// argc and argv are static because QApplication keeps using them after it is built.
QApplication* App() {
    static int argc = 1;
    static char name[] = "kx_platform_messagebox_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Clicks a button of the box once it is open; records what it showed.
void ClickWhenOpen(QMessageBox::StandardButton button, QString* text, QString* title,
                   QMessageBox::StandardButtons* buttons) {
    // Every 20 ms the timer looks for the active modal box; until MessageBoxA has opened one, it
    // arms itself again. It records the text, title and buttons before it clicks.
    QTimer::singleShot(20, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ClickWhenOpen(button, text, title, buttons);
            return;
        }
        *text = box->text();
        *title = box->windowTitle();
        *buttons = box->standardButtons();
        box->button(button)->click();
    });
}

TEST(RealMessageBox, ShowsConvertedTextAndReturnsTheClickedButton) {
    App();
    EXPECT_TRUE(MessageBoxAvailable());
    QString text, title;
    QMessageBox::StandardButtons buttons;
    ClickWhenOpen(QMessageBox::No, &text, &title, &buttons);
    // MessageBoxA returns only after the queued click; the text given in local bytes must show as
    // the UTF-8 text checked on the next line.
    EXPECT_EQ(MessageBoxA(0, "\xD6\xD0\xCE\xC4?", "Q", MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL), IDNO);
    EXPECT_EQ(text, QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87?"));
    EXPECT_EQ(title, "Q");
    // MB_YESNO turns into exactly the Yes and No buttons.
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);

    ClickWhenOpen(QMessageBox::Ok, &text, &title, &buttons);
    // MB_OK gives a single Ok button, and clicking it returns IDOK.
    EXPECT_EQ(MessageBoxA(0, "Saved", "Note", MB_OK | MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(buttons, QMessageBox::Ok);

    ClickWhenOpen(QMessageBox::Cancel, &text, &title, &buttons);
    // For MB_OKCANCEL, a click on Cancel comes back as IDCANCEL.
    EXPECT_EQ(MessageBoxA(0, "Go on?", "Q", MB_OKCANCEL), IDCANCEL);
}

}  // namespace
