/*
 * Keeps the published tree as a flat map from stable numbers to shallow node copies and rebuilds
 * it on each update by a preorder walk of the new tree. Each walk first gathers every identifier.
 * Then place() keys each node, reuses the number the previous update stored under that key or its
 * place key, records property and child-list changes, and recurses. Numbers not placed again
 * become removals. by_key_ is replaced wholesale after each walk, so a number survives only
 * through keys that appear in consecutive trees.
 */
#include "runtime/ui/access/published_tree.h"

#include <unordered_set>
#include <utility>

namespace runtime::ui::access {

namespace {

// The node's own properties, without its children.
a11y::AccessNode shallow(const a11y::AccessNode& n) {
    // Children are left out because the published map holds them as numbers in
    // PublishedNode::children.
    a11y::AccessNode out(n.role, n.label);
    out.description = n.description;
    out.value = n.value;
    out.text = n.text;
    out.bounds = n.bounds;
    out.identifier = n.identifier;
    out.flags = n.flags;
    return out;
}

}  // namespace

struct PublishedTree::Walk {
    std::unordered_map<NodeId, PublishedNode> before;
    std::unordered_map<std::string, NodeId> keys;
    // Every identifier of the new tree.
    std::unordered_set<std::string> identifiers;
    TreeDiff diff;
};

namespace {

void collect_identifiers(const a11y::AccessNode& n, std::unordered_set<std::string>& out) {
    if (n.identifier && !n.identifier->empty()) out.insert(*n.identifier);
    for (const a11y::AccessNode& c : n.children) collect_identifiers(c, out);
}

}  // namespace

TreeDiff PublishedTree::update(std::optional<a11y::AccessNode> root) {
    // An unchanged tree returns an empty diff before anything is rebuilt, so focus, numbers and
    // seen marks stay as they were.
    if (last_ == root) return {};
    Walk walk;
    // The previous nodes are moved aside for lookups. nodes_ is cleared because a moved-from map
    // has no guaranteed contents, and place() treats any number already in it as taken.
    walk.before = std::move(nodes_);
    nodes_.clear();
    focused_ = 0;
    // Identifiers are gathered before any placement so place-key reuse can tell whether an old
    // control still exists anywhere in the new tree, even further down.
    if (root) collect_identifiers(*root, walk.identifiers);
    root_ = root ? place(*root, 0, "/" + std::string(a11y::role_name(root->role)), {}, walk) : 0;
    for (auto& [id, old] : walk.before) {
        if (nodes_.count(id) != 0) continue;
        walk.diff.removed.push_back(id);
        // A removed node that no client saw gets no defunct event.
        if (old.seen) walk.diff.defunct.push_back(id);
    }
    // Keys of nodes absent from the new tree are dropped here, so a later tree cannot bring their
    // numbers back; next_id_ only grows, so a new number is always fresh.
    by_key_ = std::move(walk.keys);
    last_ = std::move(root);
    return std::move(walk.diff);
}

NodeId PublishedTree::place(const a11y::AccessNode& node, NodeId parent, std::string key, std::string place_key,
                            Walk& walk) {
    NodeId id = 0;
    const PublishedNode* old = nullptr;
    auto reuse = [&](const std::string& k, bool only_if_gone) {
        auto it = by_key_.find(k);
        // A number already taken in this walk is not handed out twice: when a key and a place key
        // lead to the same old number, the first node in tree order keeps it.
        if (it == by_key_.end() || nodes_.count(it->second) != 0) return;
        auto o = walk.before.find(it->second);
        if (o == walk.before.end()) return;
        // A node found by its place alone stays only when its own control is
        // gone from the tree (the reader's buttons for the next message).
        const std::optional<std::string>& was = o->second.node.identifier;
        if (only_if_gone && was && !was->empty() && walk.identifiers.count(*was) != 0) return;
        id = it->second;
        old = &o->second;
    };
    reuse(key, false);
    if (id == 0 && !place_key.empty()) reuse(place_key, true);
    if (id == 0) {
        id = next_id_++;
        walk.diff.added.push_back(id);
    }
    walk.keys.emplace(key, id);
    if (!place_key.empty()) walk.keys.emplace(place_key, id);
    PublishedNode& pn = nodes_[id];
    pn.id = id;
    pn.parent = parent;
    pn.key = key;
    pn.node = shallow(node);
    // The seen mark travels with the number; a new number starts unseen until mark_seen is called.
    pn.seen = old != nullptr && old->seen;
    // This is set before the children are placed, so the first focused node in preorder wins, a
    // parent before its descendants.
    if (focused_ == 0 && node.flags.focused) focused_ = id;
    if (old != nullptr) {
        const a11y::AccessNode& o = old->node;
        PropertyChanges c;
        c.id = id;
        c.role = o.role != node.role;
        c.label = o.label != node.label;
        c.description = o.description != node.description;
        c.value = o.value != node.value;
        c.text = o.text != node.text;
        if (c.text) c.text_before = o.text;
        c.bounds = o.bounds != node.bounds;
        c.identifier = o.identifier != node.identifier;
        c.flags = !(o.flags == node.flags);
        // flags_before is filled even when the flags did not change; value_before and text_before
        // are filled only when their property changed.
        c.flags_before = o.flags;
        if (c.value) c.value_before = o.value;
        if (c.role || c.label || c.description || c.value || c.text || c.bounds || c.identifier || c.flags) {
            walk.diff.changed.push_back(std::move(c));
        }
    }
    // Children: by identifier, else by role and position among the siblings
    // of that role keyed the same way.
    std::vector<NodeId> children;
    children.reserve(node.children.size());
    std::unordered_map<int, int> role_count;
    std::unordered_map<int, int> identified_count;
    for (const a11y::AccessNode& child : node.children) {
        std::string child_key;
        std::string child_place;
        const std::string role(a11y::role_name(child.role));
        // A duplicated identifier keeps its '#' key only for the first node in tree order; later
        // ones fall back to a position key. Example: under key P, the first identified child of
        // role R gets place key P/R#0, while the second unidentified child of role R gets key
        // P/R.1, counted separately.
        if (child.identifier && !child.identifier->empty() && walk.keys.count("#" + *child.identifier) == 0) {
            child_key = "#" + *child.identifier;
            const int n = identified_count[static_cast<int>(child.role)]++;
            child_place = key + "/" + role + "#" + std::to_string(n);
        } else {
            const int n = role_count[static_cast<int>(child.role)]++;
            child_key = key + "/" + role + "." + std::to_string(n);
        }
        children.push_back(place(child, id, std::move(child_key), std::move(child_place), walk));
    }
    // Element references of an unordered_map survive the insertions above.
    if (old != nullptr && old->children != children) {
        walk.diff.children.push_back(ChildrenChange{id, old->children, children});
    }
    pn.children = std::move(children);
    return id;
}

const PublishedNode* PublishedTree::get(NodeId id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

int PublishedTree::index_in_parent(NodeId id) const {
    const PublishedNode* n = get(id);
    if (n == nullptr || n->parent == 0) return -1;
    const PublishedNode* p = get(n->parent);
    if (p == nullptr) return -1;
    for (std::size_t i = 0; i < p->children.size(); ++i) {
        if (p->children[i] == id) return static_cast<int>(i);
    }
    return -1;
}

NodeId PublishedTree::focused() const { return focused_; }

void PublishedTree::mark_seen(NodeId id) {
    auto it = nodes_.find(id);
    if (it != nodes_.end()) it->second.seen = true;
}

a11y::AccessNode window_tree(const std::string& title, double width, double height,
                             std::optional<a11y::AccessNode> app_tree) {
    a11y::AccessNode w(a11y::Role::window, title);
    w.bounds = a11y::Bounds{0, 0, width, height};
    if (!app_tree) return w;
    // A merged top node's role, label and bounds give way to the window role, the title and the
    // window size.
    if (app_tree->role == a11y::Role::application || app_tree->role == a11y::Role::window) {
        w.description = std::move(app_tree->description);
        w.value = std::move(app_tree->value);
        w.identifier = std::move(app_tree->identifier);
        w.flags = app_tree->flags;
        w.children = std::move(app_tree->children);
    } else {
        w.children.push_back(std::move(*app_tree));
    }
    return w;
}

}  // namespace runtime::ui::access
