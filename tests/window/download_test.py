"""Attachments of a message too large to keep whole, from the window against
local servers. The 20 MiB message is listed with its attachments not
downloaded; saving its 10 MiB PDF through the picker (answered by the test
picker hook) downloads it first and writes it byte for byte, and a forward
of the message carries the same PDF to the SMTP server once it has been
downloaded."""

import base64
import email
import email.policy
import json
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from send_test import SmtpServer, free_port, received

SUBJECT = "Scanned quarterly report"
PDF = b"%PDF-1.7\n" + random.Random(7).randbytes(10 << 20)
SCANS = random.Random(11).randbytes(5 << 20)


def b64(data):
    text = base64.b64encode(data).decode()
    return "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def large_message():
    parts = [
        "--mixed\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report and its scans.\r\n",
        '--mixed\r\nContent-Type: application/pdf; name="report.pdf"\r\n'
        'Content-Disposition: attachment; filename="report.pdf"\r\n'
        "Content-Transfer-Encoding: base64\r\n\r\n" + b64(PDF) + "\r\n",
        '--mixed\r\nContent-Type: application/octet-stream; name="scans.bin"\r\n'
        'Content-Disposition: attachment; filename="scans.bin"\r\n'
        "Content-Transfer-Encoding: base64\r\n\r\n" + b64(SCANS) + "\r\n",
    ]
    return ("From: Pat Scanner <pat@example.test>\r\n"
            "To: Alice Example <alice@example.test>\r\n"
            "Subject: " + SUBJECT + "\r\n"
            "Message-ID: <scanned-report@example.test>\r\n"
            "Date: Tue, 14 Nov 2023 22:21:00 +0000\r\n"
            "MIME-Version: 1.0\r\n"
            'Content-Type: multipart/mixed; boundary="mixed"\r\n\r\n' + "".join(parts) + "--mixed--\r\n")


def delivered(record):
    """The messages the SMTP server recorded, none while the record of a
    large one is still being written."""
    try:
        return received(record)
    except json.JSONDecodeError:
        return []


def status_texts(app):
    return [app.info(n)["name"] for n in app.find_all(role="static")]


class LargeMessage(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zelk-download-")
        self.addCleanup(shutil.rmtree, self.home, True)
        path = os.path.join(self.home, "report.eml")
        with open(path, "w", newline="") as f:
            f.write(large_message())
        self.assertGreater(os.path.getsize(path), 19 << 20)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "2", path],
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
        self.saved = os.path.join(self.home, "saved report.pdf")
        self.env = {
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "SSL_CERT_FILE": info["ca_file"],
            "ZELK_MAIL_TEST_PICKER_SAVE": self.saved,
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

    def open_message(self, app):
        row = app.find(role="list item", name=re.compile(re.escape(SUBJECT) + "$"), timeout=90)
        app.click_node(row)
        app.find(role="document", name="Reading: " + SUBJECT, timeout=20)
        return row

    def test_saving_an_attachment_not_downloaded_downloads_it_first(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            self.open_message(app)
            button = app.find(role="button", name=re.compile(r"^Save attachment report\.pdf "), timeout=20)
            self.assertNotIn("disabled", " ".join(app.info(button).get("states", [])))
            app.do_action(button)
            want = "Saved report.pdf to " + self.saved
            app.wait_for(lambda: want in status_texts(app), timeout=90,
                         message="saved; the status reads %r" % status_texts(app))
        with open(self.saved, "rb") as f:
            self.assertTrue(f.read() == PDF, "the saved file differs from the attachment")

    def test_a_forward_carries_the_attachments_once_downloaded(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            row = self.open_message(app)
            app.click_node(row, button=3)
            app.find(role="menu", name="Message actions")
            for _ in range(2):
                app.key("Down")
            app.key("Return")
            app.find(role="dialog", name="Compose email", timeout=10)
            chips = app.wait_for(lambda: sorted(app.info(n)["name"].split("  ")[0] for n in app.find_all(role="list item")
                                                if app.info(n)["name"].split("  ")[0] in ("report.pdf", "scans.bin"))
                                 if len([n for n in app.find_all(role="list item")
                                         if app.info(n)["name"].split("  ")[0] in ("report.pdf", "scans.bin")]) == 2
                                 else None,
                                 timeout=120, message="both attachments downloaded into the forward")
            self.assertEqual(chips, ["report.pdf", "scans.bin"])
            app.click_node(app.find(id="mail.compose:to"))
            app.type("erin@example.test")
            app.wait_for(lambda: app.info(app.find(id="mail.compose:to"))["value"] == "erin@example.test",
                         message="To typed")
            app.do_action(app.find(id="mail.compose:send"))
            app.wait_for(lambda: delivered(self.record), timeout=120, message="the forward at the server")
        got = delivered(self.record)
        self.assertEqual(len(got), 1)
        msg = email.message_from_bytes(base64.b64decode(got[0]["data_b64"]), policy=email.policy.default)
        files = {p.get_filename(): p.get_payload(decode=True) for p in msg.iter_attachments()}
        self.assertEqual(sorted(files), ["report.pdf", "scans.bin"])
        self.assertTrue(files["report.pdf"] == PDF, "the forwarded PDF differs")
        self.assertTrue(files["scans.bin"] == SCANS, "the forwarded scans differ")


if __name__ == "__main__":
    unittest.main()
