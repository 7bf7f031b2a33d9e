/*
 * Builds each property page as a modal Qt dialog on the stack: a form holding one input control
 * above OK and Cancel. The page is run with exec, and its value is read back only when accepted.
 * Each runner checks CanShowPages first, so without a QApplication nothing is built and the caller
 * gets the cancel result.
 */
#include "neighbours/capture/property_pages.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kx::capture {

namespace {
// A dialog with a form and OK/Cancel below it.
struct Page {
    // Held by value: the layouts and widgets parented to it are destroyed with the Page when the
    // runner returns.
    QDialog dialog;
    QFormLayout* form;
    explicit Page(const std::string& title) {
        dialog.setWindowTitle(QString::fromStdString(title));
        dialog.setObjectName("PropertyPage");
        auto* outer = new QVBoxLayout(&dialog);
        form = new QFormLayout();
        outer->addLayout(form);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        outer->addWidget(buttons);
    }
    bool Run() { return dialog.exec() == QDialog::Accepted; }
};
}  // namespace

// qobject_cast yields null for a plain QCoreApplication or QGuiApplication, so only a widgets
// application counts.
bool CanShowPages() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

const char* PageTitle(PropertyPageIndex page) {
    switch (page) {
    case PropertyPageIndex::VideoDevice: return "Video Device";
    case PropertyPageIndex::VideoCapture: return "Video Capture";
    case PropertyPageIndex::VideoPreview: return "Video Preview";
    case PropertyPageIndex::AudioDevice: return "Audio Device";
    case PropertyPageIndex::AudioCapture: return "Audio Capture";
    }
    return "";
}

int32_t RunChoicePage(const std::string& title, const std::string& label, const std::string& objectName,
                      const std::vector<std::string>& items, int32_t current) {
    // Also -1 when there are no items, the same as a cancel.
    if (!CanShowPages() || items.empty()) return -1;
    Page page(title);
    auto* box = new QComboBox(&page.dialog);
    box->setObjectName(QString::fromStdString(objectName));
    for (const std::string& item : items) box->addItem(QString::fromStdString(item));
    box->setCurrentIndex(current);
    page.form->addRow(QString::fromStdString(label), box);
    if (!page.Run()) return -1;
    // The index is a position in items, since the box is filled in their order.
    return box->currentIndex();
}

bool RunTonePage(const std::string& title, double* frequency) {
    if (!frequency || !CanShowPages()) return false;
    Page page(title);
    auto* pitch = new QDoubleSpinBox(&page.dialog);
    pitch->setObjectName("FrequencyBox");
    // setValue clamps to this range, so an out-of-range starting pitch is shown and returned
    // clamped.
    pitch->setRange(20.0, 20000.0);
    pitch->setSuffix(" Hz");
    pitch->setValue(*frequency);
    page.form->addRow("Tone", pitch);
    if (!page.Run()) return false;
    *frequency = pitch->value();
    return true;
}

}  // namespace kx::capture
