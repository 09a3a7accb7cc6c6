"""The mail window driven as a user drives it (keys typed and clicks made
through xdotool) and read as a screen reader reads it (AT-SPI): search,
opening a conversation, the single-message keys, the context menu, bulk
selection and permanent deletion confirmed through the accessibility action."""

import re
import unittest

import harness

ROW = re.compile(r"^mail\.message:")


def row_names(app):
    return [app.info(n)["name"] for n in app.find_all(role="list item")]


def reader_name(app):
    docs = app.find_all(role="document")
    return app.info(docs[0])["name"] if docs else None


class MailWindow(unittest.TestCase):
    def test_typing_a_query_lists_the_matching_rows(self):
        with harness.launch("--scene", "wide") as app:
            app.find(role="list", name="Inbox messages")
            app.key("ctrl+f")
            app.type("spatial")
            app.find(role="list", name="Search results in Inbox")
            names = app.wait_for(lambda: row_names(app) if len(row_names(app)) >= 2 else None)
            for name in names:
                self.assertRegex(name, r"^[^:]+: .+")
            self.assertIn("Maya Chen: Planning the spatial index rollout", names)
            self.assertNotIn("Sam Okafor: Coffee tomorrow?", names)
            # A query nothing matches leaves no rows and says so.
            app.type("zzzz")
            app.wait_for(lambda: not row_names(app))
            self.assertEqual(app.info(app.find(role="list"))["description"], "No matching messages")
            # Escape empties the query: the folder's rows come back.
            app.key("Escape")
            app.find(role="list", name="Inbox messages")
            app.wait_for(lambda: len(row_names(app)) >= 5)

    def test_clicking_a_row_reads_its_conversation(self):
        with harness.launch("--scene", "wide") as app:
            row = app.find(role="list item", name="Sam Okafor: Coffee tomorrow?")
            app.click_node(row)
            doc = app.find(role="document", name="Reading: Coffee tomorrow?")
            self.assertEqual(app.info(doc)["description"],
                             "Current message from Sam Okafor; 1 message in this conversation")
            maya = app.find(role="list item", name="Maya Chen: Planning the spatial index rollout")
            app.click_node(maya)
            doc = app.find(role="document", name="Reading: Planning the spatial index rollout")
            self.assertIn("3 messages in this conversation", app.info(doc)["description"])
            self.assertIn("selected", app.info(app.find(role="list item", name=app.info(maya)["name"]))["states"])

    def test_star_archive_and_browsing_keys(self):
        with harness.launch("--scene", "wide") as app:
            subject = "Planning the spatial index rollout"
            app.find(role="document", name="Reading: " + subject)
            star = app.find(role="toggle", name="Toggle star")
            was = "checked" in app.info(star)["states"]
            app.key("s")
            app.wait_for(lambda: ("checked" in app.info(app.find(role="toggle", name="Toggle star"))["states"]) != was)
            # A toggle says its state as pressed too, as screen readers read toggle buttons.
            states = app.info(app.find(role="toggle", name="Toggle star"))["states"]
            self.assertEqual("pressed" in states, not was)
            # Down and Up browse the list without opening anything else.
            before = row_names(app)
            at = [n.endswith(subject) for n in before].index(True)
            app.key("Down")
            app.wait_for(lambda: reader_name(app) == "Reading: " + before[at + 1].split(": ", 1)[1])
            app.key("Up")
            app.wait_for(lambda: reader_name(app) == "Reading: " + subject)
            # E archives the open message: its row leaves the Inbox (the
            # rest of its conversation stays) and shows up in Archive.
            ident = app.info(app.find(role="list item", name=before[at]))["id"]
            app.key("e")
            app.wait_for(lambda: not app.find_all(id=ident))
            app.do_action("mail.folder:0:archive")
            app.find(role="list", name="Archive messages")
            app.find(role="list item", id=ident)

    def test_context_menu_by_secondary_click_and_keys(self):
        with harness.launch("--scene", "wide") as app:
            row = app.find(role="list item", name="Sam Okafor: Coffee tomorrow?")
            app.click_node(row, button=3)
            menu = app.find(role="menu", name="Message actions")
            items = [app.info(n) for n in app.find_all(role="menu item")]
            self.assertEqual([i["name"] for i in items][:3], ["Reply", "Reply all", "Forward"])
            # An Inbox message has no "Move to Inbox"; "Move to…" and "Add label…" follow the moves.
            self.assertEqual(len(items), 10)
            self.assertIn("Move to\u2026", [i["name"] for i in items])
            self.assertIn("selected", items[0]["states"])
            app.key("Down")
            app.wait_for(lambda: "selected" in app.info(app.find_all(role="menu item")[1])["states"])
            app.key("Escape")
            app.wait_for(lambda: not app.find_all(role="menu"))
            # S on the open menu stars the message and closes the menu.
            app.click_node(app.find(role="list item", name="Sam Okafor: Coffee tomorrow?"), button=3)
            app.find(role="menu", name="Message actions")
            star_row = app.info(app.find_all(role="menu item")[4])["name"]
            self.assertEqual(star_row, "Star")
            app.key("s")
            app.wait_for(lambda: not app.find_all(role="menu"))
            app.click_node(app.find(role="list item", name="Sam Okafor: Coffee tomorrow?"), button=3)
            app.wait_for(lambda: app.info(app.find_all(role="menu item", timeout=5)[4])["name"] == "Remove star")
            del menu

    def test_bulk_move_to_trash_then_confirmed_permanent_deletion(self):
        with harness.launch("--scene", "wide") as app:
            app.find(role="list", name="Inbox messages")
            app.key("x")
            app.find(role="toggle", name="Done selecting messages", id="mail.bulk:toggle")
            toolbar = app.find(role="toolbar", name="0 selected")
            self.assertIsNotNone(toolbar)
            first, second = app.find_all(role="list item")[:2]
            names = [app.info(first)["name"], app.info(second)["name"]]
            app.click_node(first)
            app.click_node(app.find(role="list item", name=names[1]))
            app.find(role="toolbar", name="2 selected")
            app.do_action(app.find(role="button", name="Move selected messages to Trash"))
            app.wait_for(lambda: not set(names) & set(row_names(app)))
            app.do_action("mail.folder:0:trash")
            app.find(role="list", name="Trash messages")
            app.wait_for(lambda: set(names) <= set(row_names(app)))
            app.key("x")
            app.key("ctrl+a")
            purge = app.find(role="button", name="Delete selected trashed messages permanently", id="mail.bulk:purge")
            app.do_action(purge)
            dialog = app.find(role="dialog", name="Delete permanently?")
            self.assertRegex(app.info(dialog)["description"],
                             r"^\d+ trashed messages? will be removed from this mailbox and cannot be recovered")
            app.do_action("mail.bulk-purge:confirm")
            app.wait_for(lambda: not app.find_all(role="dialog"))
            app.wait_for(lambda: not set(names) & set(row_names(app)))
            app.find(role="text", name=re.compile(r"^Permanently deleted \d+ trashed messages?$"))


if __name__ == "__main__":
    harness.main()
