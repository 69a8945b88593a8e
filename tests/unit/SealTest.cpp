#include <coursekit/config.h>

#include "config/Seal.h"
#include "config/Store.h"
#include "config/Yaml.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace coursekit {
namespace {
using test::TempDir;

// Each test gets its own key folder through XDG_CONFIG_HOME.
class Seal : public ::testing::Test {
protected:
    void use_key_home(const TempDir& home) { ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1); }
    void SetUp() override { use_key_home(home_); }
    TempDir home_;
};

TEST_F(Seal, RoundTripAndKeyFileIsPrivate) {
    const std::string cookie = "_uid=123; fid=314; vc3=abc==";
    const std::string sealed = seal::seal(cookie);
    EXPECT_TRUE(sealed.starts_with("sealed:v1:"));
    EXPECT_EQ(sealed.find("_uid"), std::string::npos);
    EXPECT_EQ(seal::unseal(sealed), cookie);
    EXPECT_NE(seal::seal(cookie), sealed);  // fresh nonce each time

    struct stat st {};
    ASSERT_EQ(::stat(seal::key_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(seal::key_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A umask that leaves new folders writable by the group would get the key refused.
TEST_F(Seal, FoldersMadeForTheKeyArePrivateWhateverTheUmask) {
    ::setenv("XDG_CONFIG_HOME", (home_ / "config" / "nested").c_str(), 1);
    const mode_t before = ::umask(002);
    const std::string sealed = seal::seal("x");
    ::umask(before);
    EXPECT_EQ(seal::unseal(sealed), "x");
    for (const auto& folder :
         {home_ / "config", home_ / "config" / "nested", home_ / "config" / "nested" / "coursekit"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(Seal, AnotherUsersKeyIsRefused) {
    const std::string sealed = seal::seal("secret");
    TempDir other;
    use_key_home(other);
    seal::seal("makes this user's key");
    EXPECT_THROW(seal::unseal(sealed), SealError);
}

TEST_F(Seal, DamagedValuesAreRefused) {
    std::string sealed = seal::seal("secret");
    std::string flipped = sealed;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    for (const std::string& bad :
         {flipped, std::string("sealed:v1:"), std::string("sealed:v1:!!!"), sealed.substr(0, sealed.size() / 2),
          std::string("sealed:dpapi:v1:AAAA")})  // sealed on Windows: never taken as a cookie
        EXPECT_THROW(seal::unseal(bad), SealError) << bad;
}

TEST_F(Seal, StoreSealsOnSetAndAcceptsClearValues) {
    GloConfig::data = parse_yaml("UserData:\n  auto-sign: true\n", "c");
    store::set_saved_cookie("a=1;b=2;");
    const std::string stored = GloConfig::data.find("UserData")->find("cookie")->scalar();
    EXPECT_TRUE(seal::is_sealed(stored));
    EXPECT_EQ(store::saved_cookie(), "a=1;b=2;");

    GloConfig::data = parse_yaml("UserData:\n  cookie: typed=by; hand=1\n", "c");
    EXPECT_EQ(store::saved_cookie(), "typed=by; hand=1");

    GloConfig::data = parse_yaml("UserData:\n  cookie: 'sealed:v1:AAAA'\n", "c");
    EXPECT_THROW(store::saved_cookie(), SealError);

    GloConfig::data = parse_yaml("UserData: {}\n", "c");
    EXPECT_EQ(store::saved_cookie(), "");
    store::set_saved_cookie("");
    EXPECT_EQ(GloConfig::data.find("UserData")->find("cookie")->scalar(), "");
}

class Pipe {
public:
    Pipe() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close(fds_[0]); }
    void close_write() { close(fds_[1]); }

private:
    static void close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2];
};

std::string read_to_end(int fd) {
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// Two programs saving for the first time at one moment, with one key folder: both seal, and
// both under the one key that the folder ends with, and no half-made file stays behind.
TEST_F(Seal, FirstUseByTwoProcessesAtOnceEndsWithOneKey) {
    for (int round = 0; round < 20; ++round) {
        TempDir home;
        use_key_home(home);
        Pipe start;
        std::vector<std::pair<pid_t, std::unique_ptr<Pipe>>> sealers;
        for (int k = 0; k < 2; ++k) {
            auto out = std::make_unique<Pipe>();
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                start.close_write();
                char c;
                while (::read(start.read_end(), &c, 1) < 0 && errno == EINTR) {}
                int status = 0;
                try {
                    const std::string sealed = seal::seal("cookie of round " + std::to_string(round));
                    if (::write(out->write_end(), sealed.data(), sealed.size()) != static_cast<ssize_t>(sealed.size()))
                        status = 2;
                } catch (const std::exception& e) {
                    const std::string why = e.what();
                    status = ::write(out->write_end(), why.data(), why.size()) >= 0 ? 1 : 2;
                }
                ::_exit(status);
            }
            out->close_write();
            sealers.emplace_back(pid, std::move(out));
        }
        start.close_write();  // both go now
        for (auto& [pid, out] : sealers) {
            const std::string sealed = read_to_end(out->read_end());
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": " << sealed;
            EXPECT_EQ(seal::unseal(sealed), "cookie of round " + std::to_string(round)) << "round " << round;
        }
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(seal::key_path().parent_path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"seal.key"}) << "round " << round;
    }
}

}  // namespace
}  // namespace coursekit
