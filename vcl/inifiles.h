// TIniFile over the platform's INI profile functions, as the VCL's: every read
// and write goes to the file. Ours on top: BeginUpdate/EndUpdate gather the
// writes between them into one locked rewrite of the file.
#pragma once
#include <string>
#include <vector>

#include "vcl/classes.h"
#include "vcl/sysutils.h"

namespace vcl {

// "Unable to write to <file>": a write the system refused.
class EIniFileException : public Exception { using Exception::Exception; };

class TIniFile : public TObject {
    VCL_CLASS(TIniFile, TObject)
public:
    explicit TIniFile(const std::string& fileName) : fileName_(fileName) {}
    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& defaultValue) const;
    // A text that is no integer gives the default ("0x" and "$" hex are numbers).
    int ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const;
    // Any non-zero integer is true.
    bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);  // "1" or "0"

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;
    void ReadSection(const std::string& section, TStrings* names) const;
    void ReadSections(TStrings* names) const;
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);
    void UpdateFile() {}

    // Writes between these go to the file at the outermost EndUpdate, all at
    // once or, when refused, none (EIniFileException; the old file stays whole).
    // Reads in between see the gathered values.
    void BeginUpdate() { ++updating_; }
    void EndUpdate();
    // Drops the gathered writes (a save that failed half-way).
    void CancelUpdate();
    bool Updating() const { return updating_ > 0; }

private:
    struct Pending {
        std::string section, ident, value;
    };
    const Pending* FindPending(const std::string& section, const std::string& ident) const;
    [[noreturn]] void RaiseWriteError() const;

    std::string fileName_;
    int updating_ = 0;
    std::vector<Pending> pending_;
};

}  // namespace vcl
