// The spelling of host paths in messages.
#include "util/win32_compat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_platform.h"

TEST(SystemSpelling, HostPathsAreToldAsTheSystemWritesThem) {
    const std::filesystem::path folder = test_platform::MakeTempFolder("system_spelling_");
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder / "maps");
    const std::string file = (folder / "maps" / "wall.png").string();
    std::ofstream(file) << "x";
#ifdef _WIN32
    EXPECT_EQ(SystemSpelling(file), file);
    EXPECT_EQ(SystemSpelling("C:\\no\\such.png"), "C:\\no\\such.png");
#else
    std::string backslashed = file;
    for (char& c : backslashed) {
        if (c == '/') c = '\\';
    }
    EXPECT_EQ(SystemSpelling(file), file);
    EXPECT_EQ(SystemSpelling(backslashed), file);  // opens under its "/" spelling
    EXPECT_EQ(SystemSpelling("\\no\\such\\folder\\x.png"), "/no/such/folder/x.png");
    // A file whose name holds a backslash is named as it is.
    const std::string odd = (folder / "a\\b.png").string();
    std::ofstream(odd) << "x";
    EXPECT_EQ(SystemSpelling(odd), odd);
#endif
    std::filesystem::remove_all(folder);
}
