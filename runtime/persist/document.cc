/*
 * Keeps a document as an in-memory tree of nodes (maps keyed by string, lists of texts, texts and
 * booleans) and changes it in transactions. Doc::apply hands a Tx to a callback; each Tx write
 * that changes something edits the tree at once while recording an undo entry, a row operation by
 * node id and the place it touched. If the callback fails or throws, or hashing or saving fails,
 * rollback replays the undo entries backwards; otherwise the ops are hashed with the previous
 * heads into new heads and committed to the file's store. Doc::open rebuilds the tree from stored
 * rows with build_tree, and Reader methods read the same State through a pointer.
 */
#include "runtime/persist/document.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <random>
#include <unordered_map>

#include "lib/crypto/hex.h"
#include "lib/crypto/random.h"
#include "lib/crypto/sha256.h"
#include "runtime/persist/state.h"

namespace runtime::persist {

using detail::Node;
using detail::State;

// ---- Path ----

Path::Path(std::initializer_list<std::string_view> keys) {
    keys_.reserve(keys.size());
    // Each string_view key is copied into an owned string.
    for (std::string_view k : keys) keys_.emplace_back(k);
}

Path Path::child(std::string_view key) const {
    // The whole key list is copied, so the original path is unchanged.
    Path p = *this;
    p.keys_.emplace_back(key);
    return p;
}

namespace {

std::array<std::uint8_t, 16> random_actor() {
    std::array<std::uint8_t, 16> a{};
    if (!lib::crypto::fill_random(a)) {
        // The crypto library's generator is unavailable; the actor only has
        // to be distinct, so the system's generator serves.
        std::random_device rd;
        // random_device yields unsigned ints; only the low byte of each is kept.
        for (auto& b : a) b = static_cast<std::uint8_t>(rd());
    }
    return a;
}

// ---- change encoding (input of the heads digest) ----

void put_int(std::string& out, std::int64_t v) {
    // Every integer ends in ';' so neighbours cannot run together: 12 then 3 gives "12;3;",
    // distinct from 1 then 23, "1;23;".
    out += std::to_string(v);
    out.push_back(';');
}
void put_str(std::string& out, std::string_view s) {
    // The length prefix means a string holding ';' or ':' cannot be mistaken for structure: "ab"
    // becomes "2:ab".
    out += std::to_string(s.size());
    out.push_back(':');
    out.append(s);
}
void put_value(std::string& out, Kind kind, const std::string& text, bool flag) {
    // Maps and lists write only their kind; texts add their text and booleans add 1 or 0.
    put_int(out, static_cast<int>(kind));
    if (kind == Kind::text) put_str(out, text);
    if (kind == Kind::boolean) put_int(out, flag ? 1 : 0);
}

std::string encode_ops(const std::vector<detail::RowOp>& ops) {
    std::string out;
    for (const auto& op : ops) {
        if (const auto* ins = std::get_if<detail::InsertRow>(&op)) {
            // Each op starts with a letter, i, d or u. An insert of id 5 under the root (id 0) at
            // key "a" begins "i5;0;k1:a" and then its value; a list item writes "o" and its
            // position in place of "k" and the key.
            out += "i";
            put_int(out, ins->id);
            put_int(out, ins->parent);
            if (ins->key) {
                out += "k";
                put_str(out, *ins->key);
            } else {
                out += "o";
                put_int(out, ins->ord.value_or(0));
            }
            put_value(out, ins->kind, ins->text, ins->flag);
        } else if (const auto* del = std::get_if<detail::DeleteRows>(&op)) {
            out += "d";
            // The id count comes first, so the run of ids that follows has a known length.
            put_int(out, static_cast<std::int64_t>(del->ids.size()));
            for (auto id : del->ids) put_int(out, id);
        } else if (const auto* upd = std::get_if<detail::UpdateRow>(&op)) {
            out += "u";
            put_int(out, upd->id);
            put_value(out, upd->kind, upd->text, upd->flag);
        }
    }
    return out;
}

// ---- reading ----

const Node* find(const State* s, const Path& path) {
    // A moved-from Doc reads through a null State, and every lookup then finds nothing.
    if (!s) return nullptr;
    const Node* n = &s->root;
    for (const auto& k : path.keys()) {
        // Paths walk map keys only; a path that meets a list or a scalar before its end finds
        // nothing, and an empty path gives the root.
        if (n->kind != Kind::map) return nullptr;
        auto it = n->entries.find(k);
        if (it == n->entries.end()) return nullptr;
        n = it->second.get();
    }
    return n;
}

const Node* find_entry(const State* s, const Path& map, std::string_view key) {
    const Node* m = find(s, map);
    if (!m || m->kind != Kind::map) return nullptr;
    auto it = m->entries.find(key);
    return it == m->entries.end() ? nullptr : it->second.get();
}

// ---- writing ----

void collect_ids(const Node& n, std::vector<std::int64_t>& out) {
    // Pre-order: a node's id comes before those of everything under it, so one DeleteRows names
    // the whole subtree.
    out.push_back(n.id);
    for (const auto& [k, child] : n.entries) collect_ids(*child, out);
    for (const auto& child : n.items) collect_ids(*child, out);
}

std::unique_ptr<Node> new_node(State& s, Kind kind) {
    auto n = std::make_unique<Node>();
    // Ids only grow within a change; rollback resets next_id to its value at the start, so ids
    // given out in a failed change are used again.
    n->id = s.next_id++;
    n->kind = kind;
    return n;
}

// Sets map[key] to a fresh value node, recording undo and row effects.
Node* set_slot(State& s, Node* map, std::string_view key, std::unique_ptr<Node> value) {
    Node* raw = value.get();
    auto it = map->entries.find(key);
    std::unique_ptr<Node> old;
    if (it != map->entries.end()) {
        // The old subtree is moved into the undo entry rather than freed, so rollback can put back
        // the very nodes whose addresses other undo entries may hold.
        old = std::move(it->second);
        detail::DeleteRows del;
        collect_ids(*old, del.ids);
        // The delete is recorded before the insert, so the old value's rows go before the new row
        // with the same parent and key is added.
        s.ops.emplace_back(std::move(del));
        it->second = std::move(value);
    } else {
        map->entries.emplace(std::string(key), std::move(value));
    }
    s.ops.emplace_back(detail::InsertRow{raw->id, map->id, std::string(key), std::nullopt, raw->kind,
                                         raw->text, raw->flag});
    s.undo.emplace_back(detail::UndoSlot{map, std::string(key), std::move(old)});
    return raw;
}

// The container of `kind` under map[key], replacing whatever else is there.
Node* ensure_container(State& s, Node* map, std::string_view key, Kind kind) {
    auto it = map->entries.find(key);
    // A container of the wanted kind is kept with its contents; any other value at the key, a text
    // for instance, is replaced by an empty container and its rows are deleted.
    if (it != map->entries.end() && it->second->kind == kind) return it->second.get();
    return set_slot(s, map, key, new_node(s, kind));
}

Node* ensure_map_path(State& s, const std::vector<std::string>& keys, std::size_t count) {
    Node* n = &s.root;
    // With count zero this returns the root and records nothing.
    for (std::size_t i = 0; i < count; ++i) n = ensure_container(s, n, keys[i], Kind::map);
    return n;
}

Node* ensure_map(State& s, const Path& path) {
    return ensure_map_path(s, path.keys(), path.keys().size());
}

Node* ensure_list(State& s, const Path& path) {
    const auto& keys = path.keys();
    // The root is always a map, so an empty path cannot name a list.
    if (keys.empty()) return nullptr;
    // Every key but the last must lead to maps; the last names the list itself.
    Node* parent = ensure_map_path(s, keys, keys.size() - 1);
    return ensure_container(s, parent, keys.back(), Kind::list);
}

void put_scalar(State& s, const Path& map, std::string_view key, Kind kind, std::string_view text,
                bool flag) {
    Node* m = ensure_map(s, map);
    auto it = m->entries.find(key);
    if (it != m->entries.end() && it->second->kind == kind) {
        Node* n = it->second.get();
        // Texts compare only the text and booleans only the flag; an equal value records no undo
        // and no op, so the write leaves no trace and, with nothing else changed, apply makes no
        // new change.
        if (kind == Kind::text ? n->text == text : n->flag == flag) return;
        s.undo.emplace_back(detail::UndoScalar{n, n->text, n->flag});
        n->text = std::string(text);
        n->flag = flag;
        s.ops.emplace_back(detail::UpdateRow{n->id, kind, n->text, n->flag});
        return;
    }
    // A missing key, or one holding another kind, gets a new node, and set_slot deletes whatever
    // was there.
    auto n = new_node(s, kind);
    n->text = std::string(text);
    n->flag = flag;
    set_slot(s, m, key, std::move(n));
}

// At most this many places are remembered across changes; the older half
// is forgotten at once when there are more.
constexpr std::size_t kTouchedLimit = 1 << 16;

std::uint64_t next_instance() {
    // One counter for the whole process, starting at 1, so each Doc opened or made in memory gets
    // its own instance number for marks.
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// Records the place of a write when the write recorded a row effect.
void note(State& s, std::size_t ops_before, const Path& path, std::optional<std::string_view> key = {}) {
    // A write that recorded no row op records no place.
    if (s.ops.size() == ops_before) return;
    std::vector<std::string> place;
    for (const auto& k : path.keys()) {
        // A place keeps at most two keys: put_text at {"a"} with key "b" gives ["a","b"]; a path
        // {"a","b","c"} with key "d" gives ["a","b"].
        if (place.size() == 2) break;
        place.push_back(k);
    }
    if (key && place.size() < 2) place.emplace_back(*key);
    s.touching.push_back(std::move(place));
}

void rollback(State& s) {
    // Undo runs newest first, so each entry meets the tree as it was just after its own step; a
    // key set twice is first given back its first value, then erased.
    for (auto it = s.undo.rbegin(); it != s.undo.rend(); ++it) {
        if (auto* slot = std::get_if<detail::UndoSlot>(&*it)) {
            if (slot->old) {
                slot->map->entries[slot->key] = std::move(slot->old);
            } else {
                slot->map->entries.erase(slot->key);
            }
        } else if (auto* sc = std::get_if<detail::UndoScalar>(&*it)) {
            sc->node->text = std::move(sc->text);
            sc->node->flag = sc->flag;
        } else if (auto* ap = std::get_if<detail::UndoAppend>(&*it)) {
            // Appends add at the end and later appends were undone first, so the last item is the
            // one this entry added.
            ap->list->items.pop_back();
        } else if (auto* er = std::get_if<detail::UndoErase>(&*it)) {
            // The item goes back at its old index; everything done to the list after it was undone
            // first, so the list is as it was at the erase.
            er->list->items.insert(er->list->items.begin() + static_cast<std::ptrdiff_t>(er->index),
                                   std::move(er->old));
        }
    }
    // Ids handed out during the failed change are taken back.
    s.next_id = s.next_id_before;
}

}  // namespace

// ---- Reader ----

std::optional<Kind> Reader::kind(const Path& path) const {
    // Every Reader method looks up through read_, which is null in a moved-from Doc.
    const Node* n = find(read_, path);
    if (!n) return std::nullopt;
    return n->kind;
}

bool Reader::has(const Path& map, std::string_view key) const {
    return find_entry(read_, map, key) != nullptr;
}

std::optional<bool> Reader::get_bool(const Path& map, std::string_view key) const {
    const Node* n = find_entry(read_, map, key);
    // A key holding another kind reads as missing, not as false.
    if (!n || n->kind != Kind::boolean) return std::nullopt;
    return n->flag;
}

std::optional<std::string> Reader::get_text(const Path& map, std::string_view key) const {
    const Node* n = find_entry(read_, map, key);
    if (!n || n->kind != Kind::text) return std::nullopt;
    return n->text;
}

std::vector<std::string> Reader::keys(const Path& map) const {
    std::vector<std::string> out;
    const Node* n = find(read_, map);
    // A path naming anything but a map gives an empty list, the same as an empty map.
    if (!n || n->kind != Kind::map) return out;
    out.reserve(n->entries.size());
    for (const auto& [k, v] : n->entries) out.push_back(k);
    return out;
}

std::vector<std::string> Reader::list_texts(const Path& list) const {
    std::vector<std::string> out;
    const Node* n = find(read_, list);
    if (!n || n->kind != Kind::list) return out;
    out.reserve(n->items.size());
    // Each item is a text, as build_tree and list_append_text both require.
    for (const auto& item : n->items) out.push_back(item->text);
    return out;
}

// ---- Tx ----

void Tx::get_or_create_map(const Path& path) {
    // The op count taken before the write lets note tell whether anything was recorded.
    const std::size_t before = write_->ops.size();
    ensure_map(*write_, path);
    note(*write_, before, path);
}

void Tx::get_or_create_list(const Path& path) {
    const std::size_t before = write_->ops.size();
    ensure_list(*write_, path);
    note(*write_, before, path);
}

void Tx::put_bool(const Path& map, std::string_view key, bool value) {
    const std::size_t before = write_->ops.size();
    put_scalar(*write_, map, key, Kind::boolean, {}, value);
    note(*write_, before, map, key);
}

void Tx::put_text(const Path& map, std::string_view key, std::string_view value) {
    const std::size_t before = write_->ops.size();
    put_scalar(*write_, map, key, Kind::text, value, false);
    note(*write_, before, map, key);
}

void Tx::delete_key(const Path& map, std::string_view key) {
    State& s = *write_;
    // find is shared with Reader and so returns a const node; the change works on the State write_
    // points to.
    Node* m = const_cast<Node*>(find(&s, map));
    // Deleting under a missing path or a missing key does nothing and records nothing.
    if (!m || m->kind != Kind::map) return;
    auto it = m->entries.find(key);
    if (it == m->entries.end()) return;
    detail::DeleteRows del;
    collect_ids(*it->second, del.ids);
    const std::size_t before = s.ops.size();
    s.ops.emplace_back(std::move(del));
    note(s, before, map, key);
    // it->first is copied into the undo entry before erase frees it.
    s.undo.emplace_back(detail::UndoSlot{m, it->first, std::move(it->second)});
    m->entries.erase(it);
}

void Tx::list_append_text(const Path& list, std::string_view text) {
    State& s = *write_;
    // The count is taken before ensure_list, so containers it creates also count as this write's
    // effect.
    const std::size_t before = s.ops.size();
    Node* l = ensure_list(s, list);
    if (!l) return;
    auto n = new_node(s, Kind::text);
    n->text = std::string(text);
    // Positions continue from the last item, not from the count: after deleting the middle of
    // positions 0, 1, 2 the list holds 0 and 2, and the next append gets 3.
    n->ord = l->items.empty() ? 0 : l->items.back()->ord + 1;
    s.ops.emplace_back(
        detail::InsertRow{n->id, l->id, std::nullopt, n->ord, Kind::text, n->text, false});
    l->items.push_back(std::move(n));
    s.undo.emplace_back(detail::UndoAppend{l});
    note(s, before, list);
}

bool Tx::list_delete(const Path& list, std::size_t index) {
    State& s = *write_;
    Node* l = const_cast<Node*>(find(&s, list));
    // index is a place in items, not a stored position; out of range returns false with nothing
    // recorded.
    if (!l || l->kind != Kind::list || index >= l->items.size()) return false;
    auto pos = l->items.begin() + static_cast<std::ptrdiff_t>(index);
    detail::DeleteRows del;
    collect_ids(**pos, del.ids);
    const std::size_t before = s.ops.size();
    s.ops.emplace_back(std::move(del));
    note(s, before, list);
    s.undo.emplace_back(detail::UndoErase{l, index, std::move(*pos)});
    l->items.erase(pos);
    return true;
}

// ---- Doc ----

Doc::Doc(std::unique_ptr<State> state) : Reader(state.get()), state_(std::move(state)) {}

// The base is initialised first, so it takes other.state_ before state_ is moved out of it.
Doc::Doc(Doc&& other) noexcept : Reader(other.state_.get()), state_(std::move(other.state_)) {
    // The moved-from Doc now reads nothing instead of a State it no longer owns.
    other.read_ = nullptr;
}

Doc& Doc::operator=(Doc&& other) noexcept {
    if (this != &other) {
        // The old State is freed here, and read_ is then pointed at the new one.
        state_ = std::move(other.state_);
        read_ = state_.get();
        other.read_ = nullptr;
    }
    return *this;
}

Doc::~Doc() = default;

Doc Doc::open_in_memory() {
    auto s = std::make_unique<State>();
    // instance keeps this Doc's marks apart from those of every other Doc in the process.
    s->instance = next_instance();
    s->actor = random_actor();
    return Doc(std::move(s));
}

lib::Result<Doc> Doc::open(const std::filesystem::path& file) {
    auto s = std::make_unique<State>();
    s->file = file;
    detail::LoadedDoc loaded;
    // A fresh random actor is offered to the store; the actor kept is the one it loads.
    auto store = detail::Store::open(file, random_actor(), loaded);
    if (!store) return store.take_error();
    s->store = std::move(*store);
    s->actor = loaded.actor;
    s->heads = std::move(loaded.heads);
    s->changes = loaded.changes;
    s->instance = next_instance();
    // Places touched before this open are unknown, so touched_since refuses marks older than the
    // loaded count.
    s->touched_floor = s->changes;
    if (auto built = detail::build_tree(*s, loaded.rows); !built) {
        return lib::err("the document " + file.string() + " is damaged: " + built.error());
    }
    return Doc(std::move(s));
}

const std::string& Doc::heads() const {
    static const std::string none;
    return state_ ? state_->heads : none;
}

std::uint64_t Doc::change_count() const { return state_ ? state_->changes : 0; }

const std::array<std::uint8_t, 16>& Doc::actor_bytes() const {
    static const std::array<std::uint8_t, 16> none{};
    return state_ ? state_->actor : none;
}

std::string Doc::actor() const {
    const auto& a = actor_bytes();
    return lib::crypto::to_hex(a);
}

const std::filesystem::path& Doc::file() const {
    static const std::filesystem::path none;
    return state_ ? state_->file : none;
}

lib::Status Doc::apply(const std::function<lib::Status(Tx&)>& fn) {
    if (!state_) return lib::err("the document was moved away");
    State& s = *state_;
    // A nested apply from inside fn is refused, since it would clear the undo and op lists of the
    // outer change.
    if (s.in_change) return lib::err("a document change cannot start inside another change");
    s.in_change = true;
    s.next_id_before = s.next_id;
    s.undo.clear();
    s.ops.clear();
    s.touching.clear();
    // Finish resets the change state on every way out, a rethrown exception included.
    struct Finish {
        State& s;
        ~Finish() {
            s.in_change = false;
            s.undo.clear();
            s.ops.clear();
            s.touching.clear();
        }
    } finish{s};

    lib::Status result;
    try {
        Tx tx(&s);
        result = fn(tx);
    } catch (...) {
        // Whatever fn threw, the tree is restored before the exception goes on.
        rollback(s);
        throw;
    }
    if (!result) {
        rollback(s);
        return result;
    }
    // A change that recorded no row op is no change: heads and count stay as they were.
    if (s.ops.empty()) return lib::ok_status();

    // The heads digest covers the previous heads, the actor, the new change number and the encoded
    // ops, one per line, so each heads value depends on the whole chain of changes before it.
    std::string input = s.heads;
    input += '\n';
    input += lib::crypto::to_hex(s.actor);
    input += '\n';
    input += std::to_string(s.changes + 1);
    input += '\n';
    input += encode_ops(s.ops);
    lib::Result<std::string> digest = lib::crypto::sha256_hex(input);
    if (!digest) {
        rollback(s);
        return lib::err("could not compute the document heads: " + digest.error());
    }
    std::string heads = std::move(digest).value();

    if (s.store) {
        // The save comes before heads and count are updated, so a failed save rolls back to heads,
        // count and tree exactly as they were before the change.
        lib::Status stored = s.store->commit(s.ops, heads, s.changes + 1);
        if (!stored) {
            rollback(s);
            return lib::err("could not save the document " + s.file.string() + ": " + stored.error());
        }
    }
    s.heads = std::move(heads);
    s.changes += 1;
    // Places are tagged with the new change number, so touched stays sorted by it, which
    // touched_since relies on.
    for (auto& place : s.touching) s.touched.emplace_back(s.changes, std::move(place));
    if (s.touched.size() > kTouchedLimit) {
        // At 65537 entries drop is 32768; cut then moves past entries sharing the change of entry
        // 32767, so that change is forgotten whole.
        const std::size_t drop = s.touched.size() / 2;
        std::size_t cut = drop;
        // Whole changes only: a change is either listed with all its places
        // or forgotten.
        while (cut < s.touched.size() && s.touched[cut].first == s.touched[drop - 1].first) ++cut;
        // touched_floor is the last change forgotten; a mark at it still works, since only changes
        // after it are asked for and all of those remain.
        s.touched_floor = s.touched[cut - 1].first;
        s.touched.erase(s.touched.begin(), s.touched.begin() + static_cast<std::ptrdiff_t>(cut));
        // One very large change (a first seeding) leaves no room held.
        if (s.touched.capacity() > 2 * kTouchedLimit) s.touched.shrink_to_fit();
    }
    return lib::ok_status();
}

ChangeMark Doc::mark() const {
    if (!state_) return ChangeMark{};
    return ChangeMark{state_->instance, state_->changes};
}

std::optional<std::vector<Path>> Doc::touched_since(const ChangeMark& since) const {
    // A mark from another Doc, even one opened on the same file, gives no answer.
    if (!state_ || since.instance != state_->instance) return std::nullopt;
    const State& s = *state_;
    // A mark older than touched_floor, whose places are gone, or newer than the current count
    // gives none.
    if (since.changes < s.touched_floor || since.changes > s.changes) return std::nullopt;
    // upper_bound finds the first entry whose change comes after since; a mark equal to the
    // current count gives an empty list.
    const auto first = std::upper_bound(s.touched.begin(), s.touched.end(), since.changes,
                                        [](std::uint64_t c, const auto& entry) { return c < entry.first; });
    // The set merges places touched by several changes and orders them.
    std::set<std::vector<std::string>> places;
    for (auto it = first; it != s.touched.end(); ++it) places.insert(it->second);
    std::vector<Path> out;
    out.reserve(places.size());
    for (const auto& place : places) out.emplace_back(place);
    return out;
}

// ---- loading ----

lib::Status detail::build_tree(State& s, std::vector<LoadedRow>& rows) {
    std::unordered_map<std::int64_t, Node*> index;
    index.reserve(rows.size() + 1);
    // Any previous tree is replaced; the root is a map with id 0, the id rows name as their parent
    // at the top.
    s.root = Node{};
    s.root.id = 0;
    s.root.kind = Kind::map;
    index.emplace(0, &s.root);
    // Only maps and lists can be parents, so only they are indexed; the ids
    // of texts and booleans (ascending, as rows come) name the fault of a
    // row placed under one.
    std::vector<std::int64_t> scalar_ids;
    std::int64_t max_id = 0;
    for (auto& row : rows) {
        // Named only in an error, so made only then.
        const auto where = [&row] { return "value " + std::to_string(row.id); };
        // Ids must be positive and strictly ascending; only earlier rows are indexed, so a row
        // listed before its parent is reported as having no parent.
        if (row.id <= 0 || row.id <= max_id) return lib::err(where() + " has a bad id");
        max_id = row.id;
        auto pit = index.find(row.parent);
        if (pit == index.end()) {
            // scalar_ids is ascending because row ids are, which binary_search needs.
            if (std::binary_search(scalar_ids.begin(), scalar_ids.end(), row.parent)) {
                return lib::err(where() + " lies under a value that is not a map or list");
            }
            return lib::err(where() + " has no parent");
        }
        Node* parent = pit->second;
        // Only kinds 0 to 3 are accepted, the range the cast below is given.
        if (row.kind < 0 || row.kind > 3) return lib::err(where() + " has an unknown kind");
        auto n = std::make_unique<Node>();
        n->id = row.id;
        n->kind = static_cast<Kind>(row.kind);
        if (n->kind == Kind::text) {
            if (!row.text) return lib::err(where() + " is a text without text");
            n->text = std::move(*row.text);
        } else if (n->kind == Kind::boolean) {
            // A boolean row's number must be exactly 0 or 1.
            if (!row.number || (*row.number != 0 && *row.number != 1)) {
                return lib::err(where() + " is a boolean without a boolean");
            }
            n->flag = *row.number == 1;
        }
        Node* raw = n.get();
        if (parent->kind == Kind::map) {
            // A map entry needs a key and no position; a list element needs a position and no key,
            // and must be a text.
            if (!row.key || row.ord) return lib::err(where() + " is a map entry without a key");
            auto [it, inserted] = parent->entries.emplace(std::move(*row.key), std::move(n));
            if (!inserted) return lib::err(where() + " repeats a key");
        } else if (parent->kind == Kind::list) {
            if (!row.ord || row.key) return lib::err(where() + " is a list element without a position");
            if (n->kind != Kind::text) return lib::err(where() + " is a list element that is not a text");
            n->ord = *row.ord;
            parent->items.push_back(std::move(n));
        } else {
            return lib::err(where() + " lies under a value that is not a map or list");
        }
        // Only containers can be parents, so only they are indexed.
        if (raw->kind == Kind::map || raw->kind == Kind::list) {
            index.emplace(raw->id, raw);
        } else {
            scalar_ids.push_back(raw->id);
        }
    }
    for (auto& [id, node] : index) {
        if (node->kind != Kind::list) continue;
        auto& items = node->items;
        // Rows need not arrive in position order; stable_sort puts items in ord order so a
        // repeated position shows up as equal neighbours.
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return a->ord < b->ord; });
        for (std::size_t i = 1; i < items.size(); ++i) {
            if (items[i]->ord == items[i - 1]->ord) {
                return lib::err("list " + std::to_string(id) + " repeats a position");
            }
        }
    }
    // New ids continue after the largest loaded one; a document with no rows starts at 1.
    s.next_id = max_id + 1;
    return lib::ok_status();
}

}  // namespace runtime::persist
