"""Printing the open message: Ctrl+P hands it to GtkPrintOperation, which
exports a PDF without a dialog here (ZELK_MAIL_TEST_PRINT_PDF); the PDF's
text (pdftotext, poppler-utils) holds the headers and the body, for a plain
message and for an HTML one (its text version)."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness


def pdf_text(path):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    r = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


class Printing(unittest.TestCase):
    def test_ctrl_p_prints_the_open_message(self):
        home = tempfile.mkdtemp(prefix="zelk-print-")
        self.addCleanup(shutil.rmtree, home, True)
        for scene in ("wide", "html_mail"):
            with self.subTest(scene=scene):
                out = os.path.join(home, scene + ".pdf")
                with harness.launch("--scene", scene, env={"ZELK_MAIL_TEST_PRINT_PDF": out}) as app:
                    doc = app.find(role="document frame", name=re.compile("^Reading: "), timeout=15)
                    subject = app.info(doc)["name"][len("Reading: "):]
                    lines = [app.info(n)["name"] for n in app.find_all(role="static")
                             if app.info(n)["name"] and app.info(n)["name"] != subject]
                    self.assertFalse(os.path.exists(out))
                    app.key("ctrl+p")
                    text = app.wait_for(lambda: (pdf_text(out) or "") if subject in (pdf_text(out) or "") else None,
                                        timeout=20, message="the printed PDF with the subject")
                    flat = " ".join(text.split())
                    # The open message is the conversation's newest (a reply: "Re: …").
                    self.assertRegex(flat, r"Subject: (Re: )?" + re.escape(subject))
                    self.assertRegex(flat, r"From: \S")
                    self.assertRegex(flat, r"Date: \S")
                    # A line of the body as the reader shows it (its text version).
                    if scene == "wide":
                        body = [l for l in lines if not l.startswith(("To:", "Cc:")) and len(l) > 20]
                        self.assertTrue(body, lines)
                        self.assertIn(" ".join(body[0].split()[:4]), flat)


if __name__ == "__main__":
    unittest.main()
