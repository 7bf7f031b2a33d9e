// The burn dialog's sixteen translatable texts (BurnMessages).
#pragma once
#include <string>
#include <vector>

namespace kx::dravik {

// Text 1..16 as the language file has it, else its built-in wording.
const char* BurnMessage(int number);
// "Image file: ", as the language file has it.
const char* ImageFileText();
// A chosen folder or file whose name code page 936 cannot hold, as the
// language file has it; the names follow it, one a line.
const char* UnfitNameText();
// The image file the image recorder writes, for the burn dialog's device item
// ("z::name"); "" for a real drive.
std::string RecorderImageFile(const std::string& deviceItem);
// Why the image recorder chosen in `deviceItem` must not write its image for a
// DVD burned from `chosenFolder` (the folder the user picked) with `files`
// (UTF-8): the image would replace one of the files, or land in that folder
// at any depth (links, ".." and second names seen through); "" when it may,
// or when no recorder is chosen. The engine refuses the same for the files.
std::string DvdImageRefusal(const std::string& deviceItem, const std::string& chosenFolder,
                            const std::vector<std::string>& files);
// A built-in text written in UTF-8, in the system's code page.
std::string Utf8ToCp936Text(const char8_t* utf8);

}  // namespace kx::dravik
