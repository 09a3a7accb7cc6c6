"""HTML mail in the real window against Dovecot: the first HTML message
opened after a start shows the page (five starts in a row), never the safe
text version; the page is light whatever the window's colours."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from signed_in import SignedIn

SAFE_TEXT = "Safe text version \u00b7 Rich HTML unavailable"


# A PDF of a few hundred bytes with every byte value in it, so that a save
# that changes any byte (a text conversion, a lost NUL) shows.
PDF = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + bytes(range(256)) + b"\n%%EOF\n"


def newsletter(path):
    """A newsletter as senders write them: text and HTML alternatives (the
    HTML with a dark-blue heading that assumes a white page and a remote
    image), and a PDF attachment."""
    import base64
    pdf = base64.encodebytes(PDF).decode().replace("\n", "\r\n")
    html = ('<html><body><h1 style="color:#0b2a6f">Spring issue</h1>'
            '<img src="https://images.example.test/banner.png" alt="banner">'
            '<p>Our news, with the programme attached.</p></body></html>')
    text = ("From: News <news@example.test>\r\nTo: alice@example.test\r\nSubject: Spring newsletter\r\n"
            "Date: Wed, 15 Nov 2023 09:00:00 +0000\r\nMessage-ID: <newsletter@example.test>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
            "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
            "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSpring issue\r\n\r\nOur news.\r\n"
            "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--alt--\r\n"
            "--outer\r\nContent-Type: application/pdf; name=\"programme.pdf\"\r\n"
            "Content-Disposition: attachment; filename=\"programme.pdf\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" + pdf + "--outer--\r\n")
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


def mean_brightness(png, box):
    """The mean grey level (0..1) of a window screenshot inside box (x, y, w, h)."""
    x, y, w, h = box
    out = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-colorspace", "Gray",
                          "-format", "%[fx:mean]", "info:"], capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


class HtmlMail(unittest.TestCase):
    def test_the_first_html_message_after_a_start_shows_the_page(self):
        signed_in = SignedIn(self)
        shots = tempfile.mkdtemp(prefix="zelk-html-shots-")
        self.addCleanup(shutil.rmtree, shots, True)
        for start in range(5):
            with harness.launch(env=signed_in.env, size=(1280, 800), timeout=60) as app:
                app.click_node(app.find(role="list item", name=re.compile(r"HTML message$"), timeout=60))
                doc = app.find(role="document", name="Reading: HTML message", timeout=20)
                x, y, w, h = app.info(doc)["extents"]
                # The page's light background fills the body area below the
                # header (web content shows a moment after it loaded).
                body = (x + 40, y + h - 160, w - 80, 100)
                png = os.path.join(shots, "start-%d.png" % start)

                heading = (x + 24, y + 230, 300, 50)

                def page_shown():
                    app.screenshot(png)
                    # Light all over, with the heading's dark letters painted
                    # by the web content.
                    return mean_brightness(png, body) > 0.95 and mean_brightness(png, heading) < 0.95

                app.wait_for(page_shown, timeout=20, message="start %d: the web view shows the page" % start)
                self.assertEqual(app.find_all(name=SAFE_TEXT), [], "start %d" % start)
                # Nothing to load from the network: no remote-content notice.
                self.assertEqual(app.find_all(name=re.compile("Remote content blocked")), [], "start %d" % start)

    def test_the_composer_over_an_html_message_is_whole_and_takes_clicks(self):
        signed_in = SignedIn(self)
        shots = os.environ.get("ZELK_SHOTS_DIR") or tempfile.mkdtemp(prefix="zelk-html-shots-")
        with harness.launch(env=signed_in.env, size=(1280, 800), timeout=60) as app:
            app.click_node(app.find(role="list item", name=re.compile(r"HTML message$"), timeout=60))
            doc = app.find(role="document", name="Reading: HTML message", timeout=20)
            x, y, w, h = app.info(doc)["extents"]
            page = (x + 40, y + h - 160, w - 80, 100)
            png = os.path.join(shots, "html-message.png")

            def page_shown():
                app.screenshot(png)
                return mean_brightness(png, page) > 0.95

            app.wait_for(page_shown, timeout=20, message="the web view shows the page")
            app.click(128, 76)  # the sidebar's Compose button
            panel = app.find(role="dialog", name="Compose email", timeout=10)
            app.find(id="mail.compose:to")
            time.sleep(1)
            over = os.path.join(shots, "composer-over-html.png")
            app.screenshot(over)
            px, py, pw, ph = app.info(panel)["extents"]
            # The panel is drawn in the window's dark colours all over: no
            # light page shows through it.
            for part in [(px + 10, py + 10, pw - 20, ph // 3), (px + 10, py + ph // 3, pw - 20, ph // 3),
                         (px + 10, py + 2 * ph // 3, pw - 20, ph // 3 - 10)]:
                self.assertLess(mean_brightness(over, part), 0.5, "%s in %s" % (part, over))
            for control in ["to", "subject", "body", "discard"]:
                node = app.find(id="mail.compose:" + control)
                cx, cy, cw, ch = app.info(node)["extents"]
                self.assertGreater(cw * ch, 0, control)
            app.click_node(app.find(id="mail.compose:discard"))
            app.wait_for(lambda: not app.find_all(role="dialog", name="Compose email"), message="composer closed")
            # The page comes back once nothing covers it.
            app.wait_for(page_shown, timeout=10, message="the web view back after the composer closed")

    def test_the_newsletters_pdf_chip_saves_the_exact_bytes(self):
        home = tempfile.mkdtemp(prefix="zelk-newsletter-")
        self.addCleanup(shutil.rmtree, home, True)
        signed_in = SignedIn(self, newsletter(os.path.join(home, "newsletter.eml")))
        saved = os.path.join(home, "saved programme.pdf")
        env = dict(signed_in.env, ZELK_MAIL_TEST_PICKER_SAVE=saved)
        shots = os.environ.get("ZELK_SHOTS_DIR") or home
        with harness.launch(env=env, size=(1280, 800), timeout=60) as app:
            app.click_node(app.find(role="list item", name=re.compile(r"Spring newsletter$"), timeout=60))
            app.find(role="document", name="Reading: Spring newsletter", timeout=20)
            # Remote content to block: the notice, a control that says what it does.
            notice = app.find(role="push button", name="Remote content blocked \u00b7 Load images", timeout=20)
            self.assertEqual(app.info(notice)["description"], "Load or block remote images")
            chip = app.find(role="push button", name=re.compile(r"^Save attachment programme\.pdf "), timeout=20)
            app.wait_for(lambda: "sensitive" in app.info(chip)["states"] and app.info(chip)["extents"][2] > 0,
                         message="the chip is drawn and ready")
            time.sleep(1)
            app.screenshot(os.path.join(shots, "newsletter.png"))
            app.click_node(chip)
            app.wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) == len(PDF),
                         timeout=20, message="the PDF saved")
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), PDF)


if __name__ == "__main__":
    unittest.main()
