"""Closing the window while the engine is in the middle of a fetch: a local
Dovecot behind a relay that passes the first bytes of each connection at
full speed and then trickles the server's answers, so that the fetch of the
Inbox is still running when the window is asked to close (SIGTERM, as the
window manager's close would). Every one of a hundred such closes, each in a
fresh start, ends the process within a second. And a second start hands
over to the first only while the first answers: one that is stopped gets
no hand-over, the second start opens its own window."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness

ROUNDS = 100
LIMIT = 1.0  # seconds from the close request to the process's end
FREE_BYTES = 12 * 1024  # of each connection's server side, before the trickle


class TrickleRelay:
    """Loopback relay to `port`: the client's bytes pass at once; the
    server's pass at once up to FREE_BYTES per connection, then 64 bytes per
    tenth of a second. `trickling` is set when a connection reaches that
    point."""

    def __init__(self, port):
        self.target = port
        self.trickling = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closed = True
        self.listener.close()

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self._pump, args=(client, server, False), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, True), daemon=True).start()

    def _pump(self, src, dst, slow):
        passed = 0
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                while data:
                    if not slow or passed < FREE_BYTES:
                        n = len(data) if not slow else min(len(data), FREE_BYTES - passed)
                    else:
                        self.trickling.set()
                        time.sleep(0.1)
                        n = min(len(data), 64)
                    dst.sendall(data[:n])
                    passed += n
                    data = data[n:]
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


class CloseDuringFetch(unittest.TestCase):
    def test_every_close_request_ends_the_client_within_a_second(self):
        home = tempfile.mkdtemp(prefix="zelk-close-")
        self.addCleanup(shutil.rmtree, home, True)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "300"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        info = json.loads(line)
        relay = TrickleRelay(info["imap_port"])
        self.addCleanup(relay.close)
        template = os.path.join(home, "template")
        env = {"XDG_CONFIG_HOME": os.path.join(template, "config"),
               "XDG_DATA_HOME": os.path.join(template, "data"),
               "SSL_CERT_FILE": info["ca_file"]}
        account = os.path.join(home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": relay.port, "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": info["smtp_port"], "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": "secret1"}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=dict(os.environ, **env),
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)

        times = []
        for i in range(ROUNDS):
            # Each start has the saved account and nothing fetched yet.
            run = os.path.join(home, "run")
            shutil.rmtree(run, True)
            shutil.copytree(template, run)
            env.update(XDG_CONFIG_HOME=os.path.join(run, "config"), XDG_DATA_HOME=os.path.join(run, "data"))
            relay.trickling.clear()
            with harness.launch(env=env, size=(1000, 700), timeout=60) as app:
                self.assertTrue(relay.trickling.wait(30), "round %d: the fetch never reached the trickle" % i)
                time.sleep(0.1)
                self.assertIsNone(app.proc.poll(), "round %d: the client ended by itself" % i)
                start = time.monotonic()
                app.proc.send_signal(signal.SIGTERM)
                try:
                    app.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.fail("round %d: still running 10 s after the close request" % i)
                times.append(time.monotonic() - start)
                self.assertEqual(app.proc.returncode, 0, "round %d:\n%s" % (i, app.stderr_text()[-2000:]))
        worst = max(times)
        print("close during a fetch: %d rounds, worst %.3f s, median %.3f s"
              % (len(times), worst, sorted(times)[len(times) // 2]), flush=True)
        self.assertLess(worst, LIMIT, ["%.3f" % t for t in times])


class SecondStart(unittest.TestCase):
    def run_second(self, env):
        """The second start's process, once it has ended or shown a window
        (None then), within 15 s."""
        exe = os.path.join(harness.bin_dir(), "zelk-mail")
        second = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=dict(os.environ, GSETTINGS_BACKEND="memory", GSK_RENDERER="cairo", **env))
        self.addCleanup(lambda: (second.poll() is None and second.kill(), second.wait()))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if second.poll() is not None:
                return second.returncode, None
            shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(second.pid)],
                                   capture_output=True, text=True).stdout.split()
            if shown:
                return None, shown
            time.sleep(0.1)
        return None, None

    def test_hands_over_only_to_a_first_start_that_answers(self):
        home = tempfile.mkdtemp(prefix="zelk-second-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data")}
        for stopped in (False, True):
            with self.subTest(first_stopped=stopped), harness.launch(env=env, timeout=60) as first:
                if stopped:
                    first.proc.send_signal(signal.SIGSTOP)
                try:
                    ended, window = self.run_second(env)
                finally:
                    if stopped:
                        first.proc.send_signal(signal.SIGCONT)
                if stopped:
                    # Nothing would answer the hand-over: a window of its own.
                    self.assertIsNone(ended, "the second start ended (status %s)" % ended)
                    self.assertTrue(window, "the second start showed no window within 15 s")
                else:
                    self.assertEqual(ended, 0, "the second start did not hand over and end")
                self.assertIsNone(first.proc.poll())


if __name__ == "__main__":
    unittest.main()
