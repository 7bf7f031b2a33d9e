#include "neighbours/capture/property_pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kx::capture {

namespace {
// A dialog with a form and OK/Cancel below it.
struct Page {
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

bool CanShowPages() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

int32_t RunChoicePage(const std::string& title, const std::string& label, const std::string& objectName,
                      const std::vector<std::string>& items, int32_t current) {
    if (!CanShowPages() || items.empty()) return -1;
    Page page(title);
    auto* box = new QComboBox(&page.dialog);
    box->setObjectName(QString::fromStdString(objectName));
    for (const std::string& item : items) box->addItem(QString::fromStdString(item));
    box->setCurrentIndex(current);
    page.form->addRow(QString::fromStdString(label), box);
    if (!page.Run()) return -1;
    return box->currentIndex();
}

bool RunTunerPage(TunerPageValues* v) {
    if (!v || !CanShowPages()) return false;
    Page page("TV Tuner");
    auto* cable = new QCheckBox(&page.dialog);
    cable->setObjectName("CableBox");
    cable->setChecked(v->cable);
    auto* channel = new QSpinBox(&page.dialog);
    channel->setObjectName("ChannelBox");
    channel->setRange(1, 125);  // the engine checks the band
    channel->setValue(v->channel);
    auto* country = new QSpinBox(&page.dialog);
    country->setObjectName("CountryBox");
    country->setRange(1, 999);
    country->setValue(v->country);
    page.form->addRow("Cable", cable);
    page.form->addRow("Channel", channel);
    page.form->addRow("Country code", country);
    if (!page.Run()) return false;
    v->cable = cable->isChecked();
    v->channel = channel->value();
    v->country = country->value();
    return true;
}

bool RunTonePage(double* frequency) {
    if (!frequency || !CanShowPages()) return false;
    Page page("Audio Device");
    auto* pitch = new QDoubleSpinBox(&page.dialog);
    pitch->setObjectName("FrequencyBox");
    pitch->setRange(20.0, 20000.0);
    pitch->setSuffix(" Hz");
    pitch->setValue(*frequency);
    page.form->addRow("Tone", pitch);
    if (!page.Run()) return false;
    *frequency = pitch->value();
    return true;
}

}  // namespace kx::capture
