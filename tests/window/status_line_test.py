"""The status line tells the truth, read over the accessibility bus: a
refused connection is reported as a warning (the offline status) that stays
while the cause lasts; a success ("Synced …") leaves on its own, gone within
10 seconds of showing."""

import re
import socket
import time
import unittest

import harness
from signed_in import SignedIn


OFFLINE = "You\u2019re offline \u00b7 Showing downloaded mail"


def status(app):
    nodes = app.find_all(id="mail.status")
    return app.info(nodes[0]) if nodes else None


class StatusLine(unittest.TestCase):
    def test_a_refused_connection_is_a_warning_that_stays(self):
        # A port bound but not listening refuses every connection.
        refusing = socket.socket()
        refusing.bind(("127.0.0.1", 0))
        self.addCleanup(refusing.close)
        signed_in = SignedIn(self)
        signed_in.point_imap_at(refusing.getsockname()[1])
        with harness.launch(env=signed_in.env, size=(1280, 800), timeout=60) as app:
            # Without the server the window shows the kept mail under the
            # offline status, a warning that stays while the cause lasts.
            line = app.wait_for(lambda: (status(app) or {}).get("name") == OFFLINE and status(app),
                                timeout=30, message="the refused connection reported")
            self.assertEqual(line["description"], "warning", line)
            time.sleep(11)
            line = status(app)
            self.assertEqual((line["name"], line["description"]), (OFFLINE, "warning"), "it stays")

    def test_a_success_is_gone_within_ten_seconds(self):
        signed_in = SignedIn(self)
        with harness.launch(env=signed_in.env, size=(1280, 800), timeout=60) as app:
            app.find(role="list item", name=re.compile(r"Message 2$"), timeout=60)
            app.wait_for(lambda: status(app) is None, timeout=10, message="the start's own status gone")
            app.key("F5")
            line = app.wait_for(lambda: re.match(r"Synced ", (status(app) or {}).get("name", "")) and status(app),
                                timeout=30, message="the refresh reported")
            shown = time.monotonic()
            self.assertEqual(line["description"], "success", line)
            app.wait_for(lambda: status(app) is None, timeout=10, message="the success status gone")
            print("gone %.1f s after it showed" % (time.monotonic() - shown))


if __name__ == "__main__":
    unittest.main()
