#pragma once
// The one walk of the visual scene that every pass makes (objects, lights, cameras): depth first, with
// an explicit stack so that trees of any depth cannot exhaust the call stack, following instance_node
// references under the bounds below. The pass is the walk's visitor.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/fcollada/FCollada.h"

// Node instances are bounded twice, for two different things. The document library
// (fcd::kMaxNodeInstanceChain, applied in platform/fcollada/fcd_scene.cpp) leaves unresolved, with a
// message naming the line, any instance_node that closes a cycle or chains more than 256 node instances:
// a property of the document, checked once at load, so that any walk of it ends. That still lets
// instances branch at every level, each level multiplying the nodes a walk expands; so each pass of the
// reader follows them at most 64 deep and 10,000 times in all, which bounds the work of a pass (and what
// it allocates) whatever the document. The library's cut changes the document every reader sees; the
// reader's only what one pass expands, and the path check below keeps a pass safe on a document that
// did not come through the library's load.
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

// The node a node instance places; null where it does not resolve to one.
inline const FCDSceneNode* NodeInstanceTarget(const FCDEntityInstance* instance) {
    const FCDEntity* entity = instance->GetEntity();
    if (entity == nullptr || entity->GetType() != FCDEntity::SCENE_NODE) return nullptr;
    return static_cast<const FCDSceneNode*>(entity);
}

// Walks the scene below `root` (included), whose visit state is `rootVisit`. At each node, in order:
//   visitor.Enter(node, visit)             false leaves the node out, with everything below it;
//   for each instance, in document order:
//     a node instance the bounds allow:   visitor.ThroughInstance(node, visit, target) gives the target's
//                                         visit state; its subtree is walked before the next instance;
//     any other:                           visitor.Instance(node, visit, instance);
//   visitor.AfterInstances(node, visit);
//   for each child:                        visitor.Child(visit, child, childVisit) fills its visit state,
//                                         false skips it; its subtree is walked before the next child.
// visitor.Stopped() is asked before every step; true ends the walk at once (false returned).
template <class Visitor>
bool WalkScene(const FCDSceneNode* root, typename Visitor::Visit rootVisit, Visitor& visitor) {
    using Visit = typename Visitor::Visit;
    struct Frame {
        const FCDSceneNode* node = nullptr;
        bool viaInstance = false;  // reached through a node instance
        bool begun = false;
        bool instancesRead = false;
        size_t nextInstance = 0;
        size_t nextChild = 0;
        Visit visit;
    };
    NodeInstanceGuard guard;
    std::vector<Frame> stack(1);
    stack[0].node = root;
    stack[0].visit = std::move(rootVisit);
    while (!stack.empty()) {
        if (visitor.Stopped()) return false;
        Frame& frame = stack.back();
        const FCDSceneNode* node = frame.node;
        if (!frame.begun) {
            if (!visitor.Enter(node, frame.visit)) {
                if (frame.viaInstance) guard.LeaveInstance();
                stack.pop_back();
                continue;
            }
            frame.begun = true;
            guard.Enter(node);
        }
        bool descended = false;
        while (!descended && frame.nextInstance < node->GetInstanceCount()) {
            const FCDEntityInstance* instance = node->GetInstance(frame.nextInstance++);
            if (instance == nullptr) continue;
            if (instance->GetEntityType() != FCDEntity::SCENE_NODE) {
                visitor.Instance(node, frame.visit, instance);
                continue;
            }
            const FCDSceneNode* target = NodeInstanceTarget(instance);
            if (!guard.EnterInstance(target)) continue;
            Frame next;
            next.node = target;
            next.viaInstance = true;
            next.visit = visitor.ThroughInstance(node, frame.visit, target);
            stack.push_back(std::move(next));  // `frame` is not used past this point
            descended = true;
        }
        if (descended) continue;
        if (!frame.instancesRead) {
            frame.instancesRead = true;
            visitor.AfterInstances(node, frame.visit);
        }
        bool pushed = false;
        while (!pushed && frame.nextChild < node->GetChildrenCount()) {
            const FCDSceneNode* child = node->GetChild(frame.nextChild++);
            if (child == nullptr) continue;
            Frame next;
            next.node = child;
            if (!visitor.Child(frame.visit, child, next.visit)) continue;
            stack.push_back(std::move(next));  // `frame` is not used past this point
            pushed = true;
        }
        if (pushed) continue;
        guard.Leave();
        if (frame.viaInstance) guard.LeaveInstance();
        stack.pop_back();
    }
    return true;
}
