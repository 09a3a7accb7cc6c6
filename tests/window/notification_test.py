"""New mail told to the desktop: with a notification server of the test's
own on the session bus (fake_notifications.py, which records Notify calls),
each message delivered to Dovecot while another window has the focus gives
one notification naming its sender and subject (the mail is brought in by a
refresh another program asks for over the session bus, so the window keeps
its focus as it was); clicking it (the server's
ActionInvoked with "default") brings Mail forward with that message open,
and reading the other message withdraws its notification. A message delivered while Mail
has the focus on the Inbox gives none."""

import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from offline_test import Servers

HERE = os.path.dirname(os.path.abspath(__file__))


class Notifications:
    """fake_notifications.py as a child; `calls` gathers what it prints."""

    def __enter__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_notifications.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if self.lines.get(timeout=15) != "ready":
            raise AssertionError("the notification server did not start")
        self.calls = []
        return self

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def poll(self):
        while True:
            try:
                self.calls.append(json.loads(self.lines.get_nowait()))
            except queue.Empty:
                return self.calls

    def notified(self):
        return [c for c in self.poll() if "summary" in c]

    def invoke(self, nid, action="default"):
        self.proc.stdin.write("invoke %d %s\n" % (nid, action))
        self.proc.stdin.flush()

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait(timeout=15)
        self.proc.stdout.close()
        return False


def active(app):
    return "active" in app.info(app.frame)["states"]


class NewMail(unittest.TestCase):
    def test_a_message_delivered_while_away_is_notified_and_opens_on_click(self):
        home = tempfile.mkdtemp(prefix="zelk-notify-")
        self.addCleanup(shutil.rmtree, home, True)
        with Servers() as servers, Notifications() as notes:
            env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                   "SSL_CERT_FILE": servers.info["ca_file"]}
            account = os.path.join(home, "account.json")
            with open(account, "w") as f:
                json.dump({"display_name": "Alice", "email": "alice@example.test",
                           "imap_host": "localhost", "imap_port": servers.info["imap_port"], "imap_tls": True,
                           "smtp_host": "localhost", "smtp_port": servers.info["smtp_port"], "smtp_tls": False,
                           "username": "alice", "auth": "Password", "password": "secret1"}, f)
            added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                    "--account", account], env=dict(os.environ, **env),
                                   capture_output=True, text=True, timeout=60)
            self.assertEqual(added.returncode, 0, added.stdout + added.stderr)

            def refresh():
                """`zelk-mail-cli actions invoke mail.mailbox refresh`, again while one runs."""
                for _ in range(100):
                    r = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "actions", "invoke",
                                        "mail.mailbox", "refresh"], env=dict(os.environ, **env),
                                       capture_output=True, text=True, timeout=60)
                    if "already running" not in r.stdout + r.stderr:
                        return
                    time.sleep(0.1)

            def row(subject, timeout=30, states=None):
                return app_.find(role="list item", name=re.compile(re.escape(subject) + "$"), timeout=timeout,
                                 states=states)

            with harness.launch(env=env, timeout=60) as app_:
                for subject in servers.info["subjects"]:
                    row(subject, 60)
                # Looking at the Inbox with the focus: no notification.
                app_.wait_for(lambda: active(app_), message="Mail has the focus")
                servers.command("deliver Seen as it came")
                refresh()
                row("Seen as it came", 30)

                # Another window takes the focus.
                other = subprocess.Popen(["xmessage", "-geometry", "+1500+0", "elsewhere"])
                self.addCleanup(lambda: (other.kill(), other.wait()))
                wid = None
                deadline = time.monotonic() + 10
                while wid is None and time.monotonic() < deadline:
                    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Xmessage"],
                                           capture_output=True, text=True).stdout.split()
                    wid = found[-1] if found else None
                    time.sleep(0.1)
                self.assertIsNotNone(wid, "the other window did not show")
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
                app_.wait_for(lambda: not active(app_), message="Mail lost the focus")

                servers.command("deliver Arrived while away")
                servers.command("deliver Also while away")
                refresh()
                app_.wait_for(lambda: len(notes.notified()) >= 2, timeout=30, message="the notifications")
                time.sleep(2)  # nothing more follows
                calls = notes.notified()
                self.assertEqual(sorted((c["summary"], c["body"]) for c in calls),
                                 [("Sender", "Also while away"), ("Sender", "Arrived while away")])
                for c in calls:
                    self.assertIn("default", c["actions"])
                first = next(c for c in calls if c["body"] == "Arrived while away")
                second = next(c for c in calls if c["body"] == "Also while away")

                notes.invoke(first["id"])
                row("Arrived while away", 15, states=["selected"])
                app_.find(role="document frame", name="Reading: Arrived while away", timeout=15)
                app_.wait_for(lambda: active(app_), message="Mail brought forward")
                # Reading the other message withdraws its notification.
                app_.click_node(row("Also while away"))
                app_.find(role="document frame", name="Reading: Also while away", timeout=15)
                app_.wait_for(lambda: {"closed": second["id"]} in notes.poll(), timeout=15,
                              message="the read message's notification withdrawn")
                self.assertEqual(len(notes.notified()), 2)


if __name__ == "__main__":
    unittest.main()
