#include "app/pictures.h"

#include <sys/stat.h>

#include "vcl/extctrls.h"
#include "vcl/graphics.h"

namespace kx::app {

void BlankPicture(vcl::TImage* image) {
    vcl::TCanvas* canvas = image->Canvas();
    canvas->FloodFill(image->ClientWidth() / 2, image->ClientHeight() / 2, vcl::clBlack, vcl::fsSurface);
}

void LoadPictureOrBlank(vcl::TImage* image, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            image->Picture()->LoadFromFile(path);
            return;
        } catch (const std::exception&) {
            // A damaged picture is no reason to stop the box; it shows blank.
            image->Picture()->Clear();
        }
    }
    BlankPicture(image);
}

}  // namespace kx::app
