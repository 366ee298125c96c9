#pragma once
// The rules for following instance_node references in a walk of the visual scene: the one scene walk
// (scene_walk.h) keeps them for every pass.

#include <algorithm>
#include <cstddef>
#include <vector>

class FCDSceneNode;

// Node instances are bounded twice, for two different things. The document library
// (fcd::kMaxNodeInstanceChain, applied in platform/fcollada/fcd_scene.cpp) leaves unresolved, with a
// message naming the line, any instance_node that closes a cycle or chains more than 256 node instances:
// a property of the document, checked once at load, so that any walk of it ends. That still lets
// instances branch at every level, each level multiplying the nodes a walk expands; so each pass of the
// reader follows them at most 64 deep and 10,000 times in all, which bounds the work of a pass (and what
// it allocates) whatever the document; a skin climbs at most as many placements (InstancingWorld). The
// library's cut changes the document every pass sees; the reader's only what one pass expands.
inline constexpr size_t kNodeInstanceNestingLimit = 64;
inline constexpr size_t kNodeInstanceExpansionLimit = 10000;

// The nodes on the current walk path, how many node instances that path went through, and how many
// the pass has expanded.
class NodeInstanceGuard {
public:
    void Enter(const FCDSceneNode* node) { path_.push_back(node); }
    void Leave() { path_.pop_back(); }

    // Whether the node instance that leads to `target` may be followed; if so it counts as followed
    // (one level deeper, one expansion more) until LeaveInstance. A node that instances itself or one
    // of its walked ancestors would never end (the library has reported the cycle), and the nesting and
    // the expansions are bounded (PastBounds: the walk reports that).
    enum class Entry { Followed, Refused, PastBounds };
    Entry EnterInstance(const FCDSceneNode* target) {
        if (target == nullptr || std::find(path_.begin(), path_.end(), target) != path_.end()) return Entry::Refused;
        if (depth_ >= kNodeInstanceNestingLimit || expansions_ >= kNodeInstanceExpansionLimit) return Entry::PastBounds;
        ++depth_;
        ++expansions_;
        return Entry::Followed;
    }
    void LeaveInstance() { --depth_; }

private:
    std::vector<const FCDSceneNode*> path_;
    size_t depth_ = 0;
    size_t expansions_ = 0;
};
