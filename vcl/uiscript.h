// The scripted user: with KX_UI_SCRIPT naming a file, the process runs the
// file's lines from its event loop (also inside modal loops) and acts through
// Qt's input events, as a user at the keyboard and mouse would. It answers
// message boxes and folder choosers and writes "ui-script:" lines to stderr.
// Lines: wait, click, close, choose, type, paste, menu, answer, folder, get,
// rect, texts, sleep and "#" comments (docs/outside-runs.md).
#pragma once
#include <functional>
#include <string>

namespace vcl::uiscript {

struct Options {
    int waitMs = 30000;  // how long a line waits for its target
    // Where the "ui-script: ..." texts go (UTF-8, without the prefix); empty: stderr.
    std::function<void(const std::string& line)> output;
    // An acting line fails at once, instead of waiting, when its control is
    // hidden or disabled by its own flags or a parent's (its page's tab too).
    bool failHiddenOrDisabled = false;
};

// Runs the script in the file from the event loop; replaces a running one.
void Start(const std::string& path, Options options = {});
// Starts the script that KX_UI_SCRIPT names, if any (when the application is made).
void StartFromEnvironment();
// True from Start until the last line ran or one failed.
bool Running();
// Ends a run: the script stops, the responder and the folder answers go.
void Stop();

}  // namespace vcl::uiscript
