"""Replies and forwards that carry the message, from the window against local
servers. A reply to all of a forty-line message is written with real keys
(the caret starts on the empty first line), given a Bcc and saved; reopened
from Drafts it still has its To, Cc, Bcc and threading, and the server
receives all forty lines quoted below the typed line, with every recipient in
the envelope and none of the Bcc in the header. A forward of a message with
an HTML body and two attachments carries the HTML and the PDF byte for byte;
the attachment whose chip was removed is not sent. A new message written
with Tab between its fields and sent with Ctrl+Enter reaches the server with
each address in its own header."""

import base64
import email
import email.policy
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from send_test import SmtpServer, free_port, received

LINES = ["Line %02d of the long message" % i for i in range(1, 41)]
LONG_MESSAGE = (
    "From: Bea Long <bea@example.test>\r\n"
    "To: Alice Example <alice@example.test>\r\n"
    "Cc: Carol Cc <carol@example.test>\r\n"
    "Subject: Forty lines\r\n"
    "Message-ID: <forty@example.test>\r\n"
    "Date: Tue, 14 Nov 2023 22:20:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n" + "\r\n".join(LINES) + "\r\n")

PDF = b"%PDF-1.4\n\x00\x01\x02\xff forwarded plan\r\n" + bytes(range(256)) * 30
NOTES = b"notes that stay behind\n"
HTML = '<html><body><p>Plan <b>attached</b></p><table class="fwd-marker"><tr><td>cell</td></tr></table></body></html>'


def forward_message():
    def b64(data):
        text = base64.b64encode(data).decode()
        return "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))
    return (
        "From: Bea Long <bea@example.test>\r\n"
        "To: Alice Example <alice@example.test>\r\n"
        "Subject: Plan with attachments\r\n"
        "Message-ID: <plan-files@example.test>\r\n"
        "Date: Tue, 14 Nov 2023 22:21:00 +0000\r\n"
        "MIME-Version: 1.0\r\n"
        'Content-Type: multipart/mixed; boundary="mixed"\r\n'
        "\r\n"
        "--mixed\r\n"
        'Content-Type: multipart/alternative; boundary="alt"\r\n'
        "\r\n"
        "--alt\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "Plan attached\r\n"
        "--alt\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "\r\n" + HTML + "\r\n"
        "--alt--\r\n"
        "--mixed\r\n"
        'Content-Type: application/pdf; name="plan.pdf"\r\n'
        'Content-Disposition: attachment; filename="plan.pdf"\r\n'
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n" + b64(PDF) + "\r\n"
        "--mixed\r\n"
        'Content-Type: text/plain; name="notes.txt"\r\n'
        'Content-Disposition: attachment; filename="notes.txt"\r\n'
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n" + b64(NOTES) + "\r\n"
        "--mixed--\r\n")


def value(app, control):
    return app.info(app.find(id="mail.compose:" + control))["value"]


class CarryingTheMessage(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zelk-compose-send-")
        self.addCleanup(shutil.rmtree, self.home, True)
        files = []
        for name, content in (("long.eml", LONG_MESSAGE), ("forward.eml", forward_message())):
            path = os.path.join(self.home, name)
            with open(path, "w", newline="") as f:
                f.write(content)
            files.append(path)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "2"] + files,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        info = json.loads(line)
        self.record = os.path.join(self.home, "received.jsonl")
        port = free_port()
        smtp = SmtpServer(self.home, os.path.dirname(info["ca_file"]), port, "secret1", self.record)
        self.addCleanup(smtp.stop)
        self.env = {
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "SSL_CERT_FILE": info["ca_file"],
        }
        account = os.path.join(self.home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": info["imap_port"], "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": port, "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": "secret1"}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=dict(os.environ, **self.env),
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)

    def open_from_menu(self, app, subject, steps_down):
        """Opens the row's context menu and activates its entry `steps_down`
        below Reply (1: Reply all, 2: Forward) with keys."""
        row = app.find(role="list item", name=re.compile(re.escape(subject) + "$"), timeout=60)
        app.click_node(row)
        app.find(role="document", name="Reading: " + subject, timeout=20)
        app.click_node(row, button=3)
        app.find(role="menu", name="Message actions")
        for _ in range(steps_down):
            app.key("Down")
        app.key("Return")
        return app.find(role="dialog", name="Compose email", timeout=10)

    def sent_message(self, app):
        app.do_action(app.find(id="mail.compose:send"))
        app.wait_for(lambda: received(self.record), timeout=60, message="the message at the server")
        got = received(self.record)
        self.assertEqual(len(got), 1)
        data = base64.b64decode(got[0]["data_b64"])
        return got[0], email.message_from_bytes(data, policy=email.policy.default)

    def test_reply_all_quotes_every_line_and_its_reopened_draft_keeps_bcc_and_threading(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            self.open_from_menu(app, "Forty lines", 1)
            body = app.find(id="mail.compose:body")
            app.wait_for(lambda: "focused" in app.info(body)["states"], message="body focused")
            # No click: the caret already sits on the empty line above the quote.
            app.type("Typed first line.")
            app.wait_for(lambda: value(app, "body").startswith("Typed first line.\n"),
                         message="typed line first, read %r" % value(app, "body"))
            self.assertEqual(value(app, "to"), "Bea Long <bea@example.test>")
            self.assertEqual(value(app, "cc"), "Carol Cc <carol@example.test>")
            app.click_node(app.find(id="mail.compose:bcc"))
            app.type("dan@example.test")
            app.wait_for(lambda: value(app, "bcc") == "dan@example.test", message="Bcc typed")
            app.do_action(app.find(id="mail.compose:save"))
            app.wait_for(lambda: not app.find_all(role="dialog", name="Compose email"), message="saved and closed")

            app.do_action(app.find(role="tree item", name=re.compile(r"^Drafts\b")))
            app.do_action(app.find(role="list item", name="Draft: Re: Forty lines", timeout=20))
            app.find(role="dialog", name="Compose email", timeout=10)
            self.assertEqual(value(app, "to"), "Bea Long <bea@example.test>")
            self.assertEqual(value(app, "cc"), "Carol Cc <carol@example.test>")
            self.assertEqual(value(app, "bcc"), "dan@example.test")

            envelope, msg = self.sent_message(app)
        self.assertEqual(sorted(envelope["rcpt_tos"]), ["bea@example.test", "carol@example.test", "dan@example.test"])
        self.assertEqual([a.addr_spec for a in msg["To"].addresses], ["bea@example.test"])
        self.assertEqual([a.addr_spec for a in msg["Cc"].addresses], ["carol@example.test"])
        self.assertIsNone(msg["Bcc"])
        self.assertEqual(msg["In-Reply-To"], "<forty@example.test>")
        self.assertIn("<forty@example.test>", msg["References"])
        text = msg.get_body(preferencelist=("plain",)).get_content()
        lines = text.replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[0], "Typed first line.")
        self.assertTrue(any(re.match(r"^On .*, bea@example\.test wrote:$", l) for l in lines), text)
        quoted = [l for l in lines if l.startswith("> ")]
        self.assertEqual(quoted, ["> " + l for l in LINES])
        html = msg.get_body(preferencelist=("html",))
        self.assertIsNotNone(html)
        for line in LINES:
            self.assertIn("<blockquote>%s</blockquote>" % line, html.get_content())

    def test_written_with_tab_between_fields_and_sent_with_ctrl_enter(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            app.find(role="list item", name=re.compile(r"Forty lines$"), timeout=60)
            app.key("c")
            app.find(role="text field", name="To", states=["focused"])
            app.do_action(app.find(id="mail.compose:cc-bcc"))
            app.find(role="text field", name="Cc")
            # Keys only from here: each Tab lands in the next field.
            if "focused" not in app.info(app.find(id="mail.compose:to"))["states"]:
                app.key("shift+Tab")
            app.find(role="text field", name="To", states=["focused"])
            app.type("carol@example.test")
            app.key("Tab")
            app.type("dave@example.test")
            app.key("Tab")
            app.find(role="text field", name="Bcc", states=["focused"])
            app.key("Tab")
            app.type("Written with keys")
            app.wait_for(lambda: value(app, "subject") == "Written with keys", message="subject typed")
            self.assertEqual(value(app, "to"), "carol@example.test")
            self.assertEqual(value(app, "cc"), "dave@example.test")
            self.assertEqual(value(app, "bcc"), "")
            # On through the toolbar to the body.
            for _ in range(20):
                if "focused" in app.info(app.find(id="mail.compose:body"))["states"]:
                    break
                app.key("Tab")
            app.find(id="mail.compose:body", states=["focused"])
            app.type("Hello from the keyboard.")
            app.wait_for(lambda: value(app, "body").startswith("Hello from the keyboard."), message="body typed")
            app.key("ctrl+Return")
            app.wait_for(lambda: received(self.record), timeout=60, message="the message at the server")
        got = received(self.record)
        self.assertEqual(len(got), 1)
        msg = email.message_from_bytes(base64.b64decode(got[0]["data_b64"]), policy=email.policy.default)
        self.assertEqual(sorted(got[0]["rcpt_tos"]), ["carol@example.test", "dave@example.test"])
        self.assertEqual([a.addr_spec for a in msg["To"].addresses], ["carol@example.test"])
        self.assertEqual([a.addr_spec for a in msg["Cc"].addresses], ["dave@example.test"])
        self.assertEqual(msg["Subject"], "Written with keys")
        self.assertIn("Hello from the keyboard.", msg.get_body(preferencelist=("plain",)).get_content())

    def test_forward_carries_html_and_pdf_and_leaves_a_removed_chip_behind(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            self.open_from_menu(app, "Plan with attachments", 2)
            self.assertEqual(value(app, "subject"), "Fwd: Plan with attachments")
            chips = app.wait_for(lambda: [app.info(n)["name"] for n in app.find_all(role="list item")
                                          if app.info(n)["name"].split("  ")[0] in ("plan.pdf", "notes.txt")] or None,
                                 timeout=20, message="attachment chips")
            self.assertEqual([c.split("  ")[0] for c in chips], ["plan.pdf", "notes.txt"])
            self.assertTrue(all(re.search(r"  \d+(\.\d)? (B|KB)$", c) for c in chips), chips)
            app.click_node(app.find(id="mail.compose:to"))
            app.type("erin@example.test")
            app.wait_for(lambda: value(app, "to") == "erin@example.test", message="To typed")
            app.do_action(app.find(id="mail.compose:remove-attachment:1"))
            app.wait_for(lambda: not app.find_all(id="mail.compose:remove-attachment:1"), message="chip removed")

            envelope, msg = self.sent_message(app)
        self.assertEqual(envelope["rcpt_tos"], ["erin@example.test"])
        files = list(msg.iter_attachments())
        self.assertEqual([p.get_filename() for p in files], ["plan.pdf"])
        self.assertEqual(files[0].get_payload(decode=True), PDF)
        text = msg.get_body(preferencelist=("plain",)).get_content()
        self.assertIn("---------- Forwarded message ----------", text)
        self.assertIn("From: Bea Long <bea@example.test>", text)
        self.assertIn("Subject: Plan with attachments", text)
        self.assertIn("Plan attached", text)
        html = msg.get_body(preferencelist=("html",)).get_content()
        self.assertIn('<table class="fwd-marker">', html)
        self.assertIn("---------- Forwarded message ----------", html)


if __name__ == "__main__":
    unittest.main()
