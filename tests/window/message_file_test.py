"""The message-file viewer (zelk-mail FILE.eml) in a real window: Escape
closes it; a file that cannot be read opens a small window that says which
file and why, read over the accessibility bus, and Escape closes that too."""

import os
import shutil
import tempfile
import unittest

import harness
from html_mail_test import newsletter


class MessageFile(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zelk-message-file-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = {"XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                    "XDG_DATA_HOME": os.path.join(self.home, "data")}

    def test_escape_closes_the_viewer(self):
        path = newsletter(os.path.join(self.home, "newsletter.eml"))
        with harness.launch(path, env=self.env, timeout=60) as app:
            app.find(role="document", name="Reading: Spring newsletter", timeout=20)
            app.key("Escape")
            app.proc.wait(timeout=10)

    def test_a_missing_file_opens_a_window_saying_why(self):
        missing = os.path.join(self.home, "gone.eml")
        with harness.launch(missing, env=self.env, timeout=60) as app:
            dialog = app.find(role="dialog", name="Couldn\u2019t open gone.eml", timeout=20)
            self.assertEqual(app.info(dialog)["description"], "cannot read " + missing)
            app.find(role="push button", name="Close")
            if os.environ.get("ZELK_SHOTS_DIR"):
                app.screenshot(os.path.join(os.environ["ZELK_SHOTS_DIR"], "message-file-error.png"))
            app.key("Escape")
            app.proc.wait(timeout=10)


if __name__ == "__main__":
    unittest.main()
