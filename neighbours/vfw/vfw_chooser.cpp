// The compressor chooser: a Qt dialog, or the responder that tests and
// scripts install in its place.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <cstring>

#include "neighbours/vfw/vfw_internal.h"

namespace kx::vfw {
namespace {

// Guards g_responder. ICCompressorChoose copies the responder under it and calls the copy after
// releasing it, so a responder may call KxSetChooserResponder without deadlocking on this
// non-recursive mutex.
std::mutex g_responderLock;
KxChooserResponder g_responder;  // under g_responderLock

// Widgets may be built only when the application is a full QApplication and the caller is on its
// thread. A bare QCoreApplication or a worker thread yields false, and the chooser then cancels.
bool GuiRunning() {
    auto* app = QCoreApplication::instance();
    return app && app->inherits("QApplication") && QThread::currentThread() == app->thread();
}

// Reads at most n wide characters, stops early at a NUL, and keeps the low 8 bits of each
// character.
std::string Narrow(const WCHAR* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && s[i]; ++i) out += static_cast<char>(s[i] & 0xFF);
    return out;
}

// Builds and runs a modal dialog. The answer keeps chosen false when the dialog is cancelled or no
// row is current, which includes an empty offer list.
KxChooserAnswer RunDialog(const KxChooserRequest& req) {
    QDialog dialog;
    dialog.setObjectName("KxCompressorChooser");
    dialog.setWindowTitle(req.title.empty() ? QStringLiteral("Video Compression") : QString::fromLocal8Bit(req.title.c_str()));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Compressor:")));
    auto* list = new QListWidget;
    list->setObjectName("compressors");
    // Row 0 stays selected when no offer matches req.current.
    int selected = 0;
    for (size_t i = 0; i < req.offers.size(); ++i) {
        const KxChooserOffer& o = req.offers[i];
        // Uncompressed entries show their name alone; every other entry adds its fourcc text in
        // parentheses after two spaces.
        QString text = o.fccHandler == KX_FOURCC_DIB
                           ? QString::fromLatin1(o.name.c_str())
                           : QStringLiteral("%1  (%2)").arg(QString::fromLatin1(o.name.c_str()),
                                                            QString::fromLatin1(KxFourccText(o.fccHandler).c_str()));
        auto* item = new QListWidgetItem(text, list);
        item->setToolTip(QString::fromLatin1(o.description.c_str()));
        if (o.fccHandler == req.current) selected = static_cast<int>(i);
    }
    list->setCurrentRow(selected);
    layout->addWidget(list);
    auto* form = new QFormLayout;
    auto* keyOn = new QCheckBox(QStringLiteral("Key frame every"));
    auto* key = new QSpinBox;
    key->setObjectName("keyFrames");
    key->setRange(1, 100000);
    // Non-positive request values fall back to 250 frames here and to kDefaultDataRate for the
    // rate below.
    key->setValue(req.keyFrames > 0 ? req.keyFrames : 250);
    key->setSuffix(QStringLiteral(" frames"));
    keyOn->setChecked(true);
    // Unticking the box disables the spin box, and on accept keyFrames is reported as 0.
    QObject::connect(keyOn, &QCheckBox::toggled, key, &QWidget::setEnabled);
    form->addRow(keyOn, key);
    auto* rate = new QSpinBox;
    rate->setObjectName("dataRate");
    rate->setRange(1, 1000000);
    rate->setValue(req.dataRate > 0 ? req.dataRate : kDefaultDataRate);
    rate->setSuffix(QStringLiteral(" KB/s"));
    form->addRow(QStringLiteral("Data rate"), rate);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double-click accepts the dialog with the clicked row current.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.resize(380, 360);
    KxChooserAnswer a;
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return a;
    a.chosen = true;
    a.fccHandler = req.offers[static_cast<size_t>(list->currentRow())].fccHandler;
    a.keyFrames = keyOn->isChecked() ? key->value() : 0;
    a.dataRate = rate->value();
    return a;
}

}  // namespace
}  // namespace kx::vfw

using namespace kx::vfw;

// Replaces the handler that answers every later ICCompressorChoose call in place of the dialog. An
// empty responder clears it.
void KxSetChooserResponder(KxChooserResponder responder) {
    std::lock_guard lock(g_responderLock);
    g_responder = std::move(responder);
}

// The uncompressed offer always comes first. Each listed video compressor is opened in query mode
// and kept only if it opens and, when in is non-null, accepts that input format.
std::vector<KxChooserOffer> KxChooserOffers(const BITMAPINFO* in) {
    std::vector<KxChooserOffer> offers;
    offers.push_back({KX_FOURCC_DIB, "Full frames (uncompressed)", "Uncompressed frames", ""});
    ICINFO info;
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        HIC hic = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_QUERY);
        if (!hic) continue;
        const bool ok = !in || ICCompressQuery(hic, in, nullptr) == ICERR_OK;
        ICClose(hic);
        if (!ok) continue;
        offers.push_back({info.fccHandler, Narrow(info.szName, 16), Narrow(info.szDescription, 128),
                          Narrow(info.szDriver, 128)});
    }
    return offers;
}

// Returns 1 and rewrites pc only when an answer was chosen, names an offered handler and, for a
// real codec, gets a compress handle. Every failure returns 0 and leaves pc unchanged.
BOOL ICCompressorChoose(HWND, UINT, const void* in, void*, COMPVARS* pc, const char* title) {
    if (!pc) return 0;
    KxChooserRequest req;
    req.offers = KxChooserOffers(static_cast<const BITMAPINFO*>(in));
    // Previous settings seed the request only when the flag says pc holds valid values.
    const bool valid = (pc->dwFlags & ICMF_COMPVARS_VALID) != 0;
    req.current = valid ? pc->fccHandler : 0;
    req.keyFrames = valid && pc->lKey > 0 ? pc->lKey : 0;
    req.dataRate = valid && pc->lDataRate > 0 ? pc->lDataRate : kDefaultDataRate;
    req.title = title ? title : "";
    KxChooserResponder responder;
    {
        std::lock_guard lock(g_responderLock);
        responder = g_responder;
    }
    KxChooserAnswer a;
    if (responder)
        a = responder(req);
    else if (GuiRunning())
        a = RunDialog(req);
    // No screen and nobody to ask: cancel.
    if (!a.chosen) return 0;
    bool offered = false;
    // Rejects any answer, including one from a responder, that names a handler not among the
    // offers.
    for (const KxChooserOffer& o : req.offers) offered |= o.fccHandler == a.fccHandler;
    if (!offered) return 0;
    HIC hic = 0;
    if (a.fccHandler != KX_FOURCC_DIB) {
        hic = ICOpen(ICTYPE_VIDEO, a.fccHandler, ICMODE_COMPRESS);
        if (!hic) return 0;
    }
    // The old handle is closed only after the new one has opened, so a failed open leaves the
    // caller's compressor intact.
    if (valid && pc->hic) ICClose(pc->hic);
    pc->cbSize = sizeof(COMPVARS);
    pc->dwFlags = ICMF_COMPVARS_VALID;
    pc->hic = hic;
    pc->fccType = ICTYPE_VIDEO;
    pc->fccHandler = a.fccHandler;
    LONG key = a.keyFrames;
    // A key interval of 0 from the answer takes the codec's default. With the uncompressed choice
    // hic is 0, so lKey stays as given.
    if (key <= 0 && hic) key = static_cast<LONG>(ICGetDefaultKeyFrameRate(hic));
    pc->lKey = key;
    // Never 0: a choice must not read as "no codec".
    pc->lDataRate = a.dataRate > 0 ? a.dataRate : kDefaultDataRate;
    // Quality outside -1..ICQUALITY_HIGH becomes ICQUALITY_DEFAULT.
    pc->lQ = a.quality >= -1 && a.quality <= ICQUALITY_HIGH ? a.quality : ICQUALITY_DEFAULT;
    return 1;
}
