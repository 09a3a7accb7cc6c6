/*
 * Reads and writes the two local preferences kept in one JSON file in the storage location's
 * directory. Each reader parses the whole file and picks out its one field, falling back to the
 * default on any problem. Each writer reads both preferences, changes one and rewrites the whole
 * file from them, so any other keys are dropped. A location of kind None has no directory, so
 * reads give defaults and writes succeed without touching the disk.
 */
#include "app/preferences.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "lib/base/places.h"
#include "lib/json/strict.h"

namespace mail::app {

// The configuration root is looked up on every call, not stored.
std::optional<std::filesystem::path> StorageLocation::dir() const {
    switch (kind_) {
        case Kind::ConfigRoot:
            return lib::places::config_root();
        case Kind::Directory:
            return dir_;
        case Kind::None:
            break;
    }
    // Reached for None and for any value the switch does not name.
    return std::nullopt;
}

std::optional<std::filesystem::path> preferences_path(const StorageLocation& location) {
    std::optional<std::filesystem::path> dir = location.dir();
    if (!dir) return std::nullopt;
    return *dir / kPreferencesFileName;
}

namespace {

struct LocalPreferences {
    bool plain_text = false;
    bool show_sender_pictures = false;
};

// Both preferences as the file gives them; every problem gives the defaults.
LocalPreferences read_preferences(const StorageLocation& location) {
    LocalPreferences out;
    const std::optional<std::filesystem::path> path = preferences_path(location);
    if (!path) return out;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return out;
    std::stringstream ss;
    ss << in.rdbuf();
    // A read error partway through gives the defaults rather than a partial text.
    if (in.bad()) return out;
    auto parsed = lib::json::parse_strict(ss.str());
    // The tests expect a duplicate key to give the defaults, so the strict parser refuses it. A
    // non-object such as an array also gives the defaults.
    if (!parsed || !parsed->is_object()) return out;
    auto format = parsed->find("compose_format");
    // Only the exact lowercase string "text" means plain text. "TEXT", true or a missing key all
    // mean HTML.
    out.plain_text = format != parsed->end() && format->is_string() && format->get<std::string>() == "text";
    auto pictures = parsed->find("show_sender_pictures");
    // The value must be a JSON boolean; the string "true" or the number 1 reads as false.
    out.show_sender_pictures = pictures != parsed->end() && pictures->is_boolean() && pictures->get<bool>();
    return out;
}

lib::Status write_preferences(const StorageLocation& location, const LocalPreferences& p) {
    const std::optional<std::filesystem::path> path = preferences_path(location);
    if (!path) return lib::ok_status();
    std::error_code ec;
    // This gives no error when the directory already exists, and fails when a component of the
    // path is a file.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return lib::err("could not create " + path->parent_path().string() + ": " + ec.message());
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    // Written as fixed text, so the bytes are exact, e.g.
    // {"compose_format":"text","show_sender_pictures":true}. The second key is left out when it is
    // false.
    out << (p.plain_text ? R"({"compose_format":"text")" : R"({"compose_format":"html")");
    if (p.show_sender_pictures) out << R"(,"show_sender_pictures":true)";
    out << "}";
    // Closing before the check lets a failed open, write or flush show in the stream state.
    out.close();
    if (!out) return lib::err("could not write " + path->string());
    return lib::ok_status();
}

}  // namespace

bool read_compose_format(const StorageLocation& location) { return read_preferences(location).plain_text; }

lib::Status write_compose_format(const StorageLocation& location, bool plain_text) {
    // Read, modify, write: if the file cannot be parsed, the other preference reads as false and
    // is written that way.
    LocalPreferences p = read_preferences(location);
    p.plain_text = plain_text;
    return write_preferences(location, p);
}

bool read_show_sender_pictures(const StorageLocation& location) {
    return read_preferences(location).show_sender_pictures;
}

lib::Status write_show_sender_pictures(const StorageLocation& location, bool on) {
    LocalPreferences p = read_preferences(location);
    p.show_sender_pictures = on;
    return write_preferences(location, p);
}

}  // namespace mail::app
