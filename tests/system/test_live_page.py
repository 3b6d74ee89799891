"""The live device page in headless Chromium, driven over its remote debugging protocol: the page
loads from the device, both canvases show what the GUI holds (the stream decoded in the page
equals the snapshot route's picture), a click on a key reaches `input dump`, and the panels whose
routes the device does not serve stay hidden. Set LIVE_PAGE_SHOTS=<folder> to keep screenshots."""
import base64
import itertools
import json
import os
import pathlib
import shutil
import subprocess
import time

import pytest
import requests as http
import websocket

from api_device import api_device  # noqa: F401
from http_client import SIM_ARGS, access_json, http_port, store_access
from test_board_control import cli
from test_input import Dump

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class Browser:
    """One headless Chromium with one page, spoken to over the DevTools websocket."""

    def __init__(self, profile):
        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-extensions", "--disable-background-networking", "--remote-debugging-port=0",
             "--remote-debugging-address=127.0.0.1", f"--user-data-dir={profile}",
             "--window-size=900,1700", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = pathlib.Path(profile) / "DevToolsActivePort"
        port = wait_until(lambda: port_file.exists() and port_file.read_text().split("\n")[0],
                          30, "Chromium's debugging port")
        pages = wait_until(lambda: [t for t in http.get(f"http://127.0.0.1:{port}/json/list",
                                                        timeout=5).json()
                                    if t["type"] == "page"], 30, "a page target")
        self.ws = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=30,
                                              suppress_origin=True)
        self.ids = itertools.count(1)
        self.call("Runtime.enable")
        self.call("Page.enable")

    def call(self, method, **params):
        ident = next(self.ids)
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == ident:
                assert "error" not in message, (method, message["error"])
                return message["result"]

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        assert "exceptionDetails" not in result, result["exceptionDetails"]
        return result["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", url=url)
        wait_until(lambda: self.eval("document.readyState") == "complete", 30, "the page loaded")

    def click(self, selector):
        """A real mouse click (pointer down, then up) in the middle of the element."""
        box = self.eval(f"(function() {{ var r = document.querySelector({json.dumps(selector)})"
                        ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];"
                        "})()")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left",
                      clickCount=1)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        pathlib.Path(path).write_bytes(base64.b64decode(data["data"]))

    def close(self):
        self.ws.close()
        self.proc.terminate()
        self.proc.wait(timeout=10)


def wait_until(fetch, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = fetch()
        except (OSError, ValueError, http.RequestException):
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(0.1)


@pytest.fixture
def page(api_device, tmp_path):
    """The device with its test scene on both displays, and a browser showing its live page."""
    sim, board, cli_port, port, data = api_device
    client = cli(cli_port)
    assert "OK" in client.command("gui scene front")
    assert "OK" in client.command("gui scene back")
    browser = Browser(tmp_path / "profile")
    browser.open(f"http://127.0.0.1:{port}/")
    yield browser, cli_port, port
    shots = os.environ.get("LIVE_PAGE_SHOTS")
    if shots:
        pathlib.Path(shots).mkdir(parents=True, exist_ok=True)
        browser.screenshot(pathlib.Path(shots) / "live-page.png")
    browser.close()


def snapshot_rgba(port, display):
    """The GUI's frame from the snapshot route as the page's canvas holds it (RGBA)."""
    reply = http.get(f"http://127.0.0.1:{port}/api/screen?display={display}", timeout=10)
    raw = base64.b64decode(reply.content[:-2], validate=True)
    out = bytearray()
    if display == 0:
        for i in range(0, len(raw), 3):
            out += bytes((raw[i + 2], raw[i + 1], raw[i], 255))
    else:
        for byte in raw:
            for level in (byte & 0x0F, byte >> 4):
                out += bytes((level * 17,) * 3 + (255,))
    return bytes(out)


def canvas_rgba(browser, name):
    values = browser.eval(f"(function() {{ var c = document.getElementById('{name}');"
                          "return Array.from(c.getContext('2d').getImageData(0, 0, c.width, "
                          "c.height).data); })()")
    return bytes(values)


@pytest.mark.parametrize("name,display", [("front", 0), ("back", 1)])
def test_canvases_show_the_gui_frames(page, name, display):
    browser, _, port = page
    wait_until(lambda: int(browser.eval(f"document.getElementById('{name}').dataset.frames")),
               20, f"a {name} frame on the page")
    expected = snapshot_rgba(port, display)
    assert any(expected[i] for i in range(len(expected)) if i % 4 != 3), "the scene is blank"
    # The stream runs on; the page's picture settles on the GUI's.
    wait_until(lambda: canvas_rgba(browser, name) == expected, 20,
               f"the {name} canvas equal to the GUI frame")
    assert browser.eval(f"document.getElementById('{name}-state').textContent") == "live"


def test_key_click_reaches_the_input_service(page):
    browser, cli_port, _ = page
    wait_until(lambda: browser.eval("document.getElementById('input-state').textContent")
               == "input: connected", 20, "the input socket")
    # The access key form is for devices that refuse this client; this one lets it in.
    assert browser.eval("document.getElementById('token-form').getClientRects().length") == 0
    dump = Dump(cli_port)
    for selector, key in [("button[data-key=ok]", "InputKeyOk"),
                          ("button[data-key=up]", "InputKeyDown")]:
        browser.click(selector)
        events = [e[1] for e in dump.take(3)]
        assert events == [(key, t) for t in ("InputTypePress", "InputTypeShort",
                                              "InputTypeRelease")], selector
    dump.stop()


def test_device_panels_fill_and_absent_routes_stay_hidden(page):
    browser, _, port = page
    volume = http.get(f"http://127.0.0.1:{port}/api/audio/volume", timeout=10).json()["volume"]
    wait_until(lambda: browser.eval("document.getElementById('volume-value').textContent")
               == f"{volume} %", 20, "the volume")
    version = http.get(f"http://127.0.0.1:{port}/api/status/system", timeout=10).json()["version"]
    wait_until(lambda: browser.eval("document.getElementById('firmware').textContent")
               .startswith(version), 20, "the firmware version")
    wait_until(lambda: "apps_assets/" in browser.eval(
        "document.getElementById('storage-list').textContent"), 20, "the card's listing")
    # Panels follow the routes the device serves: each probe leaves its outcome on the body.
    for probe, card, served in [
            ("Vesk", "vesk-card", http.get(f"http://127.0.0.1:{port}/api/vesk/snapshot",
                                           timeout=10).status_code == 200),
            ("Name", "name-form", http.get(f"http://127.0.0.1:{port}/api/name",
                                           timeout=10).status_code == 200),
            ("Draw", "draw-card", "/api/display/draw:" in http.get(
                f"http://127.0.0.1:{port}/openapi.yaml", timeout=10).text)]:
        outcome = wait_until(lambda: browser.eval(f"document.body.dataset.probe{probe}"), 20,
                             f"the {probe} probe")
        assert outcome == ("served" if served else "absent"), probe
        shown = browser.eval(f"document.getElementById('{card}').getClientRects().length > 0")
        assert shown is served, card


def test_key_mode_asks_for_the_key_and_then_streams(sim_factory, tmp_path):
    """A device whose API takes only a key: the page says so and offers the key field; with the
    key entered the screens go live (the key travels on the websockets too)."""
    data = tmp_path / "data"
    store_access(data, access_json(2, "k3y4"))
    sim = sim_factory(*SIM_ARGS, data_dir=data)
    sim.wait_for(r"\[WebSrv\] Listening on port 80")
    browser = Browser(tmp_path / "profile")
    try:
        browser.open(f"http://127.0.0.1:{http_port(data)}/")
        wait_until(lambda: browser.eval("document.getElementById('token-form')"
                                        ".getClientRects().length"), 20, "the key field")
        assert browser.eval("document.getElementById('api-version').dataset.state") == "forbidden"
        assert int(browser.eval("document.getElementById('front').dataset.frames")) == 0
        browser.eval("document.getElementById('token').value = 'k3y4';"
                      "document.getElementById('token-form').requestSubmit(); true")
        for name in ("front", "back"):
            wait_until(lambda: browser.eval(f"document.getElementById('{name}') && "
                                            f"Number(document.getElementById('{name}')"
                                            ".dataset.frames)"), 30, f"{name} frames with the key")
        assert browser.eval("document.getElementById('api-version').dataset.state") == "ok"
    finally:
        browser.close()
