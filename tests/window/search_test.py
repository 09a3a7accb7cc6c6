"""Searching reaches past the kept mail, against a local Dovecot with sixty
messages of which the window keeps the newest fifty: a query that the kept
mail does not answer ends the results with "Search on the server", a button
in the accessibility tree; a click on it brings the older match into the
list, and it stays found after the query is typed again."""

import re
import unittest

import harness
import scroll_test


class ServerSearch(unittest.TestCase):
    # The same servers and account as the scrolling test.
    setUp = scroll_test.Scrolling.setUp

    def rows(self, app):
        return [app.info(n)["name"] for n in app.find_all(role="list item", name=re.compile(r": Message \d+$"))]

    def search(self, app, text):
        app.find(role="list item", name=re.compile(r": Message 60$"), timeout=60)
        app.click_node(app.find(role="text field", name="Search mail"))
        app.type(text)
        app.find(role="list", name="Search results in Inbox")

    def found(self, app):
        return [r for r in self.rows(app) if r.endswith(": Message 7")]

    def test_search_on_the_server_brings_an_older_match(self):
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            # A quoted phrase: the words "message 7" together, so not
            # Message 17 or 57 of the kept fifty.
            self.search(app, '"message 7"')
            button = app.find(role="push button", name="Search on the server", timeout=20)
            self.assertEqual(app.info(button)["id"], "mail.search:server")
            value = app.info(app.find(role="text field", name="Search mail"))["value"]
            self.assertEqual(self.rows(app), [], "Message 7 is older than the kept fifty (query %r)" % value)

            app.click_node(button)
            app.wait_for(lambda: self.found(app), timeout=30, message="the server's match listed")
            # The button is still the last thing in the results.
            results = app.find(role="list", name="Search results in Inbox")
            names = [app.info(c)["name"] for c in app.children(results)]
            self.assertEqual(names[-1], "Search on the server", names)

        # Kept now: the next start finds it without asking the server.
        with harness.launch(env=self.env, size=(1280, 800), timeout=60) as app:
            self.search(app, '"message 7"')
            app.wait_for(lambda: self.found(app), timeout=20, message="the kept match found at the next start")


if __name__ == "__main__":
    harness.main()
