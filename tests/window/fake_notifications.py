"""A notification server for tests: owns org.freedesktop.Notifications on the
session bus, prints each Notify call as a JSON line ({"id", "app", "summary",
"body", "actions"}) and each CloseNotification as {"closed": id}, after a
first line "ready". Commands on standard input, one per line:
  invoke ID ACTION   emits ActionInvoked(ID, ACTION)
Run with /usr/bin/python3; ends when standard input closes."""

import json
import sys
import threading

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"


def say(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj)) + "\n")
    sys.stdout.flush()


class Server:
    def __init__(self, loop):
        self.loop = loop
        self.next_id = 0
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        self.bus.register_object(PATH, info, self.on_call, None, None)
        Gio.bus_own_name_on_connection(self.bus, IFACE, Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: say("ready"), lambda *a: loop.quit())

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
        elif method == "Notify":
            app, replaces, _icon, summary, body, actions, _hints, _timeout = params.unpack()
            if replaces == 0:
                self.next_id += 1
                replaces = self.next_id
            say({"id": replaces, "app": app, "summary": summary, "body": body, "actions": actions})
            invocation.return_value(GLib.Variant("(u)", (replaces,)))
        elif method == "CloseNotification":
            (nid,) = params.unpack()
            say({"closed": nid})
            self.bus.emit_signal(None, PATH, IFACE, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
            invocation.return_value(None)

    def invoke(self, nid, action):
        self.bus.emit_signal(None, PATH, IFACE, "ActionInvoked", GLib.Variant("(us)", (nid, action)))
        return False


def main():
    loop = GLib.MainLoop()
    server = Server(loop)

    def read_commands():
        for line in sys.stdin:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "invoke":
                GLib.idle_add(server.invoke, int(parts[1]), parts[2])
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
