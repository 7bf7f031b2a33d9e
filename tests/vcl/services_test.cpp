/*
 * Tests the replaceable hooks held by Services() behind the folder and file choosers, Sleep,
 * message boxes, the clock, the drive list and the tray icon. Each test assigns lambdas to the
 * hooks and calls ResetServices afterwards to bring back the real ones. The real choosers must
 * return at once with no screen. Names coming back from a chooser as UTF-8 are converted to code
 * page 936, and a name that cannot be converted is reported rather than altered.
 */
#include <gtest/gtest.h>

#include "vcl/dialogs.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/services.h"

using namespace vcl;

// With no display the real folder chooser returns false and leaves the starting folder as given,
// and a real TOpenDialog also returns false.
TEST(Services, RealChoosersDoNotWaitWithoutAScreen) {
    std::string folder = "/tmp";
    EXPECT_FALSE(SelectDirectory("Select Path", folder));
    EXPECT_EQ(folder, "/tmp");
    TOpenDialog dlg(nullptr);
    EXPECT_FALSE(dlg.Execute());
}

TEST(Services, TestsReplaceThemAndResetBringsTheRealOnesBack) {
    std::vector<std::string> asked;
    // The hook gets the title and the starting folder by reference, writes the choice into it and
    // returns whether a choice was made.
    Services().chooseFolder = [&](HWND, const std::string& title, std::string& folder) {
        asked.push_back(title);
        folder = "/media/disc/VIDEO_TS";
        return true;
    };
    // The third argument is true here because the dialog's options include ofAllowMultiSelect.
    Services().chooseFiles = [&](const std::string& title, const std::string& filter, bool multiple) {
        asked.push_back(title + "|" + filter + "|" + (multiple ? "many" : "one"));
        return std::vector<std::string>{"/v/a.mpg", "/v/b.mpg"};
    };
    std::vector<DWORD> slept;
    Services().sleep = [&](DWORD ms) { slept.push_back(ms); };
    std::string folder;
    EXPECT_TRUE(SelectDirectory("Select Path", folder));
    EXPECT_EQ(folder, "/media/disc/VIDEO_TS");
    TOpenDialog dlg(nullptr);
    dlg.SetTitle("Add");
    dlg.SetFilter("MPEG|*.mpg");
    dlg.SetOptions(ofAllowMultiSelect);
    ASSERT_TRUE(dlg.Execute());
    // FileName is the first of the returned names and Files holds all of them.
    EXPECT_EQ(dlg.FileName(), "/v/a.mpg");
    EXPECT_EQ(dlg.Files()->Count(), 2);
    vcl::Sleep(500);
    EXPECT_EQ(slept, std::vector<DWORD>{500});
    EXPECT_EQ(asked, (std::vector<std::string>{"Select Path", "Add|MPEG|*.mpg|many"}));
    // After the reset no hook is left, so the real chooser again gives false.
    ResetServices();
    EXPECT_FALSE(SelectDirectory("Select Path", folder));
}

// The choosers hand names over as the desktop gives them (UTF-8); the VCL's
// wrappers turn them into the forms' code page 936 exactly, or sort them out.
TEST(Services, NamesCodePage936CannotHoldAreSortedOutNotKeptWithAQuestionMark) {
    std::string offered = "/home/u/Mein Urlaub \xC3\xA4";  // "ä"
    std::string startedIn;
    Services().chooseFolder = [&](HWND, const std::string&, std::string& folder) {
        startedIn = folder;
        folder = offered;
        return true;
    };
    std::string folder = "/v/\xD6\xD0";  // "中" in code page 936
    std::string unfit;
    // "ä" has no code page 936 form, so the call fails, reports the chooser's UTF-8 name through
    // unfit and leaves folder unchanged.
    EXPECT_FALSE(SelectDirectory("Select Path", folder, 0, &unfit));
    // The starting folder is converted from 936 to UTF-8 before the chooser sees it.
    EXPECT_EQ(startedIn, "/v/\xE4\xB8\xAD");  // the chooser starts in it, named in UTF-8
    EXPECT_EQ(unfit, offered);
    EXPECT_EQ(folder, "/v/\xD6\xD0");
    EXPECT_FALSE(SelectDirectory("Select Path", folder));  // also without anyone to tell

    offered = "/v/caf\xC3\xA9 \xE4\xB8\xAD";  // "café 中"
    unfit.clear();
    ASSERT_TRUE(SelectDirectory("Select Path", folder, 0, &unfit));
    // Every character of "café 中" has a 936 form, so the whole converted name comes back and unfit
    // stays empty.
    EXPECT_EQ(folder, "/v/caf\xA8\xA6 \xD6\xD0");
    EXPECT_EQ(unfit, "");

    Services().chooseFiles = [](const std::string&, const std::string&, bool) {
        return std::vector<std::string>{"/v/\xC3\xA4.mpg", "/v/\xE4\xB8\xAD.mpg"};
    };
    TOpenDialog dlg(nullptr);
    ASSERT_TRUE(dlg.Execute());
    // Names that cannot be converted are left out of Files and kept in Unfit in their UTF-8 form,
    // and FileName is the first name that was kept.
    EXPECT_EQ(dlg.Files()->ToVector(), std::vector<std::string>{"/v/\xD6\xD0.mpg"});
    EXPECT_EQ(dlg.FileName(), "/v/\xD6\xD0.mpg");
    EXPECT_EQ(dlg.Unfit(), std::vector<std::string>{"/v/\xC3\xA4.mpg"});
    Services().chooseFiles = [](const std::string&, const std::string&, bool) {
        return std::vector<std::string>{"/v/\xC3\xA4.mpg"};
    };
    // Execute reports that a choice was made even though no name survives, so callers must check
    // Files or FileName.
    ASSERT_TRUE(dlg.Execute());  // chosen, but nothing can be handed over
    EXPECT_EQ(dlg.Files()->Count(), 0);
    EXPECT_EQ(dlg.FileName(), "");
    EXPECT_EQ(dlg.Unfit().size(), 1u);
    ResetServices();
}

// Runs against the real drive list, so the machine's own mounts are read. The loop checks that "/"
// is present and that no entry is /proc or starts with /sys; rfind at position 0 is the prefix
// test.
TEST(Services, DriveListHoldsTheRootAndNoSystemMounts) {
    auto drives = Services().drives();
    bool root = false;
    for (const auto& d : drives) {
        root |= d.root == "/";
        EXPECT_NE(d.root, "/proc");
        EXPECT_NE(d.root.rfind("/sys", 0), 0u);
    }
    EXPECT_TRUE(root);
}

TEST(Services, TrayIconIsHarmlessWithoutANotificationArea) {
    // With no notification area the icon still keeps its visibility and tooltip, and a balloon
    // hint neither throws nor blocks.
    TTrayIcon icon(nullptr);
    icon.SetHint("Tovana task manager");
    icon.SetVisible(true);
    EXPECT_TRUE(icon.Visible());
    EXPECT_EQ(icon.Native()->toolTip(), "Tovana task manager");
    icon.ShowBalloonHint("a", "b");
    icon.SetVisible(false);
}

TEST(Services, MessageDlgMapsTypesAndButtons) {
    std::vector<std::pair<std::string, UINT>> boxes;
    int answer = 6;
    // The hook records each box's caption and flags and returns whatever answer is set, which
    // MessageDlg maps to a modal result.
    Services().messageBox = [&](HWND, const std::string&, const std::string& caption, UINT flags) {
        boxes.emplace_back(caption, flags);
        return answer;
    };
    // A return of 6 maps to mrYes here and 1 maps to mrOk below. The recorded flags are 0x3 | 0x20
    // for the confirmation with Yes, No and Cancel, 0x40 for information and 0x30 for warning.
    EXPECT_EQ(MessageDlg("Stop?", mtConfirmation, mbYes | mbNo | mbCancel), mrYes);
    answer = 1;
    EXPECT_EQ(MessageDlg("Done", mtInformation, mbOK), mrOk);
    MessageDlg("Stopped", mtWarning, mbOK);
    Application->SetTitle("Dravik");
    // ShowMessage uses the application's title as the caption and passes flags 0.
    ShowMessage("hello");
    ResetServices();
    EXPECT_EQ(boxes, (std::vector<std::pair<std::string, UINT>>{
                         {"Confirm", 0x3 | 0x20}, {"Information", 0x40}, {"Warning", 0x30}, {"Dravik", 0}}));
}
