#pragma once
// The rules for following instance_node references in a walk of the visual scene, kept in one place
// for the objects walk and the lights-and-cameras walk alike.

#include <algorithm>
#include <cstddef>
#include <vector>

class FCDSceneNode;

// Bounds on following instance_node references within one pass: how deeply they nest, and how many
// are expanded in all, so that node instances branching at every level cannot make a pass run (or
// allocate) without end.
inline constexpr size_t kNodeInstanceNestingLimit = 64;
inline constexpr size_t kNodeInstanceExpansionLimit = 10000;

// The nodes on the current walk path, how many node instances that path went through, and how many
// the pass has expanded. A walk calls Enter / Leave around each node's visit and EnterInstance /
// LeaveInstance around each node instance it follows.
class NodeInstanceGuard {
public:
    // A new pass: nothing on the path, nothing expanded.
    void Reset() {
        path_.clear();
        depth_ = 0;
        expansions_ = 0;
    }

    void Enter(const FCDSceneNode* node) { path_.push_back(node); }
    void Leave() { path_.pop_back(); }

    // Whether the node instance that leads to `target` may be followed; if so it counts as followed
    // (one level deeper, one expansion more) until LeaveInstance. A node that instances itself or one
    // of its walked ancestors would never end, and the nesting and the expansions are bounded.
    bool EnterInstance(const FCDSceneNode* target) {
        if (target == nullptr || std::find(path_.begin(), path_.end(), target) != path_.end()) return false;
        if (depth_ >= kNodeInstanceNestingLimit || expansions_ >= kNodeInstanceExpansionLimit) return false;
        ++depth_;
        ++expansions_;
        return true;
    }
    void LeaveInstance() { --depth_; }

private:
    std::vector<const FCDSceneNode*> path_;
    size_t depth_ = 0;
    size_t expansions_ = 0;
};
