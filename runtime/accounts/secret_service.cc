/*
 * Implements SecretKeyring over libsecret's Secret Service API. The constructor builds one schema
 * with the attributes "vault" and "account", and every search, store and clear passes that schema,
 * so items are found by vault folder and account id. Availability means a current owner of the
 * service's name on the session bus; nothing is started. Each secret is stored as a JSON object
 * holding the password and an optional token. It is encoded on store and decoded on load, and
 * items whose text does not decode are skipped.
 */
#include "runtime/accounts/secret_service.h"

#include <libsecret/secret.h>

#include "lib/json/strict.h"

namespace runtime::accounts {
namespace {

using lib::json::Json;

// The Secret Service's bus name, whose current owner available() asks about.
constexpr const char* kBusName = "org.freedesktop.secrets";

// Takes over the error: it copies the message, or the fallback when there is none, then frees the
// error, so the caller must not touch it afterwards.
std::string error_text(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

class SecretService final : public SecretKeyring {
public:
    SecretService(std::string schema, std::string program)
        : schema_name_(std::move(schema)), program_(std::move(program)) {
        // schema_.name points into schema_name_, so the schema is valid only as long as this
        // object.
        schema_ = SecretSchema{};
        schema_.name = schema_name_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {"vault", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // A null attribute name ends the schema's attribute list.
        schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    bool available() override {
        // Failing to reach the session bus counts as not available.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) return false;
        // NameHasOwner reports only a running owner, so an activatable service is not started. The
        // call has a 1000 ms timeout, and a failed call leaves owned FALSE.
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
        return owned;
    }

    lib::Result<std::map<std::string, SecretEntry>> load(const std::string& vault) override {
        // The table borrows its key and vault's buffer without copying or freeing them; it is
        // released right after the search, while vault is still alive.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("vault"), const_cast<char*>(vault.c_str()));
        GError* error = nullptr;
        // ALL returns every match rather than one, UNLOCK asks to unlock locked items, and
        // LOAD_SECRETS fetches the values so that secret_item_get_secret can return them.
        const auto flags =
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        GList* items = secret_service_search_sync(nullptr, &schema_, attributes, flags, nullptr, &error);
        g_hash_table_unref(attributes);
        // Only a search error fails; no matching items give an empty map.
        if (error != nullptr) return lib::err("could not search the keyring: " + error_text(error, "no answer"));
        std::map<std::string, SecretEntry> out;
        for (GList* l = items; l != nullptr; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            GHashTable* found = secret_item_get_attributes(item);
            const auto* account = static_cast<const char*>(g_hash_table_lookup(found, "account"));
            SecretValue* value = secret_item_get_secret(item);
            // An item without an account attribute, without a loaded secret, or with text that
            // does not decode is skipped. When two items share an account, the later one in the
            // list wins.
            if (account != nullptr && value != nullptr) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                if (std::optional<SecretEntry> entry = decode(std::string(bytes, length))) out[account] = *entry;
            }
            // The secret and the attributes are released on each pass, and the list with its items
            // is released after the loop.
            if (value != nullptr) secret_value_unref(value);
            g_hash_table_unref(found);
        }
        g_list_free_full(items, g_object_unref);
        return out;
    }

    lib::Status store(const std::string& vault, const std::string& id, const SecretEntry& entry) override {
        // Encoding fails only when dumping throws, and that is reported as text that is not UTF-8.
        std::optional<std::string> text = encode(entry);
        if (!text) return lib::err("a secret is not valid UTF-8 text");
        // For example, id "a@b" with program "Mail" gives the label "a@b (Mail)".
        const std::string label = id + " (" + program_ + ")";
        GError* error = nullptr;
        // Goes to the default collection. The attribute pairs end with nullptr, and storing the
        // same vault and account again replaces the item.
        secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), text->c_str(), nullptr, &error,
                                   "vault", vault.c_str(), "account", id.c_str(), nullptr);
        if (error != nullptr) return lib::err("could not store in the keyring: " + error_text(error, "no answer"));
        return {};
    }

    lib::Status clear(const std::string& vault, const std::string& id) override {
        GError* error = nullptr;
        // Removes the items that match both attributes; when none match, there is no error and the
        // call succeeds.
        secret_password_clear_sync(&schema_, nullptr, &error, "vault", vault.c_str(), "account", id.c_str(), nullptr);
        if (error != nullptr) return lib::err("could not remove from the keyring: " + error_text(error, "no answer"));
        return {};
    }

private:
    // Messages here never quote the secret.
    static std::optional<std::string> encode(const SecretEntry& entry) {
        // The token key is written only when there is a token, so decode reads a missing key as no
        // token.
        Json j = Json::object();
        j["password"] = entry.password;
        if (entry.token) j["token"] = *entry.token;
        // Any exception from dump becomes nullopt.
        try {
            return j.dump();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    static std::optional<SecretEntry> decode(const std::string& text) {
        auto parsed = lib::json::parse_strict(text);
        // Requires an object with a string password. A token that is missing or not a string is
        // dropped rather than rejected.
        if (!parsed || !parsed->is_object() || !parsed->contains("password") || !(*parsed)["password"].is_string())
            return std::nullopt;
        SecretEntry entry{(*parsed)["password"].get<std::string>(), std::nullopt};
        if (parsed->contains("token") && (*parsed)["token"].is_string())
            entry.token = (*parsed)["token"].get<std::string>();
        return entry;
    }

    std::string schema_name_;
    std::string program_;
    SecretSchema schema_;
};

}  // namespace

std::shared_ptr<SecretKeyring> secret_service_keyring(std::string schema, std::string program) {
    return std::make_shared<SecretService>(std::move(schema), std::move(program));
}

}  // namespace runtime::accounts
