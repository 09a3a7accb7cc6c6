"""The accessibility bridge as a real AT-SPI client sees it, on the toolkit's
demo program: roles, names, values, identifiers, states and extents; actions
that reach the handler a click reaches; change events; object paths that
survive updates; defunct nodes; an idle window that stays idle."""

import os
import tempfile
import time
import unittest

import harness
from harness import Atspi

DEMO = "runtime_ui_demo_app"


def path_of(node):
    return node.path


def has_state(node, name):
    return name in harness._states(node)


class DemoUnderTest:
    """The demo program with its event log (what reached the application)."""

    def __init__(self, *args, size=None):
        self.log = tempfile.NamedTemporaryFile(prefix="demo-events-", suffix=".log", delete=False).name
        self.launch = harness.launch(*args, program=DEMO, size=size, env={"ZELK_DEMO_EVENT_LOG": self.log})

    def __enter__(self):
        return self.launch.__enter__()

    def __exit__(self, *exc):
        try:
            return self.launch.__exit__(*exc)
        finally:
            os.unlink(self.log)

    def lines(self):
        with open(self.log) as f:
            return f.read().splitlines()


class TreeOnTheBus(unittest.TestCase):
    def test_nodes_read_with_roles_names_values_ids_states_and_extents(self):
        with harness.launch("--scene", "wide", program=DEMO) as app:
            frame = app.frame
            info = app.info(frame)
            self.assertEqual((info["role"], info["name"], info["description"]),
                             ("frame", "Toolkit demo", "Toolkit demo window"))
            self.assertIn("active", info["states"])
            self.assertEqual(info["extents"], (0, 0, 1280, 800))

            rows = [
                # role, name, id, states that must be set, states that must not
                ("tree item", "Inbox", "demo.folder:0", ["selected", "selectable", "focusable"], []),
                ("tree item", "Junk", "demo.folder:6", ["selectable", "enabled", "showing"], ["selected"]),
                ("entry", "Search", "demo.search", ["focused", "editable", "enabled"], []),
                ("list item", "Ada Lovelace: Notes on the analytical engine", "demo.message:0",
                 ["selected", "visible", "showing", "sensitive"], ["focused"]),
                ("list item", "Émile Zola: J’accuse…! 📎", "demo.message:2", ["enabled"], ["selected"]),
                ("push button", "Reply", "demo.reader:reply", ["enabled", "focusable"], ["checked"]),
                ("toggle button", "TLS", "demo.toggle", ["checked", "checkable"], []),
                ("document frame", "Reading: Notes on the analytical engine", "", ["showing"], ["focusable"]),
            ]
            for role, name, ident, on, off in rows:
                with self.subTest(name=name):
                    node = app.find(role=role, name=name)
                    i = app.info(node)
                    self.assertEqual(i["id"], ident)
                    for s in on:
                        self.assertIn(s, i["states"])
                    for s in off:
                        self.assertNotIn(s, i["states"])

            # The runtime's role names find the same nodes.
            self.assertEqual(app.find(role="button", name="Reply").get_accessible_id(), "demo.reader:reply")
            self.assertEqual(app.find(role="switch").get_accessible_id(), "demo.toggle")
            self.assertEqual(app.find(role="text field").get_accessible_id(), "demo.search")

            ada = app.info(app.find(id="demo.message:0"))
            self.assertEqual(ada["value"], "The engine might compose elaborate pieces of music of any degree of complexity.")
            self.assertEqual(ada["description"], "Unread")
            self.assertEqual(app.info(app.find(id="demo.search"))["value"], "")

            # Rows are stacked 78 px apart below the search bar of the list.
            lst = app.info(app.find(role="list"))
            for n in range(4):
                x, y, w, h = app.info(app.find(id="demo.message:%d" % n))["extents"]
                self.assertEqual((x, y, w, h), (lst["extents"][0], lst["extents"][1] + 56 + 78 * n, lst["extents"][2], 78))
            # Screen coordinates are window coordinates moved by the window's place.
            geometry = harness._run(["xdotool", "getwindowgeometry", "--shell", str(app.window_id)])
            pos = dict(line.split("=") for line in geometry.split())
            row = app.find(id="demo.message:1")
            wx, wy, _, _ = harness._extents(row, Atspi.CoordType.WINDOW)
            sx, sy, _, _ = harness._extents(row, Atspi.CoordType.SCREEN)
            self.assertEqual((sx - wx, sy - wy), (int(pos["X"]), int(pos["Y"])))
            # Hit-testing finds the deepest node under a point.
            comp = harness._iface(frame, "component")
            hit = comp.get_accessible_at_point(wx + 30, wy + 30, Atspi.CoordType.WINDOW)
            self.assertEqual(hit.get_accessible_id(), "demo.message:1")
            # Actions: activate for controls, focus too for the text field.
            self.assertEqual(harness.action_names(app.find(id="demo.search")), ["activate", "focus"])
            self.assertEqual(harness.action_names(app.find(id="demo.message:0")), ["activate"])
            self.assertEqual(harness.action_names(app.find(role="list")), [])
            # The window's picture, at the window's size.
            with tempfile.TemporaryDirectory() as d:
                shot = os.path.join(d, "demo.png")
                app.screenshot(shot)
                self.assertEqual(harness._run(["identify", "-format", "%w %h", shot]), "1280 800")

    def test_activate_reaches_the_same_handler_as_a_click(self):
        demo = DemoUnderTest("--scene", "wide")
        with demo as app:
            app.do_action("demo.message:2", "activate")
            app.find(role="document frame", name="Reading: J’accuse…! 📎")
            app.wait_for(lambda: has_state(app.find(id="demo.message:2"), "selected"))
            self.assertFalse(has_state(app.find(id="demo.message:0"), "selected"))
            self.assertEqual(app.info(app.find(id="demo.message:2"))["description"], "Read")
            self.assertIn("control:demo.message:2", demo.lines())

            # A real click on row 3 takes the same road to the same state.
            app.click_node(app.find(id="demo.message:3"))
            app.wait_for(lambda: has_state(app.find(id="demo.message:3"), "selected"))
            self.assertFalse(has_state(app.find(id="demo.message:2"), "selected"))
            app.find(role="document frame", name="Reading: Spatial indexes and a very long subject line that will need eliding")

            # Folders and the switch take the same road.
            app.do_action("demo.folder:5")
            app.find(role="list", name="Trash messages")
            self.assertTrue(has_state(app.find(id="demo.folder:5"), "selected"))
            app.do_action("demo.toggle")
            app.wait_for(lambda: not has_state(app.find(id="demo.toggle"), "checked"))

    def test_changes_send_events_and_nodes_keep_their_paths(self):
        with harness.launch("--scene", "wide", program=DEMO) as app:
            ids = ["demo.folder:0", "demo.search"] + ["demo.message:%d" % n for n in range(4)] + ["demo.reader:reply"]
            before = {i: path_of(app.find(id=i)) for i in ids}
            document = app.find(role="document frame")
            document_path = path_of(document)
            log = app.record_events("object:state-changed:selected", "object:property-change:accessible-name",
                                    "object:text-changed:insert")
            app.do_action("demo.message:1")
            app.wait_for(lambda: any(e["source_id"] == "demo.message:1" and e["detail1"] == 1 for e in log.events),
                         message="selected event of the newly selected row")
            app.wait_for(lambda: any(e["source_id"] == "demo.message:0" and e["detail1"] == 0 for e in log.events),
                         message="deselected event of the row before")
            app.wait_for(lambda: any(e["type"] == "object:property-change:accessible-name"
                                     and e["source_role"] == "document frame" for e in log.events),
                         message="name change of the reader")
            self.assertTrue(has_state(app.find(id="demo.message:1"), "selected"))
            after = {i: path_of(app.find(id=i)) for i in ids}
            self.assertEqual(before, after)
            self.assertEqual(path_of(app.find(role="document frame")), document_path)
            self.assertEqual(document.get_name(), "Reading: Re: Compiler meeting — Tuesday")

            # Typing changes the search field's text, with a text event.
            app.click_node(app.find(id="demo.search"))
            app.type("abc")
            app.wait_for(lambda: app.info(app.find(id="demo.search"))["value"] == "abc")
            # Each insertion names only what was typed, where it was typed.
            inserted = lambda: [e for e in log.events
                                if e["type"] == "object:text-changed:insert" and e["source_id"] == "demo.search"]
            app.wait_for(lambda: "".join(e["data"] for e in inserted()) == "abc",
                         message="text-changed events of the search field adding up to the typed text")
            offset = 0
            for e in inserted():
                self.assertEqual((e["detail1"], e["detail2"]), (offset, len(e["data"])))
                offset += len(e["data"])
            self.assertEqual(path_of(app.find(id="demo.search")), before["demo.search"])
            # A key through the keyboard: Escape leaves the field, which loses focus.
            app.key("Escape")
            app.wait_for(lambda: not has_state(app.find(id="demo.search"), "focused"))
            self.assertTrue(has_state(app.find(id="demo.search"), "focusable"))
            # The focus action gives it back, and a screen reader hears of it.
            focus = app.record_events("focus:", "object:state-changed:focused")
            app.do_action("demo.search", "focus")
            app.wait_for(lambda: has_state(app.find(id="demo.search"), "focused"))
            app.wait_for(lambda: any(e["type"].startswith("focus") and e["source_id"] == "demo.search" for e in focus.events),
                         message="focus event of the search field")
            app.wait_for(lambda: any(e["type"] == "object:state-changed:focused" and e["detail1"] == 1
                                     and e["source_id"] == "demo.search" for e in focus.events),
                         message="focused state event of the search field")

    def test_nodes_that_leave_the_window_become_defunct(self):
        with harness.launch("--scene", "wide", program=DEMO) as app:
            inbox = app.find(id="demo.folder:0")
            tree = app.find(role="tree")
            self.assertEqual(tree.get_child_count(), 7)
            # Narrower than the collapse width: one column, no sidebar.
            harness._run(["xdotool", "windowsize", "--sync", str(app.window_id), "560", "800"])
            app.wait_for(lambda: not app.find_all(role="tree"), message="sidebar gone from the tree")
            app.wait_for(lambda: has_state(inbox, "defunct"), message="the old folder node reads defunct")
            self.assertEqual(app.info(app.frame)["extents"], (0, 0, 560, 800))

    def test_the_window_is_on_the_bus_once_even_with_gtk_widgets_added_later(self):
        # The web scene puts a GTK widget (the web view) over the drawing
        # after the window is built: GTK's own accessibility stays off.
        with harness.launch("--scene", "web", program=DEMO) as app:
            app.find(id="demo.message:0")
            time.sleep(2)  # the page loads and its widget is shown
            desktop = Atspi.get_desktop(0)
            desktop.clear_cache()
            mine = [a for a in harness._children(desktop) if a.get_process_id() == app.pid]
            self.assertEqual([(a.get_toolkit_name(), [c.get_name() for c in harness._children(a)]) for a in mine],
                             [("zelk", ["Toolkit demo"])])

    def test_an_idle_window_uses_no_cpu(self):
        with harness.launch("--scene", "wide", program=DEMO) as app:
            app.find(id="demo.message:0")  # the client has been read once
            time.sleep(1)

            def ticks():
                with open("/proc/%d/stat" % app.pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return int(fields[11]) + int(fields[12])
            t0 = ticks()
            time.sleep(3)
            self.assertLessEqual(ticks() - t0, 1)


if __name__ == "__main__":
    harness.main()
