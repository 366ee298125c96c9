// The index of the elements with ids, which every reference is resolved through.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fcollada/fcd_source.h"
#include "platform/fcollada/fcd_stages.h"

namespace fcd {

namespace {

// Whether `node` lies inside `outer` (or is it).
bool Inside(pugi::xml_node node, pugi::xml_node outer) {
    for (; node; node = node.parent()) {
        if (node == outer) return true;
    }
    return false;
}

// Of the large float arrays of mesh sources, the ones nothing but their own source reads (see
// LoadContext::textsReadOnce): every attribute in the document that names the array is the source's
// accessor's, and every one that names the source lies inside the mesh. An attribute names an id when
// it reads as "#id" or "id", the way FindById reads it.
void FindTextsReadOnce(LoadContext& context, const std::vector<pugi::xml_node>& candidates) {
    struct Named {
        pugi::xml_node array;
        bool isArray = false;
        bool readElsewhere = false;
    };
    std::unordered_map<std::string_view, Named> named;
    for (const pugi::xml_node array : candidates) {
        const std::string_view arrayId = array.attribute("id").value();
        const std::string_view sourceId = array.parent().attribute("id").value();
        // An id given twice could name either element: neither text is given back.
        for (const auto& [id, isArray] : {std::pair{arrayId, true}, std::pair{sourceId, false}}) {
            if (id.empty()) continue;
            const bool taken = named.count(id) != 0;
            named[id] = {array, isArray, taken};
        }
    }
    std::vector<pugi::xml_node> stack{context.root};
    while (!stack.empty()) {
        const pugi::xml_node node = stack.back();
        stack.pop_back();
        for (const pugi::xml_attribute attribute : node.attributes()) {
            if (std::strcmp(attribute.name(), "id") == 0) continue;
            const auto found = named.find(LocalId(attribute.value()));
            if (found == named.end()) continue;
            Named& target = found->second;
            const pugi::xml_node source = target.array.parent();
            const bool expected =
                target.isArray ? node == target.array || node == source.child("technique_common").child("accessor")
                               : Inside(node, source.parent());
            if (!expected) target.readElsewhere = true;
        }
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
            if (child.type() == pugi::node_element) stack.push_back(child);
        }
    }
    for (const pugi::xml_node array : candidates) {
        bool readOnce = true;
        for (const pugi::xml_node owner : {array, array.parent()}) {
            const auto found = named.find(owner.attribute("id").value());
            if (found != named.end() && found->second.readElsewhere) readOnce = false;
        }
        if (readOnce) context.textsReadOnce.insert(array.child_value());
    }
}

// Once per document, at the first id met again.
void ReportRepeatedIds(const LoadContext& context) {
    if (context.repeatedIds.empty()) return;
    pugi::xml_node second;
    size_t secondOffset = 0;
    for (const auto& [id, all] : context.repeatedIds) {
        const auto offset = static_cast<size_t>(all[1].offset_debug());
        if (!second || offset < secondOffset) second = all[1], secondOffset = offset;
    }
    const std::string_view id = second.attribute("id").value();
    const size_t elements = context.repeatedIds.at(id).size();
    const size_t others = context.repeatedIds.size() - 1;
    context.Report(second, "id \"" + std::string(id) + "\" is given to " + std::to_string(elements) + " elements" +
                               (others == 0 ? std::string()
                                            : ", and " + std::to_string(others) + " more " +
                                                  (others == 1 ? "id is" : "ids are") + " repeated") +
                               "; a reference reads the element of its id nearest to it");
}

}  // namespace

void IndexIds(LoadContext& context, std::vector<ArrayPrefetch::Span>* arrays) {
    // Arrays below this many numbers are not worth handing between threads.
    constexpr uint64_t kLargeArray = 16384;
    std::vector<pugi::xml_node> meshArrays;
    // Iterative walk: element nesting in the file is not bounded.
    std::vector<pugi::xml_node> stack{context.root};
    while (!stack.empty()) {
        const pugi::xml_node node = stack.back();
        stack.pop_back();
        if (const pugi::xml_attribute id = node.attribute("id")) {
            const std::string_view key = id.value();
            if (!key.empty()) {
                const auto [first, added] = context.ids.emplace(key, node);
                if (!added) {
                    std::vector<pugi::xml_node>& all = context.repeatedIds[key];
                    if (all.empty()) all.push_back(first->second);
                    all.push_back(node);
                }
            }
        }
        uint64_t declared = 0;
        if (std::strcmp(node.name(), "float_array") == 0 && ReadCount(node.attribute("count"), 0, declared) &&
            declared >= kLargeArray) {
            const char* text = node.child_value();
            size_t offset = 0;
            if (arrays != nullptr && context.TextOffset(text, offset)) {
                const size_t length = std::strlen(text);
                arrays->push_back(
                    {offset, text, length, static_cast<size_t>(std::min<uint64_t>(declared, length / 2 + 1))});
            }
            if (std::strcmp(node.parent().name(), "source") == 0 &&
                std::strcmp(node.parent().parent().name(), "mesh") == 0)
                meshArrays.push_back(node);
        }
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
            if (child.type() == pugi::node_element) stack.push_back(child);
        }
    }
    if (!meshArrays.empty()) FindTextsReadOnce(context, meshArrays);
    ReportRepeatedIds(context);
}

}  // namespace fcd
