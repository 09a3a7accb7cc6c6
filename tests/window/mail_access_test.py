"""The client's own window on the accessibility bus: a scene's tree reads as
a screen reader would hear it, every scene reads on the bus exactly as its
--access-tree dump, and activating a message row through AT-SPI opens it in
the reader as a click does."""

import os
import re
import subprocess
import time
import unittest

import harness


def scenes():
    """Every scene the client lists (ZELK_SCENES may name fewer)."""
    if os.environ.get("ZELK_SCENES"):
        return os.environ["ZELK_SCENES"].split()
    out = subprocess.run([os.path.join(harness.bin_dir(), "zelk-mail"), "--list-scenes"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout.split()
    assert len(out) >= 20, out
    return out


class MailWindowOnTheBus(unittest.TestCase):
    def test_wide_scene_reads_folders_rows_and_reader(self):
        with harness.launch("--scene", "wide") as app:
            frame = app.info(app.frame)
            self.assertEqual(frame["name"], "Mail")
            self.assertEqual(frame["description"], "Current view: folders, message list, and reading pane")
            inbox = app.info(app.find(role="tree item", id="mail.folder:0:inbox"))
            self.assertEqual(inbox["name"], "Inbox")
            self.assertIn("selected", inbox["states"])
            app.find(role="list", name="Inbox messages")

            rows = app.find_all(role="list item", timeout=10)
            self.assertGreaterEqual(len(rows), 5)
            for row in rows:
                info = app.info(row)
                with self.subTest(row=info["name"]):
                    self.assertRegex(info["name"], r"^(Draft|[^:]+): .+")
                    self.assertRegex(info["id"], r"^mail\.message:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    self.assertIn("activate", harness.action_names(row))
                    x, y, w, h = info["extents"]
                    self.assertTrue(w > 0 and h > 0, "row without extents")
            maya = app.info(app.find(role="list item", name="Maya Chen: Planning the spatial index rollout"))
            self.assertIn("selected", maya["states"])
            self.assertEqual(maya["description"], "Unread, starred, has attachments, 3 messages in this conversation")
            sam = app.info(app.find(role="list item", name="Sam Okafor: Coffee tomorrow?"))
            self.assertTrue(sam["value"].startswith("Are you around tomorrow"), sam["value"])
            self.assertNotIn("selected", sam["states"])
            app.find(role="document frame", name="Reading: Planning the spatial index rollout")
            app.find(role="push button", name="Reply", id=re.compile(r"^mail\.reader:[0-9a-f-]{36}:reply$"))

    def test_the_bus_reads_the_same_tree_as_the_dump(self):
        # Every node with its role, name, description, value, id, extents and
        # flags, in every scene.
        for scene in scenes():
            with self.subTest(scene=scene):
                dump = harness.access_dump("--scene", scene)
                with harness.launch("--scene", scene) as app:
                    deadline = time.monotonic() + 5
                    differences = app.differences_from(dump)
                    while differences and time.monotonic() < deadline:
                        time.sleep(0.2)
                        differences = app.differences_from(dump)
                    self.assertEqual(differences, [])

    def test_activating_a_row_opens_it_like_a_click(self):
        with harness.launch("--scene", "wide") as app:
            row = app.find(role="list item", name="Sam Okafor: Coffee tomorrow?")
            ident = row.get_accessible_id()
            app.do_action(row, "activate")
            app.find(role="document frame", name="Reading: Coffee tomorrow?")
            app.wait_for(lambda: "selected" in app.info(app.find(id=ident))["states"])
            self.assertNotIn("selected", app.info(app.find(role="list item",
                                                           name="Maya Chen: Planning the spatial index rollout"))["states"])
            # The reader's buttons name the message now shown.
            reply = app.find(role="push button", name="Reply")
            self.assertEqual(reply.get_accessible_id(), "mail.reader:%s:reply" % ident.split(":", 1)[1])


if __name__ == "__main__":
    harness.main()
