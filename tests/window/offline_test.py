"""Mail kept on this computer: after a sync and a quit, a start without the
server lists the kept Inbox under the offline status (read over the
accessibility bus), never "Your inbox is ready"; when the server is back, a
message delivered meanwhile is listed within 15 seconds without a refresh
and the offline status is gone."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

OFFLINE = "You\u2019re offline \u00b7 Showing downloaded mail"


class Servers:
    def __enter__(self):
        exe = os.path.join(harness.bin_dir(), "mail-test-servers")
        self.proc = subprocess.Popen([exe, "5"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(timeout=30)
            raise unittest.SkipTest("mail test servers could not start")
        self.info = json.loads(line)
        return self

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer != "ok":
            raise AssertionError("%s: %s" % (text, answer))

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        return False


class Offline(unittest.TestCase):
    def test_kept_mail_without_the_server_and_back_without_a_refresh(self):
        home = tempfile.mkdtemp(prefix="zelk-offline-")
        self.addCleanup(shutil.rmtree, home, True)
        with Servers() as servers:
            env = {
                "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"),
                "SSL_CERT_FILE": servers.info["ca_file"],
            }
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

            def listed(app, subject, timeout):
                return app.find(role="list item", name=re.compile(re.escape(subject) + "$"), timeout=timeout)

            with harness.launch(env=env, timeout=60) as app:
                for subject in servers.info["subjects"]:
                    listed(app, subject, 60)
            self.assertTrue(os.path.exists(os.path.join(home, "data", "zelk-mail", "messages.sqlite")))

            servers.command("stop")
            with harness.launch(env=env, timeout=60) as app:
                for subject in servers.info["subjects"]:
                    listed(app, subject, 30)
                app.find(name=OFFLINE, timeout=30)
                self.assertEqual(app.find_all(name=re.compile("Your inbox is ready")), [])

                servers.command("deliver Delivered while away")
                servers.command("start")
                back = time.monotonic()
                listed(app, "Delivered while away", 15)
                took = time.monotonic() - back
                app.wait_for(lambda: not app.find_all(name=OFFLINE), timeout=2,
                             message="the offline status is gone")
                print("listed %.1f s after the server came back" % took)
                self.assertLess(took, 15)


if __name__ == "__main__":
    unittest.main()
