// The accessibility tree as published to assistive technology: every node
// gets a number that stays its own for as long as a node with the same key
// exists, so a screen reader's object survives updates. A node's key is its
// control identifier when it has one (and no earlier node of the tree took
// it), otherwise its parent's key plus its role and its position among the
// siblings of that role without identifier. A node whose identifier is new
// takes the number of the node with an identifier that held its place (same
// parent, role and position among such siblings) when that node's control is
// gone from the tree: the reader's Reply button for the next message is the
// same object with a new identifier, not a removal and an addition, so a
// screen reader is not flooded with events for every step through the list.
// Numbers are never reused.
//
// update() takes the application's new tree and reports what a client must
// hear about: changed properties of nodes that stay, parents whose children
// changed, nodes that are gone. Plain data: no bus, no display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/ui/util/a11y.h"

namespace runtime::ui::access {

using NodeId = std::uint32_t;

struct PublishedNode {
    NodeId id = 0;
    NodeId parent = 0;  // 0 for the top node
    std::string key;
    // The node's own properties; its children are in `children`.
    a11y::AccessNode node;
    std::vector<NodeId> children;
    // A client has been given a reference to this node.
    bool seen = false;
};

struct PropertyChanges {
    NodeId id = 0;
    bool role = false;
    bool label = false;
    bool description = false;
    bool value = false;
    bool bounds = false;
    bool identifier = false;
    // The flags the node had before (compare with its current node.flags).
    a11y::Flags flags_before;
    bool flags = false;
    // The value the node had before (for text change events).
    std::optional<std::string> value_before;
    // The caret or selection moved (or the node gained or lost its text
    // state); what they were before.
    bool text = false;
    std::optional<a11y::TextState> text_before;
};

struct ChildrenChange {
    NodeId parent = 0;
    std::vector<NodeId> before;
    std::vector<NodeId> after;
};

struct TreeDiff {
    // New nodes, in tree order (their properties need no event).
    std::vector<NodeId> added;
    // Nodes that stay and changed.
    std::vector<PropertyChanges> changed;
    // Parents that stay and whose child list changed.
    std::vector<ChildrenChange> children;
    // Nodes that are gone; `defunct` those of them a client had seen.
    std::vector<NodeId> removed;
    std::vector<NodeId> defunct;
    bool empty() const { return added.empty() && changed.empty() && children.empty() && removed.empty(); }
};

class PublishedTree {
public:
    // Makes `root` the published tree (nullopt: no tree) and reports the
    // differences to the tree before. Identical trees cost one comparison.
    TreeDiff update(std::optional<a11y::AccessNode> root);

    // 0 when there is no tree.
    NodeId root() const { return root_; }
    const PublishedNode* get(NodeId id) const;
    // Position among the parent's children; -1 for the top node or an unknown one.
    int index_in_parent(NodeId id) const;
    // The first node (tree order) with the focused flag, 0 when none.
    NodeId focused() const;
    void mark_seen(NodeId id);
    std::size_t size() const { return nodes_.size(); }

private:
    struct Walk;
    NodeId place(const a11y::AccessNode& node, NodeId parent, std::string key, std::string place_key, Walk& walk);

    std::optional<a11y::AccessNode> last_;
    std::unordered_map<NodeId, PublishedNode> nodes_;
    std::unordered_map<std::string, NodeId> by_key_;
    NodeId root_ = 0;
    NodeId focused_ = 0;
    NodeId next_id_ = 1;
};

// The window as published: a node of role window named `title`, sized to the
// window, holding the application's tree. An application (or window) node
// at the top is merged into it (its description, identifier and children
// become the window's); any other top node becomes the window's one child.
a11y::AccessNode window_tree(const std::string& title, double width, double height,
                             std::optional<a11y::AccessNode> app_tree);

}  // namespace runtime::ui::access
