/*
 * Checks a UTF-8 folder before the core makes it or names files in it. FolderProblem refuses one
 * with no exact code page 936 form, or with a '?' in a part not made yet; UsableOutputFolder adds
 * the room check and shows any refusal in a modal error box naming the folder.
 */
#include "core/output_folder.h"

#include <sys/stat.h>

#include "core/kestro_texts.h"
#include "kestro/output_names.h"
#include "platform/win32.h"

namespace kx::host {

FolderNameProblem FolderProblem(const std::string& folder) {
    std::string cp936;
    if (!win::Utf8ToCp936Exact(folder, cp936)) return FolderNameProblem::NotCp936;
    // The parts still to be made: from the folder up to the first that exists.
    std::string path = folder;
    while (!path.empty()) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) break;
        const size_t slash = path.find_last_of('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.find('?') != std::string::npos) return FolderNameProblem::Question;
        // Example: for '/data/a?/b' with only '/data' existing, the walk checks 'b', then 'a?',
        // and answers Question. A name with no slash, or one just under the root, ends the walk.
        if (slash == std::string::npos || slash == 0) break;
        path.resize(slash);
    }
    return FolderNameProblem::None;
}

bool UsableOutputFolder(HWND owner, const std::string& folder, size_t room) {
    std::string text;
    switch (FolderProblem(folder)) {
        case FolderNameProblem::NotCp936: text = TxtFolderNotCp936.GetText(); break;
        case FolderNameProblem::Question: text = TxtFolderQuestion.GetText(); break;
        case FolderNameProblem::None:
            if (names::FolderBytes(folder) <= room) return true;
            text = TxtFolderTooLong.GetText();
            // The limit replaces the text's first %s, or is appended when the text has none.
            if (const size_t at = text.find("%s"); at != std::string::npos)
                text.replace(at, 2, std::to_string(room));
            else
                text += " " + std::to_string(room);
            break;
    }
    text += "\n" + win::Cp936Shown(folder);
    win::MessageBoxA(owner, text.c_str(), "Application error", win::MB_OK | win::MB_ICONERROR | win::MB_TASKMODAL);
    return false;
}

}  // namespace kx::host
