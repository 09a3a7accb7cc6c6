"""What a screen reader reads of mail and of a text field, against a local
Dovecot: each message of the conversation shown is a node whose Text holds
its header and its text (a message in HTML alone its text version), which a
client reads by character, word, sentence and line and moves its reading
position through; the search field's caret and selection follow the keys,
each move heard as a caret-moved event."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import Atspi

PARAGRAPH = "Ferns grow slowly in the shade of the old wall. Water them twice a week, never at noon."
SEEDED = ("From: Fern Keeper <fern@example.test>\r\nTo: Alice Example <alice@example.test>\r\n"
          "Subject: Fern care\r\nDate: Wed, 15 Nov 2023 09:00:00 +0000\r\n"
          "Message-ID: <fern-care@example.test>\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n"
          "Hello Alice,\r\n\r\n" + PARAGRAPH + "\r\n\r\nFern\r\n")


def text_of(node):
    return harness._iface(node, "text")


class ReadingText(unittest.TestCase):
    def setUp(self):
        home = tempfile.mkdtemp(prefix="zelk-reading-")
        self.addCleanup(shutil.rmtree, home, True)
        seeded = os.path.join(home, "fern.eml")
        with open(seeded, "w") as f:
            f.write(SEEDED)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "2", "html", seeded],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        info = json.loads(line)
        self.env = {
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "SSL_CERT_FILE": info["ca_file"],
        }
        account = os.path.join(home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": info["imap_port"], "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": info["smtp_port"], "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": "secret1"}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=dict(os.environ, **self.env), capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)

    def open_message(self, app, subject):
        row = app.find(role="list item", name=re.compile(r": %s$" % re.escape(subject)), timeout=60)
        app.do_action(row, "activate")
        app.find(role="document frame", name="Reading: " + subject)

    def test_the_reader_reads_the_seeded_paragraph_and_follows_the_reading_position(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            self.open_message(app, "Fern care")
            node = app.find(role="panel", name=re.compile(r"^Message from Fern Keeper, "))
            text = text_of(node)
            self.assertIsNotNone(text, "the message has no Text interface")
            whole = text.get_text(0, -1)
            self.assertTrue(whole.startswith("From: Fern Keeper <fern@example.test>\n"), whole[:80])
            self.assertIn("\nSubject: Fern care\n", whole)
            self.assertIn(PARAGRAPH, whole)
            self.assertEqual(text.get_character_count(), len(whole))
            self.assertIn("selectable-text", app.info(node)["states"])
            self.assertNotIn("editable", app.info(node)["states"])

            at = whole.index(PARAGRAPH)
            # The paragraph is its own line; its sentences and words read alone.
            line = text.get_string_at_offset(at + 10, Atspi.TextGranularity.LINE)
            self.assertEqual((line.content.rstrip("\n"), line.start_offset), (PARAGRAPH, at))
            sentence = text.get_string_at_offset(at + 10, Atspi.TextGranularity.SENTENCE)
            self.assertEqual(sentence.content, "Ferns grow slowly in the shade of the old wall. ")
            word = text.get_text_at_offset(at + 7, Atspi.TextBoundaryType.WORD_START)
            self.assertEqual((word.content, word.start_offset), ("grow ", at + 6))
            after = text.get_text_after_offset(at + 10, Atspi.TextBoundaryType.SENTENCE_START)
            self.assertEqual(after.content.rstrip("\n"), "Water them twice a week, never at noon.")

            # The reading position moves where the client puts it, and says so.
            events = app.record_events("object:text-caret-moved")
            self.assertEqual(text.get_caret_offset(), 0)
            self.assertTrue(text.set_caret_offset(at))
            app.wait_for(lambda: text_of(node).get_caret_offset() == at, message="caret at the paragraph")
            app.wait_for(lambda: any(e["detail1"] == at for e in events.events), message="caret-moved event")
            self.assertFalse(text.set_caret_offset(len(whole) + 5), "an offset past the end moves nothing")
            self.assertEqual(text_of(node).get_caret_offset(), at)

    def test_a_message_in_html_alone_reads_as_its_text_version(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            self.open_message(app, "HTML message")
            node = app.find(role="panel", name=re.compile(r"^Message from "))
            whole = text_of(node).get_text(0, -1)
            self.assertIn("\nSubject: HTML message\n", whole)
            # The text after the header is the HTML's text, without its tags.
            self.assertEqual(whole.split("\n\n", 1)[1], "Quarterly plan\n\nAn HTML body.")
            # Back to a plain message, so the web view has let go of the HTML
            # before the window closes.
            self.open_message(app, "Fern care")


class FieldCaret(unittest.TestCase):
    def test_the_search_fields_caret_and_selection_follow_the_keys(self):
        with harness.launch("--scene", "wide") as app:
            field = app.find(role="entry", name="Search mail")
            app.click_node(field)
            app.wait_for(lambda: "focused" in app.info(app.find(role="entry", name="Search mail"))["states"],
                         message="search field focused")
            events = app.record_events("object:text-caret-moved", "object:text-changed:insert")
            app.type("rollout")
            field = app.find(role="entry", name="Search mail")
            app.wait_for(lambda: text_of(field).get_text(0, -1) == "rollout", message="typed text")
            app.wait_for(lambda: text_of(field).get_caret_offset() == 7, message="caret after the text")
            app.key("Left Left Left")
            app.wait_for(lambda: text_of(field).get_caret_offset() == 4, message="caret moved left")
            mine = lambda kind: [e for e in events.events if e["type"] == kind and e["source_id"] == "mail.search:field"]
            app.wait_for(lambda: [e["detail1"] for e in mine("object:text-caret-moved")][-1:] == [4],
                         message="the last caret-moved event at 4")
            inserted = "".join(e["data"] or "" for e in mine("object:text-changed:insert"))
            self.assertEqual(inserted, "rollout")
            app.key("shift+Home")
            app.wait_for(lambda: text_of(field).get_n_selections() == 1, message="a selection")
            sel = text_of(field).get_selection(0)
            self.assertEqual((sel.start_offset, sel.end_offset), (0, 4))
            self.assertIn("editable", app.info(field)["states"])
            self.assertIn("single-line", app.info(field)["states"])


if __name__ == "__main__":
    harness.main()
