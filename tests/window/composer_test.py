"""Writing a draft in the real window with real keys and pointer: Compose
opens the panel, To, Subject and a body with a bold word, a bulleted list
and a link (through the composer's link editor) are typed, Save draft stores
it. After a restart on the same folders the draft is listed in Drafts, its
row reopens the same recipients, subject and text with its formatting, and
the mailbox document holds exactly the HTML and plain text the serialiser's
rules give."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

TO = "Ann Example <ann@example.org>"
SUBJECT = "Plan for Friday"
URL = "https://example.org/a?b=1&c=2"
HTML = ("<p>Hello <b>bold</b> world</p>"
        "<ul><li>first item</li><li>second item</li></ul>"
        '<p><a href="https://example.org/a?b=1&amp;c=2"><u>https://example.org/a?b=1&amp;c=2</u></a></p>')
PLAIN = "Hello bold world\n\u2022 first item\n\u2022 second item\n" + URL


def write_account(config_root):
    """One account whose servers do not answer (nothing here needs them)."""
    os.makedirs(config_root, mode=0o700, exist_ok=True)
    settings = {"display_name": "Alice Example", "email": "alice@example.test",
                "imap_host": "127.0.0.1", "imap_port": 1, "imap_tls": True,
                "smtp_host": "127.0.0.1", "smtp_port": 1, "smtp_tls": True,
                "username": "alice", "auth": "Password"}
    store = {"version": 1, "accounts": [{"id": "alice", "type": "email", "label": "Alice Example",
                                         "settings": settings}], "active": "alice"}
    path = os.path.join(config_root, "accounts.json")
    with open(path, "w") as f:
        json.dump(store, f)
    os.chmod(path, 0o600)


def stored_draft(home):
    """The draft record of the mailbox document under the data root."""
    dump = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "mailbox",
                           os.path.join(home, "data", "zelk-mail"), "dump"],
                          capture_output=True, text=True, timeout=60)
    if dump.returncode != 0:
        raise AssertionError("mailbox dump failed: " + dump.stderr)
    return json.loads(dump.stdout)["draft"]


def value(app, control):
    return app.info(app.find(id="mail.compose:" + control))["value"]


class Composer(unittest.TestCase):
    def test_draft_written_with_keys_survives_a_restart(self):
        home = tempfile.mkdtemp(prefix="zelk-composer-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data")}
        write_account(os.path.join(home, "config", "zelk-mail"))

        with harness.launch(env=env, size=(1280, 800), timeout=60) as app:
            app.find(role="tree item", name="Alice Example", timeout=30)
            app.click(128, 76)  # the sidebar's Compose button
            to = app.find(id="mail.compose:to")
            app.wait_for(lambda: "focused" in app.info(to)["states"], message="To focused")
            app.type(TO)
            app.click_node(app.find(id="mail.compose:subject"))
            app.type(SUBJECT)
            app.click_node(app.find(id="mail.compose:body"))
            app.type("Hello ")
            app.key("ctrl+b")
            app.type("bold")
            app.key("ctrl+b")
            app.type(" world")
            app.key("Return")
            app.click_node(app.find(id="mail.compose:bullet"))
            app.type("first item")
            app.key("Return")
            app.type("second item")
            app.key("Return")
            app.key("Return")  # an empty item ends the list
            app.click_node(app.find(id="mail.compose:link"))
            app.wait_for(lambda: app.find_all(id="mail.compose:body") and
                         "focused" not in app.info(app.find(id="mail.compose:body"))["states"],
                         message="link editor took the focus")
            app.type(URL[len("https://"):])  # after the editor's "https://"
            app.key("Return")
            app.wait_for(lambda: value(app, "body") == PLAIN,
                         message="body reads %r" % PLAIN)
            self.assertEqual(value(app, "to"), TO)
            self.assertEqual(value(app, "subject"), SUBJECT)
            app.click_node(app.find(id="mail.compose:save"))
            app.find(role="static", name="Draft saved to Drafts")
            app.wait_for(lambda: not app.find_all(id="mail.compose:to"), message="composer closed")

        draft = stored_draft(home)
        self.assertEqual(draft["html_body"], HTML)
        self.assertEqual(draft["body"], PLAIN)
        self.assertEqual(draft["to"], TO)
        self.assertEqual(draft["subject"], SUBJECT)

        with harness.launch(env=env, size=(1280, 800), timeout=60) as app:
            app.do_action(app.find(id="mail.folder:0:drafts", timeout=30))
            row = app.find(role="list item", name="Draft: " + SUBJECT)
            app.do_action(row)
            app.wait_for(lambda: app.find_all(id="mail.compose:to"), message="draft reopened")
            self.assertEqual(value(app, "to"), TO)
            self.assertEqual(value(app, "subject"), SUBJECT)
            self.assertEqual(value(app, "body"), PLAIN)
            self.assertEqual(app.info(app.find(role="dialog"))["name"], "Compose email")
            # The reopened body kept its formatting: saving it unchanged
            # stores the same HTML again.
            app.click_node(app.find(id="mail.compose:save"))
            app.find(role="static", name="Draft saved to Drafts")
        self.assertEqual(stored_draft(home)["html_body"], HTML)

    def test_no_typed_word_is_lost_by_a_key(self):
        """Escape saves what was typed as the draft; Discard on a changed
        message asks first, and Keep editing (Enter on its focused button)
        keeps the text; Tab to Discard and Enter throws it away."""
        home = tempfile.mkdtemp(prefix="zelk-composer-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data")}
        write_account(os.path.join(home, "config", "zelk-mail"))

        with harness.launch(env=env, size=(1280, 800), timeout=60) as app:
            app.find(role="tree item", name="Alice Example", timeout=30)
            app.click(128, 76)  # the sidebar's Compose button
            to = app.find(id="mail.compose:to")
            app.wait_for(lambda: "focused" in app.info(to)["states"], message="To focused")
            app.type(TO)
            app.click_node(app.find(id="mail.compose:body"))
            app.type("Every word counts")
            app.wait_for(lambda: value(app, "body") == "Every word counts", message="typed body")
            app.key("Escape")
            app.wait_for(lambda: not app.find_all(id="mail.compose:to"), message="composer closed")
            app.find(role="static", name="Draft saved to Drafts")

            app.click(128, 76)
            body = app.find(id="mail.compose:body")
            app.click_node(body)
            app.type("Half a thought")
            app.wait_for(lambda: value(app, "body") == "Half a thought", message="typed body")
            app.click_node(app.find(id="mail.compose:discard"))
            app.find(role="dialog", name="Discard this message?", timeout=10)
            keep = app.find(id="mail.compose-discard:keep")
            self.assertEqual(app.info(keep)["name"], "Keep editing")
            self.assertIn("focused", app.info(keep)["states"])
            app.find(id="mail.compose-discard:discard")
            app.key("Return")
            app.find(role="dialog", name="Compose email", timeout=10)
            self.assertEqual(value(app, "body"), "Half a thought")
            self.assertFalse(app.find_all(role="dialog", name="Discard this message?"))

            app.click_node(app.find(id="mail.compose:discard"))
            app.find(role="dialog", name="Discard this message?", timeout=10)
            app.key("Tab")
            app.wait_for(lambda: "focused" in app.info(app.find(id="mail.compose-discard:discard"))["states"],
                         message="Discard focused")
            app.key("Return")
            app.wait_for(lambda: not app.find_all(role="dialog"), message="question and composer closed")

        # The draft Escape saved is the one stored; the discarded text is not.
        draft = stored_draft(home)
        self.assertEqual(draft["to"], TO)
        self.assertEqual(draft["body"], "Every word counts")


if __name__ == "__main__":
    harness.main()
