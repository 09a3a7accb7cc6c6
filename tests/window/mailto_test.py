"""mailto: links in the real window: a start with a link opens the composer
with its To, Cc, Subject and body (read over the accessibility bus), and a
second start with a link hands it to the running window and ends. A hostile
link handed over adds no recipient: its smuggled Bcc and From stay out of
every field, and the status line says what was left out."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from composer_test import value, write_account

LINK = "mailto:ann@example.org?cc=bo@example.org&subject=Hi%20there&body=Line%201%0ALine%202"
HOSTILE = ("mailto:cy@example.org?subject=Hello%0D%0ABcc:%20evil@evil.example"
           "&From=boss@example.org&cc=dee@example.org%0ABcc:evil2@evil.example&body=ok%0D%0ABcc:%20x@evil.example")


def field(app, name):
    """A composer field's text; "" for one not shown (Cc and Bcc hide when empty)."""
    return value(app, name) if app.find_all(id="mail.compose:" + name) else ""


def status_text(app):
    for node in app.find_all(role="static") + app.find_all(role="status bar"):
        name = app.info(node)["name"]
        if name.startswith("Left out of the mail link"):
            return name
    return None


class Mailto(unittest.TestCase):
    def setUp(self):
        home = tempfile.mkdtemp(prefix="zelk-mailto-")
        self.addCleanup(shutil.rmtree, home, True)
        self.env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data")}
        write_account(os.path.join(home, "config", "zelk-mail"))

    def composer_fields(self, app):
        app.wait_for(lambda: app.find_all(id="mail.compose:to"), timeout=30, message="composer open")
        app.wait_for(lambda: app.find_all(id="mail.compose:cc"), message="Cc shown")
        return {name: field(app, name) for name in ("to", "cc", "bcc", "subject", "body")}

    def hand_over(self, link):
        """A second start with `link`: it must hand over and end with 0."""
        exe = os.path.join(harness.bin_dir(), "zelk-mail")
        second = subprocess.run([exe, link], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30,
                                env=dict(os.environ, GSETTINGS_BACKEND="memory", GSK_RENDERER="cairo", **self.env))
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace")[-2000:])

    def test_a_start_with_a_link_opens_the_composer(self):
        with harness.launch(LINK, env=self.env, timeout=60) as app:
            fields = self.composer_fields(app)
            self.assertEqual(fields, {"to": "ann@example.org", "cc": "bo@example.org", "bcc": "",
                                      "subject": "Hi there", "body": "Line 1\nLine 2"})
            self.assertIsNone(status_text(app))

    def test_a_link_is_handed_to_the_running_window(self):
        with harness.launch(env=self.env, timeout=60) as app:
            app.find(role="tree item", name="Alice Example", timeout=30)
            self.assertFalse(app.find_all(id="mail.compose:to"))
            self.hand_over(LINK)
            fields = self.composer_fields(app)
            self.assertEqual(fields, {"to": "ann@example.org", "cc": "bo@example.org", "bcc": "",
                                      "subject": "Hi there", "body": "Line 1\nLine 2"})

            # A hostile link: only the plain recipient and the body's text.
            self.hand_over(HOSTILE)
            app.wait_for(lambda: value(app, "to") == "cy@example.org", message="the second link's composer")
            fields = {name: field(app, name) for name in ("to", "cc", "bcc", "subject", "body")}
            self.assertEqual(fields, {"to": "cy@example.org", "cc": "", "bcc": "", "subject": "",
                                      "body": "ok\nBcc: x@evil.example"})
            app.wait_for(lambda: status_text(app), message="the status line names what was left out")
            self.assertEqual(status_text(app), "Left out of the mail link: the subject (control characters), "
                                               "the From field, the Cc addresses (control characters).")


if __name__ == "__main__":
    unittest.main()
