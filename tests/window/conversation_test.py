"""A three-message conversation against a local Dovecot: its row shows the
newest sender and is heard as unread; the read middle message opens and
closes by a click on its header and by Enter, and its text then shows in the
tree; archiving the conversation selects the next row, and Undo (the toast's
button, then Ctrl+Z) brings it back, in the window and in the server's
mailboxes as a plain IMAP client reads them."""

import imaplib
import json
import os
import re
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest

import harness

THREAD = [
    ("Ann Root <ann@example.test>", "Planning", "<plan-1@example.test>", "", "",
     "Thu, 16 Nov 2023 09:00:00 +0000", "Here is the plan for the quarter."),
    ("Bob Middle <bob@example.test>", "Re: Planning", "<plan-2@example.test>", "<plan-1@example.test>",
     "<plan-1@example.test>", "Thu, 16 Nov 2023 10:00:00 +0000", "Does Tuesday at ten work for the review?"),
    ("Cara Newest <cara@example.test>", "Re: Planning", "<plan-3@example.test>", "<plan-2@example.test>",
     "<plan-1@example.test> <plan-2@example.test>", "Thu, 16 Nov 2023 11:00:00 +0000", "Tuesday suits me."),
]
MIDDLE_TEXT = "Does Tuesday at ten work for the review?"
THREAD_ROW = re.compile(r"^Cara Newest: Planning$")


class Conversation(unittest.TestCase):
    def setUp(self):
        home = tempfile.mkdtemp(prefix="zelk-conversation-")
        self.addCleanup(shutil.rmtree, home, True)
        files = []
        for i, (sender, subject, mid, reply_to, refs, date, body) in enumerate(THREAD):
            raw = "From: %s\r\nTo: Alice Example <alice@example.test>\r\nSubject: %s\r\nDate: %s\r\n" \
                  "Message-ID: %s\r\n" % (sender, subject, date, mid)
            if reply_to:
                raw += "In-Reply-To: %s\r\nReferences: %s\r\n" % (reply_to, refs)
            raw += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s\r\n" % body
            path = os.path.join(home, "thread-%d.eml" % i)
            with open(path, "w") as f:
                f.write(raw)
            files.append(path)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "3"] + files,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        self.info = json.loads(line)
        self.env = {
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "SSL_CERT_FILE": self.info["ca_file"],
        }
        account = os.path.join(home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": self.info["imap_port"], "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": self.info["smtp_port"], "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": "secret1"}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=dict(os.environ, **self.env), capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)
        # The first two messages were read elsewhere: the newest alone is unread.
        with self.imap() as c:
            c.select("INBOX")
            for mid in ("<plan-1@example.test>", "<plan-2@example.test>"):
                typ, data = c.uid("SEARCH", "HEADER", "Message-ID", mid)
                self.assertEqual(typ, "OK")
                for uid in data[0].split():
                    c.uid("STORE", uid, "+FLAGS", "(\\Seen)")

    def imap(self):
        context = ssl.create_default_context(cafile=self.info["ca_file"])
        c = imaplib.IMAP4_SSL("localhost", self.info["imap_port"], ssl_context=context)
        c.login("alice", "secret1")
        return c

    def planning_count(self, mailbox):
        """How many messages of the conversation the server's mailbox holds."""
        with self.imap() as c:
            typ, _ = c.select(mailbox, readonly=True)
            self.assertEqual(typ, "OK", mailbox)
            typ, data = c.uid("SEARCH", "SUBJECT", "Planning")
            self.assertEqual(typ, "OK")
            return len(data[0].split())

    def wait_server(self, inbox, archive, message):
        deadline = time.time() + 20
        while time.time() < deadline:
            now = (self.planning_count("INBOX"), self.planning_count("Archive"))
            if now == (inbox, archive):
                return
            time.sleep(0.2)
        self.fail("%s: the server has %s in INBOX and Archive, not %s" % (message, now, (inbox, archive)))

    def selected_row(self, app):
        rows = [app.info(n) for n in app.find_all(role="list item", name=re.compile(r": "))]
        rows = [r for r in rows if "selected" in r["states"]]
        return rows[0]["name"] if rows else None

    def middle_text_showing(self, app):
        nodes = app.find_all(role="static", name=MIDDLE_TEXT)
        return bool(nodes) and "showing" in app.info(nodes[0])["states"]

    def test_thread_expands_archives_and_comes_back(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            row = app.find(role="list item", name=THREAD_ROW, timeout=60)
            description = row.get_description() or ""
            self.assertIn("Unread", description)
            self.assertIn("3 messages in this conversation", description)

            app.click_node(row)
            app.find(role="document", name="Reading: Planning", timeout=20)
            header = app.find(role="push button", name=re.compile(r"^Message from Bob Middle, "), timeout=10)
            self.assertFalse(self.middle_text_showing(app), "the read middle message opens collapsed")

            # A click on its header opens it, another closes it.
            app.click_node(header)
            app.wait_for(lambda: self.middle_text_showing(app), message="the click opened the middle message")
            header = app.find(role="push button", name=re.compile(r"^Message from Bob Middle, "))
            self.assertIn("expanded", app.info(header)["states"])
            app.click_node(header)
            app.wait_for(lambda: not self.middle_text_showing(app), message="the click closed it")
            # The header keeps the keys: Enter opens it again, Space closes it.
            app.key("Return")
            app.wait_for(lambda: self.middle_text_showing(app), message="Enter opened the middle message")
            app.key("space")
            app.wait_for(lambda: not self.middle_text_showing(app), message="Space closed it")

            # Archive: the next row is selected and shown; Undo brings the
            # conversation back, here and on the server.
            app.click_node(app.find(role="push button", name="Archive", id=re.compile(r":archive$")))
            app.wait_for(lambda: self.selected_row(app) and self.selected_row(app).endswith(": Message 3"),
                         message="the next row selected after Archive")
            app.find(role="document", name="Reading: Message 3", timeout=10)
            self.assertFalse(app.find_all(role="list item", name=THREAD_ROW))
            undo = app.find(role="push button", name="Undo", id="mail.toast:undo", timeout=5)
            app.find(role="static", name="Archived 3 messages")
            app.click_node(undo)
            app.find(role="list item", name=THREAD_ROW, timeout=10)
            app.find(role="document", name="Reading: Planning", timeout=10)
            self.wait_server(3, 0, "after Undo by click")

            # Again from the keyboard: E archives (the server sees it), Ctrl+Z
            # puts it back.
            app.key("e")
            app.wait_for(lambda: self.selected_row(app) and self.selected_row(app).endswith(": Message 3"),
                         message="the next row selected after E")
            self.wait_server(0, 3, "after the archive by key")
            app.key("ctrl+z")
            app.find(role="list item", name=THREAD_ROW, timeout=10)
            app.find(role="document", name="Reading: Planning", timeout=10)
            self.wait_server(3, 0, "after Ctrl+Z")
            self.assertFalse(app.find_all(role="push button", name="Undo"), "one undo per command")


if __name__ == "__main__":
    harness.main()
