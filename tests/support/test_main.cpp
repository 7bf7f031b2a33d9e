// Every test program runs with its own XDG folders, so tests never touch the
// user's real settings and can run side by side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string base = fs::temp_directory_path().string() + "/kxtest-XXXXXX";
    std::string root;
    if (char* made = mkdtemp(base.data())) root = made;
    if (!root.empty()) {
        for (const char* sub : {"config", "runtime", "data", "cache", "tmp"})
            fs::create_directories(root + "/" + sub);
        fs::permissions(root + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("KX_TEST_TMP", (root + "/tmp").c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (!root.empty() && !getenv("KX_KEEP_TEST_TMP")) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return rc;
}
