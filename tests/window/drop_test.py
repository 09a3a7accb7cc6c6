"""Files dropped on the window from another program (a real drag under X,
from drag_files.py, as a file manager would start it): while no composer is
open the drop is refused and nothing changes; dropped on a reply, a folder
is refused with the picker's text and a file is attached as a picked one is
(chip, status), and the server receives it byte for byte."""

import base64
import email
import email.policy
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
from send_test import SmtpServer, free_port, received

HERE = os.path.dirname(os.path.abspath(__file__))
ATTACHMENT = b"dropped bytes\x00\x01\xff\r\n" + bytes(range(256)) * 16


class DragSource:
    """drag_files.py as a child holding `paths`, its window at (1500, 100)."""

    def __init__(self, title, paths):
        self.title = title
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_files.py"), title] + paths,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if self.next_line() != "ready":
            raise AssertionError("the drag source did not start")
        wid = None
        deadline = time.monotonic() + 10
        while wid is None and time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title],
                                   capture_output=True, text=True).stdout.split()
            wid = found[-1] if found else None
            time.sleep(0.1)
        if wid is None:
            raise AssertionError("the drag source's window did not show")
        subprocess.run(["xdotool", "windowmove", "--sync", wid, "1500", "100"], check=False)
        time.sleep(0.3)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def next_line(self, timeout=15):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def drag_to(self, x, y):
        """Presses on the source, moves in steps to the screen point (x, y)
        and releases there; returns what the source said of the drag's end."""
        subprocess.run(["xdotool", "mousemove", "--sync", "1600", "160", "mousedown", "1"], check=True)
        sx, sy = 1600, 160
        for i in range(1, 21):
            subprocess.run(["xdotool", "mousemove", str(int(sx + (x - sx) * i / 20)), str(int(sy + (y - sy) * i / 20))],
                           check=True)
            time.sleep(0.03)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", str(int(x) + 2), str(int(y))], check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        return self.next_line()

    def close(self):
        if self.proc.stdin.closed:
            return
        self.proc.stdin.close()
        self.proc.wait(timeout=15)
        self.proc.stdout.close()


class Dropping(unittest.TestCase):
    def test_a_dropped_file_is_attached_and_sent(self):
        home = tempfile.mkdtemp(prefix="zelk-drop-")
        self.addCleanup(shutil.rmtree, home, True)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "3"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        info = json.loads(line)
        record = os.path.join(home, "received.jsonl")
        smtp = SmtpServer(home, os.path.dirname(info["ca_file"]), free_port(), "secret1", record)
        self.addCleanup(lambda: smtp.stop())
        env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
               "SSL_CERT_FILE": info["ca_file"]}
        account = os.path.join(home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": info["imap_port"], "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": smtp.port, "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": "secret1"}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=dict(os.environ, **env),
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)
        attachment = os.path.join(home, "notes.bin")
        with open(attachment, "wb") as f:
            f.write(ATTACHMENT)
        folder = os.path.join(home, "a folder")
        os.mkdir(folder)

        with harness.launch(env=env, size=(1280, 800), timeout=60) as app:
            row = app.find(role="list item", name=re.compile(r"Message 3$"), timeout=60)
            origin = app._origin()
            middle = (origin[0] + 640, origin[1] + 400)

            # No composer: the drop is refused and nothing is attached.
            source = DragSource("Files to drop", [attachment])
            self.addCleanup(source.close)
            self.assertEqual(source.drag_to(*middle), "refused")
            self.assertEqual(app.find_all(role="dialog", name="Compose email"), [])

            # The drag source had the focus; keys go to Mail again.
            subprocess.run(["xdotool", "windowfocus", "--sync", str(app.window_id)], check=False)
            app.click_node(row)
            app.find(role="document", name="Reading: Message 3", timeout=20)
            app.key("r")
            app.find(role="dialog", name="Compose email", timeout=10)
            body = app.find(id="mail.compose:body")
            app.wait_for(lambda: "focused" in app.info(body)["states"], message="body focused")
            x, y, _, _ = app.info(body)["extents"]
            app.click(x + 8, y + 10)
            app.type("Dropped it in.")

            def status():
                return app.info(app.find(id="mail.compose:status"))["name"]

            # A folder is refused with the picker's text; nothing is listed.
            folders = DragSource("A folder to drop", [folder])
            self.addCleanup(folders.close)
            self.assertEqual(folders.drag_to(*middle), "dropped")
            app.wait_for(lambda: status().startswith("Couldn\u2019t attach a folder"), timeout=10,
                         message="the folder refused")
            self.assertEqual(app.find_all(role="list item", name=re.compile("a folder")), [])
            folders.close()  # its window lay over the other source's

            self.assertEqual(source.drag_to(*middle), "dropped")
            app.find(role="list item", name=re.compile(r"^notes\.bin\b"), timeout=10)
            app.wait_for(lambda: status() == "Attached notes.bin", timeout=10, message="the status")

            app.do_action(app.find(id="mail.compose:send"))
            app.wait_for(lambda: received(record), timeout=60, message="the message at the server")
            data = base64.b64decode(received(record)[0]["data_b64"])
            msg = email.message_from_bytes(data, policy=email.policy.default)
            self.assertEqual(msg["Subject"], "Re: Message 3")
            self.assertTrue(msg.get_body(preferencelist=("plain",)).get_content().startswith("Dropped it in."))
            files = list(msg.iter_attachments())
            self.assertEqual([p.get_filename() for p in files], ["notes.bin"])
            self.assertEqual(files[0].get_payload(decode=True), ATTACHMENT)


if __name__ == "__main__":
    unittest.main()
