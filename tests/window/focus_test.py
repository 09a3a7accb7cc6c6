"""Keyboard focus as a screen reader follows it: the node keys act on reads
"focused" on the accessibility bus, and moving it (arrow keys through the
list, / into the search field, Escape out of it, the context menu's rows,
Tab and F6 through every control) moves that state and sends the focus
events Orca announces; Enter and Space activate the focused control."""

import os
import tempfile

import unittest

import harness

MAYA = "Maya Chen: Planning the spatial index rollout"
PRIYA = "Priya Natarajan: Question about the tax calculations"
TOMAS = "Tomás Ortega: Lunch order for Friday"
SAM = "Sam Okafor: Coffee tomorrow?"


def focused(app, node):
    return "focused" in app.info(node)["states"]


def announced(log, name):
    """A focus event and a focused state event (set) were sent for the node named `name`."""
    kinds = {e["type"].split(":")[0] for e in log.events
             if e["source_name"] == name and (e["type"].startswith("focus") or e["detail1"] == 1)}
    return "focus" in kinds and "object" in kinds


class FocusOnTheBus(unittest.TestCase):
    def test_arrow_keys_and_the_search_field_move_the_focus(self):
        with harness.launch("--scene", "wide") as app:
            maya = app.find(role="list item", name=MAYA, states=["focused"])
            self.assertIn("focusable", app.info(maya)["states"])
            log = app.record_events("focus:", "object:state-changed:focused")

            app.key("Down")
            priya = app.find(role="list item", name=PRIYA, states=["focused", "selected"])
            app.wait_for(lambda: not focused(app, app.find(role="list item", name=MAYA)),
                         message="the row left loses the focused state")
            app.wait_for(lambda: announced(log, PRIYA), message="focus events for the row moved to")
            app.key("Down")
            app.find(role="list item", name=TOMAS, states=["focused"])
            app.key("Up")
            app.find(role="list item", name=PRIYA, states=["focused"])
            self.assertEqual(len(app.find_all(states=["focused"])), 1)

            # "/" puts the focus into the search field; typing keeps it there.
            app.key("slash")
            field = app.find(role="text field", name="Search mail", states=["focused"])
            app.wait_for(lambda: announced(log, "Search mail"), message="focus events for the search field")
            app.type("lunch")
            app.wait_for(lambda: app.info(field)["value"] == "lunch")
            self.assertTrue(focused(app, field))
            # Escape leaves the field: the focus goes back to the list.
            app.key("Escape")
            app.wait_for(lambda: not focused(app, app.find(role="text field", name="Search mail")))
            app.find(role="list item", name=PRIYA, states=["focused"])

    def test_context_menu_rows_take_the_focus(self):
        with harness.launch("--scene", "wide") as app:
            row = app.find(role="list item", name=PRIYA)
            app.click_node(row, button=3)
            app.find(role="menu item", name="Reply", states=["focused"])
            log = app.record_events("focus:", "object:state-changed:focused")
            app.key("Down")
            app.find(role="menu item", name="Reply all", states=["focused"])
            app.wait_for(lambda: announced(log, "Reply all"), message="focus events for the next menu row")
            app.key("Escape")
            app.wait_for(lambda: not app.find_all(role="menu"), message="the menu closes")
            app.find(role="list item", states=["focused"])

    def test_tab_visits_every_pane_in_reading_order(self):
        with harness.launch("--scene", "wide") as app:
            # The first row is the one shown (a click opens it).
            app.click_node(app.find(role="list item", name=SAM))
            app.find(role="list item", name=SAM, states=["focused", "selected"])
            log = app.record_events("focus:", "object:state-changed:focused")
            # Each in turn, with Tab alone: the reader's Reply (after the
            # row), then wrapping to Compose, the first folder, the search
            # field, the row again and Reply.
            wanted = [
                dict(role="button", name="Reply"),
                dict(role="button", name="Compose"),
                dict(role="tree item", name="Inbox", id="mail.folder:0:inbox"),
                dict(role="text field", name="Search mail"),
                dict(role="list item", name=SAM),
                dict(role="button", name="Reply"),
            ]
            reached = []
            for _ in range(60):
                if len(reached) == len(wanted):
                    break
                app.key("Tab")
                want = wanted[len(reached)]
                hits = app.find_all(states=["focused"], **want)
                if hits:
                    self.assertEqual(len(app.find_all(states=["focused"])), 1, "one node is focused")
                    name = want["name"]
                    app.wait_for(lambda: announced(log, name), message="focus events for " + name)
                    reached.append(name)
            self.assertEqual(reached, [w["name"] for w in wanted])
            # Shift+Tab walks back: from Reply to the row.
            app.key("shift+Tab")
            app.find(role="list item", name=SAM, states=["focused"])

    def test_f6_moves_between_panes_and_the_ring_follows_the_keyboard(self):
        with harness.launch("--scene", "wide") as app:
            shots = tempfile.mkdtemp(prefix="zelk-focus-")
            before = os.path.join(shots, "before.png")
            app.screenshot(before)
            app.key("F6")
            app.find(role="button", name="Reply", states=["focused"])
            # Nothing but the focus moved: the ring is what the window draws anew.
            ringed = os.path.join(shots, "ring.png")
            app.screenshot(ringed)
            with open(before, "rb") as a, open(ringed, "rb") as b:
                self.assertNotEqual(a.read(), b.read(), "the focus ring is drawn")
            app.key("F6")
            app.find(role="tree item", name="Inbox", id="mail.folder:0:inbox", states=["focused"])
            app.key("Down")
            app.find(role="tree item", name="Starred", id="mail.folder:0:starred", states=["focused"])
            # Space shows the focused folder.
            app.key("space")
            app.find(role="list", name="Starred messages")
            # Back from the sidebar: the reader shows nothing now, so the list.
            app.key("shift+F6")
            app.find(role="list", name="Starred messages", states=["focused"])

    def test_enter_on_compose_opens_the_composer(self):
        with harness.launch("--scene", "wide") as app:
            for _ in range(10):
                app.key("Tab")
                if app.find_all(role="button", name="Compose", states=["focused"]):
                    break
            app.find(role="button", name="Compose", states=["focused"])
            app.key("Return")
            app.find(role="dialog", name="Compose email")
            app.find(role="text field", name="To", states=["focused"])

    def test_enter_and_space_on_add_account(self):
        for key in ("Return", "space"):
            with harness.launch("--scene", "firstrun") as app:
                app.find(role="push button", name="Add account", states=["focused"])
                app.key(key)
                app.find(role="dialog", name="Mail account setup")


if __name__ == "__main__":
    harness.main()
