"""Every message is reachable by scrolling, against a local Dovecot with
sixty messages and a long one: the wheel over the list brings each row into
the tree as showing, the end of the first fifty brings the older ones, and
all 61 pass through it; 49
presses of Down keep the selected row inside the list; in the reader of the
long message Page Down, Space and End change which paragraphs are showing,
and Home goes back to the first."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

ROW = re.compile(r": (Message \d+|Long read)$")
PARAGRAPH = re.compile(r"^Paragraph (\d+) of the long read\.$")


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


class Scrolling(unittest.TestCase):
    def setUp(self):
        home = tempfile.mkdtemp(prefix="zelk-scroll-")
        self.addCleanup(shutil.rmtree, home, True)
        servers = subprocess.Popen([os.path.join(harness.bin_dir(), "mail-test-servers"), "60", "long"],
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

    def rows(self, app):
        return [app.info(n) for n in app.find_all(role="list item", name=ROW)]

    def test_list_and_reader_scroll(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            app.find(role="list item", name=re.compile(r": Long read$"), timeout=60)
            listing = app.find(role="list", name="Inbox messages")
            extents = app.info(listing)["extents"]
            first = self.rows(app)
            self.assertLess(len(first), 15, "only the rows that show are in the tree")

            # The wheel over the list: every row passes through the tree,
            # each showing while it is there; the end of the first 50 brings
            # the older ones, until the oldest stays last.
            x, y, w, h = extents
            seen = set()
            last = None
            for _ in range(200):
                rows = self.rows(app)
                for r in rows:
                    self.assertIn("showing", r["states"], r["name"])
                    seen.add(r["name"])
                if rows and rows[-1]["name"] == last and rows[-1]["name"].endswith(": Message 1"):
                    break
                last = rows[-1]["name"] if rows else None
                app.wheel(x + w / 2, y + h / 2, 2)
            self.assertEqual(len(seen), 61, sorted(seen))
            bottom = self.rows(app)[-1]
            self.assertTrue(inside(bottom["extents"], extents), (bottom, extents))

            # Home, then 49 presses of Down from the first row: the selected
            # row stays inside the list.
            app.key("Home")
            top = app.wait_for(lambda: any(r["name"] == first[0]["name"] for r in self.rows(app)) and
                               app.find(role="list item", name=first[0]["name"]))
            app.click_node(top)
            app.find(role="document", name=re.compile(r"^Reading: "), timeout=20)
            for _ in range(49):
                app.key("Down")
            def selected_row():
                rows = [r for r in self.rows(app) if "selected" in r["states"]]
                return rows[0] if rows else None
            row = app.wait_for(selected_row, message="a selected row in the tree")
            self.assertNotEqual(row["name"], first[0]["name"])
            self.assertTrue(inside(row["extents"], extents), (row, extents))

            # The long message: Page Down, Space and End show later paragraphs.
            app.key("Home")
            long_row = app.find(role="list item", name=re.compile(r": Long read$"), timeout=10)
            app.click_node(long_row)
            reader = app.find(role="document", name="Reading: Long read", timeout=20)

            def paragraphs():
                return sorted(int(PARAGRAPH.match(app.info(n)["name"]).group(1))
                              for n in app.find_all(role="static", name=PARAGRAPH))

            start = app.wait_for(paragraphs, message="paragraphs of the long read in the tree")
            self.assertEqual(start[0], 1)
            self.assertNotIn(80, start)
            # The reader takes the scrolling keys once it takes a press.
            rx, ry, rw, rh = app.info(reader)["extents"]
            app.click(rx + rw / 2, ry + rh - 20)
            app.key("Page_Down")
            after_page = app.wait_for(lambda: paragraphs() != start and paragraphs(), message="Page Down scrolled")
            self.assertGreater(after_page[0], start[0])
            app.key("space")
            after_space = app.wait_for(lambda: paragraphs() != after_page and paragraphs(), message="Space scrolled")
            self.assertGreater(after_space[0], after_page[0])
            app.key("End")
            app.wait_for(lambda: 80 in paragraphs(), message="End shows the last paragraph")
            app.key("Home")
            app.wait_for(lambda: paragraphs() and paragraphs()[0] == 1, message="Home shows the first paragraph")


if __name__ == "__main__":
    harness.main()
