// Pictures of the capture application's boxes, loaded from the program folder.
#pragma once
#include <string>

namespace vcl {
class TImage;
}

namespace kx::app {

// Loads the BMP file into the image; when it is missing or unreadable the
// image shows the blank picture instead (no message).
void LoadPictureOrBlank(vcl::TImage* image, const std::string& path);

// The blank picture: the image's canvas flood-filled from its centre over the
// black surface with the canvas's brush.
void BlankPicture(vcl::TImage* image);

}  // namespace kx::app
