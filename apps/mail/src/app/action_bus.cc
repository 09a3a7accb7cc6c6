/*
 * Exports an actions interface and the desktop search-provider interface on the session bus and
 * answers both from a ServiceHost. start() gets a connection, installs a filter and parses the
 * introspection XML. It then registers both objects with one vtable and may ask for the bus name.
 * The filter runs on the bus worker thread and rejects oversized method calls before on_call sees
 * them. on_call dispatches by interface and method. Deferred answers wait in Impl::waiting until
 * complete() resolves them. Impl's destructor answers the ones left and undoes each registration.
 */
#include "app/action_bus.h"

#include <gio/gio.h>

#include <map>
#include <optional>

#include "app/search_catalogue.h"
#include "lib/base/log.h"

namespace mail::app {

namespace {

// Parsed once in start(). Interfaces are registered by position, so interfaces[0] must stay the
// actions interface and interfaces[1] the search provider.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="app.zelk.mail.Actions">
    <method name="ListResources">
      <arg type="s" name="address" direction="in"/>
      <arg type="s" name="json" direction="out"/>
    </method>
    <method name="Invoke">
      <arg type="s" name="address" direction="in"/>
      <arg type="s" name="action" direction="in"/>
      <arg type="s" name="arguments" direction="in"/>
      <arg type="s" name="result" direction="out"/>
    </method>
  </interface>
  <interface name="org.gnome.Shell.SearchProvider2">
    <method name="GetInitialResultSet">
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetSubsearchResultSet">
      <arg type="as" name="previous_results" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetResultMetas">
      <arg type="as" name="identifiers" direction="in"/>
      <arg type="aa{sv}" name="metas" direction="out"/>
    </method>
    <method name="ActivateResult">
      <arg type="s" name="identifier" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="LaunchSearch">
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
  </interface>
</node>)XML";

// "&s" yields pointers into the variant's own data, so each string is copied before the caller
// unrefs the array.
std::vector<std::string> strings_of(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter it;
    g_variant_iter_init(&it, array);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    return out;
}

// The result is a floating reference, consumed by the tuple the callers wrap it in.
GVariant* strings_variant(const std::vector<std::string>& values) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const std::string& v : values) g_variant_builder_add(&b, "s", v.c_str());
    return g_variant_builder_end(&b);
}

// D-Bus strings must be valid UTF-8. Valid input is returned unchanged; otherwise
// g_utf8_make_valid yields a newly allocated copy with replacements, which is freed after copying.
std::string valid_utf8(const gchar* s) {
    if (g_utf8_validate(s, -1, nullptr)) return s;
    gchar* fixed = g_utf8_make_valid(s, -1);
    std::string out(fixed);
    g_free(fixed);
    return out;
}

void return_error(GDBusMethodInvocation* inv, const runtime::actions::ActionError& e) {
    const std::string name = bus_error_name(e.code);
    g_dbus_method_invocation_return_dbus_error(inv, name.c_str(), valid_utf8(e.message.c_str()).c_str());
}

// Answers an invocation with a finished answer (text or error).
void return_answer(GDBusMethodInvocation* inv, const ServiceAnswer& answer) {
    // Only text or an error arrives here; on_call stores Deferred answers instead of passing them
    // on.
    if (const auto* e = std::get_if<runtime::actions::ActionError>(&answer)) {
        return_error(inv, *e);
    } else {
        const std::string text = valid_utf8(std::get<std::string>(answer).c_str());
        g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", text.c_str()));
    }
}

// A list of texts over its count, or whose texts exceed kMaxSearchTermBytes
// (each, or together when `together`).
std::optional<std::string> list_too_large(GVariant* list, std::size_t max_count, bool together, const char* what) {
    // A value that is not a string array is not measured here and yields no reason.
    if (!g_variant_is_of_type(list, G_VARIANT_TYPE_STRING_ARRAY)) return std::nullopt;
    const gsize count = g_variant_n_children(list);
    if (count > max_count) return "at most " + std::to_string(max_count) + " " + what;
    gsize total = 0;
    for (gsize k = 0; k < count; ++k) {
        GVariant* item = g_variant_get_child_value(list, k);
        // A serialized string's size counts its trailing NUL, so "abc" has size 4 and counts 3
        // bytes.
        const gsize bytes = g_variant_get_size(item) - 1;  // without the closing NUL
        g_variant_unref(item);
        // Together keeps a running sum, each looks at one item. Example: two 3000-byte terms reach
        // 6000 and are refused, while two 3000-byte identifiers pass.
        total = together ? total + bytes : bytes;
        if (total > kMaxSearchTermBytes)
            return std::string(what) + " may be at most " + std::to_string(kMaxSearchTermBytes) + " bytes" +
                   (together ? " together" : " each");
    }
    return std::nullopt;
}

// Why a call is too large to be handed to the window, if it is: the whole
// body, then the search provider's terms and result identifiers.
std::optional<std::string> too_large(const gchar* interface, const gchar* member, GVariant* body) {
    if (body == nullptr) return std::nullopt;
    // The whole-body limit applies to every interface; only search-provider calls get the
    // per-argument checks below.
    if (g_variant_get_size(body) > kMaxCallBytes)
        return "a call may carry at most " + std::to_string(kMaxCallBytes) + " bytes";
    if (interface == nullptr || member == nullptr || std::string_view(interface) != "org.gnome.Shell.SearchProvider2")
        return std::nullopt;
    const std::string_view m(member);
    // Which argument holds terms and which identifiers, by method.
    int terms = -1, ids = -1;
    // Argument positions follow the signatures in kIntrospection; GetSubsearchResultSet has
    // previous results first and terms second.
    if (m == "GetInitialResultSet" || m == "LaunchSearch") terms = 0;
    if (m == "GetSubsearchResultSet") ids = 0, terms = 1;
    if (m == "GetResultMetas") ids = 0;
    if (m == "ActivateResult") terms = 1;
    std::optional<std::string> why;
    const gsize n = g_variant_n_children(body);
    for (int i : {terms, ids}) {
        // Skips an argument the method lacks or the body does not reach, and stops after the first
        // reason; terms are checked before identifiers.
        if (i < 0 || static_cast<gsize>(i) >= n || why) continue;
        GVariant* list = g_variant_get_child_value(body, static_cast<gsize>(i));
        why = i == terms ? list_too_large(list, kMaxSearchTerms, true, "search terms")
                         : list_too_large(list, kMaxResultIds, false, "result identifiers");
        g_variant_unref(list);
    }
    if (!why && m == "ActivateResult" && n > 0) {
        GVariant* id = g_variant_get_child_value(body, 0);
        // The single identifier's size includes its NUL, hence the + 1: a serialized size of 4097
        // is 4096 bytes and passes.
        if (g_variant_get_size(id) > kMaxSearchTermBytes + 1)
            why = "a result identifier may be at most " + std::to_string(kMaxSearchTermBytes) + " bytes";
        g_variant_unref(id);
    }
    return why;
}

// Runs on the bus's worker thread for every message of the connection.
GDBusMessage* bound_incoming(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
    // Outgoing messages, replies and signals pass through untouched.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const std::optional<std::string> why = too_large(g_dbus_message_get_interface(message),
                                                      g_dbus_message_get_member(message), g_dbus_message_get_body(message));
    if (!why) return message;
    // An error reply is sent only when the caller expects one; a no-reply call is simply dropped.
    if ((g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
        const std::string name = bus_error_name(kTooLarge);
        GDBusMessage* reply = g_dbus_message_new_method_error_literal(message, name.c_str(), why->c_str());
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
    }
    // A filter returning nullptr drops the message, and since the filter owns the message it
    // receives, that reference is released here.
    g_object_unref(message);
    return nullptr;
}

}  // namespace

// Each dot-separated element is built from letters, digits and underscores. Examples: "a.1b" gives
// "a._1b", "a..b" gives "a._b", ".x" gives "_x", "x." gives "x.Failed", and an empty code gives
// the prefix plus "Failed".
std::string bus_error_name(std::string_view code) {
    std::string out(kErrorPrefix);
    bool element_start = true;
    for (char c : code) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // A dot separates only after a non-empty element; a leading or repeated dot falls through
        // and becomes "_".
        if (c == '.' && !element_start) {
            out += '.';
            element_start = true;
            continue;
        }
        // Bus name elements may not start with a digit, so one is preceded by "_".
        if (element_start && c >= '0' && c <= '9') out += '_';
        out += alnum ? c : '_';
        element_start = false;
    }
    // Covers an empty code and a trailing dot, which would otherwise leave an empty last element.
    if (element_start) out += "Failed";
    return out;
}

// Holds what start() set up; an id of 0 or a null pointer means that step did not happen.
struct ActionBus::Impl {
    ServiceHost* host = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* info = nullptr;
    guint actions_id = 0;
    guint search_id = 0;
    guint name_id = 0;
    guint filter_id = 0;
    // Invocations waiting for their operation to finish, by request id.
    std::map<std::uint64_t, std::pair<GDBusMethodInvocation*, Deferred>> waiting;

    // Open invocations are answered first. Then the name, filter and objects are dropped only if
    // their ids were set, so an Impl abandoned halfway through start() undoes just what it made.
    ~Impl() {
        for (auto& [request, w] : waiting) {
            return_error(w.first, runtime::actions::ActionError{std::string(runtime::actions::kRefused),
                                                                "the client is closing"});
        }
        if (name_id) g_bus_unown_name(name_id);
        if (connection) {
            if (filter_id) g_dbus_connection_remove_filter(connection, filter_id);
            if (actions_id) g_dbus_connection_unregister_object(connection, actions_id);
            if (search_id) g_dbus_connection_unregister_object(connection, search_id);
            g_object_unref(connection);
        }
        if (info) g_dbus_node_info_unref(info);
    }

    // Both objects share this callback; the interface name, not the path, tells them apart. Every
    // actions method other than ListResources is read as Invoke.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        ServiceHost& host = *self->host;
        const std::string_view m(method);
        if (std::string_view(interface) == kActionsInterface) {
            ServiceAnswer answer;
            if (m == "ListResources") {
                const gchar* address = nullptr;
                g_variant_get(params, "(&s)", &address);
                answer = list_resources(host, address);
            } else {
                const gchar* address = nullptr;
                const gchar* action = nullptr;
                const gchar* args = nullptr;
                g_variant_get(params, "(&s&s&s)", &address, &action, &args);
                answer = invoke_action(host, address, action, args);
            }
            // A Deferred answer keeps the invocation unanswered in `waiting` until complete()
            // receives its request id.
            if (auto* d = std::get_if<Deferred>(&answer)) {
                // A second operation under the same id cannot happen; answer the older one anyway.
                auto old = self->waiting.find(d->request);
                if (old != self->waiting.end()) {
                    return_error(old->second.first, runtime::actions::ActionError{
                                                        std::string(runtime::actions::kRefused), "superseded"});
                    self->waiting.erase(old);
                }
                self->waiting.emplace(d->request, std::make_pair(inv, *d));
                return;
            }
            return_answer(inv, answer);
            return;
        }
        if (m == "GetInitialResultSet") {
            GVariant* terms = g_variant_get_child_value(params, 0);
            const std::vector<std::string> results = initial_result_set(host, strings_of(terms));
            g_variant_unref(terms);
            // The reply is a one-element tuple wrapping the floating "as" of results.
            g_dbus_method_invocation_return_value(inv, g_variant_new_tuple(std::array{strings_variant(results)}.data(), 1));
        } else if (m == "GetSubsearchResultSet") {
            GVariant* previous = g_variant_get_child_value(params, 0);
            GVariant* terms = g_variant_get_child_value(params, 1);
            const std::vector<std::string> results =
                subsearch_result_set(host, strings_of(previous), strings_of(terms));
            g_variant_unref(previous);
            g_variant_unref(terms);
            g_dbus_method_invocation_return_value(inv, g_variant_new_tuple(std::array{strings_variant(results)}.data(), 1));
        } else if (m == "GetResultMetas") {
            GVariant* ids = g_variant_get_child_value(params, 0);
            const std::vector<runtime::search::SearchResult> metas = result_metas(host, strings_of(ids));
            g_variant_unref(ids);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("aa{sv}"));
            for (const runtime::search::SearchResult& r : metas) {
                g_variant_builder_open(&b, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&b, "{sv}", "id", g_variant_new_string(valid_utf8(r.address.c_str()).c_str()));
                g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(valid_utf8(r.title.c_str()).c_str()));
                g_variant_builder_add(&b, "{sv}", "description",
                                      g_variant_new_string(valid_utf8(r.subtitle.c_str()).c_str()));
                // The icon name becomes a themed GIcon serialized to text; a failed serialization
                // sends an empty string.
                GIcon* icon = g_themed_icon_new(r.icon.c_str());
                gchar* icon_text = g_icon_to_string(icon);
                g_variant_builder_add(&b, "{sv}", "gicon", g_variant_new_string(icon_text ? icon_text : ""));
                g_free(icon_text);
                g_object_unref(icon);
                g_variant_builder_close(&b);
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(aa{sv})", &b));
        } else if (m == "ActivateResult") {
            const gchar* id = nullptr;
            g_variant_get_child(params, 0, "&s", &id);
            // No error means an empty reply.
            if (auto e = activate_result(host, id)) {
                return_error(inv, *e);
            } else {
                g_dbus_method_invocation_return_value(inv, nullptr);
            }
        } else if (m == "LaunchSearch") {
            GVariant* terms = g_variant_get_child_value(params, 0);
            launch_search(host, strings_of(terms));
            g_variant_unref(terms);
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else {
            // Any other member on the search interface gets the standard unknown-method error.
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        }
    }
};

ActionBus::ActionBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ActionBus::~ActionBus() = default;

void ActionBus::complete(std::uint64_t request, const OperationResult& result) {
    // An unknown or already answered request id is ignored.
    auto it = impl_->waiting.find(request);
    if (it == impl_->waiting.end()) return;
    GDBusMethodInvocation* inv = it->second.first;
    const ServiceAnswer answer = complete_deferred(it->second.second, result);
    // The entry is erased before replying, so the same request cannot be answered twice.
    impl_->waiting.erase(it);
    return_answer(inv, answer);
}

lib::Result<std::unique_ptr<ActionBus>> ActionBus::start(ServiceHost& host, bool own_name) {
    auto impl = std::make_unique<Impl>();
    impl->host = &host;
    // Prefers the application's own connection, taking a reference, and otherwise opens the
    // session bus synchronously.
    GApplication* gapp = g_application_get_default();
    GDBusConnection* conn = gapp ? g_application_get_dbus_connection(gapp) : nullptr;
    if (conn != nullptr) {
        impl->connection = G_DBUS_CONNECTION(g_object_ref(conn));
    } else {
        GError* error = nullptr;
        impl->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (impl->connection == nullptr) {
            std::string msg = error ? error->message : "no session bus";
            if (error) g_error_free(error);
            // Returning drops `impl`, whose destructor releases whatever was already set up.
            return lib::err("no session bus: " + msg);
        }
    }
    // Installed before any object is exported, so every call to them passes the size checks first.
    impl->filter_id = g_dbus_connection_add_filter(impl->connection, &bound_incoming, nullptr, nullptr);
    GError* error = nullptr;
    impl->info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (impl->info == nullptr) {
        std::string msg = error ? error->message : "bad interface description";
        if (error) g_error_free(error);
        return lib::err(msg);
    }
    // One vtable serves both objects; each gets the raw Impl pointer, which stays valid because
    // the destructor unregisters them.
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
    impl->actions_id = g_dbus_connection_register_object(impl->connection, std::string(kActionsPath).c_str(),
                                                         impl->info->interfaces[0], &vtable, impl.get(), nullptr, &error);
    if (impl->actions_id == 0) {
        std::string msg = error ? error->message : "could not export";
        if (error) g_error_free(error);
        return lib::err("could not export the actions: " + msg);
    }
    impl->search_id = g_dbus_connection_register_object(impl->connection, std::string(kSearchProviderPath).c_str(),
                                                        impl->info->interfaces[1], &vtable, impl.get(), nullptr, &error);
    if (impl->search_id == 0) {
        std::string msg = error ? error->message : "could not export";
        if (error) g_error_free(error);
        return lib::err("could not export the search provider: " + msg);
    }
    if (own_name) {
        // With DO_NOT_QUEUE, a taken name is not waited for; the lost-name handler only logs, and
        // no acquired handler is set.
        impl->name_id = g_bus_own_name_on_connection(
            impl->connection, std::string(kBusName).c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
            +[](GDBusConnection*, const gchar* name, gpointer) {
                lib::log::info("bus name not available, another client has it", {{"name", name}});
            },
            nullptr, nullptr);
    }
    // The constructor is private, so start() is the only way to obtain a bus.
    return std::unique_ptr<ActionBus>(new ActionBus(std::move(impl)));
}

}  // namespace mail::app
