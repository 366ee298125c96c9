// The line table: the line of every byte of a text, against counting the line breaks before it.
#include "platform/fcollada/fast_loader/fcd_line_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

fcd::LineTable TableOf(const std::string& text) {
    fcd::LineTable table;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') table.AddLineStart(i + 1);
    }
    return table;
}

TEST(LineTable, GivesTheLineOfEveryByte) {
    std::mt19937 random(7);
    struct Case {
        const char* label;
        size_t size;
        int breakEvery;  // about one line break in this many bytes (0: none)
    } cases[] = {
        {"no line breaks", 200000, 0},
        {"short lines", 200000, 8},
        {"a vertex a line", 300000, 33},
        {"lines longer than a block", 400000, 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text(c.size, 'x');
        for (char& ch : text) {
            if (c.breakEvery > 0 && random() % static_cast<unsigned>(c.breakEvery) == 0) ch = '\n';
        }
        const fcd::LineTable table = TableOf(text);
        size_t line = 1;
        for (size_t offset = 0; offset < text.size(); ++offset) {
            ASSERT_EQ(table.LineOf(offset), line) << offset;
            if (text[offset] == '\n') ++line;
        }
        // Past the end: the last line.
        EXPECT_EQ(table.LineOf(text.size()), line);
        EXPECT_EQ(table.LineOf(text.size() * 4), line);
    }
}

TEST(LineTable, LineBreaksAtTheEdgesOfBlocks) {
    // Breaks just before, at and after a block's first byte, and a text that ends in one.
    std::string text(3 * 65536 + 10, 'x');
    for (const size_t at : {size_t{0}, size_t{65534}, size_t{65535}, size_t{65536}, size_t{131071}, text.size() - 1})
        text[at] = '\n';
    const fcd::LineTable table = TableOf(text);
    EXPECT_EQ(table.LineOf(0), 1u);
    EXPECT_EQ(table.LineOf(1), 2u);
    EXPECT_EQ(table.LineOf(65534), 2u);
    EXPECT_EQ(table.LineOf(65535), 3u);
    EXPECT_EQ(table.LineOf(65536), 4u);
    EXPECT_EQ(table.LineOf(65537), 5u);
    EXPECT_EQ(table.LineOf(131071), 5u);
    EXPECT_EQ(table.LineOf(131072), 6u);
    EXPECT_EQ(table.LineOf(text.size() - 1), 6u);
    EXPECT_EQ(table.LineOf(text.size()), 7u);
    EXPECT_EQ(fcd::LineTable().LineOf(123456), 1u);
}

}  // namespace
