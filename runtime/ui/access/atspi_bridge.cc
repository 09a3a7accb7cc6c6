/*
 * Publishes the window's accessibility tree on the AT-SPI D-Bus bus and answers assistive clients'
 * queries about it. AtspiBridge::start builds a Bridge and starts a chain of asynchronous GIO
 * steps: the session bus, the accessibility bus address (or AT_SPI_BUS_ADDRESS), a private
 * connection, then a registered subtree of object paths and an Embed request to the registry.
 * publish runs each new tree through PublishedTree, and the resulting diff drives the events sent:
 * children changes first, then the focus move, then property, text and state changes. Incoming
 * method and property calls map the object path to a node id and answer from the current tree,
 * marking nodes seen so that only nodes a client has learned about get change events. Focus and
 * action requests are queued to the main loop and reach the host later, guarded by a shared alive
 * flag.
 */
#include "runtime/ui/access/atspi_bridge.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/base/log.h"
#include "runtime/ui/access/atspi_map.h"
#include "runtime/ui/access/published_tree.h"
#include "runtime/ui/access/text_units.h"

namespace runtime::ui::access {

namespace {

// Node objects live at this prefix plus "/" and a decimal id; the subtree registered here covers
// every node path, and path_of and node_of convert between path and id.
constexpr const char* kBase = "/org/a11y/atspi/accessible";
// The application object's path; node_of maps its last segment "root" to kApp, and this path is
// what Embed hands to the registry.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// Paired with an empty bus name in null_ref as the reference for "no object"; it is also the
// application's Parent until the registry's Embed reply names the desktop.
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// Interface names are compared in method_call, get_property and set_property, listed by
// interfaces() and looked up in the parsed XML; the three Event names are the signal interfaces
// passed to emit.
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
constexpr const char* kEventWindow = "org.a11y.atspi.Event.Window";
constexpr const char* kEventFocus = "org.a11y.atspi.Event.Focus";
// The role number GetRole reports for the application object; nodes get theirs from atspi_role.
constexpr std::uint32_t kRoleApplication = 75;
// Coordinate-type values read from Component and Text calls. box_in adds the screen origin for
// kCoordScreen and subtracts the parent's box for kCoordParent. Any other value leaves coordinates
// relative to the window.
constexpr int kCoordScreen = 0;
constexpr int kCoordParent = 2;

// Introspection data for every interface served, parsed once by the constructor. introspect hands
// out references to its interfaces per node, and serve registers the Cache object from it. Value
// declares only properties, so requests on it arrive only through get_property.
constexpr const char* kInterfacesXml = R"XML(<node>
 <interface name="org.a11y.atspi.Accessible">
  <property name="Name" type="s" access="read"/>
  <property name="Description" type="s" access="read"/>
  <property name="Parent" type="(so)" access="read"/>
  <property name="ChildCount" type="i" access="read"/>
  <property name="Locale" type="s" access="read"/>
  <property name="AccessibleId" type="s" access="read"/>
  <property name="HelpText" type="s" access="read"/>
  <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
  <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
  <method name="GetRoleName"><arg direction="out" type="s"/></method>
  <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
  <method name="GetState"><arg direction="out" type="au"/></method>
  <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetApplication"><arg direction="out" type="(so)"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
 </interface>
 <interface name="org.a11y.atspi.Application">
  <property name="ToolkitName" type="s" access="read"/>
  <property name="Version" type="s" access="read"/>
  <property name="AtspiVersion" type="s" access="read"/>
  <property name="Id" type="i" access="readwrite"/>
  <method name="GetLocale"><arg direction="in" type="u"/><arg direction="out" type="s"/></method>
  <method name="GetApplicationBusAddress"><arg direction="out" type="s"/></method>
 </interface>
 <interface name="org.a11y.atspi.Component">
  <method name="Contains"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="GetAccessibleAtPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="(so)"/></method>
  <method name="GetExtents"><arg direction="in" type="u"/><arg direction="out" type="(iiii)"/></method>
  <method name="GetPosition"><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetSize"><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetLayer"><arg direction="out" type="u"/></method>
  <method name="GetMDIZOrder"><arg direction="out" type="n"/></method>
  <method name="GrabFocus"><arg direction="out" type="b"/></method>
  <method name="GetAlpha"><arg direction="out" type="d"/></method>
  <method name="SetExtents"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="SetPosition"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="SetSize"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="ScrollTo"><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="ScrollToPoint"><arg direction="in" type="u"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
 </interface>
 <interface name="org.a11y.atspi.Action">
  <property name="NActions" type="i" access="read"/>
  <method name="GetDescription"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetLocalizedName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetKeyBinding"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetActions"><arg direction="out" type="a(sss)"/></method>
  <method name="DoAction"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
 </interface>
 <interface name="org.a11y.atspi.Text">
  <property name="CharacterCount" type="i" access="read"/>
  <property name="CaretOffset" type="i" access="read"/>
  <method name="GetText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="SetCaretOffset"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="GetTextBeforeOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetTextAtOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetTextAfterOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetStringAtOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetCharacterAtOffset"><arg direction="in" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetAttributeValue"><arg direction="in" type="i"/><arg direction="in" type="s"/><arg direction="out" type="s"/></method>
  <method name="GetAttributes"><arg direction="in" type="i"/><arg direction="out" type="a{ss}"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetDefaultAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetDefaultAttributeSet"><arg direction="out" type="a{ss}"/></method>
  <method name="GetAttributeRun"><arg direction="in" type="i"/><arg direction="in" type="b"/><arg direction="out" type="a{ss}"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetCharacterExtents"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetRangeExtents"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetOffsetAtPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/></method>
  <method name="GetNSelections"><arg direction="out" type="i"/></method>
  <method name="GetSelection"><arg direction="in" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="AddSelection"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="RemoveSelection"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="SetSelection"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
 </interface>
 <interface name="org.a11y.atspi.Value">
  <property name="MinimumValue" type="d" access="read"/>
  <property name="MaximumValue" type="d" access="read"/>
  <property name="MinimumIncrement" type="d" access="read"/>
  <property name="CurrentValue" type="d" access="readwrite"/>
  <property name="Text" type="s" access="read"/>
 </interface>
 <interface name="org.a11y.atspi.Cache">
  <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
 </interface>
</node>)XML";

// The window-coordinate rectangle of a node, as whole pixels.
struct Box {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    // The test is half-open, so a point on the right or bottom edge is outside, and a box with
    // zero or negative width or height contains nothing. Example: {10,10,5,5} holds (14,14) but
    // not (15,14).
    bool contains(int px, int py) const { return w > 0 && h > 0 && px >= x && py >= y && px < x + w && py < y + h; }
};

// Reads a node value as a number for the Value interface and for accessible-value events. The
// value is accepted only when strtod consumes the whole string and the result is finite: "0.5"
// gives 0.5, while "5 kg", "nan", "inf" and an absent or empty value give nullopt.
std::optional<double> number_of(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(value->c_str(), &end);
    // strtod leaves end at the first character it did not use, so any trailing text rejects the
    // value.
    if (end == nullptr || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Holds the bus connection, the published tree and the record of what clients were already told.
// The static members are the GIO callbacks, and each one gets the Bridge back from its user-data
// pointer.
class Bridge final : public AtspiBridge {
public:
    // One cancellable is shared by every asynchronous call, so the destructor can stop them all.
    // If the XML fails to parse, info_ stays null and connect does nothing, leaving a bridge that
    // still accepts publish and stats but never goes on the bus.
    explicit Bridge(Host host) : host_(std::move(host)) {
        cancel_ = g_cancellable_new();
        GError* error = nullptr;
        info_ = g_dbus_node_info_new_for_xml(kInterfacesXml, &error);
        if (info_ == nullptr) {
            lib::log::error("accessibility interfaces unreadable", {{"error", error != nullptr ? error->message : ""}});
            if (error != nullptr) g_error_free(error);
        }
    }
    // The order matters. alive_ is cleared first so queued invoke_later callbacks skip the host.
    // Pending bus calls are then cancelled, so their callbacks end on the cancelled error before
    // they use the freed pointer. The registrations that point at this object are removed before
    // the connection is closed and released.
    ~Bridge() override {
        *alive_ = false;
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
        if (conn_ != nullptr) {
            if (subtree_id_ != 0) g_dbus_connection_unregister_subtree(conn_, subtree_id_);
            if (cache_id_ != 0) g_dbus_connection_unregister_object(conn_, cache_id_);
            g_dbus_connection_close(conn_, nullptr, nullptr, nullptr);
            g_object_unref(conn_);
        }
        if (info_ != nullptr) g_dbus_node_info_unref(info_);
    }

    void connect();
    void publish(const std::string& title, Size size, std::optional<a11y::AccessNode> tree) override;
    void set_active(bool active) override;
    // Returns a snapshot: the counters kept in stats_, plus the live node count, whether a
    // connection exists and whether the registry accepted Embed.
    BridgeStats stats() const override {
        BridgeStats s = stats_;
        s.nodes = tree_.size();
        s.connected = conn_ != nullptr;
        s.embedded = embedded_;
        return s;
    }

private:
    // The asynchronous chain, each step started by the one before it: on_session, on_address,
    // open, on_connection, serve, on_embedded. A failure or cancellation at any step stops the
    // chain there.
    static void on_session(GObject*, GAsyncResult* res, gpointer self);
    static void on_address(GObject* source, GAsyncResult* res, gpointer self);
    static void on_connection(GObject*, GAsyncResult* res, gpointer self);
    static void on_embedded(GObject* source, GAsyncResult* res, gpointer self);
    void open(const std::string& address);
    void serve();

    // These are the GDBus subtree and interface vtable entries. Every node path resolves through
    // dispatch to method_call, get_property and set_property, with the Bridge as user data.
    static void method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
                            GVariant* params, GDBusMethodInvocation* inv, gpointer self);
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
                                  const gchar* prop, GError** error, gpointer self);
    static gboolean set_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
                                 const gchar* prop, GVariant* value, GError** error, gpointer self);
    static gchar** enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer);
    static GDBusInterfaceInfo** introspect(GDBusConnection*, const gchar*, const gchar* path, const gchar* node,
                                           gpointer self);
    static const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                const gchar*, gpointer* out_user_data, gpointer self);

    // Path ↔ node: "root" is the application (kApp), numbers are nodes.
    static constexpr NodeId kApp = 0xffffffffu;
    // The inverse of path_of: ".../accessible/root" gives kApp, ".../accessible/42" gives 42, and
    // anything else gives nullopt.
    static std::optional<NodeId> node_of(const char* path);
    // Example: id 42 gives "/org/a11y/atspi/accessible/42", and kApp gives the root path.
    std::string path_of(NodeId id) const {
        return id == kApp ? std::string(kRootPath) : std::string(kBase) + "/" + std::to_string(id);
    }
    GVariant* ref(NodeId id);
    // Used for missing nodes, for node id 0 and for a point over no child.
    GVariant* null_ref() const { return g_variant_new("(so)", "", kNullPath); }
    std::vector<const char*> interfaces(NodeId id) const;

    // Each *_call answers one interface and replies or errors on the invocation itself;
    // method_call picks one by interface name.
    void accessible_call(NodeId id, const char* method, GVariant* params, GDBusMethodInvocation* inv);
    void component_call(NodeId id, const char* method, GVariant* params, GDBusMethodInvocation* inv);
    void action_call(NodeId id, const char* method, GVariant* params, GDBusMethodInvocation* inv);
    void text_call(NodeId id, const char* method, GVariant* params, GDBusMethodInvocation* inv);
    // The caret offset a client reads: the text state's, the reading
    // position a client set in text that cannot be edited, or the end of a
    // plain value.
    long caret_of(NodeId id) const;
    void application_call(const char* method, GDBusMethodInvocation* inv);

    StateSet states_of(NodeId id) const;
    Box window_box(NodeId id) const;
    Box box_in(NodeId id, guint32 coords) const;
    std::pair<int, int> to_window(int x, int y, guint32 coords, NodeId relative_to) const;
    NodeId deepest_at(NodeId id, int x, int y) const;
    void invoke_later(NodeId id, ControlVerb verb);

    void emit(NodeId id, const char* iface, const char* signal, const char* detail, int d1, int d2, GVariant* data);
    // The events of one update, the focus move among them.
    void emit_diff(const TreeDiff& diff);
    void emit_properties(const PropertyChanges& c);
    void emit_children(const ChildrenChange& change);
    void emit_focus();

    // Embedder callbacks and settings. screen_origin and invoke are checked before use, and
    // application_name is the application's Name.
    Host host_;
    GCancellable* cancel_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    // Set only when the private connection opens, and owned here until the destructor. publish and
    // set_active send no events while it is null.
    GDBusConnection* conn_ = nullptr;
    // Registration ids are 0 while unregistered; the destructor removes only the non-zero ones.
    guint subtree_id_ = 0;
    guint cache_id_ = 0;
    // Becomes true once the registry answers Embed; here it is only reported in stats.
    bool embedded_ = false;
    // Whether the window is active. emit_focus treats an inactive window as having no focus, and
    // the flag is passed to atspi_states.
    bool active_ = false;
    // Written by clients through the Application Id property and read back unchanged.
    int app_id_ = 0;
    // The registry's answer to Embed, returned as the application object's Parent.
    std::string desktop_name_;
    std::string desktop_path_ = kNullPath;
    // The last published tree. Every query is answered from it, so replies describe the most
    // recent publish.
    PublishedTree tree_;
    // The node whose focus was last announced, or 0 for none. emit_focus compares the current
    // focus with it so each move is sent once; resetting it to 0 forces the current focus to be
    // announced again.
    NodeId focus_sent_ = 0;
    // Reading positions set by clients in text that cannot be edited; kept
    // while the node's text stays the same.
    std::unordered_map<NodeId, long> reading_caret_;
    // Counters that stats() copies; here only last_publish_us is written.
    BridgeStats stats_;
    // Shared with every pending invoke_later closure. The destructor sets it false, so closures
    // that outlive the Bridge do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- connecting ----

void Bridge::connect() {
    // Without parsed interface data nothing can be introspected or served, so the bridge stays off
    // the bus.
    if (info_ == nullptr) return;
    // A client may name the bus itself (as libatspi honours).
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        open(address);
        return;
    }
    // Otherwise the address is asked of the session bus; the chain continues in on_session.
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, &Bridge::on_session, this);
}

void Bridge::on_session(GObject*, GAsyncResult* res, gpointer p) {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_finish(res, &error);
    if (session == nullptr) {
        // Cancellation only comes from the destructor, so it is not logged, and p is not touched
        // on any error path.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            lib::log::info("no session bus: accessibility bridge off", {{"error", error->message}});
        }
        g_error_free(error);
        return;
    }
    auto* self = static_cast<Bridge*>(p);
    // Asks the bus launcher for the accessibility bus address. The session connection serves only
    // this one call and is released right after sending it.
    g_dbus_connection_call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancel_, &Bridge::on_address, self);
    g_object_unref(session);
}

void Bridge::on_address(GObject* source, GAsyncResult* res, gpointer p) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (reply == nullptr) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            lib::log::info("no accessibility bus: bridge off", {{"error", error->message}});
        }
        g_error_free(error);
        return;
    }
    const char* address = nullptr;
    // "&s" borrows the string from reply, so it is used, and copied into open's std::string
    // argument, before the reply is released.
    g_variant_get(reply, "(&s)", &address);
    static_cast<Bridge*>(p)->open(address != nullptr ? address : "");
    g_variant_unref(reply);
}

void Bridge::open(const std::string& address) {
    // An empty address ends the chain here; publish still keeps the tree current.
    if (address.empty()) {
        lib::log::info("the accessibility bus has no address: bridge off");
        return;
    }
    // MESSAGE_BUS_CONNECTION makes GIO register with the bus, which gives the unique name carried
    // in every reference this bridge hands out.
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, &Bridge::on_connection, this);
}

void Bridge::on_connection(GObject*, GAsyncResult* res, gpointer p) {
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_finish(res, &error);
    if (conn == nullptr) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            lib::log::info("could not open the accessibility bus: bridge off", {{"error", error->message}});
        }
        g_error_free(error);
        return;
    }
    auto* self = static_cast<Bridge*>(p);
    // conn_ takes over the reference returned by the finish call; the destructor closes and
    // releases it.
    self->conn_ = conn;
    self->serve();
}

void Bridge::serve() {
    // enumerate lists no children, so DISPATCH_TO_UNENUMERATED_NODES is what lets calls to
    // ".../accessible/<id>" reach dispatch at all.
    static const GDBusSubtreeVTable subtree = {&Bridge::enumerate, &Bridge::introspect, &Bridge::dispatch, {nullptr}};
    GError* error = nullptr;
    subtree_id_ = g_dbus_connection_register_subtree(conn_, kBase, &subtree, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                                     this, nullptr, &error);
    // Without the subtree, the cache and Embed steps are skipped. conn_ stays set, so publish
    // still emits signals on this connection.
    if (subtree_id_ == 0) {
        lib::log::warn("could not serve the accessibility tree", {{"error", error->message}});
        g_error_free(error);
        return;
    }
    // Clients ask for the cache at once; an empty one is a valid answer.
    static const GDBusInterfaceVTable cache = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* inv, gpointer) {
            // Answers GetItems with an empty array of the declared item tuple, whatever the call
            // carries.
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(@a((so)(so)(so)iiassusau))",
                                   g_variant_new_array(G_VARIANT_TYPE("((so)(so)(so)iiassusau)"), nullptr, 0)));
        },
        nullptr, nullptr, {nullptr}};
    // Looked up in the same parsed XML. A failure here is only logged, since the tree itself is
    // already served.
    GDBusInterfaceInfo* cache_info = g_dbus_node_info_lookup_interface(info_, "org.a11y.atspi.Cache");
    cache_id_ = g_dbus_connection_register_object(conn_, "/org/a11y/atspi/cache", cache_info, &cache, this, nullptr, &error);
    if (cache_id_ == 0) {
        lib::log::info("could not serve the accessibility cache", {{"error", error->message}});
        g_clear_error(&error);
    }
    // Embed carries the application's own reference (unique name, root path), wrapped as the
    // single "(so)" argument of a "((so))" tuple.
    GVariant* me = g_variant_new("(so)", g_dbus_connection_get_unique_name(conn_), kRootPath);
    g_dbus_connection_call(conn_, "org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed",
                           g_variant_new_tuple(&me, 1), G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                           &Bridge::on_embedded, this);
}

void Bridge::on_embedded(GObject* source, GAsyncResult* res, gpointer p) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (reply == nullptr) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            lib::log::info("the accessibility registry refused the window", {{"error", error->message}});
        }
        g_error_free(error);
        return;
    }
    auto* self = static_cast<Bridge*>(p);
    const char* name = nullptr;
    const char* path = nullptr;
    // The reply is the desktop's reference, which get_property returns as the application's
    // Parent.
    g_variant_get(reply, "((&s&o))", &name, &path);
    self->desktop_name_ = name != nullptr ? name : "";
    self->desktop_path_ = path != nullptr ? path : kNullPath;
    g_variant_unref(reply);
    self->embedded_ = true;
    // The window was most likely active before the registry knew it.
    if (self->active_ && self->tree_.root() != 0) {
        self->emit(self->tree_.root(), kEventWindow, "Activate", "", 0, 0, g_variant_new_int32(0));
        // Clearing focus_sent_ makes emit_focus announce the current focus again, now that the
        // registry is listening.
        self->focus_sent_ = 0;
        self->emit_focus();
    }
}

// ---- publishing ----

void Bridge::publish(const std::string& title, Size size, std::optional<a11y::AccessNode> tree) {
    // The timing covers building the window tree, diffing it and sending events. An empty diff
    // returns before anything is recorded, so last_publish_us reflects the last publish that
    // changed something.
    const auto start = std::chrono::steady_clock::now();
    // The tree is updated even without a connection, so a client that connects later reads the
    // current state; only the events are skipped.
    const TreeDiff diff = tree_.update(window_tree(title, size.width, size.height, std::move(tree)));
    if (diff.empty()) return;
    if (conn_ != nullptr) {
        emit_diff(diff);
    }
    stats_.last_publish_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void Bridge::set_active(bool active) {
    // A repeated call with the same value sends nothing.
    if (active == active_) return;
    active_ = active;
    // Without a connection or a published tree, only the flag changes; later emit_focus calls
    // honour it.
    if (conn_ == nullptr || tree_.root() == 0) return;
    const NodeId frame = tree_.root();
    emit(frame, kEventObject, "StateChanged", "active", active ? 1 : 0, 0, g_variant_new_int32(0));
    emit(frame, kEventWindow, active ? "Activate" : "Deactivate", "", 0, 0, g_variant_new_int32(0));
    // On deactivation the old focus loses its focused state here, because emit_focus below sees no
    // focus and a reset focus_sent_, and so returns without sending anything.
    if (!active && focus_sent_ != 0 && tree_.get(focus_sent_) != nullptr) {
        emit(focus_sent_, kEventObject, "StateChanged", "focused", 0, 0, g_variant_new_int32(0));
    }
    // On activation this reset makes emit_focus announce the current focus afresh.
    focus_sent_ = 0;
    emit_focus();
}

// Broadcasts one AT-SPI event signal from the node's path, with no destination, carrying the
// detail, two integers, the data variant and an empty property map. data should be a new floating
// variant, which g_variant_new consumes. conn_ must be set before calling.
void Bridge::emit(NodeId id, const char* iface, const char* signal, const char* detail, int d1, int d2,
                  GVariant* data) {
    const std::string path = path_of(id);
    g_dbus_connection_emit_signal(conn_, nullptr, path.c_str(), iface, signal,
                                  g_variant_new("(siiva{sv})", detail, d1, d2, data, nullptr), nullptr);
}

void Bridge::emit_children(const ChildrenChange& change) {
    // Replays the change as removals and insertions that turn the old list
    // into the new one, so a client that mirrors the list stays right.
    std::vector<NodeId> list = change.before;
    auto in = [](const std::vector<NodeId>& v, NodeId id) { return std::find(v.begin(), v.end(), id) != v.end(); };
    // Removal runs from the back, so the index reported for each removed child is still its
    // position in the client's copy. The removed child's path is built directly, without ref, so
    // it is not marked seen.
    for (std::size_t i = list.size(); i-- > 0;) {
        if (in(change.after, list[i])) continue;
        emit(change.parent, kEventObject, "ChildrenChanged", "remove", static_cast<int>(i), 0,
             g_variant_new("(so)", g_dbus_connection_get_unique_name(conn_), path_of(list[i]).c_str()));
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Example: before is [A,B,C] and after is [C,A,D]. The first loop removes B at 1, leaving
    // [A,C]. Then i=0 wants C, finds it at 1, removes it there and adds it at 0, giving [C,A]. i=1
    // matches A, and i=2 adds D at 2.
    for (std::size_t i = 0; i < change.after.size(); ++i) {
        const NodeId want = change.after[i];
        if (i < list.size() && list[i] == want) continue;
        // A wanted child that is present at another position is moved: it is removed from its old
        // index and then added at i.
        if (auto at = std::find(list.begin(), list.end(), want); at != list.end()) {
            emit(change.parent, kEventObject, "ChildrenChanged", "remove", static_cast<int>(at - list.begin()), 0,
                 g_variant_new("(so)", g_dbus_connection_get_unique_name(conn_), path_of(want).c_str()));
            list.erase(at);
        }
        // ref marks the added child seen, so its later changes produce events.
        emit(change.parent, kEventObject, "ChildrenChanged", "add", static_cast<int>(i), 0, ref(want));
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), want);
    }
}

void Bridge::emit_diff(const TreeDiff& diff) {
    // The structure first, so a node that takes the focus is known before
    // it does; then the focus move; then the changed properties (the rows'
    // selection, the reader's new message). A screen reader works through
    // events in order and passes over a focus event when a newer one is
    // waiting: the focus goes out before the rest so it is heard at once, not
    // after everything else changed. Whoever reads a property after the
    // focus event reads it as it is now.
    for (const ChildrenChange& c : diff.children) {
        // A parent no client has seen gets no children events; a client that reads it later gets
        // its current children.
        const PublishedNode* parent = tree_.get(c.parent);
        if (parent != nullptr && parent->seen) emit_children(c);
    }
    emit_focus();
    for (const PropertyChanges& c : diff.changed) emit_properties(c);
    // Reading positions of removed nodes are dropped along with the nodes.
    for (NodeId id : diff.removed) reading_caret_.erase(id);
    // Nodes reported defunct by the diff are announced last, after every other event of the
    // update.
    for (NodeId id : diff.defunct) {
        emit(id, kEventObject, "StateChanged", "defunct", 1, 0, g_variant_new_int32(0));
    }
}

// Sends one event per changed aspect of a node a client has seen; a node that is gone or unseen
// gets none.
void Bridge::emit_properties(const PropertyChanges& c) {
    {
        const PublishedNode* n = tree_.get(c.id);
        if (n == nullptr || !n->seen) return;
        const a11y::AccessNode& node = n->node;
        if (c.label) {
            emit(c.id, kEventObject, "PropertyChange", "accessible-name", 0, 0, g_variant_new_string(node.label.c_str()));
        }
        if (c.description) {
            emit(c.id, kEventObject, "PropertyChange", "accessible-description", 0, 0,
                 g_variant_new_string(node.description.value_or("").c_str()));
        }
        if (c.role) {
            emit(c.id, kEventObject, "PropertyChange", "accessible-role", 0, 0, g_variant_new_uint32(atspi_role(node.role)));
        }
        if (c.value) {
            // Only the part that changed, so a screen reader echoes what was typed.
            const TextEdit e = text_edit(c.value_before.value_or(""), node.value.value_or(""));
            // The delete goes out before the insert at the same offset, so a replacement reads as
            // removal followed by typing. Lengths and offsets are in text_length units.
            if (!e.removed.empty()) {
                emit(c.id, kEventObject, "TextChanged", "delete", static_cast<int>(e.offset),
                     static_cast<int>(text_length(e.removed)), g_variant_new_string(e.removed.c_str()));
            }
            if (!e.inserted.empty()) {
                emit(c.id, kEventObject, "TextChanged", "insert", static_cast<int>(e.offset),
                     static_cast<int>(text_length(e.inserted)), g_variant_new_string(e.inserted.c_str()));
            }
            // A numeric value also gets accessible-value with the parsed number; a non-numeric
            // value gets only the text events.
            if (const auto d = number_of(node.value)) {
                emit(c.id, kEventObject, "PropertyChange", "accessible-value", 0, 0, g_variant_new_double(*d));
            }
            // A new value drops any reading position a client set, since that position referred to
            // the old text.
            reading_caret_.erase(c.id);
        }
        if (c.text && node.text) {
            const a11y::TextState& now = *node.text;
            // A node gaining text state for the first time is compared with a default TextState,
            // and the caret event is always sent when there was no earlier state.
            const a11y::TextState was = c.text_before.value_or(a11y::TextState{});
            if (!c.text_before || was.caret != now.caret) {
                // The offset comes from caret_of, so a client's reading position in text that
                // cannot be edited wins over the control's caret.
                emit(c.id, kEventObject, "TextCaretMoved", "", static_cast<int>(caret_of(c.id)), 0, g_variant_new_int32(0));
            }
            if (was.selection_start != now.selection_start || was.selection_end != now.selection_end) {
                emit(c.id, kEventObject, "TextSelectionChanged", "", 0, 0, g_variant_new_int32(0));
            }
        }
        if (c.bounds) {
            // The event carries the node's box in window coordinates, with no screen offset.
            const Box b = window_box(c.id);
            emit(c.id, kEventObject, "BoundsChanged", "", 0, 0, g_variant_new("(iiii)", b.x, b.y, b.w, b.h));
        }
        if (c.flags) {
            const a11y::Flags& was = c.flags_before;
            const a11y::Flags& now = node.flags;
            auto state = [&](const char* name, bool before, bool after) {
                if (before != after) emit(c.id, kEventObject, "StateChanged", name, after ? 1 : 0, 0, g_variant_new_int32(0));
            };
            state("selected", was.selected, now.selected);
            state("checked", was.checked, now.checked);
            state("expanded", was.expanded, now.expanded);
            state("busy", was.busy, now.busy);
            // enabled and sensitive both follow the inverse of disabled, so they always change
            // together.
            state("enabled", !was.disabled, !now.disabled);
            state("sensitive", !was.disabled, !now.disabled);
        }
    }
}

// Announces focus moves. The old node loses focused if it still exists, and the new one gains
// focused and gets a Focus event. An inactive window counts as having no focus, so deactivation
// clears it and activation restores it.
void Bridge::emit_focus() {
    const NodeId now = active_ ? tree_.focused() : 0;
    if (now == focus_sent_) return;
    if (focus_sent_ != 0 && tree_.get(focus_sent_) != nullptr) {
        emit(focus_sent_, kEventObject, "StateChanged", "focused", 0, 0, g_variant_new_int32(0));
    }
    focus_sent_ = now;
    if (now == 0) return;
    // The focused node is marked seen so that its later property changes are sent.
    tree_.mark_seen(now);
    emit(now, kEventObject, "StateChanged", "focused", 1, 0, g_variant_new_int32(0));
    emit(now, kEventFocus, "Focus", "", 0, 0, g_variant_new_int32(0));
}

// ---- serving ----

std::optional<NodeId> Bridge::node_of(const char* path) {
    // Only paths one segment below kBase are accepted, and "root" is the application.
    if (path == nullptr) return std::nullopt;
    const std::size_t base = std::strlen(kBase);
    if (std::strncmp(path, kBase, base) != 0 || path[base] != '/') return std::nullopt;
    const char* rest = path + base + 1;
    if (std::strcmp(rest, "root") == 0) return kApp;
    // At most nine digits, so an id is at most 999999999; it can neither wrap nor reach kApp.
    // Empty, longer or non-digit segments are rejected, and "0" parses as node 0.
    if (*rest == '\0' || std::strlen(rest) > 9) return std::nullopt;
    NodeId id = 0;
    for (const char* c = rest; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        id = id * 10 + static_cast<NodeId>(*c - '0');
    }
    return id;
}

GVariant* Bridge::ref(NodeId id) {
    // Node 0 means "none" throughout (no root, no focus, no hit), so it becomes the null
    // reference.
    if (id == 0) return null_ref();
    // Handing out a node's path counts as the client seeing it, which turns on its change events.
    if (id != kApp) tree_.mark_seen(id);
    return g_variant_new("(so)", g_dbus_connection_get_unique_name(conn_), path_of(id).c_str());
}

// Example: a node whose value is "0.5" gets Accessible, Component, Text and Value, plus Action if
// atspi_actions lists any. A node with value "abc" gets Text but not Value. A path whose node is
// gone offers Accessible alone.
std::vector<const char*> Bridge::interfaces(NodeId id) const {
    if (id == kApp) return {kAccessible, kApplication};
    const PublishedNode* n = tree_.get(id);
    if (n == nullptr) return {kAccessible};
    std::vector<const char*> out = {kAccessible, kComponent};
    if (!atspi_actions(n->node).empty()) out.push_back(kAction);
    if (n->node.value || n->node.text) out.push_back(kText);
    if (number_of(n->node.value)) out.push_back(kValue);
    return out;
}

// Lists no children: node paths are resolved on demand through dispatch instead.
gchar** Bridge::enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer) { return g_new0(gchar*, 1); }

GDBusInterfaceInfo** Bridge::introspect(GDBusConnection*, const gchar*, const gchar* path, const gchar*, gpointer p) {
    auto* self = static_cast<Bridge*>(p);
    const std::optional<NodeId> id = node_of(path);
    // Paths that are not nodes get no interfaces.
    if (!id) return nullptr;
    const std::vector<const char*> names = self->interfaces(*id);
    auto** out = g_new0(GDBusInterfaceInfo*, names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // GDBus frees the returned array and drops each reference in it, so every entry is given
        // its own reference.
        out[i] = g_dbus_interface_info_ref(g_dbus_node_info_lookup_interface(self->info_, names[i]));
    }
    return out;
}

const GDBusInterfaceVTable* Bridge::dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                             gpointer* out_user_data, gpointer p) {
    static const GDBusInterfaceVTable vtable = {&Bridge::method_call, &Bridge::get_property, &Bridge::set_property,
                                                {nullptr}};
    *out_user_data = p;
    return &vtable;
}

void Bridge::method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
                         GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
    auto* self = static_cast<Bridge*>(p);
    const std::optional<NodeId> id = node_of(path);
    if (!id) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such object");
        return;
    }
    // Any call on a known node path marks it seen, even one that errors below.
    if (*id != kApp) self->tree_.mark_seen(*id);
    if (std::strcmp(iface, kAccessible) == 0) return self->accessible_call(*id, method, params, inv);
    if (std::strcmp(iface, kApplication) == 0) return self->application_call(method, inv);
    if (std::strcmp(iface, kComponent) == 0) return self->component_call(*id, method, params, inv);
    if (std::strcmp(iface, kAction) == 0) return self->action_call(*id, method, params, inv);
    if (std::strcmp(iface, kText) == 0) return self->text_call(*id, method, params, inv);
    // Value declares no methods, so calls naming it also end here.
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
}

void Bridge::application_call(const char* method, GDBusMethodInvocation* inv) {
    if (std::strcmp(method, "GetLocale") == 0) {
        // Answers with the first of GLib's language names; the requested locale category is not
        // read.
        const char* const* langs = g_get_language_names();
        g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", langs[0] != nullptr ? langs[0] : "C"));
    } else {  // GetApplicationBusAddress: clients use this connection
        g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", ""));
    }
}

// The application object has an empty state set. A path whose node is gone reports only defunct,
// which tells a client holding a stale path that the node is gone.
StateSet Bridge::states_of(NodeId id) const {
    StateSet s;
    if (id == kApp) return s;
    const PublishedNode* n = tree_.get(id);
    if (n == nullptr) {
        s.set(atspi_state::defunct);
        return s;
    }
    // atspi_states is given whether the node has children and whether the window is active.
    s = atspi_states(n->node, !n->children.empty(), active_);
    // Exactly one node is focused: the first with the flag.
    if (id != tree_.focused()) s.set(atspi_state::focused, false);
    return s;
}

void Bridge::accessible_call(NodeId id, const char* method, GVariant* params, GDBusMethodInvocation* inv) {
    const PublishedNode* n = id == kApp ? nullptr : tree_.get(id);
    std::vector<NodeId> children;
    // The application's only child is the root frame, and it has no children before a tree is
    // published.
    if (id == kApp) {
        if (tree_.root() != 0) children.push_back(tree_.root());
    } else if (n != nullptr) {
        children = n->children;
    }
    if (std::strcmp(method, "GetChildAtIndex") == 0) {
        gint32 i = 0;
        g_variant_get(params, "(i)", &i);
        // A negative or too-large index is an InvalidArgs error, not the null reference.
        if (i < 0 || static_cast<std::size_t>(i) >= children.size()) {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no child at %d", i);
            return;
        }
        // The single reference is wrapped as the one member of the "((so))" reply tuple.
        g_dbus_method_invocation_return_value(inv, g_variant_new_tuple(std::array{ref(children[static_cast<std::size_t>(i)])}.data(), 1));
    } else if (std::strcmp(method, "GetChildren") == 0) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(so)"));
        for (NodeId c : children) g_variant_builder_add_value(&b, ref(c));
        g_dbus_method_invocation_return_value(inv, g_variant_new("(a(so))", &b));
    } else if (std::strcmp(method, "GetIndexInParent") == 0) {
        // The root's parent is the application, where it is the only child, so its index is 0; the
        // application itself has no parent index.
        const int index = id == kApp ? -1 : (id == tree_.root() ? 0 : tree_.index_in_parent(id));
        g_dbus_method_invocation_return_value(inv, g_variant_new("(i)", index));
    } else if (std::strcmp(method, "GetRelationSet") == 0) {
        // No relations are offered, so the reply is an empty array.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ua(so)))", g_variant_new_array(G_VARIANT_TYPE("(ua(so))"), nullptr, 0)));
    } else if (std::strcmp(method, "GetRole") == 0) {
        // A path whose node is gone reports role 0 and the name "invalid".
        const std::uint32_t role = id == kApp ? kRoleApplication : (n != nullptr ? atspi_role(n->node.role) : 0);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", role));
    } else if (std::strcmp(method, "GetRoleName") == 0 || std::strcmp(method, "GetLocalizedRoleName") == 0) {
        // The localized role name is the same string as the plain one.
        const std::string name(id == kApp ? "application" : (n != nullptr ? atspi_role_name(n->node.role) : "invalid"));
        g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", name.c_str()));
    } else if (std::strcmp(method, "GetState") == 0) {
        const StateSet s = states_of(id);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
        // The state set goes out as its two 32-bit words.
        g_variant_builder_add(&b, "u", s.words[0]);
        g_variant_builder_add(&b, "u", s.words[1]);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(au)", &b));
    } else if (std::strcmp(method, "GetAttributes") == 0) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
        // Only the application object carries an attribute, naming the toolkit; nodes report none.
        if (id == kApp) g_variant_builder_add(&b, "{ss}", "toolkit", "zelk");
        g_dbus_method_invocation_return_value(inv, g_variant_new("(a{ss})", &b));
    } else if (std::strcmp(method, "GetApplication") == 0) {
        g_dbus_method_invocation_return_value(inv, g_variant_new_tuple(std::array{ref(kApp)}.data(), 1));
    } else if (std::strcmp(method, "GetInterfaces") == 0) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (const char* name : interfaces(id)) g_variant_builder_add(&b, "s", name);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
}

// The pixel box from bounds is rounded outward: floor for the left and top, ceil for the right and
// bottom. Example: x 10.4 and width 5.2 give x 10 and right ceil(15.6)=16, so w is 6.
Box Bridge::window_box(NodeId id) const {
    const PublishedNode* n = tree_.get(id);
    if (n == nullptr) return {};
    if (n->node.bounds) {
        const a11y::Bounds& b = *n->node.bounds;
        const int x = static_cast<int>(std::floor(b.x));
        const int y = static_cast<int>(std::floor(b.y));
        return {x, y, static_cast<int>(std::ceil(b.x + b.width)) - x, static_cast<int>(std::ceil(b.y + b.height)) - y};
    }
    // A node without bounds covers its children.
    bool any = false;
    int l = 0, t = 0, r = 0, btm = 0;
    for (NodeId c : n->children) {
        const Box cb = window_box(c);
        // Children with empty boxes are skipped. If none remain, the box is empty and contains()
        // is false everywhere in it.
        if (cb.w <= 0 || cb.h <= 0) continue;
        if (!any) {
            l = cb.x, t = cb.y, r = cb.x + cb.w, btm = cb.y + cb.h;
            any = true;
        } else {
            l = std::min(l, cb.x), t = std::min(t, cb.y), r = std::max(r, cb.x + cb.w), btm = std::max(btm, cb.y + cb.h);
        }
    }
    return any ? Box{l, t, r - l, btm - t} : Box{};
}

Box Bridge::box_in(NodeId id, guint32 coords) const {
    Box b = window_box(id);
    // For screen coordinates the host's screen origin is added, rounded to whole pixels; without
    // that callback or an origin, window coordinates are returned as they are.
    if (coords == kCoordScreen) {
        if (host_.screen_origin) {
            if (const std::optional<Point> o = host_.screen_origin()) {
                b.x += static_cast<int>(std::lround(o->x));
                b.y += static_cast<int>(std::lround(o->y));
            }
        }
    } else if (coords == kCoordParent) {
        const PublishedNode* n = tree_.get(id);
        if (n != nullptr && n->parent != 0) {
            const Box p = window_box(n->parent);
            b.x -= p.x;
            b.y -= p.y;
        }
    }
    return b;
}

// Undoes the shift box_in applies for this coordinate type: origin.x - win.x is that shift.
// Example: with the screen origin at (100,50), the screen point (130,70) becomes window point
// (30,20).
std::pair<int, int> Bridge::to_window(int x, int y, guint32 coords, NodeId relative_to) const {
    const Box origin = box_in(relative_to, coords);
    const Box win = window_box(relative_to);
    return {x - (origin.x - win.x), y - (origin.y - win.y)};
}

// Searches the last child first and returns the deepest descendant whose box holds the point. It
// returns 0 when no child holds the point, even if the node itself does, and a child with an empty
// box is never hit.
NodeId Bridge::deepest_at(NodeId id, int x, int y) const {
    const PublishedNode* n = tree_.get(id);
    if (n == nullptr) return 0;
    // Later children are drawn over earlier ones.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
        if (!window_box(*it).contains(x, y)) continue;
        const NodeId deeper = deepest_at(*it, x, y);
        // A child with no deeper hit is itself the answer.
        return deeper != 0 ? deeper : *it;
    }
    return 0;
}

void Bridge::invoke_later(NodeId id, ControlVerb verb) {
    const PublishedNode* n = tree_.get(id);
    // Nodes without an identifier, and hosts without invoke, get nothing queued.
    if (n == nullptr || !n->node.identifier || !host_.invoke) return;
    struct Later {
        std::shared_ptr<bool> alive;
        Bridge* bridge;
        std::string identifier;
        ControlVerb verb;
    };
    // Later owns a copy of the identifier, so the call still names the same control if the tree
    // changes before it runs. The destroy notify below deletes Later whether or not the callback
    // ran.
    auto* later = new Later{alive_, this, *n->node.identifier, verb};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            auto* l = static_cast<Later*>(p);
            // A destroyed Bridge has set alive to false, so its pointer is never used then.
            // Returning REMOVE makes the source run once, and the host is reached from the main
            // loop after the reply was sent.
            if (*l->alive) l->bridge->host_.invoke(l->identifier, ControlAction{l->verb, {}});
            return G_SOURCE_REMOVE;
        },
        later, +[](gpointer p) { delete static_cast<Later*>(p); });
}

void Bridge::component_call(NodeId id, const char* method, GVariant* params, GDBusMethodInvocation* inv) {
    auto reply = [inv](GVariant* v) { g_dbus_method_invocation_return_value(inv, v); };
    if (std::strcmp(method, "GetExtents") == 0) {
        guint32 coords = 0;
        g_variant_get(params, "(u)", &coords);
        const Box b = box_in(id, coords);
        reply(g_variant_new("((iiii))", b.x, b.y, b.w, b.h));
    } else if (std::strcmp(method, "GetPosition") == 0) {
        guint32 coords = 0;
        g_variant_get(params, "(u)", &coords);
        const Box b = box_in(id, coords);
        reply(g_variant_new("(ii)", b.x, b.y));
    } else if (std::strcmp(method, "GetSize") == 0) {
        // Size does not depend on the coordinate type, so no argument is read.
        const Box b = window_box(id);
        reply(g_variant_new("(ii)", b.w, b.h));
    } else if (std::strcmp(method, "Contains") == 0) {
        gint32 x = 0, y = 0;
        guint32 coords = 0;
        g_variant_get(params, "(iiu)", &x, &y, &coords);
        // The point is brought into window coordinates using the same frame box_in applies to this
        // node.
        const auto [wx, wy] = to_window(x, y, coords, id);
        reply(g_variant_new("(b)", window_box(id).contains(wx, wy)));
    } else if (std::strcmp(method, "GetAccessibleAtPoint") == 0) {
        gint32 x = 0, y = 0;
        guint32 coords = 0;
        g_variant_get(params, "(iiu)", &x, &y, &coords);
        const auto [wx, wy] = to_window(x, y, coords, id);
        // A point inside the node but over none of its children answers with the null reference.
        reply(g_variant_new_tuple(std::array{ref(deepest_at(id, wx, wy))}.data(), 1));
    } else if (std::strcmp(method, "GetLayer") == 0) {
        reply(g_variant_new("(u)", id == tree_.root() ? 7u : 3u));  // window, widget
    } else if (std::strcmp(method, "GetMDIZOrder") == 0) {
        reply(g_variant_new("(n)", static_cast<gint16>(0)));
    } else if (std::strcmp(method, "GrabFocus") == 0) {
        // Answers true when the focus request was queued, before the control has actually taken
        // focus.
        const PublishedNode* n = tree_.get(id);
        const bool can = n != nullptr && n->node.identifier && !n->node.flags.disabled;
        if (can) invoke_later(id, ControlVerb::focus);
        reply(g_variant_new("(b)", can));
    } else if (std::strcmp(method, "GetAlpha") == 0) {
        reply(g_variant_new("(d)", 1.0));
    } else {  // moving, resizing and scrolling are not offered
        reply(g_variant_new("(b)", FALSE));
    }
}

void Bridge::action_call(NodeId id, const char* method, GVariant* params, GDBusMethodInvocation* inv) {
    const PublishedNode* n = tree_.get(id);
    // A missing node has no actions, so every index-taking method below errors for it.
    const std::vector<std::string_view> actions = n != nullptr ? atspi_actions(n->node) : std::vector<std::string_view>{};
    if (std::strcmp(method, "GetActions") == 0) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(sss)"));
        for (std::string_view a : actions) {
            const std::string name(a);
            // Each entry is name, description and an empty key binding. The description is "Focus"
            // for the focus action and "Activate" for all others.
            g_variant_builder_add(&b, "(sss)", name.c_str(), name == "focus" ? "Focus" : "Activate", "");
        }
        g_dbus_method_invocation_return_value(inv, g_variant_new("(a(sss))", &b));
        return;
    }
    gint32 i = 0;
    g_variant_get(params, "(i)", &i);
    // Every remaining method takes an action index. A valid index means actions was non-empty,
    // which can only be when n is non-null.
    if (i < 0 || static_cast<std::size_t>(i) >= actions.size()) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no action %d", i);
        return;
    }
    const std::string name(actions[static_cast<std::size_t>(i)]);
    if (std::strcmp(method, "DoAction") == 0) {
        // Runs after this call has been answered, from the main loop.
        const bool ok = !n->node.flags.disabled;
        if (ok) invoke_later(id, name == "focus" ? ControlVerb::focus : ControlVerb::activate);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", ok));
    } else if (std::strcmp(method, "GetDescription") == 0) {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", name == "focus" ? "Focus" : "Activate"));
    } else if (std::strcmp(method, "GetKeyBinding") == 0) {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", ""));
    } else {  // GetName, GetLocalizedName
        g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", name.c_str()));
    }
}

// Offsets are in text_length units and are clamped to 0..length. Example: read-only text of length
// 5 with a stored reading position of 7 reports 5, and a control caret of -1 reports 0.
long Bridge::caret_of(NodeId id) const {
    const PublishedNode* n = tree_.get(id);
    if (n == nullptr) return 0;
    const std::string& text = n->node.value ? *n->node.value : std::string();
    const long count = text_length(text);
    if (!n->node.text) return count;  // a plain value: the caret rests at its end
    if (!n->node.text->editable) {
        if (auto it = reading_caret_.find(id); it != reading_caret_.end()) return std::clamp(it->second, 0L, count);
    }
    return std::clamp(n->node.text->caret, 0L, count);
}

void Bridge::text_call(NodeId id, const char* method, GVariant* params, GDBusMethodInvocation* inv) {
    const PublishedNode* n = tree_.get(id);
    // Every offset below is in text_length units of the node's value; count is its full length,
    // and a missing node reads as empty text.
    const std::string text = n != nullptr ? n->node.value.value_or("") : std::string();
    const int count = static_cast<int>(text_length(text));
    auto reply = [inv](GVariant* v) { g_dbus_method_invocation_return_value(inv, v); };
    auto empty_attrs = [] { return g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0); };
    // Replies with the slice of the range and its start and end offsets.
    auto range_reply = [&](TextRange r) {
        reply(g_variant_new("(sii)", text_slice(text, r.start, r.end).c_str(), static_cast<gint32>(r.start),
                            static_cast<gint32>(r.end)));
    };
    if (std::strcmp(method, "GetText") == 0) {
        gint32 start = 0, end = 0;
        g_variant_get(params, "(ii)", &start, &end);
        reply(g_variant_new("(s)", text_slice(text, start, end).c_str()));
    } else if (std::strcmp(method, "GetCharacterAtOffset") == 0) {
        gint32 at = 0;
        g_variant_get(params, "(i)", &at);
        // Negative offsets, and any offset whose slice is empty, answer 0.
        const std::string c = at >= 0 ? text_slice(text, at, at + 1) : std::string();
        // g_utf8_get_char decodes the first character of the one-unit slice to its code point.
        reply(g_variant_new("(i)", c.empty() ? 0 : static_cast<gint32>(g_utf8_get_char(c.c_str()))));
    } else if (std::strcmp(method, "GetTextAtOffset") == 0 || std::strcmp(method, "GetStringAtOffset") == 0 ||
               std::strcmp(method, "GetTextBeforeOffset") == 0 || std::strcmp(method, "GetTextAfterOffset") == 0) {
        gint32 at = 0;
        guint32 kind = 0;
        g_variant_get(params, "(iu)", &at, &kind);
        // GetStringAtOffset takes a granularity, while the other three take a boundary type. Each
        // numbering is mapped to a TextUnit by its own function, and an unknown number is an
        // InvalidArgs error.
        const bool granularity = std::strcmp(method, "GetStringAtOffset") == 0;
        const std::optional<TextUnit> unit = granularity ? unit_of_granularity(kind) : unit_of_boundary(kind);
        if (!unit) {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no text unit %u", kind);
            return;
        }
        if (std::strcmp(method, "GetTextBeforeOffset") == 0) range_reply(text_unit_before(text, at, *unit));
        else if (std::strcmp(method, "GetTextAfterOffset") == 0) range_reply(text_unit_after(text, at, *unit));
        else range_reply(text_unit_at(text, at, *unit));
    } else if (std::strcmp(method, "GetAttributes") == 0 || std::strcmp(method, "GetAttributeRun") == 0) {
        // Reports one attribute run with no attributes covering the whole text, 0..count, whatever
        // offset was asked.
        reply(g_variant_new("(@a{ss}ii)", empty_attrs(), 0, count));
    } else if (std::strcmp(method, "GetDefaultAttributes") == 0 || std::strcmp(method, "GetDefaultAttributeSet") == 0) {
        reply(g_variant_new("(@a{ss})", empty_attrs()));
    } else if (std::strcmp(method, "GetAttributeValue") == 0) {
        reply(g_variant_new("(s)", ""));
    } else if (std::strcmp(method, "GetCharacterExtents") == 0 || std::strcmp(method, "GetRangeExtents") == 0) {
        // Characters are not placed one by one: each reads as its node's box.
        guint32 coords = 0;
        if (std::strcmp(method, "GetCharacterExtents") == 0) {
            gint32 at = 0;
            g_variant_get(params, "(iu)", &at, &coords);
        } else {
            gint32 a = 0, b = 0;
            g_variant_get(params, "(iiu)", &a, &b, &coords);
        }
        // The offsets are read only to consume the arguments; the answer is the node's box in the
        // requested coordinates.
        const Box b = box_in(id, coords);
        reply(g_variant_new("(iiii)", b.x, b.y, b.w, b.h));
    } else if (std::strcmp(method, "GetOffsetAtPoint") == 0) {
        // No offset is computed from a point; the answer is always -1.
        reply(g_variant_new("(i)", -1));
    } else if (std::strcmp(method, "GetNSelections") == 0) {
        // There is at most one selection, and it exists only when the end is after the start; a
        // bare caret counts as none.
        const bool any = n != nullptr && n->node.text && n->node.text->selection_end > n->node.text->selection_start;
        reply(g_variant_new("(i)", any ? 1 : 0));
    } else if (std::strcmp(method, "GetSelection") == 0) {
        gint32 i = 0;
        g_variant_get(params, "(i)", &i);
        const bool any = n != nullptr && n->node.text && n->node.text->selection_end > n->node.text->selection_start;
        if (i == 0 && any) {
            reply(g_variant_new("(ii)", static_cast<gint32>(n->node.text->selection_start),
                                static_cast<gint32>(n->node.text->selection_end)));
        } else {
            reply(g_variant_new("(ii)", 0, 0));
        }
    } else if (std::strcmp(method, "SetCaretOffset") == 0) {
        gint32 at = 0;
        g_variant_get(params, "(i)", &at);
        // Text that cannot be edited keeps the reading position here; an
        // editable text's caret is its control's.
        const bool readable = n != nullptr && n->node.text && !n->node.text->editable && at >= 0 && at <= count;
        // Setting the current position sends no event but still answers true. Example: with count
        // 5, offset 5 is accepted and 6 is refused.
        if (readable && caret_of(id) != at) {
            reading_caret_[id] = at;
            emit(id, kEventObject, "TextCaretMoved", "", at, 0, g_variant_new_int32(0));
        }
        // Editable text, plain values and out-of-range offsets answer false and move nothing.
        reply(g_variant_new("(b)", readable));
    } else {  // selections are not changed from outside
        reply(g_variant_new("(b)", FALSE));
    }
}

GVariant* Bridge::get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* prop,
                               GError** error, gpointer p) {
    auto* self = static_cast<Bridge*>(p);
    const std::optional<NodeId> id = node_of(path);
    if (!id) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such object");
        return nullptr;
    }
    const bool app = *id == kApp;
    const PublishedNode* n = app ? nullptr : self->tree_.get(*id);
    // Reading any property of a present node marks it seen.
    if (n != nullptr) self->tree_.mark_seen(*id);
    if (std::strcmp(iface, kAccessible) == 0) {
        if (std::strcmp(prop, "Name") == 0) {
            return g_variant_new_string(app ? self->host_.application_name.c_str() : (n != nullptr ? n->node.label.c_str() : ""));
        }
        if (std::strcmp(prop, "Description") == 0) {
            return g_variant_new_string(n != nullptr ? n->node.description.value_or("").c_str() : "");
        }
        if (std::strcmp(prop, "Parent") == 0) {
            // Until Embed is answered, this is the null path with an empty bus name.
            if (app) return g_variant_new("(so)", self->desktop_name_.c_str(), self->desktop_path_.c_str());
            if (n == nullptr) return self->null_ref();
            // The root has parent 0, which is answered as the application object.
            return self->ref(n->parent == 0 ? kApp : n->parent);
        }
        if (std::strcmp(prop, "ChildCount") == 0) {
            // The application has one child once a tree is published, and none before.
            if (app) return g_variant_new_int32(self->tree_.root() != 0 ? 1 : 0);
            return g_variant_new_int32(n != nullptr ? static_cast<gint32>(n->children.size()) : 0);
        }
        if (std::strcmp(prop, "Locale") == 0) {
            const char* const* langs = g_get_language_names();
            return g_variant_new_string(langs[0] != nullptr ? langs[0] : "C");
        }
        if (std::strcmp(prop, "AccessibleId") == 0) {
            return g_variant_new_string(n != nullptr ? n->node.identifier.value_or("").c_str() : "");
        }
        if (std::strcmp(prop, "HelpText") == 0) return g_variant_new_string("");
    } else if (std::strcmp(iface, kApplication) == 0) {
        if (std::strcmp(prop, "ToolkitName") == 0) return g_variant_new_string("zelk");
        if (std::strcmp(prop, "Version") == 0) return g_variant_new_string("1.0");
        if (std::strcmp(prop, "AtspiVersion") == 0) return g_variant_new_string("2.1");
        // Whatever a client last wrote through set_property, initially 0.
        if (std::strcmp(prop, "Id") == 0) return g_variant_new_int32(self->app_id_);
    } else if (std::strcmp(iface, kAction) == 0) {
        if (std::strcmp(prop, "NActions") == 0) {
            return g_variant_new_int32(n != nullptr ? static_cast<gint32>(atspi_actions(n->node).size()) : 0);
        }
    } else if (std::strcmp(iface, kText) == 0) {
        if (std::strcmp(prop, "CaretOffset") == 0) return g_variant_new_int32(static_cast<gint32>(self->caret_of(*id)));
        // The only other Text property, CharacterCount, is the value's length in text_length
        // units.
        return g_variant_new_int32(n != nullptr ? static_cast<gint32>(text_length(n->node.value.value_or(""))) : 0);
    } else if (std::strcmp(iface, kValue) == 0) {
        if (std::strcmp(prop, "Text") == 0) return g_variant_new_string(n != nullptr ? n->node.value.value_or("").c_str() : "");
        if (std::strcmp(prop, "MinimumIncrement") == 0) return g_variant_new_double(0);
        // MinimumValue, MaximumValue and CurrentValue all read as the parsed current value, or 0
        // when it is not a number.
        return g_variant_new_double(n != nullptr ? number_of(n->node.value).value_or(0) : 0);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
    return nullptr;
}

gboolean Bridge::set_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* prop,
                              GVariant* value, GError** error, gpointer p) {
    auto* self = static_cast<Bridge*>(p);
    const std::optional<NodeId> id = node_of(path);
    // Only the application's Id is writable; the value is stored as given and read back by
    // get_property.
    if (id && *id == kApp && std::strcmp(iface, kApplication) == 0 && std::strcmp(prop, "Id") == 0) {
        self->app_id_ = g_variant_get_int32(value);
        return TRUE;
    }
    // Every other property write is refused as read-only.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", prop);
    return FALSE;
}

}  // namespace

// Returns at once with the connection still being opened in the background. publish works before
// and without a bus, and events start once conn_ is set.
std::unique_ptr<AtspiBridge> AtspiBridge::start(Host host) {
    auto bridge = std::make_unique<Bridge>(std::move(host));
    bridge->connect();
    return bridge;
}

}  // namespace runtime::ui::access
