"""Mail test servers (Dovecot and a fake SMTP server) with an account saved
for them, for window tests that start the client signed in."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness


class SignedIn:
    """Servers with an HTML message, an account saved with its password, and
    the environment to start the window in."""

    def __init__(self, test, *extra):
        """extra: mail-test-servers arguments after the message count and
        "html"."""
        self.home = tempfile.mkdtemp(prefix="zelk-signed-in-")
        test.addCleanup(shutil.rmtree, self.home, True)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "2", "html", *extra],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        test.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        self.info = json.loads(line)
        self.env = {
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "SSL_CERT_FILE": self.info["ca_file"],
        }
        account = os.path.join(self.home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": self.info["imap_port"], "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": self.info["smtp_port"], "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": "secret1"}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=dict(os.environ, **self.env),
                               capture_output=True, text=True, timeout=60)
        test.assertEqual(added.returncode, 0, added.stdout + added.stderr)

    def point_imap_at(self, port):
        """Moves the saved account's IMAP server to `port` (after the account
        was added against the real one, which its check needs)."""
        def moved(value):
            if isinstance(value, dict):
                return {k: (port if k == "imap_port" else moved(v)) for k, v in value.items()}
            if isinstance(value, list):
                return [moved(v) for v in value]
            return value
        found = False
        for folder, _, files in os.walk(self.env["XDG_CONFIG_HOME"]):
            for name in files:
                path = os.path.join(folder, name)
                if not name.endswith(".json"):
                    continue
                with open(path) as f:
                    text = f.read()
                if "imap_port" not in text:
                    continue
                with open(path, "w") as f:
                    json.dump(moved(json.loads(text)), f)
                found = True
        if not found:
            raise AssertionError("no saved account names an IMAP port")
