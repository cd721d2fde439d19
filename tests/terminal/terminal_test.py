"""The simulated terminal worked through its web page in a real browser.

terminal_test.py TERMINAL SALE APP CARDS ZEL-UI [unittest arguments, e.g. -k sale]

Starts zel-terminal on a free port and Debian's chromium (headless, through
chromium-driver), runs the sample sale and a card-data entry against it and
plays the person at the terminal through the page only: the card tray, a
signature drawn with pointer events, the keypad and the keyboard. What a
person sees is checked at two window sizes, 1280x900 and a phone's 390 px
wide (the layout, the colour scheme, the tray, the log, the card files and
the last screen of an ended application), with a screenshot of each in
the output folder. Records the sample sale on the page and runs the test
it gives with pytest against the build. Then sends the server requests it
must refuse.

ZEL_TERMINAL_OUTPUT=DIR is the output folder (default: terminal-browser
in the current directory). ZEL_TERMINAL_SCREENSHOT=FILE also saves the
page, as it asks for the signature, to FILE (docs/terminal.png is taken
so, with "-k sale").
"""

import base64
import contextlib
import http.client
import io
import json
import math
import os
import re
import socket
import subprocess
import statistics
import sys
import tempfile
import threading
import time
import unittest
from importlib.metadata import entry_points

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

import page_load

TERMINAL, SALE, APP, CARDS, ZEL_UI = sys.argv[1:6]
# The build the programs come from, and the tree's Python package.
BUILD = os.path.dirname(os.path.dirname(os.path.abspath(TERMINAL)))
PYTHON_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "python")
ZOOM = 2
# The visa card's identifier and a test card number: neither may reach the page's log.
CARD_UID = "04A1B2C3D4E5F6"
PAN, EXPIRY, CSC = "4761739001010010", "1228", "123"
# A MIFARE key of the transit card: the page never learns it.
TRANSIT_KEY = "A0A1A2A3A4A5"
DESK_CARDS = ["visa", "declined", "transit", "blank"]
OUTPUT = os.environ.get("ZEL_TERMINAL_OUTPUT") or os.path.join(os.getcwd(), "terminal-browser")
# The window sizes the page is looked at: a desktop's, and a phone's
# (emulated: a headless window cannot be made that narrow).
WIDE, NARROW = "1280x900", "390x844"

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
                 "--window-size=1280,900", "--user-data-dir=" + tempfile.mkdtemp(dir=scratch.name),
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
        # The tree's zel.record turns a recording into a test.
        terminal = subprocess.Popen([TERMINAL, "--listen", "127.0.0.1:0", "--cards", CARDS, "--force",
                                     "--picc-control", os.path.join(scratch.name, "picc.sock")],
                                    stdout=subprocess.PIPE, stderr=log, text=True,
                                    env=dict(os.environ, PYTHONPATH=PYTHON_PACKAGE))
    line = terminal.stdout.readline()
    match = re.search(r"open (http://127\.0\.0\.1:(\d+)/)", line)
    if not match:
        raise RuntimeError("zel-terminal did not say where it listens: %r" % line)
    url, port = match.group(1), int(match.group(2))
    os.makedirs(OUTPUT, exist_ok=True)
    browser = chromium()
    browser.get(url)
    # An idle terminal sends nothing but the stream's greeting, on which
    # the page fetches its state: the tray fills at once, not at the next
    # keep-alive.
    wait_until_live(seconds=3)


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


def wait_until_live(seconds=30):
    wait_for(lambda: browser.find_element(By.ID, "connection").text == "live", "the page to go live")
    wait_for(lambda: tray() == DESK_CARDS, "the card tray", seconds=seconds)


def tray():
    return browser.execute_script("return [...document.querySelectorAll('#cards li')].map(li => li.dataset.card)")


def empty_field():
    wait_for(lambda: not browser.find_elements(By.CSS_SELECTOR, "#cards li.in-field"), "an empty field")


def use_size(size):
    """Shows the page at one of the two window sizes. The page is not
    loaded anew: it follows the window as it is resized."""
    if size == NARROW:
        width, height = map(int, size.split("x"))
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": True})
        wait_for(lambda: browser.execute_script("return window.innerWidth") == width, "the narrow window")
    else:
        browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        wait_for(lambda: browser.execute_script("return window.innerWidth") == 1280, "the wide window")
    # The screen is drawn anew at the zoom that fits.
    wait_for(lambda: browser.execute_script(
        "const s = document.getElementById('screen');"
        "return s.complete && s.getBoundingClientRect().right <= document.documentElement.clientWidth"),
        "the screen to fit")
    browser.execute_script("window.scrollTo(0, 0)")


@contextlib.contextmanager
def at_size(test, size):
    """A subtest at one window size."""
    with test.subTest(size=size):
        use_size(size)
        yield


class AtBothSizes(unittest.TestCase):
    """Tests that look at the page at each window size, as
    "for size in SIZES: with at_size(self, size): ..."; the page is wide again after."""

    def tearDown(self):
        use_size(WIDE)


SIZES = (WIDE, NARROW)


def screenshot(what, size, whole=False):
    """Saves what a person sees (the window, or the whole page) to the output folder."""
    path = os.path.join(OUTPUT, "%s-%s.png" % (what, size))
    if not whole:
        browser.save_screenshot(path)
        return
    page = browser.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
    shot = browser.execute_cdp_cmd("Page.captureScreenshot", {"captureBeyondViewport": True, "clip": {
        "x": 0, "y": 0, "width": page["width"], "height": page["height"], "scale": 1}})
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))


def rect(element):
    return browser.execute_script("return arguments[0].getBoundingClientRect().toJSON()", element)


def into_view(element, block="center"):
    browser.execute_script("arguments[0].scrollIntoView({block: arguments[1]})", element, block)


def click_screen(x, y):
    """Clicks screen pixel (x, y) at whatever zoom the page shows the screen."""
    screen = browser.find_element(By.ID, "screen")
    # Selenium's offsets count from the centre of the element's part in view.
    into_view(screen)
    box = rect(screen)
    zoom = box["width"] / 320
    centre = (math.floor(box["left"] + box["width"] / 2), math.floor(box["top"] + box["height"] / 2))
    ActionChains(browser).move_to_element_with_offset(
        screen, round(box["left"] + (x + 0.5) * zoom) - centre[0],
        round(box["top"] + (y + 0.5) * zoom) - centre[1]).click().perform()


def picc(command):
    """One control command to the PICC daemon; its answer's lines."""
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(scratch.name, "picc.sock"))
        s.sendall(command.encode() + b"\n")
        answer = b""
        while not re.search(rb"(^|\n)(ok|error:)[^\n]*\n$", answer):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.decode().splitlines()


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
    into_view(canvas)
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
    except BaseException as e:
        if app.poll() is None:
            app.kill()
        raise AssertionError("%s (the application, exit status %s, said: %r)" % (
            e, app.wait(), app.communicate()[0])) from e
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
        # The approved sale's last screen is kept apart for when the next one draws.
        wait_for(lambda: "Thank you" in browser.find_element(By.ID, "last-screen").get_attribute("alt"),
                 "the ended sale's last screen")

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


class Touch(AtBothSizes):
    def test_a_click_on_the_screen_is_a_touch_at_that_point_at_any_zoom(self):
        # 2x on the desktop, a fraction where the screen is fitted to a phone's width.
        for size in SIZES:
            with at_size(self, size):
                def finger():
                    wait_for(lambda: "a touch" in browser.find_element(By.ID, "waiting").text, "the touch read")
                    click_screen(50, 30)

                status, out = run_while([APP, "touch"], finger, seconds=30)
                self.assertEqual((status, out.strip()), (0, "TOUCH 50 30"))


class Layout(AtBothSizes):
    def test_the_screen_and_the_whole_keypad_fit_the_window(self):
        for size in SIZES:
            with at_size(self, size):
                browser.execute_script("window.scrollTo(0, 0)")
                width, height = browser.execute_script(
                    "return [document.documentElement.clientWidth, window.innerHeight]")
                screen = rect(browser.find_element(By.ID, "screen"))
                # Nothing sticks out sideways: no horizontal scrolling.
                self.assertLessEqual(browser.execute_script("return document.documentElement.scrollWidth"), width)
                self.assertLessEqual(screen["right"], width)
                if size == WIDE:
                    self.assertEqual(screen["width"], 640)  # room for 2x: not shrunk
                else:
                    self.assertGreater(screen["width"], width * 0.8)  # as wide as the phone lets it
                # The keypad's last rows are in view with the screen, without scrolling.
                for key in ("cancel", "enter"):
                    box = rect(browser.find_element(By.CSS_SELECTOR, '#keypad button[data-key="%s"]' % key))
                    self.assertLessEqual(box["bottom"], height, key)
                    self.assertLessEqual(box["right"], width, key)
                screenshot("fold", size)
                screenshot("page", size, whole=True)

    def test_the_page_follows_the_systems_colour_scheme(self):
        def luminance(css):
            r, g, b = (int(v) for v in re.findall(r"\d+", css)[:3])
            return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255

        try:
            for size in SIZES:
                with at_size(self, size):
                    for scheme in ("light", "dark"):
                        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                        page, text, panel = browser.execute_script(
                            "const b = getComputedStyle(document.body);"
                            "return [b.backgroundColor, b.color, getComputedStyle(arguments[0]).backgroundColor]",
                            browser.find_element(By.ID, "tray"))
                        dark = scheme == "dark"
                        self.assertEqual(luminance(page) < 0.3, dark, (scheme, page))
                        self.assertEqual(luminance(panel) < 0.3, dark, (scheme, panel))
                        self.assertEqual(luminance(text) > 0.7, dark, (scheme, text))
                        screenshot("colours-" + scheme, size)
        finally:
            browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})


class Tray(AtBothSizes):
    def test_each_card_shows_its_masked_identifier_and_names_its_controls(self):
        uids = {
            "visa": "UID \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022F6 (7 bytes) \u00b7 apdu",
            "declined": "UID \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022AA (7 bytes) \u00b7 apdu",
            "transit": "UID \u2022\u2022\u2022\u2022\u2022\u20224D (4 bytes) \u00b7 mifare",
            "blank": "UID \u2022\u2022\u2022\u2022\u2022\u2022EF (4 bytes) \u00b7 mifare",
        }
        for size in SIZES:
            with at_size(self, size):
                width = browser.execute_script("return document.documentElement.clientWidth")
                for name in DESK_CARDS:
                    row = browser.find_element(By.CSS_SELECTOR, '#cards li[data-card="%s"]' % name)
                    uid = row.find_element(By.CLASS_NAME, "uid")
                    self.assertEqual(uid.text, uids[name])
                    # A screen reader says which card each control works.
                    self.assertEqual([c.accessible_name for c in row.find_elements(By.CSS_SELECTOR, "button, input")],
                                     ["Tick %s to present it with others" % name] +
                                     ["%s %s" % (verb, name) for verb in ("Present", "Remove", "Tap", "Edit")])
                    for control in row.find_elements(By.CSS_SELECTOR, "button"):
                        self.assertLessEqual(rect(control)["right"], width, (name, control.text))
                # Identifiers and keys stay on the terminal's side.
                source = browser.page_source
                for secret in (CARD_UID, "04FFEEDDCCBBAA", "1A2B3C4D", TRANSIT_KEY):
                    self.assertNotIn(secret, source)
                into_view(browser.find_element(By.ID, "tray"))
                screenshot("tray", size)

    def test_the_log_shows_the_newest_line_first(self):
        for size in SIZES:
            with at_size(self, size):
                browser.find_element(By.CSS_SELECTOR, '#keypad button[data-key="5"]').click()
                wait_for(lambda: "EVENT_UI_TYPE_KEYPRESS" in browser.find_element(
                    By.CSS_SELECTOR, "#log tr:first-child").text, "the key press at the top of the log")
                # In the order the daemons logged them (two threads' clocks may differ by a millisecond).
                order = [int(row.get_attribute("data-n")) for row in browser.find_elements(By.CSS_SELECTOR, "#log tr")]
                self.assertGreater(len(order), 10)
                self.assertEqual(order, sorted(order, reverse=True))
                # The box is seen from its top, where the newest line is.
                into_view(browser.find_element(By.ID, "log-box"), "end")
                self.assertEqual(browser.execute_script("return document.getElementById('log-box').scrollTop"), 0)
                screenshot("log", size)


class CardFiles(AtBothSizes):
    def upload(self, name, text):
        path = os.path.join(scratch.name, name)
        with open(path, "w") as f:
            f.write(text)
        browser.find_element(By.ID, "card-file-input").send_keys(path)

    def edit(self, opener, fields, parts=""):
        """Fills the card editor that opener opens, and saves."""
        opener.click()
        editor = browser.find_element(By.ID, "card-editor")
        wait_for(editor.is_displayed, "the card editor")
        for field, value in fields.items():
            element = browser.find_element(By.ID, "card-" + field)
            if element.tag_name == "select":
                Select(element).select_by_value(value)
            else:
                element.clear()
                element.send_keys(value)
        browser.find_element(By.ID, "card-parts").send_keys(parts)
        browser.find_element(By.ID, "card-save").click()
        return editor

    def reader_cards(self):
        return [line for line in picc("cards") if line.startswith("card ")]

    def test_a_card_file_is_loaded_switched_and_edited_from_the_page(self):
        for size in SIZES:
            with at_size(self, size):
                error = browser.find_element(By.ID, "card-file-error")
                try:
                    # A file with a fault is refused with its place, as at start, and changes nothing.
                    self.upload("broken.json", '{"cards": [\n  {"name": "x", "uid": "01"},\n]}\n')
                    wait_for(lambda: error.text == "broken.json:3:1: a comma before ']': JSON has no trailing commas",
                             "the fault of the file")
                    self.assertEqual(tray(), DESK_CARDS)

                    # A file of the person's computer takes the tray's place, and the reader's.
                    mine = "mine-%s.json" % size
                    self.upload(mine, json.dumps({"cards": [{"name": "alpha", "uid": "A1A2A3A4"},
                                                            {"name": "beta", "type": "typeB", "uid": "B1B2B3B4B5B6B7"}]}))
                    wait_for(lambda: tray() == ["alpha", "beta"], "the loaded file's cards")
                    self.assertEqual(error.text, "")
                    self.assertEqual(Select(browser.find_element(By.ID, "card-file")).first_selected_option.text, mine)
                    self.assertEqual(self.reader_cards(), ["card alpha type 1 uid A1A2A3A4", "card beta type 2 uid B1B2B3B4B5B6B7"])
                    into_view(browser.find_element(By.ID, "tray"))
                    screenshot("card-file", size)

                    # Switched back.
                    Select(browser.find_element(By.ID, "card-file")).select_by_value("desk-cards.json")
                    wait_for(lambda: tray() == DESK_CARDS, "the desk cards again")

                    # A file from the page never takes the started file's name: a recording names
                    # that one by its path, and would present cards it lacks.
                    self.upload("desk-cards.json", json.dumps({"cards": [{"name": "z", "uid": "01"}]}))
                    wait_for(lambda: "is the card file the terminal started with" in error.text,
                             "the refusal of the started file's name")
                    self.assertEqual(tray(), DESK_CARDS)

                    # A card added, and read by the reader as the file would be.
                    Select(browser.find_element(By.ID, "card-file")).select_by_value(mine)
                    wait_for(lambda: tray() == ["alpha", "beta"], "the loaded file's cards again")
                    editor = self.edit(browser.find_element(By.ID, "add-card"), {"name": "gold", "uid": "0102030405"},
                                       '{"apdu": {"default": "9000"}}')
                    wait_for(lambda: not editor.is_displayed(), "the editor to close")
                    wait_for(lambda: tray() == ["alpha", "beta", "gold"], "the added card")
                    row = browser.find_element(By.CSS_SELECTOR, '#cards li[data-card="gold"]')
                    self.assertEqual(row.find_element(By.CLASS_NAME, "uid").text,
                                     "UID \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u202205 (5 bytes) \u00b7 apdu")
                    self.assertIn("card gold type 1 uid 0102030405 apdu", self.reader_cards())

                    # A card with a fault is refused with its place; the editor stays open.
                    editor = self.edit(browser.find_element(By.ID, "add-card"), {"name": "bad", "uid": "01G2"})
                    card_error = browser.find_element(By.ID, "card-error")
                    wait_for(lambda: card_error.text == mine + ': cards[3].uid: "01G2": \'G\' is not a hexadecimal digit',
                             "the fault of the card")
                    self.assertTrue(editor.is_displayed())
                    screenshot("card-editor", size)
                    browser.find_element(By.ID, "card-cancel").click()
                    self.assertEqual(tray(), ["alpha", "beta", "gold"])

                    # Edited: its type changed, its identifier and responder kept though the page never saw them.
                    editor = self.edit(browser.find_element(By.CSS_SELECTOR, '#cards li[data-card="gold"] button[aria-label="Edit gold"]'),
                                       {"type": "typeB"})
                    wait_for(lambda: not editor.is_displayed(), "the editor to close")
                    wait_for(lambda: "type B" in browser.find_element(By.CSS_SELECTOR, '#cards li[data-card="gold"]').text,
                             "the changed card")
                    self.assertIn("card gold type 2 uid 0102030405 apdu", self.reader_cards())
                finally:
                    # The desk cards as the other tests know them: the started file was never changed.
                    Select(browser.find_element(By.ID, "card-file")).select_by_value("desk-cards.json")
                    wait_for(lambda: tray() == DESK_CARDS, "the desk cards restored")


class LastScreen(AtBothSizes):
    def test_the_last_screen_of_an_ended_application_stays_in_view(self):
        def tap_declined():
            wait_for(lambda: browser.find_element(By.ID, "reader").text == "polling", "the reader to poll")
            browser.find_element(By.CSS_SELECTOR, 'button[aria-label="Tap declined"]').click()

        for size in SIZES:
            with at_size(self, size):
                screen, last = browser.find_element(By.ID, "screen"), browser.find_element(By.ID, "last-screen")
                # A tap of the last round may still hold its card in the field.
                empty_field()
                status, out = run_while([SALE, "--poll-timeout", "20"], tap_declined)
                self.assertEqual(status, 1, out)
                self.assertIn("has no payment application", out)
                wait_for(lambda: "Card not supported" in last.get_attribute("alt"), "the ended sale's last screen")
                empty_field()

                # The next sale draws over the screen; the outcome of the last one stays in view.
                status, out = run_while([SALE, "--poll-timeout", "20"], lambda: (
                    wait_for(lambda: "Present card" in screen.get_attribute("alt"), "the next sale"),
                    self.assertIn("Card not supported", last.get_attribute("alt")),
                    self.assertTrue(last.is_displayed()),
                    into_view(last),
                    screenshot("last-screen", size),
                    tap_declined()))
                self.assertEqual(status, 1, out)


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


@contextlib.contextmanager
def recording():
    """Records on the page what the body does, and downloads what Stop
    offers: the yielded dict then holds the test file's path, the recording
    and the page's complaint, if any."""
    made = {"downloads": tempfile.mkdtemp(dir=scratch.name)}
    browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": made["downloads"]})
    state = browser.find_element(By.ID, "record-state")
    browser.find_element(By.ID, "record-start").click()
    wait_for(lambda: state.text == "recording", "the recording to start")
    try:
        yield made
    finally:
        browser.find_element(By.ID, "record-stop").click()
        wait_for(lambda: state.text == "not recording", "the recording to stop")
    wait_for(browser.find_element(By.ID, "record-result").is_displayed, "the recording's downloads")
    made["error"] = browser.find_element(By.ID, "record-error").text
    browser.find_element(By.ID, "record-json").click()
    for name, key in (("test_recorded_session.py", "test"), ("session.json", "json")):
        path = os.path.join(made["downloads"], name)
        wait_for(lambda: os.path.isfile(path), "the download of " + name, seconds=10)
        made[key] = path
    with open(made["json"]) as f:
        made["recording"] = json.load(f)


class RecordedSession(unittest.TestCase):
    def setUp(self):
        empty_field()

    def test_a_recording_of_the_sample_sale_replayed_passes(self):
        screen, pad = browser.find_element(By.ID, "screen"), browser.find_element(By.ID, "sign-pad")
        # Unless told otherwise, a recording runs the sample sale.
        self.assertEqual(browser.find_element(By.ID, "record-program").get_attribute("value"),
                         "zel-sale --amount 12.50 --currency EUR")

        def cardholder():
            wait_for(lambda: browser.find_element(By.ID, "reader").text == "polling", "the reader to poll")
            browser.find_element(By.CSS_SELECTOR, 'button[aria-label="Tap visa"]').click()
            wait_for(pad.is_displayed, "the signature pad")
            draw(browser.find_element(By.ID, "sign-canvas"), [(20, 60), (80, 20), (140, 70)])
            browser.find_element(By.ID, "sign-done").click()

        with recording() as made:
            status, out = run_while([SALE, "--amount", "12.50", "--currency", "EUR"], cardholder)
            self.assertEqual(status, 0, out)
            wait_for(lambda: "Thank you" in screen.get_attribute("alt"), "the last screen")
        self.assertEqual(made["error"], "")
        into_view(browser.find_element(By.ID, "recorder"))
        screenshot("recorded", WIDE)

        # The person's steps, each with the screen before it; of the card its name only.
        steps = made["recording"]["steps"]
        self.assertEqual([(s["waiting"], list(s["action"])) for s in steps],
                         [("poll", ["tap-card"]), ("signature", ["sign"])])
        self.assertEqual(steps[0]["screen"], ["Sale", "EUR 12.50", "Present card"])
        self.assertEqual(made["recording"]["end"], {"screen": ["Sale", "EUR 12.50", "Thank you"], "exit": 0})
        with open(made["test"]) as f:
            source = f.read()
        for text in (json.dumps(made["recording"]), source):
            self.assertNotIn(CARD_UID[-4:], text)

        # The test replays the sale on a simulated terminal of its own and passes.
        plugin = [] if any(ep.value == "zel.pytest_plugin" for ep in entry_points(group="pytest11")) \
            else ["-p", "zel.pytest_plugin"]
        done = subprocess.run(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *plugin, "--zel-build", BUILD,
             os.path.basename(made["test"])], cwd=made["downloads"], capture_output=True, text=True, timeout=120,
            env=dict(os.environ, PYTHONPATH=PYTHON_PACKAGE))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("1 passed", done.stdout)

    def test_typed_card_data_are_recorded_as_their_lengths(self):
        dialog = browser.find_element(By.ID, "pan-pad")

        def cardholder():
            wait_for(dialog.is_displayed, "the card-data entry pad")
            ActionChains(browser).send_keys(PAN).send_keys(Keys.TAB).send_keys(EXPIRY).send_keys(Keys.TAB) \
                .send_keys(CSC).send_keys(Keys.ENTER).perform()

        with recording() as made:
            status, out = run_while([APP, "pan", PAN, EXPIRY, CSC], cardholder, seconds=30)
            self.assertEqual(status, 0, out)
        steps = made["recording"]["steps"]
        self.assertEqual([(s.get("waiting"), s["action"]) for s in steps],
                         [("pan", {"card-data": {"pan": len(PAN), "expiry": len(EXPIRY), "csc": len(CSC)}})])
        # Not one of the digits typed; the card file's path aside, which is the machine's.
        text = json.dumps([steps, made["recording"]["end"]])
        for secret in (PAN, PAN[-4:], EXPIRY, CSC):
            self.assertNotIn(secret, text)


class UnderLoad(unittest.TestCase):
    def test_a_browser_gets_in_and_its_keys_through_beside_16_zoomed_viewers(self):
        # 16 pages at 4x on a screen redrawn every 100 ms, on threads of their own.
        load = {}
        crowd = threading.Thread(target=lambda: load.update(viewers=page_load.viewers(port, ZEL_UI, 8)))
        crowd.start()
        try:
            time.sleep(1)
            t0 = time.monotonic()
            browser.refresh()
            wait_until_live(seconds=5)
            live = time.monotonic() - t0
            browser.find_element(By.CSS_SELECTOR, '#keypad button[data-key="5"]').click()
            t0 = time.monotonic()
            wait_for(lambda: "EVENT_UI_TYPE_KEYPRESS" in browser.find_element(
                By.CSS_SELECTOR, "#log tr:first-child").text, "the key press in the log", seconds=5)
            pressed = time.monotonic() - t0
            # Every document and picture the page fetched was answered.
            statuses = browser.execute_script(
                "return performance.getEntriesByType('resource').map(e => e.responseStatus)")
            screenshot("under-load", WIDE)
        finally:
            crowd.join(60)
        print("  live in %.0f ms, key press in the log in %.0f ms" % (live * 1000, pressed * 1000), file=sys.stderr)
        self.assertNotIn(503, statuses)
        viewers = load["viewers"]
        self.assertEqual(set(viewers.statuses["key"]), {200})
        self.assertLess(statistics.median(viewers.times["key"]), 50)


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
            ("a card file by its path", "POST", "/api/card-file",
             json.dumps({"name": "../../etc/passwd"}), json_type, 400),
            ("a card file never loaded", "POST", "/api/card-file", json.dumps({"name": "gold.json"}), json_type, 404),
            ("a card file that is not one", "POST", "/api/card-file",
             json.dumps({"name": "x.json", "text": "[]"}), json_type, 400),
            ("a card without its object", "POST", "/api/card", json.dumps({"card": "gold"}), json_type, 400),
            ("a part a card cannot keep", "POST", "/api/card",
             json.dumps({"card": {"name": "visa"}, "replace": "visa", "keep": ["keyA"]}), json_type, 400),
            ("a change of a card not in the file", "POST", "/api/card",
             json.dumps({"card": {"name": "gold", "uid": "01"}, "replace": "gold"}), json_type, 404),
            ("a card named twice", "POST", "/api/card",
             json.dumps({"card": {"name": "visa", "uid": "01"}}), json_type, 400),
            ("a zoom it does not draw", "GET", "/screen.png?scale=9", None, {}, 400),
            ("a recording of no program", "POST", "/api/record", json.dumps({"program": []}), json_type, 400),
            ("a program word that is no text", "POST", "/api/record", json.dumps({"program": ["zel-sale", 1]}),
             json_type, 400),
            ("an exit status off the range", "POST", "/api/record-stop", json.dumps({"exit": 300}), json_type, 400),
            ("a stop with no recording", "POST", "/api/record-stop", "{}", json_type, 409),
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
                           ("/favicon.ico", "image/x-icon"), ("/screen.png?scale=3", "image/png")):
            with self.subTest(path):
                status, headers, body = request("GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith(kind))
                self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])
                if path == "/favicon.ico":
                    self.assertEqual(Image.open(io.BytesIO(body)).format, "ICO")
        self.assertEqual(Image.open(io.BytesIO(body)).size, (960, 720))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[6:], verbosity=2)
