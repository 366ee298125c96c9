#include "util/file_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets or clears HOME for one test and puts the old value back afterwards.
class HomeVariable {
public:
    explicit HomeVariable(const char* value) {
        if (const char* old = std::getenv("HOME")) {
            saved_ = old;
        }
        if (value) {
            setenv("HOME", value, 1);
        } else {
            unsetenv("HOME");
        }
    }
    ~HomeVariable() {
        if (saved_) {
            setenv("HOME", saved_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

private:
    std::optional<std::string> saved_;
};

// A fresh folder that the test may also make the working folder.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "file_path_test_XXXXXX").string();
        path_ = fs::canonical(mkdtemp(pattern.data()));
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

std::string Backslashed(std::string text) {
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

struct PathCase {
    const char* text;
    const char* drive;
    const char* path;
};

TEST(FilePath, ConstructionSplitsDriveAndNormalises) {
    HomeVariable home(nullptr);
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
        HomeVariable home(c.home);
        const FilePath p(c.text);
        EXPECT_EQ(c.drive, p.drive);
        EXPECT_EQ(c.path, p.path);
    }
}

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
    const std::string here = Backslashed(folder.path().string());
    ASSERT_EQ('\\', here.front());

    const struct {
        const char* text;
        std::string path;
    } cases[] = {
        {".", here},
        {R"(.\)", here + R"(\)"},
        {R"(.\maps\wall.png)", here + R"(\maps\wall.png)"},
        {R"(.\..\x)", Backslashed(folder.path().parent_path().string()) + R"(\x)"},
        // Only a first, relative "." is the working folder.
        {R"(\.\x)", R"(\.\x)"},
        {R"(a\.)", R"(a\.)"},
        {R"(.x\y)", R"(.x\y)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FilePath p(c.text);
        EXPECT_EQ("", p.drive);
        EXPECT_EQ(c.path, p.path);
    }
}

TEST(FilePath, ParentPathTable) {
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
        FilePath p;
        p.drive = c.drive;
        p.path = c.path;
        const FilePath parent = ParentPath(p);
        EXPECT_EQ(c.parentDrive, parent.drive);
        EXPECT_EQ(c.parentPath, parent.path);
    }
}

TEST(FilePath, FileNameOfTable) {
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

} // namespace
