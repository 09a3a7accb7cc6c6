"""The client's own window on the accessibility bus: a scene's tree reads as
a screen reader would hear it, every scene reads on the bus exactly as its
--access-tree dump, and activating a message row through AT-SPI opens it in
the reader as a click does; every showing node lies inside its parent;
every published object answers an unknown method with an error at once."""

import os
import re
import subprocess
import time
import unittest

import harness
from gi.repository import Gio, GLib


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def scenes():
    """Every scene the client lists (ZELK_SCENES may name fewer)."""
    if os.environ.get("ZELK_SCENES"):
        return os.environ["ZELK_SCENES"].split()
    out = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail"), "--list-scenes"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout.split()
    assert len(out) >= 20, out
    return out


class MailWindowOnTheBus(unittest.TestCase):
    def test_wide_scene_reads_folders_rows_and_reader(self):
        with harness.launch("--scene", "wide") as app:
            frame = app.info(app.frame)
            self.assertEqual(frame["name"], "Mail")
            self.assertEqual(frame["description"], "Current view: folders, message list, and reading pane")
            inbox = app.info(app.find(role="tree item", id="mail.folder:0:inbox"))
            self.assertEqual(inbox["name"], "Inbox")
            self.assertIn("selected", inbox["states"])
            app.find(role="list", name="Inbox messages")

            rows = app.find_all(role="list item", timeout=10)
            self.assertGreaterEqual(len(rows), 5)
            for row in rows:
                info = app.info(row)
                with self.subTest(row=info["name"]):
                    self.assertRegex(info["name"], r"^(Draft|[^:]+): .+")
                    self.assertRegex(info["id"], r"^mail\.message:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    self.assertIn("activate", harness.action_names(row))
                    x, y, w, h = info["extents"]
                    self.assertTrue(w > 0 and h > 0, "row without extents")
            maya = app.info(app.find(role="list item", name="Maya Chen: Planning the spatial index rollout"))
            self.assertIn("selected", maya["states"])
            # Each row says what it shows beside its text, heard with it: its
            # marks, the size of its conversation and its time.
            for name, description in [
                ("Maya Chen: Planning the spatial index rollout",
                 "Unread, starred, has attachments, 3 messages in this conversation, 11:47"),
                ("Spatial Weekly: This week in spatial computing: maps, meshes and more", "Unread, starred, 13:13"),
                ("Priya Natarajan: Question about the tax calculations", "Starred, has attachments, 09:05"),
                ("Tomás Ortega: Lunch order for Friday", "07:05"),
                ("Lena Fischer: Re: [render-dev] Review: text shaping cache", "Yesterday"),
            ]:
                with self.subTest(row=name):
                    self.assertEqual(app.info(app.find(role="list item", name=name))["description"], description)
            sam = app.info(app.find(role="list item", name="Sam Okafor: Coffee tomorrow?"))
            self.assertTrue(sam["value"].startswith("Are you around tomorrow"), sam["value"])
            self.assertNotIn("selected", sam["states"])
            app.find(role="document frame", name="Reading: Planning the spatial index rollout")
            app.find(role="push button", name="Reply", id=re.compile(r"^mail\.reader:[0-9a-f-]{36}:reply$"))

    def test_the_bus_reads_the_same_tree_as_the_dump(self):
        # Every node with its role, name, description, value, id, extents and
        # flags, in every scene.
        for scene in scenes():
            with self.subTest(scene=scene):
                dump = harness.access_dump("--scene", scene)
                with harness.launch("--scene", scene) as app:
                    deadline = time.monotonic() + 5
                    differences = app.differences_from(dump)
                    while differences and time.monotonic() < deadline:
                        time.sleep(0.2)
                        differences = app.differences_from(dump)
                    self.assertEqual(differences, [])

    def test_every_showing_node_lies_inside_its_parent(self):
        # Over the tree on the bus, scene by scene: each node that says it is
        # showing has extents, and they lie within its parent's.
        for scene in ["wide", "mid", "narrow_detail", "narrow_drawer", "search", "loading", "offline", "error",
                      "compose", "setup", "bulk"]:
            with self.subTest(scene=scene), harness.launch("--scene", scene) as app:
                app.wait_for(lambda: app.children(app.frame), message="a tree")
                bad = []

                def walk(node, parent_extents):
                    info = app.info(node)
                    e = info["extents"]
                    if "showing" in info["states"]:
                        if e is None or e[2] <= 0 or e[3] <= 0:
                            bad.append("%s %r has no extents" % (info["role"], info["name"]))
                        elif parent_extents is not None and not inside(e, parent_extents):
                            bad.append("%s %r at %s lies outside its parent at %s"
                                       % (info["role"], info["name"], e, parent_extents))
                    for child in app.children(node):
                        walk(child, e)

                walk(app.frame, None)
                self.assertEqual(bad, [])

    def test_activating_a_row_opens_it_like_a_click(self):
        with harness.launch("--scene", "wide") as app:
            row = app.find(role="list item", name="Sam Okafor: Coffee tomorrow?")
            ident = row.get_accessible_id()
            app.do_action(row, "activate")
            app.find(role="document frame", name="Reading: Coffee tomorrow?")
            app.wait_for(lambda: "selected" in app.info(app.find(id=ident))["states"])
            self.assertNotIn("selected", app.info(app.find(role="list item",
                                                           name="Maya Chen: Planning the spatial index rollout"))["states"])
            # The reader's buttons name the message now shown.
            reply = app.find(role="push button", name="Reply")
            self.assertEqual(reply.get_accessible_id(), "mail.reader:%s:reply" % ident.split(":", 1)[1])


def accessibility_bus():
    """A connection of this test's own to the accessibility bus."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


class TheBridgeAnswersAtOnce(unittest.TestCase):
    def test_an_unknown_method_on_every_published_object_gets_an_error_within_100_ms(self):
        with harness.launch("--scene", "wide") as app:
            app.find(role="list item", name=re.compile(r"^Maya Chen: "))
            bus_name = app.frame.app.bus_name
            paths = ["/org/a11y/atspi/accessible/root"] + [n.path for n in harness._walk(app.frame)]
            self.assertGreater(len(paths), 30)
            conn = accessibility_bus()
            calls = [(path, "org.a11y.atspi.Accessible", "NoSuchMethod") for path in paths]
            calls += [(paths[1], "org.a11y.atspi.NoSuchInterface", "GetState"),
                      ("/org/a11y/atspi/accessible/no_such_node", "org.a11y.atspi.Accessible", "GetState")]
            slow = []
            for path, iface, method in calls:
                with self.subTest(path=path, method=method):
                    start = time.monotonic()
                    with self.assertRaises(GLib.Error) as caught:
                        conn.call_sync(bus_name, path, iface, method, None, None, Gio.DBusCallFlags.NONE, 5000, None)
                    took = time.monotonic() - start
                    self.assertRegex(caught.exception.message, r"UnknownMethod|UnknownObject|UnknownInterface")
                    if took > 0.1:
                        slow.append((path, method, round(took * 1000)))
            self.assertEqual(slow, [], "calls answered after more than 100 ms (path, method, ms)")
            # A node that has left the tree answers as defunct, at once.
            start = time.monotonic()
            states = conn.call_sync(bus_name, "/org/a11y/atspi/accessible/999999", "org.a11y.atspi.Accessible",
                                    "GetState", None, GLib.VariantType("(au)"), Gio.DBusCallFlags.NONE, 5000,
                                    None).unpack()[0]
            self.assertLess(time.monotonic() - start, 0.1)
            self.assertTrue(states[0] & (1 << 6), "defunct")


if __name__ == "__main__":
    harness.main()
