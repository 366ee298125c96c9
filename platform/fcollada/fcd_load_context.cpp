// What the loading stages share while one document is built: reports, line numbers, the text and the
// id index's lookups.

#include "platform/fcollada/fcd_load_context.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/fcollada/fcd_stages.h"

void LoadContext::Report(pugi::xml_node at, const std::string& what) const {
    std::string message = path;
    const ptrdiff_t offset = at ? at.offset_debug() : -1;
    const size_t line = offset >= 0 ? LineOf(static_cast<size_t>(offset)) : 0;
    if (line > 0) {
        message += ':';
        message += std::to_string(line);
    }
    message += ": ";
    message += what;
    FUAssertion::OnAssertionFailed(message);
}

size_t LoadContext::LineOf(size_t offset) const {
    if (linesFromPrefetch) {
        linesFromPrefetch = false;
        linesKnown = prefetch.TakeLines(lines);
    }
    return linesKnown ? lines.LineOf(offset) : 0;
}

bool LoadContext::TextOffset(const char* at, size_t& offset) const {
    const auto where = reinterpret_cast<uintptr_t>(at), begin = reinterpret_cast<uintptr_t>(text);
    if (at == nullptr || text == nullptr || where < begin || where - begin >= textSize) return false;
    offset = where - begin;
    return true;
}

bool LoadContext::ReadFloatArray(const char* arrayText, size_t length, size_t reserve,
                                 large_buffers::Vector<float>& out) const {
    size_t offset = 0;
    if (length > 0 && TextOffset(arrayText, offset) && prefetch.Take(offset, length, out)) return true;
    large_buffers::ReserveFilled(out, reserve);
    return ParseFloatList(arrayText, out);
}

void LoadContext::DiscardReadText(const char* at, size_t length) {
    // Below this the pages are too few to matter.
    constexpr size_t kWorthDiscarding = size_t{64} << 10;
    size_t offset = 0;
    if (length < kWorthDiscarding || !TextOffset(at, offset) || length > textSize - offset) return;
    // The parsed tree points into this text, but the bytes of a list read once are the list's value
    // alone (the element's name and attributes lie before it): no node reads them again, and the zero
    // bytes they read as afterwards end no other text early, since the list's own terminator is kept.
    large_buffers::DiscardPages(textBlock.data() + offset, length, large_buffers::DiscardPage(textBlock.size()));
}

namespace {

// How far an element that encloses a reference may lie above it and still be the reference's own: far
// beyond any COLLADA nesting (an accessor's mesh is three levels up), and a bound on the walk in a file
// nested without end.
constexpr size_t kNearLevels = 32;

// How many levels above `near` the innermost element enclosing both `candidate` and `near` lies;
// kNearLevels when it is not that near, or is <COLLADA> itself, which encloses everything.
size_t LevelsApart(pugi::xml_node candidate, pugi::xml_node near) {
    pugi::xml_node above[kNearLevels];
    size_t count = 0;
    for (pugi::xml_node node = near; node && node.parent() && node.parent().parent() && count < kNearLevels;
         node = node.parent())
        above[count++] = node;
    pugi::xml_node node = candidate;
    for (size_t up = 0; node && up < 2 * kNearLevels; ++up, node = node.parent()) {
        for (size_t k = 0; k < count; ++k) {
            if (above[k] == node) return k;
        }
    }
    return kNearLevels;
}

// Of elements in document order, the one nearest to `near`, else the first. The elements inside any
// one element enclosing `near` lie together around it in document order: the innermost of them that
// holds one holds the last before `near` or the first after it, so only those two are compared.
pugi::xml_node Nearest(const std::vector<pugi::xml_node>& all, pugi::xml_node near) {
    const ptrdiff_t at = near.offset_debug();
    const auto after =
        std::partition_point(all.begin(), all.end(), [&](pugi::xml_node node) { return node.offset_debug() <= at; });
    if (after == all.begin()) return *after;
    const pugi::xml_node before = *(after - 1);
    const size_t levelsBefore = LevelsApart(before, near);
    const size_t levelsAfter = after == all.end() ? kNearLevels : LevelsApart(*after, near);
    if (std::min(levelsBefore, levelsAfter) == kNearLevels) return all.front();
    return levelsAfter < levelsBefore ? *after : before;
}

}  // namespace

pugi::xml_node LoadContext::FindById(std::string_view uri, pugi::xml_node near) const {
    const std::string_view id = fcd::LocalId(uri);
    if (id.empty()) return {};
    const auto it = ids.find(id);
    if (it == ids.end()) return {};
    if (!near || repeatedIds.empty()) return it->second;
    const auto repeated = repeatedIds.find(id);
    return repeated == repeatedIds.end() ? it->second : Nearest(repeated->second, near);
}

FCDSceneNode* LoadContext::FindNode(std::string_view uri) const {
    const std::string_view id = fcd::LocalId(uri);
    if (id.empty() || !document) return nullptr;
    return document->nodes.FindDaeId(std::string(id));
}
