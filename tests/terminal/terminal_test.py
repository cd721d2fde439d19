"""The simulated terminal worked through its web page in a real browser.

terminal_test.py TERMINAL SALE APP CARDS ZEL-UI [unittest arguments, e.g. -k sale]

Starts zel-terminal on a free port and Debian's chromium (headless, through
chromium-driver), runs the sample sale and a card-data entry against it and
plays the person at the terminal through the page only: the card tray, a
signature drawn with pointer events, the keypad and the keyboard. Then
sends the server requests it must refuse.

ZEL_TERMINAL_SCREENSHOT=FILE also saves the page, as it asks for the
signature, to FILE (docs/terminal.png is taken so, with "-k sale").
"""

import http.client
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

TERMINAL, SALE, APP, CARDS, ZEL_UI = sys.argv[1:6]
ZOOM = 2
# The visa card's identifier and a test card number: neither may reach the page's log.
CARD_UID = "04A1B2C3D4E5F6"
PAN, EXPIRY, CSC = "4761739001010010", "1228", "123"

terminal = None
url = None
port = None
browser = None
scratch = None


def chromium():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,1100", "--user-data-dir=" + tempfile.mkdtemp(dir=scratch.name),
                 # A container's small /dev/shm must not crash the renderer.
                 "--disable-dev-shm-usage"):
        options.add_argument(flag)
    # The sandbox cannot start as root; only then is it turned off.
    if os.geteuid() == 0 or os.getuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def setUpModule():
    global terminal, url, port, browser, scratch
    scratch = tempfile.TemporaryDirectory(prefix="zel-terminal-test-")
    with open(os.path.join(scratch.name, "terminal.log"), "w") as log:
        terminal = subprocess.Popen([TERMINAL, "--listen", "127.0.0.1:0", "--cards", CARDS, "--force"],
                                    stdout=subprocess.PIPE, stderr=log, text=True)
    line = terminal.stdout.readline()
    match = re.search(r"open (http://127\.0\.0\.1:(\d+)/)", line)
    if not match:
        raise RuntimeError("zel-terminal did not say where it listens: %r" % line)
    url, port = match.group(1), int(match.group(2))
    browser = chromium()
    browser.get(url)
    wait_for(lambda: browser.find_element(By.ID, "connection").text == "live", "the page to go live")
    # An idle terminal sends nothing but the stream's greeting, on which
    # the page fetches its state: the tray fills at once, not at the next
    # keep-alive.
    wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, "#cards li")) == 4, "the card tray", seconds=3)


def tearDownModule():
    if browser:
        browser.quit()
    if terminal:
        terminal.terminate()
        terminal.wait(10)
        terminal.stdout.close()
    scratch.cleanup()


def wait_for(condition, what, seconds=30):
    try:
        return WebDriverWait(browser, seconds, poll_frequency=0.1).until(lambda _: condition())
    except Exception as e:
        raise AssertionError("timed out waiting for " + what) from e


def server_log():
    with open(os.path.join(scratch.name, "terminal.log")) as f:
        return f.read()


def request(method, path, body=None, headers=None):
    """One request to the server: (status, headers, body bytes)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        res = conn.getresponse()
        return res.status, res.headers, res.read()
    finally:
        conn.close()


def refusal(method, path, body=None, headers=None):
    status, _, text = request(method, path, body, headers)
    return status, text.decode("utf-8", "replace")


def page_log():
    return browser.find_element(By.ID, "log").text


def distance_to_path(p, path):
    """Distance from point p to the polyline path."""
    best = math.inf
    for (ax, ay), (bx, by) in zip(path, path[1:]):
        dx, dy = bx - ax, by - ay
        t = 0 if dx == dy == 0 else max(0, min(1, ((p[0] - ax) * dx + (p[1] - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(p[0] - ax - t * dx, p[1] - ay - t * dy))
    return best


def draw(canvas, path):
    """Draws path (capture-box coordinates) on the pad with pointer events."""
    w, h = canvas.size["width"], canvas.size["height"]
    # Selenium's element offsets count from the element's centre.
    offsets = [(x * ZOOM - w // 2, y * ZOOM - h // 2) for x, y in path]
    actions = ActionChains(browser, duration=20)
    actions.move_to_element_with_offset(canvas, *offsets[0]).click_and_hold()
    for (x0, y0), (x1, y1) in zip(offsets, offsets[1:]):
        actions.move_by_offset(x1 - x0, y1 - y0)
    actions.release().perform()


def run_while(args, user, seconds=60):
    """Runs an application against the terminal while user() works the
    page; returns its exit status and output."""
    app = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        user()
        out, _ = app.communicate(timeout=seconds)
    finally:
        if app.poll() is None:
            app.kill()
            app.communicate()
    return app.returncode, out


def zel_ui(*args):
    """Runs the zel-ui tool against the terminal; its standard output."""
    done = subprocess.run([ZEL_UI, *args], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("zel-ui %s: %s" % (" ".join(args), done.stderr))
    return done.stdout


def raw_strokes(data):
    """The strokes of a raw signature: UInt16 x, y pairs, FFFF FFFF lifts the pen."""
    strokes, stroke = [], []
    for i in range(0, len(data) - 3, 4):
        x, y = int.from_bytes(data[i:i + 2], "little"), int.from_bytes(data[i + 2:i + 4], "little")
        if (x, y) == (0xFFFF, 0xFFFF):
            strokes.append(stroke)
            stroke = []
        else:
            stroke.append((x, y))
    return strokes + ([stroke] if stroke else [])


class Outputs(unittest.TestCase):
    def test_leds_backlight_beeps_and_serial_echo_show_on_the_page(self):
        beeps = int(browser.find_element(By.ID, "beeps").text)
        zel_ui("led", "2", "on")
        zel_ui("backlight", "40")
        zel_ui("beep", "--duration", "200", "--frequency", "1000")
        zel_ui("text", "--clear", "--flags", "0x80000001", "card " + PAN)
        try:
            wait_for(lambda: [e.get_attribute("title") for e in browser.find_elements(
                By.CSS_SELECTOR, "#virtual-leds .led.on")] == ["virtual LED 2: 1"], "virtual LED 2 lit")
            wait_for(lambda: browser.find_element(By.ID, "backlight").text == "40", "the backlight level")
            self.assertIn("brightness(0.4)", browser.find_element(By.ID, "screen").get_attribute("style"))
            wait_for(lambda: int(browser.find_element(By.ID, "beeps").text) == beeps + 1, "the beep")
            self.assertIn("200 ms at 1000 Hz", page_log())
            # The echoed text is shown, a card number in it starred out.
            wait_for(lambda: "card " + "*" * len(PAN) in browser.find_element(By.ID, "echo").text, "the echo")
            self.assertNotIn(PAN, page_log() + browser.find_element(By.ID, "echo").text)
        finally:
            zel_ui("backlight", "100")

    def test_a_raw_signature_holds_the_points_drawn(self):
        raw = os.path.join(scratch.name, "signature.raw")
        path = [(30, 30), (90, 70), (150, 30)]

        def signer():
            wait_for(browser.find_element(By.ID, "sign-pad").is_displayed, "the signature pad")
            draw(browser.find_element(By.ID, "sign-canvas"), path)
            browser.find_element(By.ID, "sign-done").click()

        status, out = run_while([ZEL_UI, "sign", "--format", "raw", "--timeout", "30", raw], signer)
        self.assertEqual(status, 0, out)
        with open(raw, "rb") as f:
            strokes = raw_strokes(f.read())
        self.assertEqual(len(strokes), 1, strokes)
        drawn = strokes[0]
        # Every corner, in order, and nothing off the path.
        self.assertEqual([p for p in drawn if p in path], path)
        self.assertEqual([p for p in drawn if distance_to_path(p, path) > 1.5], [])


class SaleThroughThePage(unittest.TestCase):
    def test_a_sale_is_worked_with_the_mouse_and_keyboard_alone(self):
        signature = os.path.join(scratch.name, "signature.png")
        beeps = int(browser.find_element(By.ID, "beeps").text)
        screen = browser.find_element(By.ID, "screen")
        pad = browser.find_element(By.ID, "sign-pad")
        canvas = browser.find_element(By.ID, "sign-canvas")
        path = [(20, 80), (60, 20), (100, 85), (150, 25), (200, 80), (260, 40)]
        box = []

        def cardholder():
            # The screen follows the application as it draws.
            wait_for(lambda: "EUR 12.50" in screen.get_attribute("alt"), "the amount on the screen")
            wait_for(lambda: browser.find_element(By.ID, "reader").text == "polling", "the reader to poll")
            browser.find_element(By.CSS_SELECTOR, '#cards li[data-card="visa"]').find_element(
                By.XPATH, ".//button[text()='Tap']").click()
            wait_for(pad.is_displayed, "the signature pad")
            wait_for(lambda: "Please sign below" in screen.get_attribute("alt"), "the request to sign")
            if os.environ.get("ZEL_TERMINAL_SCREENSHOT"):
                browser.save_screenshot(os.environ["ZEL_TERMINAL_SCREENSHOT"])
            box.extend((canvas.size["width"] // ZOOM, canvas.size["height"] // ZOOM))
            draw(canvas, path)
            browser.find_element(By.ID, "sign-done").click()

        status, out = run_while([SALE, "--amount", "12.50", "--currency", "EUR", "--signature", signature],
                                cardholder)
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"SALE APPROVED 12\.50 EUR card \*{10}%s VISA CREDIT" % CARD_UID[-4:])
        wait_for(lambda: "Thank you" in screen.get_attribute("alt"), "the last screen")
        wait_for(lambda: not pad.is_displayed(), "the signature pad to close")

        # The signature the application saved is the stroke drawn: every
        # corner of it is inked, and the ink keeps to it.
        picture = Image.open(signature).convert("L")
        self.assertEqual(picture.size, tuple(box))
        ink = [(x, y) for y in range(picture.height) for x in range(picture.width) if picture.getpixel((x, y)) < 128]
        self.assertGreater(len(ink), 300)
        for corner in path:
            self.assertLess(min(math.hypot(corner[0] - x, corner[1] - y) for x, y in ink), 3, corner)
        stray = [p for p in ink if distance_to_path(p, path) > 4]
        self.assertLess(len(stray), len(ink) // 50, stray[:10])

        # The sale's beep is shown beside the LEDs.
        self.assertEqual(int(browser.find_element(By.ID, "beeps").text), beeps + 1)

        # The picture is drawn at the zoom's device scale, so it stays sharp.
        self.assertEqual(browser.execute_script("return arguments[0].naturalWidth", screen), 320 * ZOOM)

        # Keys: one from the keypad, two from the keyboard, each an event.
        before = page_log().count("EVENT_UI_TYPE_KEYPRESS")
        browser.find_element(By.CSS_SELECTOR, '#keypad button[data-key="5"]').click()
        ActionChains(browser).send_keys("7").send_keys(Keys.ENTER).perform()
        wait_for(lambda: page_log().count("EVENT_UI_TYPE_KEYPRESS") == before + 3, "three key presses in the log")

        # The history holds each screen of the sale; any opens and saves as a PNG.
        thumbs = browser.find_elements(By.CSS_SELECTOR, "#history img")
        self.assertGreaterEqual(len(thumbs), 4)
        thumbs[-2].click()
        save = browser.find_element(By.ID, "shown-save")
        wait_for(save.is_displayed, "the opened screen")
        self.assertRegex(save.get_attribute("download"), r"^screen-\d+\.png$")
        kind = browser.execute_script(
            "return fetch(arguments[0]).then(r => r.headers.get('Content-Type'))", save.get_attribute("href"))
        self.assertEqual(kind, "image/png")
        browser.find_element(By.ID, "shown-close").click()

        # The log names every command with its status, and every event; no card digit.
        log = page_log()
        for line in ("DISPLAY_AMT_PROMPT Success", "START_POLLING Success", "EVENT_PICC_POLL_COMPLETE",
                     "APDU_EXCHANGE Success", "SIGNATURE_CAPTURE Success", "EVENT_PICC_CARD_REMOVED"):
            self.assertIn(line, log)
        self.assertNotIn(CARD_UID, log)


class Touch(unittest.TestCase):
    def test_a_click_on_the_screen_is_a_touch_at_that_point(self):
        screen = browser.find_element(By.ID, "screen")

        def finger():
            wait_for(lambda: "a touch" in browser.find_element(By.ID, "waiting").text, "the touch read")
            # 2x zoom: the CSS pixel (101, 61) from the corner is screen pixel (50, 30).
            w, h = screen.size["width"], screen.size["height"]
            ActionChains(browser).move_to_element_with_offset(screen, 101 - w // 2, 61 - h // 2).click().perform()

        status, out = run_while([APP, "touch"], finger, seconds=30)
        self.assertEqual((status, out.strip()), (0, "TOUCH 50 30"))


class CardTray(unittest.TestCase):
    def test_two_cards_presented_together_collide(self):
        def holder_of_two_cards():
            wait_for(lambda: browser.find_element(By.ID, "reader").text == "polling", "the reader to poll")
            for name in ("visa", "declined"):
                browser.find_element(By.CSS_SELECTOR, '#cards li[data-card="%s"] input' % name).click()
            browser.find_element(By.ID, "present-selected").click()

        try:
            status, out = run_while([SALE, "--poll-timeout", "20"], holder_of_two_cards)
            wait_for(lambda: sorted(c.get_attribute("data-card") for c in browser.find_elements(
                By.CSS_SELECTOR, "#cards li.in-field")) == ["declined", "visa"], "both cards in the field")
        finally:
            browser.find_element(By.ID, "remove-all").click()
            wait_for(lambda: not browser.find_elements(By.CSS_SELECTOR, "#cards li.in-field"), "an empty field")
        self.assertEqual(status, 1, out)
        self.assertIn("SALE DECLINED 12.50 EUR: PICC-Multiple Cards Detected", out)


class CardDataEntry(unittest.TestCase):
    def test_typed_card_data_reach_the_application_only(self):
        dialog = browser.find_element(By.ID, "pan-pad")

        def cardholder():
            wait_for(dialog.is_displayed, "the card-data entry pad")
            ActionChains(browser).send_keys(PAN).send_keys(Keys.TAB).send_keys(EXPIRY[:2]).perform()
            # Only dots are shown, never a digit of what was typed.
            self.assertEqual(browser.find_element(By.ID, "pan-field").text, "•" * len(PAN))
            self.assertNotIn(PAN, browser.page_source)
            browser.find_element(By.CSS_SELECTOR, '#pan-keys button[data-pan="2"]').click()
            browser.find_element(By.CSS_SELECTOR, '#pan-keys button[data-pan="8"]').click()
            ActionChains(browser).send_keys(Keys.TAB).send_keys(CSC).send_keys(Keys.ENTER).perform()

        status, out = run_while([APP, "pan", PAN, EXPIRY, CSC], cardholder, seconds=30)
        self.assertEqual((status, out.strip()), (0, "CARD DATA MATCH"))
        wait_for(lambda: not dialog.is_displayed(), "the entry pad to close")
        wait_for(lambda: "GET_PAN Success" in page_log(), "the entry in the log")
        self.assertIsNone(re.search(r"\d{4,}", page_log().replace(":", " ").split("GET_PAN")[-1]))
        self.assertNotIn(PAN, page_log())
        entered = [line for line in server_log().splitlines() if "card data entered" in line]
        self.assertEqual(len(entered), 1)
        self.assertNotRegex(entered[0].split("zel-terminal:", 1)[1], r"\d{3,}")
        self.assertNotIn(PAN, server_log())


class Refusals(unittest.TestCase):
    def test_requests_it_must_refuse_change_nothing(self):
        host = "127.0.0.1:%d" % port
        json_type = {"Content-Type": "application/json"}
        tap = json.dumps({"x": 10, "y": 10})
        cases = [
            # (what, method, path, body, headers, status)
            ("a path out of the page", "GET", "/../../etc/passwd", None, {}, 404),
            ("an encoded path out of it", "GET", "/%2e%2e/%2e%2e/etc/passwd", None, {}, 404),
            ("a page file by its file name", "GET", "/index.html", None, {}, 404),
            ("a file beside the page", "GET", "/terminal.js/../../CMakeLists.txt", None, {}, 404),
            ("a method it does not serve", "DELETE", "/api/tap", None, {}, 405),
            ("another", "PUT", "/", tap, json_type, 405),
            ("a method nobody knows", "BREW", "/", None, {}, 400),
            ("a body too large", "POST", "/api/tap", "x" * (300 * 1024), json_type, 413),
            ("an unknown action", "POST", "/api/open-drawer", tap, json_type, 404),
            ("an action of another site", "POST", "/api/tap", tap, {**json_type, "Origin": "http://evil.example"}, 403),
            ("a cross-site fetch", "POST", "/api/tap", tap, {**json_type, "Sec-Fetch-Site": "cross-site"}, 403),
            ("a form post", "POST", "/api/tap", "x=10&y=10", {"Content-Type": "application/x-www-form-urlencoded"}, 415),
            ("a rebound host name", "GET", "/api/state", None, {"Host": "evil.example:%d" % port}, 403),
            ("a rebound host name on an action", "POST", "/api/tap", tap, {**json_type, "Host": "evil.example"}, 403),
            ("a body that is not JSON", "POST", "/api/tap", "{x: 10", json_type, 400),
            ("a tap off the range", "POST", "/api/tap", json.dumps({"x": -1, "y": 5}), json_type, 400),
            ("a key nobody has", "POST", "/api/key", json.dumps({"key": "f9"}), json_type, 400),
            ("card data that are not digits", "POST", "/api/card-data", json.dumps({"pan": "4761abc"}), json_type, 400),
            ("a signature without points", "POST", "/api/sign", json.dumps({"strokes": [[]]}), json_type, 400),
            ("a card not in the file", "POST", "/api/present", json.dumps({"cards": ["gold"]}), json_type, 409),
            ("a screen no longer kept", "GET", "/history/999999.png", None, {}, 404),
            ("a zoom it does not draw", "GET", "/screen.png?scale=9", None, {}, 400),
        ]
        state, log = refusal("GET", "/api/state")[1], refusal("GET", "/api/log")[1]
        for what, method, path, body, headers, status in cases:
            with self.subTest(what):
                headers = {"Host": host, **headers}
                got, text = refusal(method, path, body, headers)
                self.assertEqual(got, status, text)
                self.assertRegex(text, r"^zel-terminal: [^\n]+\n$")
        self.assertEqual(refusal("GET", "/api/state")[1], state)
        self.assertEqual(refusal("GET", "/api/log")[1], log)

    def test_pages_and_pictures_are_served(self):
        for path, kind in (("/", "text/html"), ("/terminal.js", "text/javascript"), ("/terminal.css", "text/css"),
                           ("/screen.png?scale=3", "image/png")):
            with self.subTest(path):
                status, headers, body = request("GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith(kind))
                self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])
        self.assertEqual(Image.open(io.BytesIO(body)).size, (960, 720))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[6:], verbosity=2)
