"""Replying and sending from the window against local servers: a message
from the local Dovecot is opened, R starts a reply, a line is typed with real
keys, a file is attached through the picker (answered by the test picker
hook) and Send submits it. While the SMTP server refuses the sign-in the
composer stays open with the error on the status line; once it accepts, the
server receives the reply with the quote, the attachment byte for byte and
the original's In-Reply-To and References, the status line reports the
delivery and the sent copy is listed in Sent. The server's Sent mailbox holds
the submitted bytes exactly, seen, and after the client starts again on the
same data Sent lists the message once."""

import base64
import email
import email.policy
import imaplib
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

import harness

SMTP_SCRIPT = os.path.join(harness.REPO, "tests", "integration", "support", "smtp_server.py")
ATTACHMENT = b"%PDF-1.4\n\x00\x01\x02\xff plan for the week\r\n" + bytes(range(256)) * 40


class SmtpServer:
    """One smtp_server.py process (STARTTLS required) on a given port."""

    def __init__(self, home, pki_dir, port, password, record):
        users = os.path.join(home, "users-%d" % time.monotonic_ns())
        with open(users, "w") as f:
            f.write("alice\t%s\n" % password)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", SMTP_SCRIPT, "--port", str(port), "--security", "starttls",
             "--cert", os.path.join(pki_dir, "server.crt"), "--key", os.path.join(pki_dir, "server.key"),
             "--mechanisms", "PLAIN,LOGIN", "--users", users, "--record", record],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY "):
            self.stop()
            raise AssertionError("smtp server did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        self.proc.stdout.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def received(record):
    if not os.path.exists(record):
        return []
    with open(record) as f:
        return [json.loads(line) for line in f if line.strip()]


def auth_attempts(record):
    path = record + ".auth"
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def status_text(app):
    for node in app.find_all(role="static"):
        name = app.info(node)["name"]
        if re.match(r"^(Sending|Delivered|smtp:|send:|Send failed|Attached|Couldn)", name):
            return name
    return None


def fetch_status(app):
    """The status line when it reports a fetch, else ""."""
    for node in app.find_all(role="static"):
        name = app.info(node)["name"]
        if re.match(r"^(Synced \d|\w+ up to date$)", name):
            return name
    return ""


class Sending(unittest.TestCase):
    def test_reply_with_attachment_fails_then_is_delivered(self):
        home = tempfile.mkdtemp(prefix="zelk-send-")
        self.addCleanup(shutil.rmtree, home, True)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "3"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        info = json.loads(line)
        pki_dir = os.path.dirname(info["ca_file"])
        record = os.path.join(home, "received.jsonl")
        port = free_port()
        smtp = SmtpServer(home, pki_dir, port, "secret1", record)
        self.addCleanup(lambda: smtp.stop())
        env = {
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "SSL_CERT_FILE": info["ca_file"],
        }
        full_env = dict(os.environ, **env)

        # The account, verified against both servers and saved as the form does.
        account = os.path.join(home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": info["imap_port"], "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": port, "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": "secret1"}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=full_env, capture_output=True, text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)

        attachment = os.path.join(home, "plan.pdf")
        with open(attachment, "wb") as f:
            f.write(ATTACHMENT)
        env["ZELK_MAIL_TEST_PICKER"] = attachment

        # From now on the server refuses the password.
        smtp.stop()
        smtp = SmtpServer(home, pki_dir, port, "another-password", record)

        with harness.launch(env=env, size=(1280, 800), timeout=60) as app:
            row = app.find(role="list item", name=re.compile(r"Message 3$"), timeout=60)
            app.click_node(row)
            app.find(role="document", name="Reading: Message 3", timeout=20)
            app.key("r")
            app.find(role="dialog", name="Compose email", timeout=10)
            to = app.find(id="mail.compose:to")
            self.assertIn("@example.test", app.info(to)["value"])
            body = app.find(id="mail.compose:body")
            app.wait_for(lambda: "focused" in app.info(body)["states"], message="body focused")
            # The caret starts on the empty first line, above the quote; a
            # click there keeps it on that line.
            x, y, _, _ = app.info(body)["extents"]
            app.click(x + 8, y + 10)
            app.type("Thanks, the plan is attached.")
            try:
                app.wait_for(lambda: app.info(body)["value"].startswith("Thanks, the plan is attached."),
                             message="typed line at the top of the body")
            except AssertionError:
                raise AssertionError("body reads %r" % app.info(body)["value"])

            # While the composer is open its dialog is the whole tree, so the
            # status line is read once it closes; the server tells what came.
            app.do_action(app.find(id="mail.compose:attach"))
            app.do_action(app.find(id="mail.compose:send"))
            app.wait_for(lambda: any(not a["ok"] for a in auth_attempts(record)), timeout=60,
                         message="the refused sign-in")
            # The composer keeps its content.
            app.find(role="dialog", name="Compose email")
            self.assertTrue(app.info(app.find(id="mail.compose:body"))["value"].startswith("Thanks"))
            self.assertEqual(received(record), [])

            # The server accepts the password again; Send goes out again (a
            # send still pending would only say so and send nothing).
            smtp.stop()
            smtp = SmtpServer(home, pki_dir, port, "secret1", record)
            # The refusal reaches the window a moment after the server sent
            # it; until then Send only answers that the message is sending.
            deadline = time.monotonic() + 60
            while not received(record) and time.monotonic() < deadline:
                send = app.find_all(id="mail.compose:send")
                if not send:
                    break  # the composer closed: delivered
                app.do_action(send[0])
                for _ in range(100):
                    if received(record):
                        break
                    time.sleep(0.1)
            app.wait_for(lambda: received(record), timeout=30, message="the message at the server")
            app.wait_for(lambda: not app.find_all(role="dialog", name="Compose email"),
                         message="composer closed after delivery")
            delivered = app.wait_for(
                lambda: (status_text(app) or "").startswith("Delivered") and status_text(app),
                timeout=20, message="delivery reported")

            got = received(record)
            self.assertEqual(len(got), 1)
            data = base64.b64decode(got[0]["data_b64"])
            self.assertEqual(delivered, "Delivered (%d bytes)" % len(data))
            self.assertEqual(got[0]["mail_from"], "alice@example.test")
            self.assertEqual(got[0]["rcpt_tos"], [app_sender(data)])

            msg = email.message_from_bytes(data, policy=email.policy.default)
            self.assertEqual(msg["Subject"], "Re: Message 3")
            self.assertEqual(msg["In-Reply-To"], "<window-3@example.test>")
            self.assertIn("<window-3@example.test>", msg["References"])
            self.assertIsNone(msg["Bcc"])
            text = msg.get_body(preferencelist=("plain",)).get_content()
            self.assertTrue(text.startswith("Thanks, the plan is attached."), text)
            self.assertIn("wrote:", text)
            self.assertIn("> Body of message 3", text)
            files = [p for p in msg.iter_attachments()]
            self.assertEqual([p.get_filename() for p in files], ["plan.pdf"])
            self.assertEqual(files[0].get_content_type(), "application/pdf")
            self.assertEqual(files[0].get_payload(decode=True), ATTACHMENT)

            # The sent copy is listed in Sent, once also after Sent is
            # fetched from the server: the two copies are one message.
            app.do_action(app.find(role="tree item", name=re.compile(r"^Sent\b")))
            app.find(role="list item", name=re.compile(r"Re: Message 3$"), timeout=20)
            app.wait_for(lambda: fetch_status(app), timeout=30, message="Sent fetched")
            self.assert_listed_once(app)

            # The server's Sent holds the submitted bytes, seen.
            stored = wait_for_server_copy(info, timeout=30)
            self.assertEqual(len(stored), 1, [f for f, _ in stored])
            flags, copy = stored[0]
            self.assertIn("\\Seen", flags)
            self.assertEqual(copy, data)

        # Started again on the same data, Sent lists the message once: the
        # local copy and the one fetched from the server are one message.
        with harness.launch(env=env, size=(1280, 800), timeout=60) as app:
            app.find(role="list item", name=re.compile(r"Message 3$"), timeout=60)
            inbox = app.wait_for(lambda: fetch_status(app), timeout=30, message="Inbox fetched")
            app.do_action(app.find(role="tree item", name=re.compile(r"^Sent\b"), timeout=20))
            app.find(role="list item", name=re.compile(r"Re: Message 3$"), timeout=20)
            app.wait_for(lambda: fetch_status(app) not in ("", inbox), timeout=30, message="Sent fetched")
            self.assert_listed_once(app)

    def assert_listed_once(self, app):
        rows = app.find_all(role="list item", name=re.compile(r"Re: Message 3$"))
        self.assertEqual(len(rows), 1, [app.info(r)["name"] for r in rows])


def wait_for_server_copy(info, timeout):
    """[(flags, bytes)] of every message in the server's Sent mailbox, read
    over IMAP once it holds at least one."""
    context = ssl.create_default_context(cafile=info["ca_file"])
    deadline = time.monotonic() + timeout
    while True:
        with imaplib.IMAP4_SSL("localhost", info["imap_port"], ssl_context=context) as imap:
            imap.login("alice", "secret1")
            typ, _ = imap.select("Sent", readonly=True)
            if typ != "OK":
                raise AssertionError("the server has no Sent mailbox")
            typ, found = imap.search(None, "ALL")
            numbers = found[0].split()
            out = []
            for n in numbers:
                typ, parts = imap.fetch(n, "(FLAGS BODY.PEEK[])")
                head, body = parts[0]
                flags = re.search(rb"FLAGS \(([^)]*)\)", head + b"".join(
                    p for p in parts[1:] if isinstance(p, bytes))).group(1).decode()
                out.append((flags, body))
        if out or time.monotonic() > deadline:
            return out
        time.sleep(0.5)


def app_sender(data):
    """The To address of the received message (the original's sender)."""
    msg = email.message_from_bytes(data, policy=email.policy.default)
    return msg["To"].addresses[0].addr_spec


if __name__ == "__main__":
    unittest.main()
