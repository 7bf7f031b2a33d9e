/*
 * Reads and writes INI values through the platform profile functions, matching section and key
 * names without regard to A–Z case. Between BeginUpdate and the outermost EndUpdate, WriteString
 * only appends to pending_. ReadString and ValueExists look in pending_ before the file, so reads
 * made in between see the gathered values. EndUpdate hands all gathered entries to
 * WritePrivateProfileEntries in one call, and CancelUpdate drops them. EraseSection and DeleteKey
 * always go straight to the file.
 */
#include "vcl/inifiles.h"

#include <algorithm>

#include "platform/win32.h"

namespace vcl {
namespace {
// Compares the lengths first, then each character with only ASCII A–Z lowered, so "Main" matches
// "MAIN" while every other byte must be identical.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// A zero-separated list as the profile functions give it.
std::vector<std::string> ListOf(const char* section, const std::string& file) {
    // With a null key the profile call fills the buffer with the key names of the section, and
    // with a null section it gives the section names; each name ends with a zero and the list with
    // a second zero.
    std::vector<char> buf(16384);
    DWORD n = kx::win::GetPrivateProfileStringA(section, nullptr, "", buf.data(), DWORD(buf.size()),
                                                file.c_str());
    std::vector<std::string> out;
    // n counts the characters copied; each step takes one zero-ended name and moves past its
    // terminator, and an empty name marks the end.
    for (DWORD i = 0; i < n;) {
        std::string s(buf.data() + i);
        if (s.empty()) break;
        i += DWORD(s.size() + 1);
        out.push_back(std::move(s));
    }
    return out;
}
}  // namespace

// Searches from the newest entry, so when a key was written twice during an update the last value
// wins.
const TIniFile::Pending* TIniFile::FindPending(const std::string& section, const std::string& ident) const {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (SameText(it->section, section) && SameText(it->ident, ident)) return &*it;
    return nullptr;
}

void TIniFile::RaiseWriteError() const { throw EIniFileException("Unable to write to " + fileName_); }

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
    // A pending value shadows whatever the file holds for the same key.
    if (const Pending* p = FindPending(section, ident)) return p->value;
    char buf[2048];
    DWORD n = kx::win::GetPrivateProfileStringA(section.c_str(), ident.c_str(), defaultValue.c_str(), buf,
                                                sizeof buf, fileName_.c_str());
    // The returned count excludes the terminator, so the string holds exactly the copied text, or
    // the default when the key is absent.
    return std::string(buf, n);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const {
    // The empty default sends a missing key and a non-numeric value alike to defaultValue through
    // StrToIntDef.
    return StrToIntDef(ReadString(section, ident, ""), defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const {
    // The default goes in as 1 or 0, so a missing key returns defaultValue and any stored non-zero
    // number reads as true.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    // While any update is open the write is only recorded; duplicates are kept, and FindPending
    // picks the latest.
    if (updating_ > 0) {
        pending_.push_back({section, ident, value});
        return;
    }
    if (!kx::win::WritePrivateProfileStringA(section.c_str(), ident.c_str(), value.c_str(), fileName_.c_str()))
        RaiseWriteError();
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
    WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) const {
    std::vector<std::string> keys = ListOf(section.c_str(), fileName_);
    // A section that exists but has no keys also reports false here.
    return !keys.empty();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
    if (FindPending(section, ident)) return true;
    for (const auto& k : ListOf(section.c_str(), fileName_))
        if (SameText(k, ident)) return true;
    return false;
}

void TIniFile::ReadSection(const std::string& section, TStrings* names) const {
    names->Clear();
    for (const auto& k : ListOf(section.c_str(), fileName_)) names->Add(k);
}

void TIniFile::ReadSections(TStrings* names) const {
    names->Clear();
    for (const auto& s : ListOf(nullptr, fileName_)) names->Add(s);
}

void TIniFile::EraseSection(const std::string& section) {
    // A null key asks the profile function to remove the whole section.
    if (!kx::win::WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, fileName_.c_str()))
        RaiseWriteError();
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    kx::win::WritePrivateProfileStringA(section.c_str(), ident.c_str(), nullptr, fileName_.c_str());
}

void TIniFile::EndUpdate() {
    // Does nothing when no update is open; only the call that brings the depth to zero writes.
    if (updating_ == 0 || --updating_ > 0) return;
    std::vector<kx::win::ProfileEntry> entries;
    entries.reserve(pending_.size());
    for (auto& p : pending_) entries.push_back({p.section, p.ident, p.value});
    // pending_ is emptied before the write, so after a refused write the gathered values are gone
    // and only the exception reports the failure.
    pending_.clear();
    if (!kx::win::WritePrivateProfileEntries(entries, fileName_.c_str())) RaiseWriteError();
}

void TIniFile::CancelUpdate() {
    // Resets the depth to zero at once, whatever the nesting, so later EndUpdate calls do nothing.
    updating_ = 0;
    pending_.clear();
}

}  // namespace vcl
