"""A blind user's screen reader on the message list: Orca from Debian runs in
the test's session with its speech written to a debug log (speech itself
off), and twenty Down presses one second apart in a list of thirty messages
make it speak all twenty rows, in order, with their unread mark. Orca passes
over a focus event when a newer one waits behind it, so a row is heard only
when Orca is through with one step before the next."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

ROW = re.compile(r": Message (\d+)$")
SPOKEN = re.compile(r"SPEECH OUTPUT: '([^']*)'")


class OrcaReadsTheList(unittest.TestCase):
    def setUp(self):
        if shutil.which("orca") is None:
            raise unittest.SkipTest("orca is not installed (scripts/packages.txt lists it)")
        home = tempfile.mkdtemp(prefix="zelk-orca-")
        self.home = home
        self.addCleanup(shutil.rmtree, home, True)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "30"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        info = json.loads(line)
        self.env = {
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "SSL_CERT_FILE": info["ca_file"],
        }
        account = os.path.join(home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": info["imap_port"], "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": info["smtp_port"], "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": "secret1"}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=dict(os.environ, **self.env), capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)

    def start_orca(self):
        """Orca with speech off and its debug log on; returns the log's path."""
        prefs = os.path.join(self.home, "orca")
        os.makedirs(prefs)
        log = os.path.join(self.home, "orca-debug.log")
        env = dict(os.environ, HOME=self.home)
        orca = subprocess.Popen(["orca", "--replace", "-u", prefs, "-d", "speech", "--debug-file", log],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=env)

        def stop():
            orca.terminate()
            try:
                orca.wait(timeout=10)
            except subprocess.TimeoutExpired:
                orca.kill()
                orca.wait()
        self.addCleanup(stop)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(log) and os.path.getsize(log) > 0 and orca.poll() is None:
                return log
            time.sleep(0.2)
        self.fail("orca did not start")

    def spoken(self, log):
        with open(log, errors="replace") as f:
            return SPOKEN.findall(f.read())

    def test_twenty_down_presses_speak_twenty_rows_in_order(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            first = app.find(role="list item", name=ROW, timeout=60)
            log = self.start_orca()
            # The newest message first; Down walks to older ones, the list
            # scrolling as it goes.
            app.click_node(first)
            top = int(ROW.search(app.info(first)["name"]).group(1))
            self.assertGreaterEqual(top, 21)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not any("Message %d" % top in s for s in self.spoken(log)):
                time.sleep(0.5)
            start = len(self.spoken(log))
            for _ in range(20):
                app.key("Down")
                time.sleep(1.0)
            app.find(role="list item", name=re.compile(r": Message %d$" % (top - 20)), states=["selected"])
            time.sleep(2.0)
            heard = self.spoken(log)[start:]
            order = []
            for s in heard:
                m = re.search(r"^Sender: (Message \d+)\.?$", s)
                if m and (not order or order[-1] != m.group(1)):
                    order.append(m.group(1))
            expected = ["Message %d" % n for n in range(top - 1, top - 21, -1)]
            self.assertEqual(order, expected, "Orca said:\n" + "\n".join(heard))
            # Each row is heard with its marks: the seeded mail is unread.
            self.assertIn("Unread", " ".join(heard))


if __name__ == "__main__":
    harness.main()
