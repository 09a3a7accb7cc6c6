/*
 * Loads and saves the account store as one JSON object: a version, an ordered accounts array, and
 * an active map from type text to id text. load_in checks the top level strictly and turns any
 * failure there into an empty store marked unreadable. Each record goes through read_record and is
 * skipped with a warning when it is bad or a duplicate. save_in writes the same shape atomically,
 * and it first copies an unreadable file aside once.
 */
#include "runtime/accounts/account_store.h"

#include <algorithm>

#include "lib/base/log.h"
#include "lib/base/places.h"
#include "runtime/accounts/files.h"
#include "runtime/atomic_file/atomic_file.h"

namespace runtime::accounts {
namespace {

using lib::json::Json;

// The highest format version this code reads. load_in treats a larger one as unreadable, and
// save_in always writes this one.
constexpr int kFormatVersion = 1;

// id and type must be non-empty strings and settings must be an object. label and attribute are
// optional and default to "" and 0.
lib::Result<AccountRecord> read_record(const Json& j) {
    if (auto s = lib::json::expect_object(j, "an account record"); !s) return s.take_error();
    auto id = lib::json::string_field(j, "id");
    if (!id) return id.take_error();
    if (id->empty()) return lib::err("empty account id");
    auto type = lib::json::string_field(j, "type");
    if (!type) return type.take_error();
    if (type->empty()) return lib::err("empty account type");
    auto settings = lib::json::field(j, "settings");
    if (!settings) return settings.take_error();
    if (auto s = lib::json::expect_object(**settings); !s)
        return lib::err(s.error() + " at `settings`");

    AccountRecord r{AccountId(*id), AccountTypeId(*type), "", **settings, 0};
    if (j.contains("label")) {
        auto label = lib::json::string_field(j, "label");
        if (!label) return label.take_error();
        r.label = *label;
    }
    if (j.contains("attribute")) {
        auto a = lib::json::u64_field(j, "attribute");
        if (!a) return a.take_error();
        // Values above 255 are turned down instead of being narrowed to uint8_t, so 256 skips the
        // record rather than storing 0.
        if (*a > 255) return lib::err("attribute out of range");
        r.attribute = static_cast<std::uint8_t>(*a);
    }
    return r;
}

}  // namespace

AccountStore AccountStore::load() {
    auto root = config_root();
    // With no configuration root, origin_ stays empty, and that is what makes save() write
    // nothing.
    if (!root) return AccountStore{};
    return load_in(*root);
}

AccountStore AccountStore::load_in(const std::filesystem::path& dir) {
    AccountStore store;
    store.origin_ = dir;
    const auto path = dir / kAccountStoreFile;
    // The common failure exit. It drops any records already read, marks the store unreadable and
    // flags the file to be copied aside at the next save into this folder. The file itself is not
    // touched here.
    auto unreadable = [&](const std::string& why) {
        lib::log::warn("could not read the account store", {{"file", path.string()}, {"error", why}});
        store.records_.clear();
        store.active_.clear();
        store.unreadable_ = store.move_aside_pending_ = true;
        return store;
    };

    auto text = detail::read_if_exists(path);
    if (!text) return unreadable(text.error());
    // The outer result fails only on a read error. An empty inner value means there is no file,
    // which gives an ordinary empty store that is neither marked unreadable nor copied aside.
    if (!text->has_value()) return store;
    auto parsed = lib::json::parse_strict(**text);
    if (!parsed) return unreadable(parsed.error());
    const Json& top = *parsed;
    if (!top.is_object()) return unreadable("expected an object, found " + lib::json::type_name(top));
    if (top.contains("version")) {
        auto v = lib::json::u64_field(top, "version");
        if (!v) return unreadable(v.error());
        if (*v > static_cast<std::uint64_t>(kFormatVersion))
            return unreadable("written by a newer version (" + std::to_string(*v) + ")");
    }
    if (top.contains("accounts")) {
        const Json& list = top["accounts"];
        if (!list.is_array()) return unreadable("`accounts` is not an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto r = read_record(list[i]);
            std::string index = std::to_string(i);
            if (!r) {
                lib::log::warn("skipped an account record", {{"index", index}, {"error", r.error()}});
                continue;
            }
            // find sees only the records kept so far, so the first record with a given type and id
            // wins and later ones are skipped.
            if (store.find(r->type, r->id)) {
                lib::log::warn("skipped an account record",
                               {{"index", index}, {"error", "the same account twice"}, {"account", r->id.text()}});
                continue;
            }
            store.records_.push_back(std::move(*r));
        }
    }
    if (top.contains("active")) {
        const Json& active = top["active"];
        if (!active.is_object()) {
            lib::log::warn("ignored the active accounts", {{"error", "`active` is not an object"}});
        } else {
            for (const auto& [type, id] : active.items()) {
                // Active entries whose id is not a string are dropped without a log line.
                if (!id.is_string()) continue;
                // Only an id that names a loaded record stays active.
                if (store.find(AccountTypeId(type), AccountId(id.get<std::string>())))
                    store.active_[type] = id.get<std::string>();
            }
        }
    }
    return store;
}

lib::Status AccountStore::save_in(const std::filesystem::path& dir) const {
    Json top = Json::object();
    top["version"] = kFormatVersion;
    Json list = Json::array();
    for (const auto& r : records_) {
        Json j = Json::object();
        j["id"] = r.id.text();
        j["type"] = r.type.text();
        j["label"] = r.label;
        j["settings"] = r.settings;
        j["attribute"] = r.attribute;
        list.push_back(std::move(j));
    }
    top["accounts"] = std::move(list);
    Json active = Json::object();
    for (const auto& [type, id] : active_) active[type] = id;
    top["active"] = std::move(active);

    // Writes with an indent of 2 and keeps non-ASCII text as UTF-8 instead of escaping it. Invalid
    // UTF-8 inside strings is replaced rather than throwing. The newline ends the file.
    std::string text = top.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const auto path = dir / kAccountStoreFile;
    // The copy is made only when saving into the folder the store was loaded from. Clearing the
    // flag afterwards stops a later save from overwriting that copy with good data.
    if (move_aside_pending_ && origin_ && *origin_ == dir) {
        detail::keep_unreadable_copy(path);
        move_aside_pending_ = false;
    }
    return atomic_file::write(path, text, 0600, 0700);
}

lib::Status AccountStore::save() const {
    if (!origin_) return {};
    return save_in(*origin_);
}

std::vector<AccountRecord> AccountStore::list(const AccountTypeId& type) const {
    std::vector<AccountRecord> out;
    for (const auto& r : records_)
        if (r.type == type) out.push_back(r);
    return out;
}

std::optional<AccountRecord> AccountStore::find(const AccountTypeId& type, const AccountId& id) const {
    for (const auto& r : records_)
        if (r.type == type && r.id == id) return r;
    return std::nullopt;
}

std::optional<AccountId> AccountStore::active_id(const AccountTypeId& type) const {
    auto it = active_.find(type.text());
    if (it == active_.end()) return std::nullopt;
    return AccountId(it->second);
}

void AccountStore::upsert(AccountRecord record) {
    // Normalizing here keeps the rule that every stored record has object settings, which
    // read_record also enforces on load.
    if (!record.settings.is_object()) record.settings = lib::json::Json::object();
    for (auto& r : records_) {
        if (r.type == record.type && r.id == record.id) {
            r = std::move(record);
            return;
        }
    }
    records_.push_back(std::move(record));
}

std::size_t AccountStore::remove(const AccountTypeId& type, const AccountId& id) {
    auto before = records_.size();
    std::erase_if(records_, [&](const AccountRecord& r) { return r.type == type && r.id == id; });
    auto it = active_.find(type.text());
    // The active entry is cleared only when it names this exact id, so active ids keep pointing at
    // stored records after a removal.
    if (it != active_.end() && it->second == id.text()) active_.erase(it);
    return before - records_.size();
}

std::size_t AccountStore::remove(const AccountId& id) {
    // Collects the distinct types first, so each typed remove runs once and the counts add up,
    // without erasing from records_ while it is being scanned.
    std::vector<AccountTypeId> types;
    for (const auto& r : records_)
        if (r.id == id && std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
    std::size_t n = 0;
    for (const auto& t : types) n += remove(t, id);
    return n;
}

bool AccountStore::set_active(const AccountTypeId& type, const AccountId& id) {
    if (!find(type, id)) return false;
    active_[type.text()] = id.text();
    return true;
}

void AccountStore::clear_active(const AccountTypeId& type) { active_.erase(type.text()); }

}  // namespace runtime::accounts
