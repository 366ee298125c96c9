#pragma once
// The one walk of the visual scene that every pass makes (objects, lights, cameras): depth first, with
// an explicit stack so that trees of any depth cannot exhaust the call stack, following instance_node
// references under the bounds of node_instance_guard.h. The pass is the walk's visitor.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/node_instance_guard.h"
#include "reader/reading_context.h"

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
// visitor.Stopped() is asked before every step; true ends the walk at once (false returned). A node
// instance past the bounds is not followed, and `reports` says so once per import.
template <class Visitor>
bool WalkScene(const FCDSceneNode* root, typename Visitor::Visit rootVisit, Visitor& visitor, ImportReports& reports) {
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
            const NodeInstanceGuard::Entry entry = guard.EnterInstance(target);
            if (entry == NodeInstanceGuard::Entry::PastBounds)
                reports.Once("node instances past bounds",
                             "node instances are followed at most " + std::to_string(kNodeInstanceNestingLimit) +
                                 " deep and " + std::to_string(kNodeInstanceExpansionLimit) +
                                 " times a pass: the node instances past that, the first in node \"" +
                                 node->GetDaeId() + "\", are left out");
            if (entry != NodeInstanceGuard::Entry::Followed) continue;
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
