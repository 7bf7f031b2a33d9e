// Two starts of the program at the same moment: exactly one is the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// Passed to posix_spawn so that each peer starts with this test's own environment.
extern char** environ;

namespace {

// Both descriptors belong to the test: in is the write end of the peer's stdin and out is the read
// end of its stdout. A pid of -1 means the spawn failed.
struct Peer {
    pid_t pid = -1;
    int in = -1, out = -1;
};

// A failed pipe2 returns a default Peer, whose pid of -1 then fails the ASSERT_GT in the test.
Peer start(const std::string& program) {
    int in[2], out[2];
    // Close-on-exec: the other peer must not keep this one's stdin open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the new descriptors 0 and 1 without close-on-exec, so the child keeps them
    // across exec while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    Peer p;
    if (posix_spawn(&p.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The test closes the child's ends, so closing p.in later gives the peer end-of-file, and
    // answer() ends if the peer dies.
    close(in[0]);
    close(out[1]);
    p.in = in[1];
    p.out = out[0];
    return p;
}

// Reads byte by byte up to a newline or end of file. For example, "first\n" gives "first", and a
// peer that exits without printing gives "".
std::string answer(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

TEST(SingleInstance, StartsAtTheSameMomentMakeExactlyOneFirst) {
    const std::string peer = std::string(KX_BUILD_DIR) + "/tests/kx_app_instance_peer";
    // With SIGPIPE ignored, a write to a peer that has already exited fails, and the ASSERT
    // reports it instead of the signal killing the test.
    signal(SIGPIPE, SIG_IGN);
    constexpr int kStarts = 2;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<Peer> peers;
        for (int i = 0; i < kStarts; ++i) {
            peers.push_back(start(peer));
            ASSERT_GT(peers.back().pid, 0);
        }
        // All are loaded and waiting; let them check together.
        for (auto& p : peers) ASSERT_EQ(write(p.in, "g", 1), 1);
        std::vector<std::string> said;
        for (auto& p : peers) said.push_back(answer(p.out));
        EXPECT_EQ(std::count(said.begin(), said.end(), "first"), 1);
        EXPECT_EQ(std::count(said.begin(), said.end(), "second"), kStarts - 1);
        for (auto& p : peers) {
            // Closing stdin ends the peer's read loop, so it drops its guard and exits 0. This
            // must come before waitpid, or the wait never returns.
            close(p.in);
            close(p.out);
            int status = 0;
            waitpid(p.pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
}

}  // namespace
