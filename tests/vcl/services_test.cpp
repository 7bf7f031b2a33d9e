#include <gtest/gtest.h>

#include "vcl/dialogs.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/services.h"

using namespace vcl;

TEST(Services, RealChoosersDoNotWaitWithoutAScreen) {
    std::string folder = "/tmp";
    EXPECT_FALSE(SelectDirectory("Select Path", folder));
    EXPECT_EQ(folder, "/tmp");
    TOpenDialog dlg(nullptr);
    EXPECT_FALSE(dlg.Execute());
}

TEST(Services, TestsReplaceThemAndResetBringsTheRealOnesBack) {
    std::vector<std::string> asked;
    Services().chooseFolder = [&](HWND, const std::string& title, std::string& folder) {
        asked.push_back(title);
        folder = "/media/disc/VIDEO_TS";
        return true;
    };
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
    EXPECT_EQ(dlg.FileName(), "/v/a.mpg");
    EXPECT_EQ(dlg.Files()->Count(), 2);
    vcl::Sleep(500);
    EXPECT_EQ(slept, std::vector<DWORD>{500});
    EXPECT_EQ(asked, (std::vector<std::string>{"Select Path", "Add|MPEG|*.mpg|many"}));
    ResetServices();
    EXPECT_FALSE(SelectDirectory("Select Path", folder));
}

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
    Services().messageBox = [&](HWND, const std::string&, const std::string& caption, UINT flags) {
        boxes.emplace_back(caption, flags);
        return answer;
    };
    EXPECT_EQ(MessageDlg("Stop?", mtConfirmation, mbYes | mbNo | mbCancel), mrYes);
    answer = 1;
    EXPECT_EQ(MessageDlg("Done", mtInformation, mbOK), mrOk);
    MessageDlg("Stopped", mtWarning, mbOK);
    Application->SetTitle("Dravik");
    ShowMessage("hello");
    ResetServices();
    EXPECT_EQ(boxes, (std::vector<std::pair<std::string, UINT>>{
                         {"Confirm", 0x3 | 0x20}, {"Information", 0x40}, {"Warning", 0x30}, {"Dravik", 0}}));
}
