#pragma once
// Where the lines of a document's text start, for the line numbers of reports, in about two bytes a
// line: a list of every start as a byte offset took eight, a quarter of a file that an exporter writes
// a vertex a line (thirty-odd bytes), held while the whole document is loaded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fcd {

class LineTable {
public:
    // A line starts at `offset` (after a line break). Starts are added in increasing order.
    void AddLineStart(size_t offset) {
        const size_t block = offset >> kBlockBits;
        while (startsBefore_.size() <= block) startsBefore_.push_back(inBlock_.size());
        inBlock_.push_back(static_cast<uint16_t>(offset & kBlockMask));
    }

    // The line (from 1) of the byte at `offset`.
    size_t LineOf(size_t offset) const {
        const size_t block = offset >> kBlockBits;
        if (block >= startsBefore_.size()) return inBlock_.size() + 1;
        const auto first = inBlock_.begin() + static_cast<ptrdiff_t>(startsBefore_[block]);
        const auto last = block + 1 < startsBefore_.size()
                              ? inBlock_.begin() + static_cast<ptrdiff_t>(startsBefore_[block + 1])
                              : inBlock_.end();
        const auto within = static_cast<uint16_t>(offset & kBlockMask);
        return static_cast<size_t>(std::upper_bound(first, last, within) - inBlock_.begin()) + 1;
    }

private:
    static constexpr unsigned kBlockBits = 16;
    static constexpr size_t kBlockMask = (size_t{1} << kBlockBits) - 1;
    std::vector<size_t> startsBefore_;  // per block of the text: the line starts before it
    std::vector<uint16_t> inBlock_;     // per line start after the first: its offset in its block
};

}  // namespace fcd
