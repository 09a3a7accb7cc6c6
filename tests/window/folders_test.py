"""Subscribed server folders against a local Dovecot: a mailbox "Projects"
made and subscribed by another IMAP client appears in the sidebar under the
account, opens with its own messages, and a message moves into it from the
window through the context menu's "Move to…" chooser (typed filter, Enter);
the server's mailboxes, as a plain IMAP client reads them, agree."""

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

KICKOFF = "From: Pat Lead <pat@example.test>\r\nTo: Alice Example <alice@example.test>\r\n" \
          "Subject: Project kickoff\r\nDate: Fri, 17 Nov 2023 09:00:00 +0000\r\n" \
          "Message-ID: <kickoff@example.test>\r\nMIME-Version: 1.0\r\n" \
          "Content-Type: text/plain; charset=utf-8\r\n\r\nThe project starts on Monday.\r\n"


class Folders(unittest.TestCase):
    def setUp(self):
        home = tempfile.mkdtemp(prefix="zelk-folders-")
        self.addCleanup(shutil.rmtree, home, True)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "3"],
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
        # Another program makes "Projects", subscribes to it and files a
        # message there; "Old" exists unsubscribed.
        with self.imap() as c:
            for name in ("Projects", "Old"):
                typ, _ = c.create(name)
                self.assertEqual(typ, "OK", name)
            typ, _ = c.subscribe("Projects")
            self.assertEqual(typ, "OK")
            typ, _ = c.append("Projects", None, None, KICKOFF.encode())
            self.assertEqual(typ, "OK")

    def imap(self):
        context = ssl.create_default_context(cafile=self.info["ca_file"])
        c = imaplib.IMAP4_SSL("localhost", self.info["imap_port"], ssl_context=context)
        c.login("alice", "secret1")
        return c

    def subjects(self, mailbox):
        with self.imap() as c:
            typ, _ = c.select(mailbox, readonly=True)
            self.assertEqual(typ, "OK", mailbox)
            typ, data = c.uid("SEARCH", "ALL")
            self.assertEqual(typ, "OK")
            out = []
            for uid in data[0].split():
                typ, parts = c.uid("FETCH", uid, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
                self.assertEqual(typ, "OK")
                out.append(parts[0][1].decode().strip().replace("Subject: ", ""))
            return sorted(out)

    def test_subscribed_folder_opens_and_takes_a_moved_message(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            projects = app.find(role="tree item", name="Projects", timeout=60)
            self.assertEqual(app.info(projects)["id"], "mail.folder:0:mailbox:Projects")
            self.assertFalse(app.find_all(role="tree item", name="Old"), "an unsubscribed mailbox stays out")

            # It opens with its own message, fetched from the server.
            app.click_node(projects)
            app.find(role="list item", name=re.compile(r": Project kickoff$"), timeout=30)
            app.wait_for(lambda: "selected" in app.info(app.find(role="tree item", name="Projects"))["states"],
                         message="Projects shown as the current folder")
            self.assertFalse(app.find_all(role="list item", name=re.compile(r": Message 3$")))

            # Back in the Inbox, "Move to…" from the row's context menu: the
            # filter narrows the folders to Projects, Enter moves it there.
            app.click_node(app.find(role="tree item", name="Inbox"))
            row = app.find(role="list item", name=re.compile(r": Message 3$"), timeout=30)
            app.click_node(row, button=3)
            app.click_node(app.find(role="menu item", name="Move to\u2026", timeout=10))
            app.find(role="menu", name="Move to", timeout=10)
            app.find(role="menu item", name="Archive")
            app.type("proj")
            app.wait_for(lambda: not app.find_all(role="menu item", name="Archive"),
                         message="the filter left Archive out")
            app.find(role="menu item", name="Projects")
            app.key("Return")
            app.wait_for(lambda: not app.find_all(role="list item", name=re.compile(r": Message 3$")),
                         message="the moved message left the Inbox")
            app.find(role="static", name="Moved 1 message to Projects", timeout=10)

            deadline = time.time() + 20
            while time.time() < deadline and "Message 3" not in self.subjects("Projects"):
                time.sleep(0.2)
            self.assertEqual(self.subjects("Projects"), ["Message 3", "Project kickoff"])
            self.assertNotIn("Message 3", self.subjects("INBOX"))

            # The folder lists it beside its own message.
            app.click_node(app.find(role="tree item", name="Projects"))
            app.find(role="list item", name=re.compile(r": Message 3$"), timeout=30)
            app.find(role="list item", name=re.compile(r": Project kickoff$"))


if __name__ == "__main__":
    harness.main()
