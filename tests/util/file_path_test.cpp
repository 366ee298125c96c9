/*
 * Pins down how a path text becomes a FilePath with a drive and a path, how parents and names are
 * cut from it, and which files count as existing. Most tests walk a table of inputs and expected
 * results, with the input added to failure messages. Construction reads HOME for a leading "~" and
 * the working folder for a leading ".", so tests that depend on them set that process-wide state
 * first, through guards that restore it at scope end. The existence tests create real entries in a
 * temporary folder, with separate cases for Windows and other systems.
 */
#include "util/file_path.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/test_platform.h"

namespace {

namespace fs = std::filesystem;

// Sets or clears HOME for one test and puts the old value back afterwards.
class HomeVariable {
public:
    // The old value is copied into a string before HOME changes, because the pointer from getenv
    // may not stay valid once the environment is modified.
    explicit HomeVariable(const char* value) {
        if (const char* old = std::getenv("HOME")) {
            saved_ = old;
        }
        test_platform::SetEnvironment("HOME", value);
    }
    ~HomeVariable() { test_platform::SetEnvironment("HOME", saved_ ? saved_->c_str() : nullptr); }

private:
    // Empty means HOME was not set at all, which the destructor restores by passing nullptr. A
    // HOME that was set to an empty text is kept as an empty string instead.
    std::optional<std::string> saved_;
};

// A fresh folder that the test may also make the working folder.
class TempFolder {
public:
    TempFolder() { path_ = test_platform::MakeTempFolder("file_path_test_"); }
    ~TempFolder() {
        // With an error code, remove_all reports a failed deletion there instead of throwing a
        // filesystem error, which would end the run if it left this destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Switches the working folder of the whole process and returns to the earlier one on destruction.
// Declare it after the TempFolder it enters: locals are destroyed in reverse, so the process
// leaves the folder before it is deleted, which Windows requires.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// Works on its own copy, so the caller's text keeps its slashes: "/tmp/f" gives "\tmp\f", and
// backslashes already there stay.
std::string Backslashed(std::string text) {
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

// One table row: the text given to the constructor, then the drive and path expected from it.
struct PathCase {
    const char* text;
    const char* drive;
    const char* path;
};

TEST(FilePath, ConstructionSplitsDriveAndNormalises) {
    // With HOME unset, the rows starting with "~" keep it whatever the machine's own setting is.
    HomeVariable home(nullptr);
    // Only backslashes separate folders here, so "maps/../wall.png" stays as it is. In
    // "a\b\c\..\..\d" the first ".." removes c and the second removes b, leaving "a\d". A bare
    // "C:" stays in the path with an empty drive, while "C:tex" is split.
    const PathCase cases[] = {
        {R"(C:\a\..\b\)", "C:", R"(\b\)"},
        {R"(a\\b)", "", R"(a\b)"},
        {R"(..\x)", "", R"(..\x)"},
        {R"(\..)", "", R"(\..)"},
        {R"(C:)", "", R"(C:)"},
        {R"(x\.\y)", "", R"(x\.\y)"},
        {R"(~\tex)", "", R"(~\tex)"},
        {R"(~)", "", R"(~)"},
        {R"(maps/wall.png)", "", R"(maps/wall.png)"},
        {R"(maps/../wall.png)", "", R"(maps/../wall.png)"},
        {R"(C:\maps\\wall.png)", "C:", R"(\maps\wall.png)"},
        {R"(\\a\\\b\\)", "", R"(\a\b\)"},
        {R"(a\b\..\c)", "", R"(a\c)"},
        {R"(a\b\c\..\..\d)", "", R"(a\d)"},
        // Walking above a one-letter folder keeps the ".." rather than pointing at another file.
        {R"(a\b\..\..\c)", "", R"(a\..\c)"},
        {R"(\a\..\..)", "", R"(\..)"},
        {R"(x\~)", "", R"(x\~)"},
        {R"(\~\t)", "", R"(\~\t)"},
        {R"(C:tex)", "C:", R"(tex)"},
        {R"(1:x)", "1:", R"(x)"},
        {R"(a\)", "", R"(a\)"},
        {R"(\)", "", R"(\)"},
        {R"(\\)", "", R"(\)"},
        {R"(a\b\..\)", "", R"(a\)"},
        {"", "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.text);
        const FilePath p(c.text);
        EXPECT_EQ(c.drive, p.drive);
        EXPECT_EQ(c.path, p.path);
    }
}

// Passing false leaves doubled backslashes, ".." and a leading "." in place. The last check shows
// that leaving the flag out equals passing true.
TEST(FilePath, ClearedFlagOnlySplitsTheDrive) {
    const PathCase cases[] = {
        {R"(C:\a\..\b)", "C:", R"(\a\..\b)"},
        {R"(a\\b\)", "", R"(a\\b\)"},
        {R"(C:)", "", R"(C:)"},
        {R"(.\x)", "", R"(.\x)"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.text);
        const FilePath p(c.text, false);
        EXPECT_EQ(c.drive, p.drive);
        EXPECT_EQ(c.path, p.path);
    }
    EXPECT_EQ(FilePath(R"(a\\b)", true), FilePath(R"(a\\b)"));
}

// Runs the two steps separately on one object: SplitDrive moves "D:" out of the path and leaves
// the doubled backslash, then NormalizePath collapses it without touching the drive. The trailing
// "\." survives both.
TEST(FilePath, SplitDriveAndNormalizeInPlace) {
    FilePath p;
    p.path = R"(D:\x\\y\.)";
    SplitDrive(p);
    EXPECT_EQ("D:", p.drive);
    EXPECT_EQ(R"(\x\\y\.)", p.path);
    NormalizePath(p);
    EXPECT_EQ("D:", p.drive);
    EXPECT_EQ(R"(\x\y\.)", p.path);
}

TEST(FilePath, TildeStartsFromTheHomeFolder) {
    const struct {
        const char* home;
        const char* text;
        const char* drive;
        const char* path;
    } cases[] = {
        {R"(D:\users\me)", R"(~\tex)", "D:", R"(\users\me\tex)"},
        {R"(D:\users\me)", R"(~\..\tex\)", "D:", R"(\users\tex\)"},
        {R"(D:\users\me)", R"(~)", "D:", R"(\users\me)"},
        {R"(\home\me\)", R"(~\tex)", "", R"(\home\me\tex)"},
        // Only a first, relative "~" is the home folder.
        {R"(D:\users\me)", R"(a\~\tex)", "", R"(a\~\tex)"},
        {R"(D:\users\me)", R"(\~\tex)", "", R"(\~\tex)"},
        {R"(D:\users\me)", R"(~x\tex)", "", R"(~x\tex)"},
        {"", R"(~\tex)", "", R"(~\tex)"},
        {nullptr, R"(~\tex)", "", R"(~\tex)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.home ? c.home : "(unset)") << " " << c.text);
        // Must come before the FilePath, which looks HOME up while it is constructed. Being inside
        // the loop, it restores the old value before the next row.
        HomeVariable home(c.home);
        const FilePath p(c.text);
        EXPECT_EQ(c.drive, p.drive);
        EXPECT_EQ(c.path, p.path);
    }
}

// Expects the ".." and the forward slashes of HOME to come back unchanged, and an unset HOME to
// give an empty FilePath. The inner blocks end one HOME setting before the next begins.
TEST(FilePath, HomePathSplitsTheDriveWithoutNormalising) {
    {
        HomeVariable home(R"(E:\a\..\b)");
        EXPECT_EQ("E:", HomePath().drive);
        EXPECT_EQ(R"(\a\..\b)", HomePath().path);
    }
    {
        HomeVariable home("/home/me");
        EXPECT_EQ("", HomePath().drive);
        EXPECT_EQ("/home/me", HomePath().path);
    }
    {
        HomeVariable home(nullptr);
        EXPECT_EQ(FilePath(), HomePath());
    }
}

TEST(FilePath, LeadingDotIsTheWorkingFolder) {
    TempFolder folder;
    WorkingFolder cwd(folder.path());
    std::string here = Backslashed(folder.path().string());
    std::string parent = Backslashed(folder.path().parent_path().string());
    std::string drive;
#ifdef _WIN32
    // There the working folder starts with its drive, which the path keeps apart.
    drive = here.substr(0, 2);
    // Drops the two drive characters, so "C:\t\f" leaves "\t\f", the form expected in the path
    // field.
    here.erase(0, 2);
    parent.erase(0, 2);
#endif
    ASSERT_EQ('\\', here.front());

    // With "/tmp/f" as working folder, ".\maps\wall.png" should give "\tmp\f\maps\wall.png" and
    // ".\..\x" should give "\tmp\x".
    const struct {
        const char* text;
        bool fromWorkingFolder;
        std::string path;
    } cases[] = {
        {".", true, here},
        {R"(.\)", true, here + R"(\)"},
        {R"(.\maps\wall.png)", true, here + R"(\maps\wall.png)"},
        {R"(.\..\x)", true, parent + R"(\x)"},
        // Only a first, relative "." is the working folder.
        {R"(\.\x)", false, R"(\.\x)"},
        {R"(a\.)", false, R"(a\.)"},
        {R"(.x\y)", false, R"(.x\y)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FilePath p(c.text);
        EXPECT_EQ(c.fromWorkingFolder ? drive : "", p.drive);
        EXPECT_EQ(c.path, p.path);
    }
}

TEST(FilePath, ParentPathTable) {
    // A parent keeps its trailing backslash, and one at the end of the input does not count as a
    // level: "a\b\" gives "a\". Where no parent remains, the drive is emptied too, as for "C:"
    // with "a".
    const struct {
        const char* drive;
        const char* path;
        const char* parentDrive;
        const char* parentPath;
    } cases[] = {
        {"", "", "", ""},
        {"C:", R"(\)", "", ""},
        {"C:", R"(a\b)", "C:", R"(a\)"},
        {"", R"(a\b\)", "", R"(a\)"},
        {"C:", R"(\maps\wall.png)", "C:", R"(\maps\)"},
        {"", R"(\a)", "", R"(\)"},
        {"C:", "a", "", ""},
        {"", R"(a\)", "", ""},
        {"", R"(ab\)", "", ""},
        {"", "maps/wall.png", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drive << c.path);
        // The fields are filled directly, so ParentPath receives exactly the table's text, not
        // what construction would make of it.
        FilePath p;
        p.drive = c.drive;
        p.path = c.path;
        const FilePath parent = ParentPath(p);
        EXPECT_EQ(c.parentDrive, parent.drive);
        EXPECT_EQ(c.parentPath, parent.path);
    }
}

TEST(FilePath, FileNameOfTable) {
    // A closing backslash is skipped when a folder precedes the name, so "maps\sub\" gives "sub".
    // Forward slashes do not separate, so "maps/wall.png" is one name.
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {R"(C:\maps\wall.png)", "wall.png"},
        {R"(maps\sub\)", "sub"},
        {"wall.png", "wall.png"},
        {R"(ab\)", R"(ab\)"},
        {R"(a\)", ""},
        {R"(\)", ""},
        {"", ""},
        {"maps/wall.png", "maps/wall.png"},
        {R"(\wall.png)", "wall.png"},
        {R"(C:\maps\wall.png\)", "wall.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.name, FileNameOf(c.text));
    }
}

TEST(FilePath, FileExistsOpensOnlyExistingFiles) {
    TempFolder folder;
    const fs::path file = folder.path() / "wall.png";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is looked up.
    std::ofstream(file) << "x";
    ASSERT_TRUE(fs::exists(file));

    EXPECT_TRUE(FileExists(file.string()));
    // Written with Windows separators.
    EXPECT_TRUE(FileExists(Backslashed(file.string())));

    EXPECT_FALSE(FileExists((folder.path() / "missing.png").string()));
    EXPECT_FALSE(FileExists(Backslashed((folder.path() / "missing.png").string())));
    EXPECT_FALSE(FileExists(folder.path().string()));
    EXPECT_FALSE(FileExists(""));
}

#ifdef _WIN32
// Here the test is CreateFileA itself: drive letters, both separators, any letter case, paths relative
// to the working folder or to the current drive's root, and the Linux file system seen as drive Z:.
TEST(FilePath, FileExistsTakesWindowsPaths) {
    TempFolder folder;
    // The bare and drive-relative "Wall.png" rows resolve against this folder, and the row without
    // a drive needs its drive to be the current one.
    WorkingFolder cwd(folder.path());
    std::ofstream(folder.path() / "Wall.png") << "x";
    const std::string full = Backslashed((folder.path() / "Wall.png").string());
    ASSERT_EQ(':', full[1]) << full;
    std::string upper = full;
    // toupper is undefined for negative values other than EOF, so a plain char goes through
    // unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string slashed = full;
    for (char& c : slashed) c = c == '\\' ? '/' : c;

    const struct {
        std::string text;
        bool exists;
    } cases[] = {
        {full, true},
        {slashed, true},
        {upper, true},
        {full.substr(2), true},                  // from the root of the current drive
        {full.substr(0, 2) + "Wall.png", true},  // drive-relative: the drive's working folder
        {"Wall.png", true},
        {std::string(SCENE_EXAMPLES) + "/brick.png", true},
        {full + ".missing", false},
        {full.substr(0, 2) + "\\no-such-folder\\Wall.png", false},
        {Backslashed(folder.path().string()), false},  // a folder is not a file
        {Backslashed(folder.path().string()) + "\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.exists, FileExists(c.text));
    }
}
#else
// Should a check block on the FIFO anyway, a writer opened after a while lets it return, so the
// test fails on its result instead of hanging the run.
class FifoUnblocker {
public:
    explicit FifoUnblocker(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
    ~FifoUnblocker() {
        {
            // Setting the flag under the mutex keeps the change from falling between the thread's
            // test of done_ and its wait, where the wake-up would be lost. The lock is released
            // before notifying, so the woken thread can take it at once.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for tests done_ before sleeping, so a stop requested early ends the loop at once.
        // It returns false after five seconds without a stop, and then the body tries to release a
        // blocked reader.
        while (!wake_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) {
            // Without a reader, a non-blocking open for writing fails at once instead of waiting,
            // so the destructor's join cannot hang here. With a reader blocked in open, it
            // succeeds and lets that reader continue.
            const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
    }

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    // Must stay the last member: members are initialised in declaration order, and the thread uses
    // the path, mutex, condition and flag as soon as it starts.
    std::thread thread_;
};

TEST(FilePath, FileExistsCountsPipesSocketsAndDevicesAsMissing) {
    TempFolder folder;
    const fs::path fifo = folder.path() / "pipe.png";
    if (mkfifo(fifo.c_str(), 0600) != 0) GTEST_SKIP() << "no FIFOs here: " << std::strerror(errno);
    {
        FifoUnblocker unblocker(fifo.string());
        EXPECT_FALSE(FileExists(fifo.string()));
        EXPECT_FALSE(FileExists(Backslashed(fifo.string())));
    }

    const fs::path socketPath = folder.path() / "socket.png";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the strcpy below also writes a terminating zero into the fixed-size
    // sun_path.
    ASSERT_LT(socketPath.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's entry in the folder; no listen call is needed for the
    // check.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_FALSE(FileExists(socketPath.string()));
    close(listener);

    if (fs::exists("/dev/null")) {
        EXPECT_FALSE(FileExists("/dev/null"));
    }
}
#endif

}  // namespace
