// Battery saves under faults: a process killed in the middle of a save, a
// directory that cannot be written, a full or read-only file system, a write
// that fails part way, and save files that cannot be read. The previous save
// must stay whole and every failure must be reported.
//
// Each fault runs in a forked child, so that dropped privileges, resource
// limits and private mounts end with it; the child sends its findings back
// through a pipe (an empty report means all was as expected).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "cartridge/battery.h"
#include "cartridge/cartridge.h"
#include "cartridge/save_file.h"
#include "machine/machine.h"
#include "core/memory.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t Nobody = 65534;

std::vector<u8> Pattern(u8 seed) {
    std::vector<u8> v(SaveRamBytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = u8(seed + i * 13 + (i >> 9));
    return v;
}

std::vector<u8> SaveRam() { return std::vector<u8>(mem.CpuMemory + 0x6000, mem.CpuMemory + 0x8000); }

// Runs `body` in a child process and returns its report, plus a note when the
// child did not end normally.
std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        std::string report = body();
        size_t done = 0;
        while (done < report.size()) {
            ssize_t n = write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " [child ended with status " + std::to_string(status) + "]";
    return report;
}

// Root passes every permission check, so a denial needs an ordinary user.
std::string BecomeOrdinaryUser() {
    if (geteuid() != 0) return "";
    if (setgroups(0, nullptr) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
        setresuid(Nobody, Nobody, Nobody) != 0)
        return std::string("cannot drop privileges: ") + std::strerror(errno);
    return "";
}

// Lets the ordinary user reach the test's directory.
void OpenUpPath(const std::string& dir) {
    for (fs::path p = dir; p.has_relative_path() && p != fs::temp_directory_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
}

std::vector<std::string> OtherFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name != "game.nes" && name != "game.sav" && name != "filler") out.push_back(name);
    }
    return out;
}

// In the child: loads the battery image in `dir` (whose save holds `old`),
// changes the RAM, closes, and reports anything other than a failed close with
// `expectedError`, the old save whole and no file left behind.
std::string SaveOverOldFile(const std::string& dir, const std::vector<u8>& old, const std::string& expectedError) {
    std::ostringstream report;
    std::string image = dir + "/game.nes";
    if (LoadCartridge(image.c_str()) != 0) return "load failed: " + CartridgeLoadError();
    if (SaveRam() != old) report << "the old save was not loaded; ";
    std::vector<u8> changed = Pattern(0x5A);
    std::memcpy(mem.CpuMemory + 0x6000, changed.data(), changed.size());
    int closed = CloseCartridge();
    if (closed != 0) report << "close reported success; ";
    if (CartridgeSaveError() != expectedError) report << "error was '" << CartridgeSaveError() << "'; ";
    if (ReadWholeFile(dir + "/game.sav") != old) report << "the old save changed; ";
    for (const std::string& name : OtherFiles(dir)) report << "left behind: " << name << "; ";
    return report.str();
}

class SaveFaultTest : public MachineTest {
protected:
    std::vector<u8> Old = Pattern(0x11);

    // A battery image (16 KiB of PRG, no CHR ROM) and its previous save in `dir`.
    void Prepare(const std::string& dir) {
        fs::create_directories(dir);
        WriteScratchFile(dir + "/game.nes", TestImage(1, 0, 0x02).Bytes());
        WriteScratchFile(dir + "/game.sav", Old);
    }
};

TEST_F(SaveFaultTest, KilledBetweenTheTemporaryFileAndTheRename) {
    Prepare(Dir);
    const std::string image = Dir + "/game.nes";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child stops itself at the last moment before the rename, for the
        // parent to look at the files and kill it there.
        if (LoadCartridge(image.c_str()) != 0) _exit(10);
        std::vector<u8> changed = Pattern(0x5A);
        std::memcpy(mem.CpuMemory + 0x6000, changed.data(), changed.size());
        SaveReplaceHook = [](const char*) { raise(SIGSTOP); };
        CloseCartridge();
        _exit(11);  // never reached when the parent kills it
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "child ended with status " << status;
    // At the moment of the kill: the new save sits complete in its temporary file.
    std::vector<std::string> temporary = OtherFiles(Dir);
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_EQ(ReadWholeFile(Dir + "/" + temporary[0]), Pattern(0x5A));
    EXPECT_EQ(ReadWholeFile(Dir + "/game.sav"), Old);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The previous save is whole and is what the next load sees.
    EXPECT_EQ(ReadWholeFile(Dir + "/game.sav"), Old);
    ASSERT_EQ(LoadCartridge(image.c_str()), 0);
    EXPECT_EQ(SaveRam(), Old);
    ASSERT_EQ(CloseCartridge(), 1) << CartridgeSaveError();
    EXPECT_EQ(ReadWholeFile(Dir + "/game.sav"), Old);
}

TEST_F(SaveFaultTest, FailedSavesKeepTheOldFileAndSaySo) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& dir)> breakIt;  // in the child; non-empty = cannot
        const char* error;                                           // after "<dir>/game.sav: "
    } cases[] = {
        {"read-only directory",
         [](const std::string& dir) {
             fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
             fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
             return BecomeOrdinaryUser();
         },
         "cannot write the battery save (create: Permission denied)"},
        {"write fails part way",
         [](const std::string&) {
             // Files may grow to 4 KiB: the save's second half is refused.
             signal(SIGXFSZ, SIG_IGN);
             rlimit limit{4096, 4096};
             return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::string("setrlimit failed");
         },
         "cannot write the battery save (write: File too large)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = Dir + "/" + c.name;
        Prepare(dir);
        OpenUpPath(dir);
        std::string expected = dir + "/game.sav: " + c.error;
        std::string report = InChild([&] {
            std::string broken = c.breakIt(dir);
            return broken.empty() ? SaveOverOldFile(dir, Old, expected) : broken;
        });
        EXPECT_EQ(report, "");
        EXPECT_EQ(ReadWholeFile(dir + "/game.sav"), Old);
    }
}

// A read-only folder that holds a save the player may write: no new file can
// go beside it, so the save itself is overwritten rather than the session lost.
TEST_F(SaveFaultTest, ReadOnlyDirectoryWithAWritableSave) {
    Prepare(Dir);
    OpenUpPath(Dir);
    std::string save = Dir + "/game.sav";
    fs::permissions(save, fs::perms::all);  // the file is the player's to write
    fs::permissions(Dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    std::vector<u8> changed = Pattern(0x5A);
    std::string report = InChild([&]() -> std::string {
        std::string user = BecomeOrdinaryUser();
        if (!user.empty()) return user;
        std::string image = Dir + "/game.nes";
        if (LoadCartridge(image.c_str()) != 0) return "load failed: " + CartridgeLoadError();
        std::memcpy(mem.CpuMemory + 0x6000, changed.data(), changed.size());
        if (CloseCartridge() != 1) return "close failed: " + CartridgeSaveError();
        return "";
    });
    fs::permissions(Dir, fs::perms::owner_all);
    EXPECT_EQ(report, "");
    EXPECT_EQ(ReadWholeFile(save), changed);
    EXPECT_TRUE(OtherFiles(Dir).empty());
}

// A full disk and a read-only file system, on a small tmpfs mounted in a
// private mount namespace (root only; elsewhere the test is skipped).
TEST_F(SaveFaultTest, FullAndReadOnlyFileSystems) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& dir)> breakIt;  // after the files are in place
        const char* error;
    } cases[] = {
        {"full",
         [](const std::string& dir) {
             // Fill the file system, then free one page: the save's first
             // 4 KiB are written and the rest is refused.
             int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
             if (fd < 0) return std::string("cannot create the filler");
             std::vector<char> block(4096, 'x');
             off_t size = 0;
             while (write(fd, block.data(), block.size()) == ssize_t(block.size())) size += off_t(block.size());
             if (errno != ENOSPC) return std::string("filler stopped with ") + std::strerror(errno);
             int ok = ftruncate(fd, size - 4096);
             close(fd);
             return ok == 0 ? std::string() : std::string("ftruncate failed");
         },
         "cannot write the battery save (write: No space left on device)"},
        {"read-only",
         [](const std::string& dir) {
             return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0
                        ? std::string()
                        : std::string("remount failed: ") + std::strerror(errno);
         },
         "cannot write the battery save (create: Read-only file system)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = Dir + "/" + c.name;
        fs::create_directories(dir);
        std::string report = InChild([&]() -> std::string {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=128k") != 0)
                return std::string("SKIP no private tmpfs: ") + std::strerror(errno);
            Prepare(dir);
            std::string broken = c.breakIt(dir);
            if (!broken.empty()) return broken;
            return SaveOverOldFile(dir, Old, dir + "/game.sav: " + c.error);
        });
        if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report.substr(5);
        EXPECT_EQ(report, "");
    }
}

// Save files that are there but cannot be read must not stop a load, and must
// not be overwritten by RAM that never held them.
TEST_F(SaveFaultTest, UnreadableSavesAreNeitherFatalNorReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::string& save)> make;
        const char* problem;
    } cases[] = {
        {"a directory", [](const std::string& save) { fs::create_directories(save + "/inside"); }, "Is a directory"},
        {"a FIFO", [](const std::string& save) { ASSERT_EQ(mkfifo(save.c_str(), 0644), 0); }, "not a regular file"},
        {"no read permission",
         [](const std::string& save) {
             WriteScratchFile(save, Pattern(0x11));
             fs::permissions(save, fs::perms::owner_write);
         },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = Dir + "/" + c.name;
        fs::create_directories(dir);
        WriteScratchFile(dir + "/game.nes", TestImage(1, 0, 0x02).Bytes());
        std::string save = dir + "/game.sav";
        c.make(save);
        OpenUpPath(dir);
        fs::permissions(dir, fs::perms::others_write, fs::perm_options::add);  // the save could be replaced
        struct stat before;
        ASSERT_EQ(lstat(save.c_str(), &before), 0);
        std::string expected =
            save + ": battery save not written: the existing file could not be read (" + c.problem + ") and is left as it was";
        std::string report = InChild([&]() -> std::string {
            std::string user = BecomeOrdinaryUser();
            if (!user.empty()) return user;
            std::string image = dir + "/game.nes";
            if (LoadCartridge(image.c_str()) != 0) return "load failed: " + CartridgeLoadError();
            std::string out;
            if (SaveRam() != std::vector<u8>(SaveRamBytes, 0)) out += "save RAM not zero; ";
            CpuWrite(0x6000, 0x77);
            ResetMachine();  // reads the save again: same finding
            if (CloseCartridge() != 0) out += "close reported success; ";
            if (CartridgeSaveError() != expected) out += "error was '" + CartridgeSaveError() + "'; ";
            return out;
        });
        EXPECT_EQ(report, "");
        struct stat after;
        ASSERT_EQ(lstat(save.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(OtherFiles(dir).empty());
    }
}

// The headless runner reports a save it could not write with one line on
// stderr and exit code 4, after its usual last line.
TEST_F(SaveFaultTest, HeadlessRunnerExitsFourWithTheMessage) {
    Prepare(Dir);
    fs::remove(Dir + "/game.sav");
    fs::create_directories(Dir + "/game.sav");  // in the save's place: cannot be read or replaced
    std::string out = Dir + "/stdout.txt", err = Dir + "/stderr.txt";
    std::string command = std::string(VARNOK_BINARY_DIR) + "/varnok-headless run " + Dir + "/game.nes --frames 3 >" +
                          out + " 2>" + err;
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    std::vector<u8> errBytes = ReadWholeFile(err), outBytes = ReadWholeFile(out);
    EXPECT_EQ(std::string(errBytes.begin(), errBytes.end()),
              "varnok-headless: " + Dir +
                  "/game.sav: battery save not written: the existing file could not be read (Is a directory) and is "
                  "left as it was\n");
    EXPECT_EQ(std::string(outBytes.begin(), outBytes.end()).rfind("frames=3 ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(Dir + "/game.sav"));
}

}  // namespace
