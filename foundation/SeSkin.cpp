/*
 * Reads a form's Skin.ini and applies it to the form's control list: each control's rectangle and
 * position, then bitmaps for the exactly named skinned classes. LoadSkin normalises the folder and
 * checks that the INI exists before ApplySkin runs. Every read goes through Step, which rethrows a
 * conversion, graphic or open error with the section, key and file appended, so one bad entry
 * stops the pass and the controls before it keep their changes. LoadBitmap opens bitmap names only
 * inside skinFolder.
 */
#include "foundation/SeSkin.h"

#include <sys/stat.h>

#include <cstdarg>

#include "foundation/Seinireader.h"
#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "foundation/Wqtrackbar.h"
#include "kestro/qxframework.h"
#include "vcl/forms.h"
#include "vcl/sysutils.h"

namespace kx::foundation {

namespace {
// Only a regular file counts; a missing path or a folder named Skin.ini gives false.
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the error happened, in the words of a skin's author.
struct Place {
    // Held by reference: each Place is built for a single Step call and only read inside it, while
    // the strings it names are unchanged.
    const std::string& section;
    const std::string& key;
    const std::string& file;
    // e.g. section MainForm, key PlayRect and file /skins/a/Skin.ini give " ([MainForm] PlayRect
    // in /skins/a/Skin.ini)".
    std::string Text() const { return " ([" + section + "] " + key + " in " + file + ")"; }
};

// A bitmap of the skin: only a plain name inside the folder is opened.
vcl::TBitmap LoadBitmap(const std::string& folder, const std::string& name) {
    // Any slash, backslash, colon or ".." is refused before opening, as an EFOpenError, so Step
    // adds the place as for any other open failure.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos || name.find("..") != std::string::npos)
        throw vcl::EFOpenError("Cannot open file \"" + name + "\": a skin names only files of its own folder");
    vcl::TBitmap bitmap;
    // folder already ends in '/', as LoadSkin guarantees.
    bitmap.LoadFromFile(folder + name);
    return bitmap;
}

// Runs one step of the skin; its error is raised again, of the same class,
// with the section, key and file added.
template <class F>
void Step(const Place& where, F&& step) {
    // Only these three classes get the place appended; any other exception passes through
    // unchanged.
    try {
        step();
    } catch (const vcl::EConvertError& e) {
        throw vcl::EConvertError(e.Message() + where.Text());
    } catch (const vcl::EInvalidGraphic& e) {
        throw vcl::EInvalidGraphic(e.Message() + where.Text());
    } catch (const vcl::EFOpenError& e) {
        throw vcl::EFOpenError(e.Message() + where.Text());
    }
}
}  // namespace

bool CSkinEngine::LoadSkin(const std::string& folder) {
    skinFolder = folder;
    // A trailing backslash becomes '/', then '/' is added if still missing: "skins\a\" and
    // "skins/a" both become "skins/a/".
    if (!skinFolder.empty() && skinFolder.back() == '\\') skinFolder.back() = '/';
    if (!skinFolder.empty() && skinFolder.back() != '/') skinFolder += '/';
    const std::string ini = skinFolder + "Skin.ini";
    // Without an owner or a Skin.ini nothing is read, but skinFolder has already been replaced.
    if (!owner || !IsFile(ini)) return false;
    CSEIniReader reader(ini);
    ApplySkin(reader);
    return true;
}

void CSkinEngine::ApplySkin(const CSEIniReader& reader) {
    // The form's Name is the INI section for every key of every control.
    const std::string section = owner->Name();
    const std::string& file = reader.FileName();
    // The form's own list of controls, in its order; controls inside panels keep their place.
    for (int i = 0; i < owner->ControlCount(); ++i) {
        vcl::TControl* c = owner->Controls(i);
        const std::string& name = c->Name();

        std::string key = name + "Rect";
        // Rect runs before Pos, so a Pos entry moves the control to its own left and top while
        // keeping the size the Rect gave.
        Step({section, key, file}, [&] {
            // ReadRect refuses a rectangle a control cannot take; the sizes are still checked sums.
            vcl::TRect r = reader.ReadRect(section, key, c->BoundsRect());
            int width = 0, height = 0;
            // e.g. Left -5 and Right 20 give width 25; this fails only when the exact difference
            // leaves 32 bits.
            if (!CheckedSubtract(r.Right, r.Left, width) || !CheckedSubtract(r.Bottom, r.Top, height))
                throw vcl::EConvertError("The rectangle " + vcl::IntToStr(r.Left) + ", " + vcl::IntToStr(r.Top) +
                                         ", " + vcl::IntToStr(r.Right) + ", " + vcl::IntToStr(r.Bottom) +
                                         " is out of range");
            // SetBounds takes width and height, not right and bottom, hence the differences.
            c->SetBounds(r.Left, r.Top, width, height);
        });
        key = name + "Pos";
        Step({section, key, file}, [&] {
            // The current position is the default, so a missing key leaves the control where it
            // is.
            vcl::TPoint p = reader.ReadPoint(section, key, vcl::Point(c->Left(), c->Top()));
            c->SetBounds(p.X, p.Y, c->Width(), c->Height());
        });

        // Exact class names: a descendant is not skinned (a link button keeps its look).
        const std::string cls = c->ClassName();
        if (cls == "TwqSkinForm") {
            auto* f = dynamic_cast<TwqSkinForm*>(c);
            key = section;
            Step({section, key, file}, [&] {
                std::string bitmap = reader.ReadString(section, key, "");
                // An empty name or a failed cast changes nothing.
                if (bitmap.empty() || !f) return;
                vcl::TBitmap glyph = LoadBitmap(skinFolder, bitmap);
                f->SetTransparentColor(0xFF00FF);
                f->Glyph()->Assign(glyph);
            });
        } else if (cls == "TwqSkinButton") {
            auto* b = dynamic_cast<TwqSkinButton*>(c);
            key = name + "Skin";
            Step({section, key, file}, [&] {
                std::string bitmap;
                int count = reader.ReadSkinEntry(section, key, bitmap);
                if (count == 0 || bitmap.empty() || !b) return;
                vcl::TBitmap skin = LoadBitmap(skinFolder, bitmap);
                // A count outside 1..4 is only logged; the bitmap is still assigned and SetDivNum
                // keeps the button's old frame count.
                if (count < 1 || count > 4)
                    QxDebugLine("Skin: [%s] %s: %d frames refused, %s keeps %d", section.c_str(), key.c_str(), count,
                              name.c_str(), b->DivNum());
                // SetDivNum resizes and reshapes from the skin it holds at this point, before the
                // new bitmap is assigned.
                b->SetDivNum(count);
                b->Skin()->Bitmap()->Assign(skin);
                // Mask is forced on, so the window is shaped from frame 0 of the new strip.
                b->SetMask(true);
            });
        } else if (cls == "TwqSkinTrackBar") {
            auto* t = dynamic_cast<TwqSkinTrackBar*>(c);
            key = name + "Skin";
            Step({section, key, file}, [&] {
                std::string bitmap = reader.ReadString(section, key, "");
                if (bitmap.empty() || !t) return;
                vcl::TBitmap bar = LoadBitmap(skinFolder, bitmap);
                t->BarSkin()->Bitmap()->Assign(bar);
            });
            key = name + "SliderSkin";
            Step({section, key, file}, [&] {
                std::string bitmap;
                int count = reader.ReadSkinEntry(section, key, bitmap);
                if (count == 0 || bitmap.empty() || !t) return;
                vcl::TPicture slider;
                // The trackbar takes the slider as a picture, so the loaded bitmap is wrapped in
                // one first.
                slider.Bitmap()->Assign(LoadBitmap(skinFolder, bitmap));
                t->SetSliderDivNum(count);
                t->SetSliderSkin(slider);
            });
        } else if (cls == "TwqSkinNumber") {
            auto* n = dynamic_cast<TwqSkinNumber*>(c);
            key = name + "Skin";
            Step({section, key, file}, [&] {
                std::string bitmap;
                int count = reader.ReadSkinEntry(section, key, bitmap);
                if (count == 0 || bitmap.empty() || !n) return;
                int max = 0;  // images count - 1
                // e.g. count 10 allows the digits 0..9; a count whose count - 1 leaves 32 bits is
                // refused before any bitmap is loaded.
                if (!CheckedSubtract(count, 1, max))
                    throw vcl::EConvertError("'" + vcl::IntToStr(count) +
                                             "' is not a valid number of images: the last value (count - 1) is "
                                             "out of range");
                vcl::TBitmap skin = LoadBitmap(skinFolder, bitmap);
                n->SetMin(0);
                n->SetMax(max);
                n->Skin()->Bitmap()->Assign(skin);
            });
            // Read outside Step, even when no Skin entry exists, with true as the default; the
            // lenient integer read means a bad value raises nothing here.
            if (n) n->SetMask(reader.ReadBool(section, name + "Mask", true));
        }
    }
}

}  // namespace kx::foundation
