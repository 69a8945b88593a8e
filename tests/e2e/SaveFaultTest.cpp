// Saving config.yml when the disk is full or the user interrupts: the old file stays whole.
#include "Workspace.h"
#include "config/Yaml.h"

#include <coursekit/config.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <iostream>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

// The example config with a large value that is saved but never printed.
std::string large_config(std::size_t bytes) {
    std::string notes(bytes, 'x');
    for (std::size_t i = 79; i < notes.size(); i += 80) notes[i] = ' ';
    return test_config("INFO") + "Extra:\n  notes: " + notes + "\n";
}

class SaveUnderFaults : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.add_plugin("probe.so", "tp_probe");
    }
    RunResult save(RunOptions o) const {
        o.cwd = ws.path();
        o.input = signed_in + "3\n";
        o.env = {{"XDG_CONFIG_HOME", ws.xdg().string()}};
        return run_program(build_dir() / "coursekit", o);
    }
    Workspace ws{large_config(256 << 10)};
};

// The menu says that the save failed, why, and that the file is as it was: not that the number
// typed was wrong.
TEST_F(SaveUnderFaults, FullDiskIsReportedAndTheOldFileStays) {
    const std::string before = ws.config();
    const auto r = save({.file_size_limit = 128u << 10});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // the save failed, input then ended at the menu
    const std::string file = (ws.dir / "config.yml").string();
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 设置无法保存到 " + file + ": 无法写入 " + file +
                                 ": File too large。该文件保持原样，没有改动\n"));
    EXPECT_THAT(r.out, Not(HasSubstr(failure_line)));
    EXPECT_EQ(ws.config(), before);
}

TEST_F(SaveUnderFaults, InterruptAtAnyMomentLeavesTheOldFileOrTheNewOne) {
    const std::string before = ws.config();
    const auto whole = save({});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::string after = ws.config();
    ASSERT_NE(after, before);

    // One run uninterrupted shows how long a run takes; the interrupts are spread over its last
    // part, where the save is.
    const auto started = std::chrono::steady_clock::now();
    write_file(ws.dir / "config.yml", before);
    save({});
    const auto run_time =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    int old_kept = 0, new_written = 0;
    for (int i = 0; i < 14; ++i) {
        write_file(ws.dir / "config.yml", before);
        const auto r = save({.interrupt_after = run_time * (60 + 5 * i) / 100});
        const std::string now = ws.config();
        if (now == before)
            ++old_kept;
        else if (now == after.substr(0, after.find("cookie: sealed:v1:")) + now.substr(now.find("cookie: sealed:v1:")))
            ++new_written;
        else
            ADD_FAILURE() << "config.yml is neither the old nor a new whole file after an interrupt at " << i;
        EXPECT_NO_THROW(load_yaml_file(ws.dir / "config.yml"));
        EXPECT_TRUE(r.signal == SIGINT || r.exit_code == 0);
    }
    std::cout << "interrupts: " << old_kept << " left the old file, " << new_written << " the new one\n";
}

TEST(SaveThroughALink, WritesTheLinkedFileAndKeepsTheLink) {
    install_test_accounts();
    Workspace ws;
    namespace fs = std::filesystem;
    fs::create_directories(ws.dir / "dotfiles");
    fs::rename(ws.dir / "config.yml", ws.dir / "dotfiles" / "coursekit.yml");
    fs::create_symlink("dotfiles/coursekit.yml", ws.dir / "config.yml");
    const auto r = ws.run(signed_in + "2\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(fs::is_symlink(ws.dir / "config.yml"));
    EXPECT_EQ(fs::read_symlink(ws.dir / "config.yml"), "dotfiles/coursekit.yml");
    EXPECT_THAT(read_file(ws.dir / "dotfiles" / "coursekit.yml"), HasSubstr("cookie: sealed:v1:"));
}

// What saves killed part-way left is removed at the next start, and said on the developer log:
// the program's own temporary files of config.yml alone, the user's, written before the run.
TEST(SaveLeftovers, AreRemovedAtTheNextStartAndNothingElse) {
    namespace fs = std::filesystem;
    Workspace ws;
    enum class Kind { file, folder, link };
    struct Planted {
        const char* name;
        Kind kind;
        bool before_the_run;
        bool foreign;
        bool removed;
    };
    const Planted planted[] = {
        {"config.yml.tmp-Ab12Cd", Kind::file, true, false, true},
        {"config.yml.tmp-zzzzzz", Kind::file, true, false, true},
        {"config.yml.tmp-After1", Kind::file, false, false, false},  // a save of a run after this one's start
        {"config.yml.tmp-Other1", Kind::file, true, true, false},    // another user's
        {"config.yml.tmp-Ab12C", Kind::file, true, false, false},    // not mkstemp's six
        {"config.yml.tmp-Ab12Cd7", Kind::file, true, false, false},
        {"config.yml.tmp-Ab-2Cd", Kind::file, true, false, false},
        {"platform.yml.tmp-Ab12Cd", Kind::file, true, false, false},  // another file's
        {"config.yml.bak-Ab12Cd", Kind::file, true, false, false},
        {"config.yml.tmp-Dir123", Kind::folder, true, false, false},
        {"config.yml.tmp-Lnk123", Kind::link, true, false, false},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& p : planted) {
        const fs::path path = ws.dir / p.name;
        if (p.kind == Kind::folder) fs::create_directory(path);
        if (p.kind == Kind::link) fs::create_symlink("config.yml", path);
        if (p.kind == Kind::file) write_file(path, "half a config");
        if (p.kind != Kind::link)
            fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(p.before_the_run ? -1 : 1));
        if (p.foreign && root) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
    }
    const auto r =
        run_program(build_dir() / "coursekit",
                    {.cwd = ws.path(), .env = {{"XDG_CONFIG_HOME", ws.xdg().string()}}, .args = {"--debug", "list"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& p : planted) {
        if (p.foreign && !root) continue;
        const fs::path path = ws.dir / p.name;
        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), p.removed) << p.name;
        EXPECT_EQ(r.err.find("Removed " + path.string() + ", left by a save") != std::string::npos, p.removed)
            << p.name << "\n"
            << r.err;
    }
    EXPECT_NO_THROW(load_yaml_file(ws.dir / "config.yml"));
}

}  // namespace
}  // namespace coursekit
