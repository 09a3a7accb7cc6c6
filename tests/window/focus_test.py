"""Keyboard focus as a screen reader follows it: the node keys act on reads
"focused" on the accessibility bus, and moving it (arrow keys through the
list, / into the search field, Escape out of it, the context menu's rows)
moves that state and sends the focus events Orca announces."""

import unittest

import harness

MAYA = "Maya Chen: Planning the spatial index rollout"
PRIYA = "Priya Natarajan: Question about the tax calculations"
TOMAS = "Tomás Ortega: Lunch order for Friday"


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


if __name__ == "__main__":
    harness.main()
