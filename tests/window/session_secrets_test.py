"""What the window shares with other processes while signed in to a local
Dovecot: with an HTML message shown, none of the web view's helper processes
(WebKitWebProcess, WebKitNetworkProcess, xdg-dbus-proxy) holds a socket,
pipe or file of the window's process; and a crash of the window leaves no
core dump holding the account's password."""

import ctypes
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness

PASSWORD = b"secret1"  # the Dovecot user's, from mail-test-servers


def descendants(pid):
    """Every process below pid, by parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


_libc = ctypes.CDLL(None, use_errno=True)
_SYS_KCMP = 312  # x86-64
_KCMP_FILE = 0


def same_description(pid1, fd1, pid2, fd2):
    """Whether two descriptors are one open file description (one inherited from the other)."""
    return _libc.syscall(_SYS_KCMP, pid1, pid2, _KCMP_FILE, fd1, fd2) == 0


def descriptors(pid):
    """{fd: what it refers to} for the descriptors above 2."""
    out = {}
    base = "/proc/%d/fd" % pid
    try:
        fds = os.listdir(base)
    except OSError:
        return out
    for fd in fds:
        if int(fd) <= 2:
            continue
        try:
            out[int(fd)] = os.readlink(os.path.join(base, fd))
        except OSError:
            continue
    return out


def socket_peer(target):
    """The TCP connection of a socket:[inode], as "local -> remote", or ""."""
    inode = target[len("socket:["):-1] if target.startswith("socket:[") else ""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[9] == inode:
                        return "tcp %s -> %s" % (fields[1], fields[2])
        except OSError:
            continue
    return ""


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


class SignedIn:
    """Servers, an account saved with its password, and the environment to start the window in."""

    def __init__(self, test):
        self.home = tempfile.mkdtemp(prefix="zelk-secrets-")
        test.addCleanup(shutil.rmtree, self.home, True)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "2", "html"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        test.addCleanup(lambda: (servers.stdin.close(), servers.wait(timeout=30), servers.stdout.close()))
        line = servers.stdout.readline()
        if not line:
            raise unittest.SkipTest("mail test servers could not start")
        info = json.loads(line)
        self.env = {
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "SSL_CERT_FILE": info["ca_file"],
        }
        account = os.path.join(self.home, "account.json")
        with open(account, "w") as f:
            json.dump({"display_name": "Alice Example", "email": "alice@example.test",
                       "imap_host": "localhost", "imap_port": info["imap_port"], "imap_tls": True,
                       "smtp_host": "localhost", "smtp_port": info["smtp_port"], "smtp_tls": True,
                       "username": "alice", "auth": "Password", "password": PASSWORD.decode()}, f)
        added = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail-cli"), "account", "add",
                                "--account", account], env=dict(os.environ, **self.env),
                               capture_output=True, text=True, timeout=60)
        test.assertEqual(added.returncode, 0, added.stdout + added.stderr)


class SessionSecrets(unittest.TestCase):
    def test_web_processes_hold_nothing_of_the_window(self):
        signed_in = SignedIn(self)
        with harness.launch(env=signed_in.env, size=(1280, 800), timeout=60) as app:
            app.click_node(app.find(role="list item", name=re.compile(r"HTML message$"), timeout=60))
            app.find(role="document", name="Reading: HTML message", timeout=20)
            # The web view's processes have started and loaded the message.
            helpers = app.wait_for(
                lambda: [p for p in descendants(app.pid) if command_name(p).startswith("WebKitWebProc")] and
                descendants(app.pid), timeout=20, message="the web view's processes")
            time.sleep(1)
            mine = descriptors(app.pid)
            # Among them the IMAP connection to Dovecot.
            self.assertTrue(any(socket_peer(t) for t in mine.values()), mine)
            shared = []
            for pid in descendants(app.pid):
                for fd, target in descriptors(pid).items():
                    for my_fd, my_target in mine.items():
                        if my_target == target and same_description(app.pid, my_fd, pid, fd):
                            shared.append("%s (%d) fd %d = window fd %d: %s %s"
                                          % (command_name(pid), pid, fd, my_fd, target, socket_peer(target)))
            self.assertGreaterEqual(len(helpers), 2, [command_name(p) for p in helpers])
            self.maxDiff = None
            self.assertEqual(shared, [])

    def test_a_crash_leaves_no_password_in_a_core_dump(self):
        signed_in = SignedIn(self)
        with harness.launch(env=signed_in.env, size=(1280, 800), timeout=60) as app:
            # Signed in: the Inbox has come from the server.
            app.find(role="list item", name=re.compile(r"Message 2$"), timeout=60)
            cwd = os.readlink("/proc/%d/cwd" % app.pid)
            before = set(os.listdir(cwd))
            resource.prlimit(app.pid, resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            app.proc.send_signal(signal.SIGQUIT)
            app.proc.wait(timeout=60)
            self.assertEqual(app.proc.returncode, -signal.SIGQUIT)
            cores = [os.path.join(cwd, n) for n in set(os.listdir(cwd)) - before if n.startswith("core")]
            self.addCleanup(lambda: [os.unlink(c) for c in cores if os.path.exists(c)])
            for core in cores:
                with open(core, "rb") as f:
                    self.assertFalse(PASSWORD in f.read(), "the password is in " + core)


if __name__ == "__main__":
    unittest.main()
