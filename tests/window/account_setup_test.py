"""Adding an account from the first-run window: the set-up sheet takes the
address and password, a local autoconfiguration endpoint fills in the
servers, "Save and verify" proves the sign-in against a local Dovecot and
SMTP server, and the Inbox's messages appear; after a restart they are
there again. The secret vault is 0600 and the password never reaches
stderr."""

import http.server
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import unittest

import harness

AUTOCONFIG = """<?xml version="1.0"?>
<clientConfig version="1.1">
  <emailProvider id="example.test">
    <domain>example.test</domain>
    <displayName>Example Test Mail</displayName>
    <incomingServer type="imap">
      <hostname>localhost</hostname><port>{imap}</port><socketType>SSL</socketType>
      <username>%EMAILLOCALPART%</username><authentication>password-cleartext</authentication>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>localhost</hostname><port>{smtp}</port><socketType>STARTTLS</socketType>
      <username>%EMAILLOCALPART%</username><authentication>password-cleartext</authentication>
    </outgoingServer>
  </emailProvider>
</clientConfig>
"""


class Servers:
    def __enter__(self):
        exe = os.path.join(harness.bin_dir(), "mail-test-servers")
        self.proc = subprocess.Popen([exe, "5"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(timeout=30)
            raise unittest.SkipTest("mail test servers could not start")
        self.info = json.loads(line)
        body = AUTOCONFIG.format(imap=self.info["imap_port"], smtp=self.info["smtp_port"]).encode()
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                self.requests.append(handler.path)
                if handler.path.startswith("/mail/config-v1.1.xml"):
                    handler.send_response(200)
                    handler.send_header("Content-Type", "text/xml")
                    handler.send_header("Content-Length", str(len(body)))
                    handler.end_headers()
                    handler.wfile.write(body)
                else:
                    handler.send_response(404)
                    handler.send_header("Content-Length", "0")
                    handler.end_headers()

            def log_message(handler, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.http.shutdown()
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        return False


class AccountSetup(unittest.TestCase):
    def test_first_run_adds_an_account_and_shows_its_inbox(self):
        home = tempfile.mkdtemp(prefix="zelk-setup-")
        self.addCleanup(shutil.rmtree, home, True)
        with Servers() as servers:
            env = {
                "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"),
                "SSL_CERT_FILE": servers.info["ca_file"],
                "ZELK_MAIL_AUTOCONFIG_SCHEME": "http",
                "ZELK_MAIL_AUTOCONFIG_HOST": "127.0.0.1:%d" % servers.http.server_address[1],
                "ZELK_MAIL_ISPDB_BASE": "http://127.0.0.1:1",
                "ZELK_MAIL_DOH_GOOGLE_BASE": "http://127.0.0.1:1",
                "ZELK_MAIL_DOH_CLOUDFLARE_BASE": "http://127.0.0.1:1",
            }
            with harness.launch(env=env, timeout=60) as app:
                app.do_action(app.find(id="mail.add-account", timeout=20))
                email = app.find(id="mail.setup:field:1", timeout=10)
                app.wait_for(lambda: "focused" in app.info(email)["states"], message="Email focused")
                app.type("alice@example.test")
                app.key("Tab")   # Username: leaving the address asks the local endpoint
                app.key("Tab")   # Password
                app.type("secret1")
                app.wait_for(lambda: app.info(app.find(id="mail.setup:field:4"))["value"] == "localhost",
                             timeout=30, message="IMAP host filled in by discovery")
                self.assertEqual(app.info(app.find(id="mail.setup:field:5"))["value"],
                                 str(servers.info["imap_port"]))
                # The document names the local part as the login; the display
                # name is the address's local part, not the provider's name.
                self.assertEqual(app.info(app.find(id="mail.setup:field:2"))["value"], "alice")
                self.assertEqual(app.info(app.find(id="mail.setup:field:0"))["value"], "alice")
                self.assertEqual(app.info(app.find(id="mail.setup:field:7"))["value"],
                                 str(servers.info["smtp_port"]))
                self.assertTrue(any(p.startswith("/mail/config-v1.1.xml") for p in servers.requests))
                app.do_action(app.find(id="mail.setup:save"))
                for subject in servers.info["subjects"]:
                    app.find(role="list item", name=re.compile(re.escape(subject) + "$"), timeout=60)
                self.assertEqual(app.find_all(id="mail.setup:save"), [])
                stderr = app.stderr_text()
            self.assertNotIn("secret1", stderr)

            vault = os.path.join(home, "config", "zelk-mail", "secrets.json")
            self.assertEqual(stat.S_IMODE(os.stat(vault).st_mode), 0o600)
            with open(vault) as f:
                self.assertIn("alice@example.test", f.read())

            with harness.launch(env=env, timeout=60) as app:
                for subject in servers.info["subjects"]:
                    app.find(role="list item", name=re.compile(re.escape(subject) + "$"), timeout=60)
                self.assertNotIn("secret1", app.stderr_text())


if __name__ == "__main__":
    unittest.main()
