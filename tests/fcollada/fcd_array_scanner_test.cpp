// The second thread's scanner on plain strings, fed in chunks of every size: the arrays it finds, where
// their texts start and how long they are once parsed, their numbers, and the arrays it leaves to the
// loader, must not depend on where the chunks cut the bytes.

#include "platform/fcollada/fast_loader/fcd_array_scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fcollada/fast_loader/fcd_text_rules.h"

namespace {

// One line per array begun: its parsed length (or where its head ends) and its numbers, or "given up".
struct Recorded {
    std::vector<size_t> offsets;
    std::vector<std::string> lines;
    std::vector<size_t> capacities;  // of each list published
};

// Writes down what the scanner tells: one line per array begun. Asks the scanner to stop every array
// after `stopAfter` numbers, where it then stands.
class RecordingSink : public fcd::ScanSink {
public:
    explicit RecordingSink(size_t stopAfter) : stopAfter_(stopAfter) {}

    bool BeginArray(size_t offset, size_t& firstCheck) override {
        recorded.offsets.push_back(offset);
        recorded.lines.emplace_back();
        open_ = true;
        firstCheck = stopAfter_;
        return true;
    }
    void Publish(size_t offset, fcd::ScannedArray array) override {
        EXPECT_TRUE(open_);
        EXPECT_EQ(offset, recorded.offsets.back());
        std::string& line = recorded.lines.back();
        line = array.headEnd == fcd::ScannedArray::kWhole ? std::to_string(array.length)
                                                          : "head@" + std::to_string(array.headEnd);
        line += ":";
        for (const float value : array.numbers) {
            char number[32];
            std::snprintf(number, sizeof number, " %g", value);
            line += number;
        }
        recorded.capacities.push_back(array.numbers.capacity());
    }
    void EndArray() override {
        EXPECT_TRUE(open_);
        if (recorded.lines.back().empty()) recorded.lines.back() = "given up";
        open_ = false;
    }
    size_t Check(size_t count, size_t position) override {
        EXPECT_TRUE(open_);
        return count == stopAfter_ ? position : kReadOn;
    }

    Recorded recorded;

private:
    size_t stopAfter_;
    bool open_ = false;
};

// Feeds `bytes` in chunks of `chunk` bytes as the second thread does: what a call leaves is offered
// again with the next chunk, each chunk followed by a zero byte, the last one final.
Recorded Scan(const std::string& bytes, size_t chunk, size_t stopAfter = fcd::ScanSink::kReadOn) {
    RecordingSink sink(stopAfter);
    const large_buffers::Arena closed;
    fcd::ArrayScanner scanner(sink, closed, fcd::ByteOrderMarkLength(bytes.data(), bytes.size()), bytes.size());
    std::string pending;
    size_t base = 0;
    for (size_t at = 0; at < bytes.size() || at == 0; at += chunk) {
        pending += bytes.substr(at, chunk);
        const bool final = at + chunk >= bytes.size();
        const size_t used = scanner.Feed(pending.data(), pending.size(), base, final);
        EXPECT_LE(used, pending.size());
        pending.erase(0, used);
        base += used;
    }
    return sink.recorded;
}

// `marked`: the bytes, with a '|' where the text of each array the scanner should begin starts.
std::string Unmarked(const std::string& marked, std::vector<size_t>& starts, size_t skip) {
    std::string bytes;
    for (const char c : marked) {
        if (c == '|') {
            starts.push_back(bytes.size() - skip);
        } else {
            bytes += c;
        }
    }
    return bytes;
}

constexpr size_t kChunks[] = {1, 2, 3, 5, 8, 13, 64, 1 << 20};

TEST(ArrayScanner, FindsArraysAndTheirNumbersWhereverChunksCut) {
    constexpr size_t kNoStop = fcd::ScanSink::kReadOn;
    struct Case {
        const char* name;
        std::string marked;
        std::vector<std::string> expected;  // per array begun
        size_t stopAfter = kNoStop;
    };
    const std::vector<Case> cases = {
        {"plain", "<a><float_array id=\"x\" count=\"3\">|1 2 3</float_array></a>", {"5: 1 2 3"}},
        {"two arrays, other elements between",
         "<float_array>|-1.5 2e3</float_array><int_array>4 5</int_array><float_arrayx>6</float_arrayx>"
         "<float_array\n\tid='y'>|+7\t.5</float_array>",
         {"8: -1.5 2000", "5: 7 0.5"}},
        // The parser turns each CR LF into one LF: the length is of the folded text.
        {"CR LF pairs counted once", "<float_array>|1\r\n2\r\n\r\n3\r\r</float_array>", {"8: 1 2 3"}},
        {"a byte-order mark before the text", "\xEF\xBB\xBF<float_array>|1 2</float_array>", {"3: 1 2"}},
        {"quotes holding '>' and '/'",
         "<float_array name='a>b' id=\"c/\" sid=\"/>\">|4 5</float_array><float_array a=\"/\"/>",
         {"3: 4 5"}},
        {"self-closing and empty arrays", "<float_array id=\"e\"/><float_array count=\"0\">|</float_array>", {"0:"}},
        {"a comment ends what the scanner reads", "<float_array>|1 <!-- 2 --> 3</float_array>", {"2: 1"}},
        {"a token that is not a number",
         "<float_array>|1 x 2</float_array><float_array>|3</float_array>",
         {"given up", "1: 3"}},
        {"a sign alone", "<float_array>|1 + 2</float_array>", {"given up"}},
        {"a number followed by a letter", "<float_array>|1 2a</float_array>", {"given up"}},
        {"an entity", "<float_array>|1&#32;2</float_array>", {"given up"}},
        {"forms only the slow reader takes", "<float_array>|1e400 5</float_array>", {"given up"}},
        {"long numbers",
         "<float_array>|0.1234567890123456789012345 123456789012345678901234567890</float_array>",
         {"58: 0.123457 1.23457e+29"}},
        {"the file ends inside a number", "<float_array>|1 2 3.5", {"given up"}},
        {"the file ends inside the tag", "<x/><float_array id=\"a", {}},
        {"the file ends inside the name", "<x/><float_arr", {}},
        // Asked to stop after two numbers: the head holds them, and ends where the third starts in the
        // folded text.
        {"stopped by the sink", "<float_array>|1\r\n2\r\n3 4</float_array>", {"head@4: 1 2"}, 2},
        {"stopped before the first number", "<float_array>|\r\n 1 2</float_array>", {"head@2:"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> starts;
        const std::string bytes = Unmarked(c.marked, starts, c.marked.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
        for (const size_t chunk : kChunks) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            const Recorded scanned = Scan(bytes, chunk, c.stopAfter);
            EXPECT_EQ(scanned.offsets, starts);
            EXPECT_EQ(scanned.lines, c.expected);
        }
    }
}

// The declared count sizes the list when it is written plainly, bounded by what the rest of the file
// can hold; otherwise the list grows as the numbers come.
TEST(ArrayScanner, ReservesByTheCountWrittenPlainly) {
    const std::string padding(1000, ' ');  // room for 500 numbers after the array's text
    struct Case {
        const char* attributes;
        size_t reserved;  // at least; 0: not reserved by the count
    };
    const Case cases[] = {
        {"count=\"100\"", 100},         {"count = '100'", 100},
        {"count=\" 100\n\"", 100},      {"id=\"count\" count=\"100\"", 100},
        {"count=\"99999999999\"", 500}, {"xcount=\"100\"", 0},
        {"count=\"100x\"", 0},          {"count=\"&#49;00\"", 0},
        {"count=\"-100\"", 0},          {"count=100", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const std::string bytes = std::string("<float_array ") + c.attributes + ">1</float_array>" + padding;
        for (const size_t chunk : {size_t{3}, size_t{1} << 20}) {
            const Recorded scanned = Scan(bytes, chunk);
            ASSERT_EQ(scanned.lines, std::vector<std::string>{"1: 1"});
            if (c.reserved == 0) {
                EXPECT_LT(scanned.capacities[0], size_t{50});
            } else {
                EXPECT_GE(scanned.capacities[0], c.reserved);
                EXPECT_LE(scanned.capacities[0], bytes.size());
            }
        }
    }
}

}  // namespace
