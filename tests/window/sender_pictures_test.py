"""No request a message did not allow: against a Dovecot Inbox of ten
messages from ten senders, with the picture service pointed at a loopback
HTTP server of the test's own (ZELK_MAIL_PICTURE_SERVICE), a normal start,
the list and several opened messages ask nothing of the service. "Load
images" on the one HTML message asks for exactly its sender's picture (and
the message's own remote image). After "show_sender_pictures" is turned on in
the local preferences, a start asks for every listed sender's picture."""

import hashlib
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

import harness
from offline_test import Servers

SENDERS = ["Person %d <person%d@example.test>" % (i, i) for i in range(1, 11)]
HTML_SUBJECT = "Pictures inside"


def digest(address):
    return hashlib.md5(address.strip().lower().encode()).hexdigest()


class Service:
    """A loopback HTTP server that records every path asked of it; avatar
    paths get 404 (no picture), anything else a 1x1 PNG."""

    @staticmethod
    def png():
        """A 1x1 opaque PNG."""
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"\x00\x20\x40\x60\xff")) + chunk(b"IEND", b""))

    def __enter__(self):
        paths = self.paths = []
        lock = self.lock = threading.Lock()
        png = self.png()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with lock:
                    paths.append(self.path)
                if self.path.startswith("/avatar/"):
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(png)))
                self.end_headers()
                self.wfile.write(png)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        return self

    def asked(self, prefix):
        with self.lock:
            return [p for p in self.paths if p.startswith(prefix)]

    def pictures(self):
        """The digests of the pictures asked for, in order."""
        return [p[len("/avatar/"):].split("?")[0] for p in self.asked("/avatar/")]

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        return False


class MessageFiles:
    """Ten raw messages, one per sender; the last is the HTML one with a
    remote image on the picture service's host."""

    def __init__(self, folder, service_base):
        self.files = []
        self.subjects = []
        for i, sender in enumerate(SENDERS, 1):
            html = i == len(SENDERS)
            subject = HTML_SUBJECT if html else "Plain note %d" % i
            content_type = "text/html; charset=utf-8" if html else "text/plain; charset=utf-8"
            body = ('<html><body><p>Look:</p><img src="%s/remote.png" width="20" height="20"></body></html>'
                    % service_base) if html else "Just words, number %d." % i
            raw = ("From: %s\r\nTo: alice@example.test\r\nSubject: %s\r\n"
                   "Date: Tue, 14 Nov 2023 %02d:00:00 +0000\r\nMessage-ID: <pictures-%d@example.test>\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: %s\r\n\r\n%s\r\n"
                   % (sender, subject, i, i, content_type, body))
            path = os.path.join(folder, "message-%02d.eml" % i)
            with open(path, "w") as f:
                f.write(raw)
            self.files.append(path)
            self.subjects.append(subject)


class ManySenders(Servers):
    def __init__(self, files):
        self.files = files

    def __enter__(self):
        exe = os.path.join(harness.bin_dir(), "mail-test-servers")
        self.proc = subprocess.Popen([exe, "0"] + self.files, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(timeout=30)
            raise unittest.SkipTest("mail test servers could not start")
        self.info = json.loads(line)
        return self


class SenderPictures(unittest.TestCase):
    def test_no_picture_request_until_load_images_or_the_preference(self):
        home = tempfile.mkdtemp(prefix="zelk-pictures-")
        self.addCleanup(shutil.rmtree, home, True)
        with Service() as service:
            mail = MessageFiles(home, service.base)
            with ManySenders(mail.files) as servers:
                env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                       "SSL_CERT_FILE": servers.info["ca_file"],
                       "ZELK_MAIL_PICTURE_SERVICE": service.base + "/avatar/"}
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

                def row(app, subject, timeout=30):
                    return app.find(role="list item", name=re.compile(re.escape(subject) + "$"), timeout=timeout)

                def reading(app, subject):
                    return app.find(role="document frame", name="Reading: " + subject, timeout=15)

                with harness.launch(env=env, timeout=60) as app:
                    for subject in mail.subjects:
                        row(app, subject, 60)
                    # Opening plain messages draws their senders in the reader.
                    for subject in ("Plain note 1", "Plain note 5"):
                        app.click_node(row(app, subject))
                        reading(app, subject)
                    app.click_node(row(app, HTML_SUBJECT))
                    reading(app, HTML_SUBJECT)
                    notice = app.find(role="push button", name=re.compile("Load images"), timeout=15)
                    time.sleep(3)
                    self.assertEqual(service.paths, [], "nothing is asked before Load images")

                    app.click_node(notice)
                    app.find(role="push button", name="Remote images loaded", timeout=15)
                    app.wait_for(lambda: service.pictures(), timeout=15, message="the sender's picture asked for")
                    app.wait_for(lambda: service.asked("/remote.png"), timeout=15,
                                 message="the message's remote image loaded")
                    time.sleep(3)  # nothing more follows
                    self.assertEqual(service.pictures(), [digest("person10@example.test")])
                    # Other messages, opened again, still ask nothing more.
                    app.click_node(row(app, "Plain note 2"))
                    reading(app, "Plain note 2")
                    time.sleep(2)
                    self.assertEqual(service.pictures(), [digest("person10@example.test")])

                with open(os.path.join(home, "config", "zelk-mail", "mail-local.json"), "w") as f:
                    f.write('{"show_sender_pictures":true}')
                before = len(service.pictures())
                with harness.launch(env=env, timeout=60) as app:
                    for subject in mail.subjects:
                        row(app, subject, 60)
                    everyone = {digest("person%d@example.test" % i) for i in range(1, 11)}
                    app.wait_for(lambda: everyone <= set(service.pictures()[before:]), timeout=30,
                                 message="every listed sender's picture asked for")


if __name__ == "__main__":
    unittest.main()
