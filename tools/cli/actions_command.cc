// zelk-mail-cli actions list [ADDRESS]
// zelk-mail-cli actions invoke ADDRESS ACTION [--arg NAME=VALUE]... [--args JSON]
//
// Talks to the running client over the session bus (the interface
// "app.zelk.mail.Actions" of the name "app.zelk.mail"):
//   list    prints the resource tree, or the resource at ADDRESS, as JSON;
//   invoke  invokes ACTION of the resource at ADDRESS and prints the result.
// Arguments: --args gives a JSON object; each --arg NAME=VALUE then sets the
// text NAME, and --arg NAME[]=VALUE appends VALUE to the list NAME.
// A refusal prints "CODE: MESSAGE" on stderr and exits 1; no running client
// (or no session bus) says so and exits 1; unusable arguments exit 2.

#include <gio/gio.h>

#include <optional>
#include <string>

#include "lib/json/strict.h"
#include "tools/cli/registry.h"

namespace tools::cli {
namespace {

// These three names together address the running client's action service, and every call goes to
// all three; a remote error whose name starts with kErrorPrefix is one of the client's own
// refusals, and kTimeoutMs gives each call 15 seconds.
constexpr const char* kBusName = "app.zelk.mail";
constexpr const char* kPath = "/app/zelk/mail/Actions";
constexpr const char* kInterface = "app.zelk.mail.Actions";
constexpr std::string_view kErrorPrefix = "app.zelk.mail.Error.";
constexpr int kTimeoutMs = 15000;

// Looks up the registered "actions" command once and keeps the reference, so every usage error
// prints this command's usage line; the lookup result is dereferenced, so the command must be
// registered.
const Command& self() {
    static const Command& command = *find_command("actions");
    return command;
}

// text is set only when the call succeeded and holds the one string the method returned; otherwise
// error holds the line to print after the program prefix.
struct Reply {
    std::optional<std::string> text;
    std::string error;
};

// Takes ownership of params on every path: on success or remote failure
// g_dbus_connection_call_sync consumes the floating variant, and on the no-bus path it is sunk and
// released here; each call gets and drops its own bus reference.
Reply call(const char* method, GVariant* params) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        Reply r{std::nullopt, std::string("no Mail client is running (no session bus: ") +
                                  (error ? error->message : "unknown") + ")"};
        if (error) g_error_free(error);
        // params never reaches a call on this path, so the floating variant built by the caller is
        // sunk and released here.
        g_variant_unref(g_variant_ref_sink(params));
        return r;
    }
    // NO_AUTO_START keeps the bus from launching the client, so an absent client fails with one of
    // the two names checked below; the expected reply type "(s)" turns any other reply shape into
    // an error before g_variant_get runs.
    GVariant* out = g_dbus_connection_call_sync(bus, kBusName, kPath, kInterface, method, params,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs,
                                                nullptr, &error);
    Reply r;
    if (out != nullptr) {
        const gchar* text = nullptr;
        // "&s" borrows the string inside out, so it is copied into r.text before out is released.
        g_variant_get(out, "(&s)", &text);
        r.text = text;
        g_variant_unref(out);
    } else {
        // The remote name is read before stripping, which removes it from error->message; for
        // example the remote name "app.zelk.mail.Error.NotFound" with the message "no such
        // resource" prints as "NotFound: no such resource".
        gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
        const std::string name = remote ? remote : "";
        if (error) g_dbus_error_strip_remote_error(error);
        const std::string message = error ? error->message : "unknown error";
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            r.error = "no Mail client is running (nothing owns app.zelk.mail on the session bus)";
        } else if (name.rfind(kErrorPrefix, 0) == 0) {
            r.error = name.substr(kErrorPrefix.size()) + ": " + message;
        } else {
            // Failures without a remote name, such as a timeout, print only the message.
            r.error = (name.empty() ? std::string() : name + ": ") + message;
        }
        g_free(remote);
        if (error) g_error_free(error);
    }
    g_object_unref(bus);
    return r;
}

// Success pretty-prints the reply with an indent of 2 when it parses strictly (with 512 as the
// parser's limit) and otherwise prints the text unchanged; both count as success.
int finish(const Reply& r, Io io) {
    if (!r.text) {
        io.err << kProgram << " actions: " << r.error << "\n";
        return kExitFailed;
    }
    lib::Result<lib::json::Json> j = lib::json::parse_strict(*r.text, 512);
    io.out << (j ? j->dump(2) : *r.text) << "\n";
    return kExitOk;
}

int run_list(const Args& args, Io io) {
    if (args.size() > 2) return usage_error(self(), "list takes at most one address", io);
    // With no address, the empty string is sent.
    const std::string address = args.size() == 2 ? args[1] : "";
    return finish(call("ListResources", g_variant_new("(s)", address.c_str())), io);
}

// Options may sit anywhere among the positional words; all --args objects are merged while
// scanning, with later keys overwriting, and the --arg settings are applied only afterwards, so
// `--arg a=1 --args '{"a":"x"}'` sends {"a":"1"}.
int run_invoke(const Args& args, Io io) {
    std::vector<std::string> positional;
    lib::json::Json object = lib::json::Json::object();
    std::vector<std::pair<std::string, std::string>> sets;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--args" || a == "--arg") {
            if (i + 1 >= args.size()) return usage_error(self(), a + " needs a value", io);
            const std::string& v = args[++i];
            if (a == "--args") {
                lib::Result<lib::json::Json> parsed = lib::json::parse_strict(v);
                if (!parsed || !parsed->is_object()) return usage_error(self(), "--args needs a JSON object", io);
                for (auto it = parsed->begin(); it != parsed->end(); ++it) object[it.key()] = it.value();
            } else {
                const std::size_t eq = v.find('=');
                // eq == 0 refuses an empty NAME such as "=v"; an empty VALUE is allowed, so "n="
                // sets n to "".
                if (eq == std::string::npos || eq == 0) return usage_error(self(), "--arg needs NAME=VALUE", io);
                sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
            }
        } else {
            positional.push_back(a);
        }
    }
    // Exactly two positional words are needed, the address then the action; a third one is refused
    // here too.
    if (positional.size() != 2) return usage_error(self(), "invoke needs ADDRESS and ACTION", io);
    for (const auto& [name, value] : sets) {
        // A name needs at least one character before "[]" to be a list: "tags[]=a" then "tags[]=b"
        // gives ["a","b"], and a non-list value from --args is replaced by a new list first; the
        // bare name "[]" sets the key "[]".
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
            const std::string list = name.substr(0, name.size() - 2);
            if (!object.contains(list) || !object[list].is_array()) object[list] = lib::json::Json::array();
            object[list].push_back(value);
        } else {
            object[name] = value;
        }
    }
    // The arguments travel as a single JSON string, third in the "(sss)" tuple after the address
    // and the action.
    const std::string json = lib::json::dump(object);
    return finish(call("Invoke", g_variant_new("(sss)", positional[0].c_str(), positional[1].c_str(), json.c_str())),
                  io);
}

// args[0] is the subcommand; run_list and run_invoke get the whole vector and start reading after
// it.
int run_actions(const Args& args, Io io) {
    if (args.empty()) return usage_error(self(), "say list or invoke", io);
    if (args[0] == "list") return run_list(args, io);
    if (args[0] == "invoke") return run_invoke(args, io);
    return usage_error(self(), "unknown subcommand " + args[0], io);
}

}  // namespace
}  // namespace tools::cli

// Registers the command word, its usage line, its one-line summary and the function that runs it.
ZELK_CLI_COMMAND(actions, "actions",
                 "(list [ADDRESS] | invoke ADDRESS ACTION [--arg NAME=VALUE | --arg NAME[]=VALUE]... [--args JSON])",
                 "list or invoke the running client's resources and actions over the session bus",
                 tools::cli::run_actions)
