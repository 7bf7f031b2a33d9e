/*
 * Drives a running program from a script file, one command per line, by sending synthetic mouse
 * and key input through Qt's window-system entry points and reporting each line's result as text.
 * One Runner, made by Start and held in g_runner, steps through the lines on single-shot timers.
 * Each command returns an Outcome, and a NotReady line is retried every 20 ms until its wait limit
 * passes. Act counts a line as done before delivering its input, so the script keeps running
 * inside any modal loop that input opens. Message boxes and the folder chooser are answered from
 * queues that answer and folder lines fill.
 */
#include "vcl/uiscript.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/services.h"
#include "vcl/stdctrls.h"
#include "vcl/winseam.h"

// Qt's own entry points for synthetic input (what QtTest uses): the events go
// the way the window system's do, so focus, popups, disabled windows and
// double clicks behave as for a user.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text, bool autorep, ushort count);

namespace vcl::uiscript {

namespace {

// Pause before a not-ready line is tried again.
constexpr int kRetryMs = 20;
// Delay to the next step after a line's input. Because the timer is set before the input is sent,
// it also fires inside a modal loop that input opens.
constexpr int kGapMs = 10;
// Scripts larger than 1 << 20 bytes are refused when read.
constexpr qint64 kMaxScriptBytes = 1 << 20;

// Control texts go through these two helpers. Script text and report output are UTF-8.
std::string Utf8(const std::string& cp936) { return kx::win::Cp936ToUtf8(cp936); }
std::string Cp936(const std::string& utf8) { return kx::win::Utf8ToCp936(utf8); }

// Values stay on one line.
std::string OneLine(const std::string& text) {
    // Only \n and \r are escaped, so a multi-line caption prints as one report line; backslashes
    // are kept as they are.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The comparison ignores case through QString, so letters beyond ASCII fold too.
bool SameName(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// ---- input -------------------------------------------------------------------
int NextTimestamp() {
    // Far enough apart that two clicks never make a double click.
    static int stamp = 100000;
    // Each call moves 1000 on. Click stamps its release t + 1, so the next press comes 999 after
    // it, well outside any double-click interval.
    stamp += 1000;
    return stamp;
}

// Null while the top-level widget has no native window, for example before it was first shown.
QWindow* WindowOf(QWidget* w) {
    QWidget* top = w->window();
    return top ? top->windowHandle() : nullptr;
}

// A left click (or another button) at a point of the widget.
void Click(QWidget* w, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
    // A handler may destroy the widget, for instance a button that closes its form. The QPointer
    // is rechecked before each further event.
    QPointer<QWidget> alive(w);
    QWindow* win = WindowOf(w);
    if (!win) return;
    QPointF inWindow = w->mapTo(w->window(), local);
    QPointF global = w->mapToGlobal(local);
    // A move comes first, so the pointer is over the point before the press, as with a real mouse.
    qt_handleMouseEvent(win, inWindow, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, Qt::NoModifier,
                        NextTimestamp());
    if (!alive) return;
    int t = NextTimestamp();
    qt_handleMouseEvent(win, inWindow, global, button, button, QEvent::MouseButtonPress, Qt::NoModifier, t);
    // The press may close or replace the window, so the release goes to the window the widget has
    // now.
    if (!alive || !WindowOf(w)) return;
    qt_handleMouseEvent(WindowOf(w), inWindow, global, Qt::NoButton, button, QEvent::MouseButtonRelease,
                        Qt::NoModifier, t + 1);
}

// Press and release of one key, with the same rechecks as Click; the release is skipped if the
// press removed the widget or its window.
void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString()) {
    QPointer<QWidget> alive(w);
    QWindow* win = WindowOf(w);
    if (!win) return;
    qt_handleKeyEvent(win, QEvent::KeyPress, key, mods, text, false, 1);
    if (!alive || !(win = WindowOf(w))) return;
    qt_handleKeyEvent(win, QEvent::KeyRelease, key, mods, text, false, 1);
}

// Qt's letter keys are the upper-case codes, so 'b' maps to Key_A + 1 = Key_B, and '5' maps to
// 0x35, Key_5. Other characters get Key_unknown but still carry their text in the event.
int KeyOf(char32_t c) {
    if (c >= 'a' && c <= 'z') return Qt::Key_A + int(c - 'a');
    if (c >= 0x20 && c < 0x7F) return int(c);  // Qt's keys of the printable ASCII range are the characters
    return Qt::Key_unknown;
}

// Where a click hits a control: check and radio buttons only react on their
// box and text.
QPoint ClickPoint(QWidget* w) {
    // Push and other buttons take the widget's centre. A style may return an empty click
    // rectangle, which also falls back to the centre.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        QStyle::SubElement e = qobject_cast<QRadioButton*>(w)  ? QStyle::SE_RadioButtonClickRect
                               : qobject_cast<QCheckBox*>(w) ? QStyle::SE_CheckBoxClickRect
                                                              : QStyle::SE_PushButtonContents;
        if (e != QStyle::SE_PushButtonContents) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            QRect r = b->style()->subElementRect(e, &opt, b);
            if (r.isValid() && !r.isEmpty()) return r.center();
        }
    }
    return w->rect().center();
}

// ---- the run -------------------------------------------------------------------
enum class Kind { NotReady, Ok, Failed, Async };
// why carries the reason for NotReady and Failed; Ok and Async leave it empty.
struct Outcome {
    Kind kind;
    std::string why;
};
Outcome NotReady(std::string why) { return {Kind::NotReady, std::move(why)}; }
Outcome Failed(std::string why) { return {Kind::Failed, std::move(why)}; }
Outcome Ok() { return {Kind::Ok, {}}; }
Outcome Async() { return {Kind::Async, {}}; }

// Holds the script and its position. All work runs in Step, called from timers, or in stage_, a
// continuation a command leaves for later steps when it needs several rounds of the event loop.
class Runner : public QObject {
public:
    Runner(std::vector<std::string> lines, Options options)
        : lines_(std::move(lines)), options_(std::move(options)) {}

    void Begin() {
        // While the runner lives, every message box goes to Box instead of showing.
        kx::win::SetMessageBoxResponder([this](const kx::win::MessageBoxCall& c) { return Box(c); });
        // Hands over the next queued folder, or returns false when none is queued. The pending ok
        // line is printed first, so the report keeps its order.
        Services().chooseFolder = [this](HWND, const std::string&, std::string& folder) {
            FlushOk();
            if (folders_.empty()) return false;
            folder = folders_.front();
            folders_.pop_front();
            return true;
        };
        // The first line runs once control returns to the event loop.
        Schedule(0);
    }

    // Sets finished_ so any timer that still fires returns at once. It also removes the box
    // responder and resets the services, including chooseFolder.
    void End() {
        finished_ = true;
        kx::win::SetMessageBoxResponder(nullptr);
        ResetServices();
    }

    bool Finished() const { return finished_; }
    void FailRead(const std::string& why) {
        Say("0 failed " + why);
        Finish();
    }

private:
    // ---- bookkeeping ---------------------------------------------------------
    void Say(const std::string& text) {
        if (options_.output) {
            options_.output(text);
        } else {
            std::fprintf(stderr, "ui-script: %s\n", text.c_str());
            std::fflush(stderr);
        }
    }

    // At most one step timer is pending at a time; Step clears the flag when it runs. Once the run
    // has finished, nothing is scheduled.
    void Schedule(int ms) {
        if (timerPending_ || finished_) return;
        timerPending_ = true;
        QTimer::singleShot(ms, this, [this] { Step(); });
    }

    // pendingOk_ holds the number of a line whose input was sent but whose ok is not printed yet.
    // Flushing before any other output keeps the report in line order.
    void FlushOk() {
        if (!pendingOk_) return;
        Say(std::to_string(pendingOk_) + " ok " + pendingLine_);
        pendingOk_ = 0;
    }

    // Can be called more than once; only the first call reports "done". Clearing stage_ stops any
    // continuation.
    void Finish() {
        if (finished_) return;
        FlushOk();
        finished_ = true;
        stage_ = nullptr;
        Say("done");
    }

    int LineNo() const { return int(current_) + 1; }
    const std::string& Line() const { return lines_[current_]; }

    // Prints a still-pending ok before this line's failure, then ends the whole run: one failed
    // line stops the script.
    void Fail(const std::string& why) {
        stage_ = nullptr;
        FlushOk();
        Say(std::to_string(LineNo()) + " failed " + Line() + ": " + why);
        Finish();
    }

    // The line is done once its input is delivered; the next one may already run
    // inside a loop the input opened (a modal dialog).
    void Act(const std::function<void()>& input) {
        // The line is advanced and the next step scheduled before input() runs. If the input opens
        // a modal dialog, the timer fires inside its loop, and Step's FlushOk prints this line's
        // ok before the next line runs.
        FlushOk();
        int n = LineNo();
        pendingOk_ = n;
        pendingLine_ = Line();
        Advance();
        Schedule(kGapMs);
        // If the ok was already flushed inside a nested loop, pendingOk_ is 0 or another line's
        // number here, so nothing prints twice.
        input();
        if (pendingOk_ == n) FlushOk();
        // The last line may have ended the program's loop (closing the main form).
        if (NoMoreLines()) Finish();
    }

    // Blank lines and lines starting with '#' count as no lines.
    bool NoMoreLines() const {
        for (size_t i = current_; i < lines_.size(); ++i) {
            QString t = QString::fromStdString(lines_[i]).trimmed();
            if (!t.isEmpty() && !t.startsWith('#')) return false;
        }
        return true;
    }

    // Clearing lineWaitMs_ makes a wait limit apply only to its own line. Clearing stage_ drops
    // the finished line's continuation.
    void Advance() {
        ++current_;
        lineStarted_ = false;
        lineWaitMs_ = -1;
        stage_ = nullptr;
    }

    // Runs a pending stage_ before any new line. Otherwise it skips blank and comment lines and
    // runs the current line.
    void Step() {
        timerPending_ = false;
        if (finished_) return;
        FlushOk();
        try {
            if (stage_) {
                // A stage may reassign stage_ (Act's Advance clears it). Running a copy keeps the
                // lambda alive while it executes.
                auto stage = stage_;
                Handle(stage());
                return;
            }
            while (current_ < lines_.size()) {
                QString t = QString::fromStdString(lines_[current_]).trimmed();
                if (!t.isEmpty() && !t.startsWith('#')) break;
                ++current_;
            }
            if (current_ >= lines_.size()) {
                Finish();
                return;
            }
            // The clock starts only on the first try of a line, so all retries count against one
            // limit. ChooseInCombo and Menu restart it for their stages.
            if (!lineStarted_) {
                lineStarted_ = true;
                clock_.start();
            }
            Handle(RunLine());
        } catch (const std::exception& e) {
            Fail(e.what());
        } catch (...) {
            Fail("unexpected error");
        }
    }

    void Handle(const Outcome& o) {
        switch (o.kind) {
            case Kind::NotReady:
                // With "wait Main 5000", lineWaitMs_ is 5000 and overrides options_.waitMs.
                // Otherwise the options' limit applies.
                if (clock_.elapsed() >= (lineWaitMs_ >= 0 ? lineWaitMs_ : options_.waitMs)) Fail(o.why);
                else Schedule(kRetryMs);
                break;
            case Kind::Ok:
                // An Ok outcome sent no input, so it prints at once instead of through pendingOk_.
                Say(std::to_string(LineNo()) + " ok " + Line());
                Advance();
                if (NoMoreLines()) Finish();
                else Schedule(0);
                break;
            case Kind::Failed: Fail(o.why); break;
            // The command already arranged its next step through a timer, a stage or Act.
            case Kind::Async: break;
        }
    }

    // ---- finding targets -------------------------------------------------------
    struct Words {
        // For "click Main.OkBtn now", command is "click", target is "Main.OkBtn", form is "Main",
        // control is "OkBtn", rest is "now" and args is "Main.OkBtn now".
        std::string command, target, rest;  // rest: everything after the target's blank
        std::string args;                   // everything after the command's blank
        std::string form, control;
    };

    // Step only passes lines that are not blank, so a first word is always found.
    static Words Split(const std::string& line) {
        Words w;
        size_t i = line.find_first_not_of(" \t");
        size_t e = line.find_first_of(" \t", i);
        w.command = line.substr(i, e == std::string::npos ? std::string::npos : e - i);
        if (e == std::string::npos) return w;
        w.args = line.substr(e + 1);
        i = line.find_first_not_of(" \t", e);
        if (i == std::string::npos) return w;
        e = line.find_first_of(" \t", i);
        w.target = line.substr(i, e == std::string::npos ? std::string::npos : e - i);
        if (e != std::string::npos) w.rest = line.substr(e + 1);
        // A target without a dot leaves form as the whole target and control empty.
        auto dot = w.target.find('.');
        w.form = w.target.substr(0, dot);
        if (dot != std::string::npos) w.control = w.target.substr(dot + 1);
        return w;
    }

    // The first space-separated word after trimming; "" for blank text.
    static std::string FirstWord(const std::string& s) {
        QString t = QString::fromStdString(s).trimmed();
        return t.section(' ', 0, 0).toStdString();
    }

    // The form's component of that name, else one owned further down (a tool
    // bar's buttons may be owned by the bar).
    static TComponent* FindNamed(TComponent* owner, const std::string& name) {
        // Searches depth first through ownership: the owner's own components come before those
        // owned further down.
        if (TComponent* c = owner->FindComponent(name)) return c;
        for (int i = 0; i < owner->ComponentCount(); ++i)
            if (TComponent* c = FindNamed(owner->Components(i), name)) return c;
        return nullptr;
    }

    // A visible form of the name wins. Otherwise the last hidden one found is returned, so callers
    // can say it is not showing.
    TCustomForm* FindForm(const std::string& name) const {
        TCustomForm* hidden = nullptr;
        for (int i = 0; i < Screen->FormCount(); ++i) {
            TCustomForm* f = Screen->Forms(i);
            if (!SameName(f->Name(), name)) continue;
            if (f->isVisible()) return f;
            hidden = f;
        }
        return hidden;
    }

    // A form is ready when it shows, takes input (no modal window of ours over
    // it) and no popup is open.
    Outcome FormReady(const std::string& name, TCustomForm*& form) {
        // Each condition returns NotReady, so the line retries until the form is usable or the
        // limit passes.
        form = FindForm(name);
        if (!form) return NotReady("no form " + name);
        if (!form->isVisible()) return NotReady("form " + name + " is not showing");
        if (!form->isEnabled()) return NotReady("form " + name + " is disabled (a modal window is open)");
        if (QApplication::activePopupWidget()) return NotReady("a popup is open");
        // Activation is asked for on each try. For the first second of a line the form must be
        // active; after that it counts as ready anyway.
        if (!form->isActiveWindow()) {
            // What a window manager does on a click into the window; we do not insist.
            form->activateWindow();
            if (clock_.elapsed() < 1000) return NotReady("form " + name + " is not active");
        }
        return Ok();
    }

    // A missing FORM.CONTROL fails at once, since retrying cannot fix the line's wording. A
    // missing control is only NotReady, as it may be created later.
    Outcome FindComponent(const Words& w, TCustomForm*& form, TComponent*& c) {
        if (w.form.empty() || w.control.empty()) return Failed("give FORM.CONTROL");
        Outcome o = FormReady(w.form, form);
        if (o.kind != Kind::Ok) return o;
        c = FindNamed(form, w.control);
        if (!c) return NotReady("no control " + w.control + " on " + w.form);
        return Ok();
    }

    // The control an acting line names, showing and enabled.
    Outcome FindReadyControl(const Words& w, TControl*& c) {
        TCustomForm* f;
        TComponent* comp;
        Outcome o = FindComponent(w, f, comp);
        if (o.kind != Kind::Ok) return o;
        // A named component that is no control, such as a menu, fails at once.
        c = dynamic_cast<TControl*>(comp);
        if (!c) return Failed(w.control + " is no control");
        return ControlReady(c);
    }

    // The control shows and takes input; its page is chosen first, as a user would.
    Outcome ControlReady(TControl* c) {
        // With failHiddenOrDisabled, a hidden or disabled ancestor fails the line instead of being
        // waited for. A sheet's own Visible is skipped, since only the chosen sheet of a page
        // control shows.
        if (options_.failHiddenOrDisabled)
            for (TControl* p = c; p; p = p->Parent()) {
                auto* sheet = dynamic_cast<TTabSheet*>(p);
                if (sheet && sheet->PageControl() && !sheet->TabVisible())
                    return Failed("its page " + sheet->Name() + " is hidden");
                if (!p->Visible() && !(sheet && sheet->PageControl())) return Failed(c->Name() + " is hidden");
                if (!p->Enabled()) return Failed(c->Name() + " is disabled");
            }
        // Walking up, the first sheet that is not its page control's active page has its tab
        // clicked. The line then waits, and the next try sees whether the page was chosen.
        for (TControl* p = c; p; p = p->Parent()) {
            auto* sheet = dynamic_cast<TTabSheet*>(p);
            if (!sheet || !sheet->PageControl()) continue;
            TPageControl* pc = sheet->PageControl();
            if (pc->ActivePage() == sheet) continue;
            if (!sheet->TabVisible()) return NotReady("its page " + sheet->Name() + " is hidden");
            if (!pc->Showing() || !pc->Widget()->isEnabled()) return NotReady("its page control is not showing");
            int tab = pc->indexOf(sheet);
            if (tab >= 0) Click(pc->tabBar(), pc->tabBar()->tabRect(tab).center());
            return NotReady("its page " + sheet->Name() + " is not chosen");
        }
        if (!c->Showing()) return NotReady(c->Name() + " is not showing");
        if (!c->Widget()->isEnabled()) return NotReady(c->Name() + " is disabled");
        return Ok();
    }

    // ---- the lines ---------------------------------------------------------------
    Outcome RunLine() {
        // Commands match by exact, case-sensitive name. Form and control names match without case.
        Words w = Split(Line());
        const std::string& cmd = w.command;
        // "wait FORM [MS]": an optional limit of 0 to 3600000 ms for this line, then it waits
        // until the form is ready.
        if (cmd == "wait") {
            // A limit of its own: a form that shows only when another program
            // has done its part (a test's go-ahead) may be long in coming.
            if (!w.rest.empty()) {
                bool ok = false;
                int ms = QString::fromStdString(w.rest).trimmed().toInt(&ok);
                if (!ok || ms < 0 || ms > 3600000) return Failed("wait takes FORM [MS]");
                lineWaitMs_ = ms;
            }
            TCustomForm* f;
            return FormReady(w.target, f);
        }
        // Prints the form's client origin in screen coordinates and its width and height.
        if (cmd == "rect") {
            TCustomForm* f;
            Outcome o = FormReady(w.target, f);
            if (o.kind != Kind::Ok) return o;
            QPoint g = f->mapToGlobal(QPoint(0, 0));
            Say("rect " + w.target + " " + std::to_string(g.x()) + " " + std::to_string(g.y()) + " " +
                std::to_string(f->width()) + " " + std::to_string(f->height()));
            return Ok();
        }
        // The stage only reports Ok. timerPending_ is set by hand, so no other Schedule call adds
        // a timer during the sleep.
        if (cmd == "sleep") {
            bool ok = false;
            int ms = QString::fromStdString(w.target).toInt(&ok);
            if (!ok || ms < 0 || ms > 3600000) return Failed("sleep takes milliseconds");
            stage_ = [] { return Ok(); };
            timerPending_ = true;
            QTimer::singleShot(ms, this, [this] { Step(); });
            return Async();
        }
        // Answers queue first in, first out; each message box takes the next one.
        if (cmd == "answer") {
            std::string a = FirstWord(w.target);
            if (a == "yes") answers_.push_back(kx::win::IDYES);
            else if (a == "no") answers_.push_back(kx::win::IDNO);
            else if (a == "ok") answers_.push_back(kx::win::IDOK);
            else return Failed("answer takes yes, no or ok");
            return Ok();
        }
        // args keeps everything after the command, so a path with spaces stays whole.
        if (cmd == "folder") {
            const std::string& path = w.args;
            if (path.empty()) return Failed("folder needs a path");
            folders_.push_back(path);  // the chooser hands names over as the desktop does (UTF-8)
            return Ok();
        }
        // "close FORM.MENU" leaves an open popup menu; "close FORM" asks the form to close.
        if (cmd == "close" && !w.control.empty()) return CloseMenu(w);
        if (cmd == "close") {
            TCustomForm* f;
            Outcome o = FormReady(w.target, f);
            if (o.kind != Kind::Ok) return o;
            QPointer<QWidget> form(f);
            Act([form] {
                if (!form) return;
                // As the window manager's close button: a close request to the window.
                QCloseEvent e;
                // Sent to the native window when there is one, so the close takes the same path as
                // the title bar's button.
                if (QWindow* win = form->windowHandle()) QCoreApplication::sendEvent(win, &e);
                else QCoreApplication::sendEvent(form, &e);
            });
            return Async();
        }
        if (cmd == "texts") return Texts(w);
        if (cmd == "get") return Get(w);
        if (cmd == "click") return ClickLine(w);
        if (cmd == "choose") return Choose(w);
        if (cmd == "type") return Type(w);
        if (cmd == "paste") return Paste(w);
        if (cmd == "menu") return Menu(w, false);
        if (cmd == "popup") return Menu(w, true);
        return Failed("unknown command " + cmd);
    }

    // Clicks where a user would hit: for check and radio buttons on their box and text, for others
    // in the centre.
    Outcome ClickLine(const Words& w) {
        TControl* c;
        Outcome o = FindReadyControl(w, c);
        if (o.kind != Kind::Ok) return o;
        QPointer<QWidget> target(c->Widget());
        Act([target] {
            if (target) Click(target, ClickPoint(target));
        });
        return Async();
    }

    Outcome Choose(const Words& w) {
        TControl* c;
        Outcome o = FindReadyControl(w, c);
        if (o.kind != Kind::Ok) return o;

        // "=CAPTION" or an index; the items as the control holds them.
        std::vector<std::string> items;
        // Each supported control supplies its item captions in display order, so an index and a
        // caption refer to the same entry.
        if (auto* cb = dynamic_cast<TComboBox*>(c)) items = cb->Items()->ToVector();
        else if (auto* rg = dynamic_cast<TRadioGroup*>(c)) items = rg->Items()->ToVector();
        else if (auto* lv = dynamic_cast<TListView*>(c))
            for (int i = 0; i < lv->Items()->Count(); ++i) items.push_back(lv->Items()->Item(i)->Caption());
        else if (auto* pc = dynamic_cast<TPageControl*>(c))
            for (int i = 0; i < pc->PageCount(); ++i) items.push_back(pc->Pages(i)->Caption());
        else return Failed(w.control + " is no combo box, radio group, list view or page control");

        int index = -1;
        // "=Large" converts "Large" with Cp936 and takes the first matching item. A missing item
        // is NotReady, since items may be filled in later.
        if (!w.rest.empty() && w.rest[0] == '=') {
            std::string caption = Cp936(w.rest.substr(1));
            for (size_t i = 0; i < items.size() && index < 0; ++i)
                if (items[i] == caption) index = int(i);
            if (index < 0) return NotReady("no item " + w.rest.substr(1));
        } else {
            bool ok = false;
            // A negative or unparsable index fails at once. One past the end is NotReady, for the
            // same reason as a missing caption.
            index = QString::fromStdString(w.rest).trimmed().toInt(&ok);
            if (!ok || index < 0) return Failed("choose takes an index or =CAPTION");
            if (index >= int(items.size())) return NotReady("no item " + std::to_string(index));
        }

        if (auto* cb = dynamic_cast<TComboBox*>(c)) return ChooseInCombo(cb, index);
        QPointer<QWidget> target;
        QPoint at;
        if (auto* rg = dynamic_cast<TRadioGroup*>(c)) {
            // Buttons() uses at(), so an index beyond the buttons throws, and Step fails the line.
            TRadioButton* b = rg->Buttons(index);
            if (options_.failHiddenOrDisabled && (!b->Visible() || !b->Enabled()))
                return Failed("its item " + std::to_string(index) + " is hidden or disabled");
            if (!b->Showing() || !b->isEnabled()) return NotReady("its item " + std::to_string(index) + " is disabled");
            target = b;
            at = ClickPoint(b);
        } else if (auto* lv = dynamic_cast<TListView*>(c)) {
            // Scrolling first puts the row inside the viewport, so visualItemRect gives a point
            // that can be clicked.
            QTreeWidgetItem* node = lv->Items()->Item(index)->Node();
            lv->scrollToItem(node);
            target = lv->viewport();
            at = lv->visualItemRect(node).center();
        } else if (auto* pc = dynamic_cast<TPageControl*>(c)) {
            TTabSheet* page = pc->Pages(index);
            if (!page->TabVisible()) return NotReady("page " + std::to_string(index) + " is hidden");
            target = pc->tabBar();
            // The tab is found by the sheet's index in the tab widget, not by the script's index.
            at = pc->tabBar()->tabRect(pc->indexOf(page)).center();
        }
        Act([target, at] {
            if (target) Click(target, at);
        });
        return Async();
    }

    // Opens the list with a click on the arrow, then takes the item with Return
    // in the list, which is a user's choice (one OnChange).
    Outcome ChooseInCombo(TComboBox* cb, int index) {
        // Works in two steps. This call clicks the arrow; the stage then waits, within its own
        // limit, for the list to show and picks the row with Return.
        QPointer<QComboBox> box(cb);
        QStyleOptionComboBox opt;
        opt.initFrom(cb);
        opt.editable = cb->isEditable();
        opt.subControls = QStyle::SC_All;
        QRect arrow = cb->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, cb);
        Click(cb, arrow.isValid() ? arrow.center() : cb->rect().center());
        clock_.start();
        stage_ = [this, box, index]() -> Outcome {
            if (!box) return Failed("the combo box went away");
            QAbstractItemView* view = box->view();
            if (!view || !view->isVisible()) return NotReady("its list did not open");
            // The view's current row is the one Return chooses, so no click into the list is
            // needed.
            view->setCurrentIndex(box->model()->index(index, box->modelColumn()));
            QPointer<QAbstractItemView> list(view);
            Act([list] {
                if (!list) return;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(list, &press);
            });
            return Async();
        };
        Schedule(kRetryMs);
        return Async();
    }

    // Clicks into the control, selects all with Ctrl+A, types each character as a key with its
    // text, then leaves with Tab. Key filters and change handlers see the input as typed.
    Outcome Type(const Words& w) {
        TControl* c;
        Outcome o = FindReadyControl(w, c);
        if (o.kind != Kind::Ok) return o;
        QPointer<QWidget> target(c->Widget());
        QString text = QString::fromStdString(w.rest);
        Act([target, text] {
            if (!target) return;
            QPoint at = target->rect().center();
            // An editable combo box is clicked in its line edit, so the click lands in text rather
            // than on the arrow.
            if (auto* cb = qobject_cast<QComboBox*>(target.data()); cb && cb->lineEdit())
                at = cb->lineEdit()->geometry().center();
            Click(target, at);
            if (!target) return;
            // Without an active window Qt gives no focus to a click.
            if (!target->hasFocus()) target->setFocus(Qt::MouseFocusReason);
            Key(target, Qt::Key_A, Qt::ControlModifier);
            // Ctrl+A selects the old text so the first key replaces it. An empty text needs Delete
            // to clear the selection.
            if (text.isEmpty()) Key(target, Qt::Key_Delete);
            for (char32_t ch : text.toUcs4()) {
                if (!target) return;
                Key(target, KeyOf(ch), Qt::NoModifier, QString::fromUcs4(&ch, 1));
            }
            if (!target) return;
            // Leaves as Tab does; a control with nowhere to go loses the focus.
            Key(target, Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // When Tab leaves the focus inside the target, the focus is cleared, so focus-out
            // handlers still run.
            if (target && focus && (focus == target || target->isAncestorOf(focus))) focus->clearFocus();
        });
        return Async();
    }

    // As "type", but the text arrives as the edit's context menu pastes it:
    // no keys, so no key filter sees it.
    Outcome Paste(const Words& w) {
        // Only a line edit, or the line edit of an editable combo box, can take a paste; anything
        // else fails.
        TControl* c;
        Outcome o = FindReadyControl(w, c);
        if (o.kind != Kind::Ok) return o;
        QPointer<QWidget> target(c->Widget());
        QLineEdit* edit = qobject_cast<QLineEdit*>(target.data());
        if (auto* cb = qobject_cast<QComboBox*>(target.data())) edit = cb->lineEdit();
        if (!edit) return Failed(w.control + " has no text to paste into");
        QPointer<QLineEdit> line(edit);
        QString text = QString::fromStdString(w.rest);
        Act([target, line, text] {
            if (!target || !line) return;
            Click(target, line == target ? target->rect().center() : line->geometry().center());
            if (!target || !line) return;
            if (!target->hasFocus()) target->setFocus(Qt::MouseFocusReason);
            Key(target, Qt::Key_A, Qt::ControlModifier);
            if (!line) return;
            // insert replaces the text Ctrl+A selected, as a paste would.
            line->insert(text);  // what the menu's Paste does with the clipboard's text
            if (!target) return;
            Key(target, Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (target && focus && (focus == target || target->isAncestorOf(focus))) focus->clearFocus();
        });
        return Async();
    }

    // Depth-first over sub-items, matching Name without case.
    static TMenuItem* FindItem(TMenuItem* root, const std::string& name) {
        for (int i = 0; i < root->Count(); ++i) {
            TMenuItem* item = root->Items(i);
            if (SameName(item->Name(), name)) return item;
            if (TMenuItem* found = FindItem(item, name)) return found;
        }
        return nullptr;
    }

    // The first showing control, depth first, whose PopupMenu is the menu.
    static TControl* ControlWithMenu(TWinControl* root, TPopupMenu* menu) {
        for (int i = 0; i < root->ControlCount(); ++i) {
            TControl* c = root->Controls(i);
            if (c->PopupMenu() == menu && c->Showing()) return c;
            if (auto* wc = dynamic_cast<TWinControl*>(c))
                if (TControl* found = ControlWithMenu(wc, menu)) return found;
        }
        return nullptr;
    }

    // With leaveOpen ("popup") the menu stays up for the next lines (texts,
    // close) instead of an item being chosen.
    Outcome Menu(const Words& w, bool leaveOpen) {
        TCustomForm* f;
        TComponent* comp;
        Outcome o = FindComponent(w, f, comp);
        if (o.kind != Kind::Ok) return o;
        auto* menu = dynamic_cast<TPopupMenu*>(comp);
        if (!menu) return Failed(w.control + " is no popup menu");
        std::string wanted;
        if (!leaveOpen) {
            std::string itemName = FirstWord(w.rest);
            TMenuItem* item = itemName.empty() ? nullptr : FindItem(menu->Items(), itemName);
            if (!item) return NotReady("no item " + itemName + " in " + w.control);
            wanted = item->Name();
        }

        // Pops up where a user would right-click: on a control that carries the menu.
        TControl* owner = ControlWithMenu(f, menu);
        // The form's own menu takes precedence over a control carrying the same menu.
        if (f->PopupMenu() == menu) owner = f;
        QPointer<QWidget> at(owner ? owner->Widget() : f);
        int n = LineNo();
        clock_.start();
        // Each run handles one menu level. If the wanted item sits in a sub-menu, it clicks the
        // action that opens it, restarts the clock and retries on the sub-menu that then shows.
        auto stage = [this, wanted, leaveOpen]() -> Outcome {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!popup) return NotReady("the menu did not pop up");
            if (leaveOpen) return Ok();
            // The item, or the sub-menu on its way, in the menu that shows.
            QAction* hit = nullptr;
            bool final = false;
            for (QAction* a : popup->actions()) {
                // A direct match ends the search. Otherwise the last action whose sub-menu holds
                // the item is taken.
                if (SameName(a->objectName().toStdString(), wanted)) {
                    hit = a;
                    final = true;
                    break;
                }
                if (a->menu() && ContainsAction(a->menu(), wanted)) hit = a;
            }
            if (!hit) {
                popup->close();
                return Failed("the menu shows no item " + wanted);
            }
            if (!hit->isEnabled()) {
                popup->close();
                return Failed("item " + wanted + " is disabled");
            }
            QPointer<QMenu> m(popup);
            QPoint p = popup->actionGeometry(hit).center();
            if (!final) {
                Click(popup, p);
                clock_.start();
                Schedule(kRetryMs);
                return Async();
            }
            Act([m, p] {
                if (m) Click(m, p);
            });
            return Async();
        };
        // The stage and its timer are set before the menu opens, so the step can run while the
        // opening call has not yet returned.
        stage_ = stage;
        Schedule(kGapMs);
        if (owner) {
            // A right click on a list lands on its viewport, which passes it on.
            QWidget* receiver = at;
            // Scroll areas get the event on their viewport, where a user's right click would land.
            if (auto* area = qobject_cast<QAbstractScrollArea*>(at.data())) receiver = area->viewport();
            QPoint local = receiver->rect().center();
            // The event is a mouse context request at the centre, so the widget's own context-menu
            // handling opens the menu.
            QContextMenuEvent e(QContextMenuEvent::Mouse, local, receiver->mapToGlobal(local));
            QCoreApplication::sendEvent(receiver, &e);
        } else {
            QPoint g = f->mapToGlobal(f->rect().center());
            menu->Popup(g.x(), g.y());
        }
        // The menu closed without the item being chosen (or, left open, before it was seen).
        if (!finished_ && LineNo() == n && stage_)
            Fail(leaveOpen ? "the menu closed at once" : "the menu closed without the item");
        return Async();
    }

    // The popup that shows, when it is this menu's: its items in order, by Name.
    static QMenu* OpenPopupOf(TPopupMenu* menu) {
        // The open popup counts as this menu's only when its visible, non-separator action names
        // match the menu's visible items in order.
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return nullptr;
        std::vector<std::string> shown, items;
        for (QAction* a : popup->actions())
            if (!a->isSeparator() && a->isVisible()) shown.push_back(a->objectName().toStdString());
        for (int i = 0; i < menu->Items()->Count(); ++i) {
            TMenuItem* item = menu->Items()->Items(i);
            if (item->Visible() && !item->IsLine()) items.push_back(item->Name());
        }
        return shown == items ? popup : nullptr;
    }

    // The popup menu of FORM.MENU, open; the form need not take input, as the menu has it.
    Outcome OpenMenu(const Words& w, QMenu*& popup) {
        // Unlike FormReady, the form need not be active or enabled, since an open popup takes the
        // input.
        TCustomForm* f = FindForm(w.form);
        if (!f) return NotReady("no form " + w.form);
        auto* menu = dynamic_cast<TPopupMenu*>(FindNamed(f, w.control));
        if (!menu) return NotReady("no popup menu " + w.control + " on " + w.form);
        popup = OpenPopupOf(menu);
        if (!popup) return NotReady("the menu " + w.control + " is not open");
        return Ok();
    }

    // Escape, as a user leaves a menu without choosing.
    Outcome CloseMenu(const Words& w) {
        // Escape goes to the popup itself, which closes it without choosing.
        QMenu* popup;
        Outcome o = OpenMenu(w, popup);
        if (o.kind != Kind::Ok) return o;
        QPointer<QMenu> m(popup);
        Act([m] {
            if (m) Key(m, Qt::Key_Escape);
        });
        return Async();
    }

    // ---- texts ----------------------------------------------------------------------
    // Every visible control of the form with its screen rectangle, and every text
    // it shows with the rectangle the text takes where it is drawn (as wide as
    // the whole text, so a text that does not fit sticks out of its control).
    // Texts not drawn at the moment (hints, list items, menu items) have 0 0 0 0.
    Outcome Texts(const Words& w) {
        // Prints "control FORM.NAME PARENT x y w h" for each visible control and "text FORM.NAME
        // KIND x y w h | TEXT" for each text, in screen coordinates. "texts FORM.MENU" goes to
        // MenuTexts.
        if (!w.control.empty()) return MenuTexts(w);
        TCustomForm* f = FindForm(w.target);
        if (!f) return NotReady("no form " + w.target);
        if (!f->isVisible()) return NotReady("form " + w.target + " is not showing");
        Say("texts " + w.target);
        const std::string form = w.target;
        auto rectText = [](const QRect& r) {
            return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
                   std::to_string(r.height());
        };
        auto text = [&](const std::string& name, const char* kind, const QRect& r, const QString& t) {
            // Empty texts are left out of the report.
            if (t.isEmpty()) return;
            Say("text " + form + "." + name + " " + kind + " " + rectText(r) + " | " + OneLine(t.toStdString()));
        };
        // Captions and hints from the controls go through Utf8 before reaching Qt.
        auto cp = [](const std::string& t) { return QString::fromStdString(Utf8(t)); };
        std::function<void(TControl*, const std::string&, const std::string&)> walk;
        walk = [&](TControl* c, const std::string& name, const std::string& parent) {
            QWidget* wd = c->Widget();
            // An invisible widget is skipped together with all its children.
            if (!wd->isVisible()) return;
            auto global = [wd](const QRect& r) { return QRect(wd->mapToGlobal(r.topLeft()), r.size()); };
            Say("control " + form + "." + name + " " + parent + " " + rectText(global(wd->rect())));
            QStyle* st = wd->style();
            QFontMetrics fm = wd->fontMetrics();
            // itemTextRect gives a rectangle as wide as the text at its alignment, so it can stick
            // out of box when the text does not fit.
            auto drawn = [&](const QRect& box, int align, const QString& t) {
                return global(st->itemTextRect(fm, box, align, true, t));
            };
            if (c == f) {
                text(name, "caption", global(wd->rect()), f->windowTitle());
            } else if (auto* l = qobject_cast<QLabel*>(wd)) {
                QString t = l->text();
                QRect box = l->contentsRect();
                // A wrapping label takes the bounding rectangle of the wrapped text. The rich-text
                // case below replaces it with the contents box, since markup width is not text
                // width.
                QRect r = l->wordWrap() ? global(fm.boundingRect(box, int(l->alignment()) | Qt::TextWordWrap, t))
                                        : drawn(box, int(l->alignment()), t);
                if (l->textFormat() == Qt::RichText) r = global(box);
                text(name, "caption", r, t);
            } else if (auto* cb = qobject_cast<QCheckBox*>(wd)) {
                QStyleOptionButton o;
                o.initFrom(cb);
                QRect box = st->subElementRect(QStyle::SE_CheckBoxContents, &o, cb);
                text(name, "caption", drawn(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, cb->text()),
                     cb->text());
            } else if (auto* rb = qobject_cast<QRadioButton*>(wd)) {
                QStyleOptionButton o;
                o.initFrom(rb);
                QRect box = st->subElementRect(QStyle::SE_RadioButtonContents, &o, rb);
                text(name, "caption", drawn(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, rb->text()),
                     rb->text());
            } else if (auto* tb = qobject_cast<QToolButton*>(wd)) {
                // An icon-only button shows no text, unless it has no icon.
                if (tb->toolButtonStyle() != Qt::ToolButtonIconOnly || tb->icon().isNull())
                    text(name, "caption", drawn(tb->rect(), Qt::AlignCenter | Qt::TextShowMnemonic, tb->text()),
                         tb->text());
            } else if (auto* pb = qobject_cast<QAbstractButton*>(wd)) {
                text(name, "caption", drawn(pb->rect(), Qt::AlignCenter | Qt::TextShowMnemonic, pb->text()), pb->text());
            } else if (auto* gb = qobject_cast<QGroupBox*>(wd)) {
                QStyleOptionGroupBox o;
                o.initFrom(gb);
                o.text = gb->title();
                o.lineWidth = 1;
                o.midLineWidth = 0;
                o.textAlignment = gb->alignment();
                o.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
                QRect label = st->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, gb);
                // The label is widened to the title's width without '&' mnemonic markers, so a
                // long title is not cut to the style's rectangle.
                label.setWidth(std::max(label.width(), fm.horizontalAdvance(QString(gb->title()).remove('&'))));
                text(name, "caption", global(label), gb->title());
            } else if (auto* tw = qobject_cast<QTabWidget*>(wd)) {
                QTabBar* bar = tw->tabBar();
                for (int i = 0; i < bar->count(); ++i)
                    if (bar->isTabVisible(i))
                        text(name, "tab", QRect(bar->mapToGlobal(bar->tabRect(i).topLeft()), bar->tabRect(i).size()),
                             bar->tabText(i));
            } else if (auto* tree = qobject_cast<QTreeWidget*>(wd)) {
                QHeaderView* h = tree->header();
                if (!tree->isHeaderHidden() && tree->headerItem()) {
                    QFontMetrics hfm = h->fontMetrics();
                    int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
                    for (int i = 0; i < tree->columnCount(); ++i) {
                        if (h->isSectionHidden(i)) continue;
                        QString t = tree->headerItem()->text(i);
                        // Each visible column header gives its text from the section start plus
                        // the style's header margin, as high as the header.
                        QRect r(h->sectionViewportPosition(i) + margin, 0, hfm.horizontalAdvance(t), h->height());
                        text(name, "column", QRect(h->viewport()->mapToGlobal(r.topLeft()), r.size()), t);
                    }
                }
                // Tree items are listed with an empty rectangle, one entry per non-empty column
                // text.
                for (QTreeWidgetItemIterator it(tree); *it; ++it)
                    for (int i = 0; i < tree->columnCount(); ++i) text(name, "item", QRect(), (*it)->text(i));
            } else if (auto* combo = qobject_cast<QComboBox*>(wd)) {
                QStyleOptionComboBox o;
                o.initFrom(combo);
                o.editable = combo->isEditable();
                QRect field = st->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, combo);
                text(name, "text", drawn(field, Qt::AlignLeft | Qt::AlignVCenter, combo->currentText()),
                     combo->currentText());
                for (int i = 0; i < combo->count(); ++i) text(name, "item", QRect(), combo->itemText(i));
            } else if (auto* edit = qobject_cast<QLineEdit*>(wd)) {
                text(name, "text", global(edit->rect()), edit->text());
            } else if (auto* memo = qobject_cast<QPlainTextEdit*>(wd)) {
                text(name, "text", global(memo->rect()), memo->toPlainText());
            } else if (auto* panel = dynamic_cast<TPanel*>(c)) {
                // Only a panel's own caption is read this way; any panel built on a Qt widget type
                // matched above takes that branch instead.
                QString t = cp(panel->Caption());
                text(name, "caption", drawn(wd->rect(), Qt::AlignCenter, t), t);
            }
            QString hint = cp(c->Hint());
            text(name, "hint", QRect(), hint);
            auto* wc = dynamic_cast<TWinControl*>(c);
            if (!wc) return;
            for (int i = 0; i < wc->ControlCount(); ++i) {
                TControl* child = wc->Controls(i);
                // An unnamed child is named after its parent and index, e.g. "Panel1#2".
                std::string childName = child->Name().empty() ? name + "#" + std::to_string(i) : child->Name();
                walk(child, childName, name);
            }
        };
        // The form itself is the root, with "-" as its parent.
        walk(f, f->Name(), "-");
        // Menu items show only when their menu pops up.
        std::function<void(TMenuItem*)> items = [&](TMenuItem* item) {
            for (int i = 0; i < item->Count(); ++i) {
                TMenuItem* sub = item->Items(i);
                // Captions of "-" are separator lines and are skipped along with hidden items and
                // their sub-items.
                if (!sub->Visible() || sub->Caption() == "-") continue;
                text(sub->Name().empty() ? "-" : sub->Name(), "menu", QRect(), cp(sub->Caption()));
                text(sub->Name().empty() ? "-" : sub->Name(), "hint", QRect(), cp(sub->Hint()));
                items(sub);
            }
        };
        // Only popup menus owned directly by the form are listed.
        for (int i = 0; i < f->ComponentCount(); ++i)
            if (auto* menu = dynamic_cast<TPopupMenu*>(f->Components(i))) items(menu->Items());
        return Ok();
    }

    // An open popup menu as `texts FORM` gives a form: the menu (parent "-")
    // and each item below it, a control with its row. A menu is as wide as
    // its widest item, so an item's text takes its row.
    Outcome MenuTexts(const Words& w) {
        // The popup's rectangle is printed as a control with parent "-", then each visible item as
        // a control whose parent is the menu's name.
        QMenu* popup;
        Outcome o = OpenMenu(w, popup);
        if (o.kind != Kind::Ok) return o;
        Say("texts " + w.target);
        auto rectText = [](const QRect& r) {
            return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
                   std::to_string(r.height());
        };
        auto global = [popup](const QRect& r) { return QRect(popup->mapToGlobal(r.topLeft()), r.size()); };
        Say("control " + w.form + "." + w.control + " - " + rectText(global(popup->rect())));
        const QList<QAction*> actions = popup->actions();
        for (int i = 0; i < actions.size(); ++i) {
            QAction* a = actions[i];
            if (a->isSeparator() || !a->isVisible()) continue;
            // An unnamed action takes the menu's name and its index among all actions, separators
            // included.
            std::string name = a->objectName().isEmpty() ? w.control + "#" + std::to_string(i)
                                                         : a->objectName().toStdString();
            const std::string r = rectText(global(popup->actionGeometry(a)));
            Say("control " + w.form + "." + name + " " + w.control + " " + r);
            if (!a->text().isEmpty())
                Say("text " + w.form + "." + name + " caption " + r + " | " + OneLine(a->text().toStdString()));
            if (!a->statusTip().isEmpty())
                Say("text " + w.form + "." + name + " hint 0 0 0 0 | " + OneLine(a->statusTip().toStdString()));
        }
        return Ok();
    }

    // Depth-first search through sub-menus by objectName without case.
    static bool ContainsAction(QMenu* menu, const std::string& name) {
        for (QAction* a : menu->actions()) {
            if (SameName(a->objectName().toStdString(), name)) return true;
            if (a->menu() && ContainsAction(a->menu(), name)) return true;
        }
        return false;
    }

    // The property must be one of the listed names. A known property the component lacks fails,
    // and an unknown one fails at once.
    Outcome Get(const Words& w) {
        std::string prop = FirstWord(w.rest);
        if (w.form.empty() || prop.empty()) return Failed("get takes FORM.CONTROL PROPERTY");
        TCustomForm* f;
        Outcome o = FormReady(w.form, f);
        if (o.kind != Kind::Ok) return o;
        // Without ".CONTROL" the form itself is read.
        TComponent* comp = f;
        if (!w.control.empty()) {
            comp = FindNamed(f, w.control);
            if (!comp) return NotReady("no control " + w.control + " on " + w.form);
        }
        std::string value;
        bool known = true;
        // Booleans print as 1 or 0.
        auto truth = [](bool b) { return std::string(b ? "1" : "0"); };
        auto* c = dynamic_cast<TControl*>(comp);
        auto* item = dynamic_cast<TMenuItem*>(comp);
        // Caption and Text read the same value, Caption(), which edits and combo boxes override to
        // return their text.
        if (prop == "Caption" || prop == "Text") {
            if (c) value = c->Caption();
            else if (item) value = item->Caption();
            else known = false;
        } else if (prop == "ItemIndex") {
            if (auto* cb = dynamic_cast<TComboBox*>(comp)) value = std::to_string(cb->ItemIndex());
            else if (auto* rg = dynamic_cast<TRadioGroup*>(comp)) value = std::to_string(rg->ItemIndex());
            else if (auto* lv = dynamic_cast<TListView*>(comp)) value = std::to_string(lv->ItemIndex());
            else if (auto* pc = dynamic_cast<TPageControl*>(comp)) value = std::to_string(pc->ActivePageIndex());
            else known = false;
        } else if (prop == "Count") {
            if (auto* cb = dynamic_cast<TComboBox*>(comp)) value = std::to_string(cb->Items()->Count());
            else if (auto* rg = dynamic_cast<TRadioGroup*>(comp)) value = std::to_string(rg->Items()->Count());
            else if (auto* lv = dynamic_cast<TListView*>(comp)) value = std::to_string(lv->Items()->Count());
            else if (auto* pc = dynamic_cast<TPageControl*>(comp)) value = std::to_string(pc->PageCount());
            else if (auto* memo = dynamic_cast<TMemo*>(comp)) value = std::to_string(memo->Lines()->Count());
            else if (auto* pm = dynamic_cast<TPopupMenu*>(comp)) value = std::to_string(pm->Items()->Count());
            else known = false;
        } else if (prop == "Checked") {
            if (auto* cb = dynamic_cast<TCheckBox*>(comp)) value = truth(cb->Checked());
            else if (auto* rb = dynamic_cast<TRadioButton*>(comp)) value = truth(rb->Checked());
            else if (item) value = truth(item->Checked());
            else known = false;
        } else if (prop == "Enabled") {
            if (c) value = truth(c->Enabled());
            else if (item) value = truth(item->Enabled());
            else known = false;
        } else if (prop == "Visible") {
            if (c) value = truth(c->Visible());
            else if (item) value = truth(item->Visible());
            else known = false;
        } else if (prop == "TabVisible") {
            if (auto* page = dynamic_cast<TTabSheet*>(comp)) value = truth(page->TabVisible());
            else known = false;
        } else {
            return Failed("unknown property " + prop);
        }
        if (!known) return Failed((w.control.empty() ? w.form : w.control) + " has no " + prop);
        // Values are converted to UTF-8 and kept on one line.
        Say("get " + w.target + " " + prop + " = " + OneLine(Utf8(value)));
        return Ok();
    }

    // ---- boxes ---------------------------------------------------------------------
    int Box(const kx::win::MessageBoxCall& c) {
        FlushOk();
        // The low four bits of the flags select the box's buttons.
        UINT buttons = c.flags & 0xF;
        bool hasNo = buttons == kx::win::MB_YESNO || buttons == 0x3;  // MB_YESNOCANCEL
        int answer = hasNo ? kx::win::IDNO : kx::win::IDOK;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        // Any answer other than yes, no or ok prints as "cancel".
        const char* name = answer == kx::win::IDYES  ? "yes"
                           : answer == kx::win::IDNO ? "no"
                           : answer == kx::win::IDOK ? "ok"
                                                     : "cancel";
        Say("box " + OneLine(Utf8(c.caption)) + " | " + OneLine(Utf8(c.text)) + " -> " + name);
        return answer;
    }

    std::vector<std::string> lines_;
    Options options_;
    size_t current_ = 0;
    bool lineStarted_ = false;
    // Set only by a wait line with MS.
    int lineWaitMs_ = -1;  // the line's own limit; -1: the options' one
    bool timerPending_ = false;
    bool finished_ = false;
    // Number of the line whose input was sent but whose ok is not printed yet; 0 when none.
    int pendingOk_ = 0;
    std::string pendingLine_;
    // Continuation run by the next Step in place of a new line; null when none.
    std::function<Outcome()> stage_;
    // Measures how long the current line or stage has waited, for the NotReady limit.
    QElapsedTimer clock_;
    std::deque<int> answers_;
    std::deque<std::string> folders_;
};

// The one runner of the process; Start replaces it and Stop clears it.
Runner* g_runner = nullptr;

}  // namespace

// A read failure still creates and begins a runner, so the error goes through the configured
// output and the run ends as finished. Lines split on '\n' with trailing '\r' removed; a final
// newline leaves an empty last line, which is skipped as blank.
void Start(const std::string& path, Options options) {
    EnsureApplication();
    Stop();
    std::vector<std::string> lines;
    std::string why;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        why = path + ": " + file.errorString().toStdString();
    } else if (file.size() > kMaxScriptBytes) {
        why = path + ": larger than 1 MiB";
    } else {
        QByteArray all = file.readAll();
        for (const QByteArray& l : all.split('\n')) {
            std::string s = l.toStdString();
            while (!s.empty() && (s.back() == '\r')) s.pop_back();
            lines.push_back(s);
        }
    }
    g_runner = new Runner(std::move(lines), std::move(options));
    g_runner->Begin();
    if (!why.empty()) g_runner->FailRead(why);
}

void StartFromEnvironment() {
    // An unset or empty variable starts nothing.
    const char* value = std::getenv("KX_UI_SCRIPT");
    if (!value || !*value) return;
    std::string path = value;
    Start(path);
    // The script is for this process only: programs it starts run unscripted.
    unsetenv("KX_UI_SCRIPT");
}

// False before Start, after Stop and once the script has ended.
bool Running() { return g_runner && !g_runner->Finished(); }

void Stop() {
    if (!g_runner) return;
    // End removes the hooks at once. deleteLater deletes the runner later from the event loop, and
    // timers that use it as their context are dropped with it.
    g_runner->End();
    g_runner->deleteLater();
    g_runner = nullptr;
}

}  // namespace vcl::uiscript
