// The skin's INI reader: the platform's profile functions with three value
// formats of its own (rectangle, point, skin entry).
#pragma once
#include <string>

#include "vcl/graphics.h"

namespace kx::foundation {

class CSEIniReader {
public:
    explicit CSEIniReader(std::string fileName) : fileName_(std::move(fileName)) {}
    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // The platform's lenient integer read (leading digits count; none: 0).
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // "left, top, right, bottom": absent or fewer than three commas gives def.
    // Numbers are read strictly: EConvertError for anything but an integer,
    // and for a rectangle a control cannot take: a number outside
    // -vcl::MaxControlCoord..vcl::MaxControlCoord, or a width (right - left)
    // or height (bottom - top) above vcl::MaxControlCoord. A negative width or
    // height is kept (the control becomes 0 wide or high).
    vcl::TRect ReadRect(const std::string& section, const std::string& key, const vcl::TRect& def) const;
    // "x, y": absent or without a comma gives def. EConvertError as ReadRect's,
    // also for a number outside -vcl::MaxControlCoord..vcl::MaxControlCoord.
    vcl::TPoint ReadPoint(const std::string& section, const std::string& key, const vcl::TPoint& def) const;
    // "file, count": the count; absent or without a comma gives 0 and leaves file alone.
    int ReadSkinEntry(const std::string& section, const std::string& key, std::string& file) const;

private:
    std::string fileName_;
};

// Numbers of a skin are combined only through checked arithmetic: false when
// the exact difference a - b does not fit in 32 bits (out is left alone).
bool CheckedSubtract(int a, int b, int& out);


}  // namespace kx::foundation
