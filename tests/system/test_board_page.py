"""The board page in headless Chromium, driven over the DevTools protocol: both screens live, a
key clicked on the page reaches the device (seen in `input dump`) and the screen pictures follow,
panels of absent /status sections stay hidden and controls of absent routes fail gracefully."""
import base64
import json
import pathlib
import shutil
import subprocess
import time
import urllib.request

import pytest
import websocket

from test_board_control import cli  # noqa: F401
from test_displays import displays, device  # noqa: F401
from test_input import Dump

CHROMIUM = shutil.which("chromium")
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run",
         "--remote-debugging-port=0", "--window-size=1300,900"]


class Page:
    """One Chromium tab over the DevTools websocket."""

    def __init__(self, url, profile):
        self.proc = subprocess.Popen([CHROMIUM, *FLAGS, f"--user-data-dir={profile}", url],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = pathlib.Path(profile) / "DevToolsActivePort"
        deadline = time.monotonic() + 30
        while not (port_file.exists() and port_file.read_text().strip()):
            assert time.monotonic() < deadline, "Chromium never opened its DevTools port"
            time.sleep(0.05)
        port = int(port_file.read_text().split()[0])
        while True:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=10) as r:
                pages = [t for t in json.loads(r.read()) if t["type"] == "page"]
            if pages:
                break
            assert time.monotonic() < deadline, "Chromium opened no page"
            time.sleep(0.05)
        self.ws = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=30)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                assert "error" not in reply, reply
                return reply["result"]

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    def wait(self, expression, timeout=15.0):
        deadline = time.monotonic() + timeout
        while True:
            value = self.eval(expression)
            if value:
                return value
            assert time.monotonic() < deadline, f"never true: {expression}"
            time.sleep(0.05)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        pathlib.Path(path).write_bytes(base64.b64decode(data))

    def close(self):
        self.ws.close()
        self.proc.terminate()
        self.proc.wait(10)


# The colour of one panel pixel as the page's <img> shows it (scaled 8x front, 3x back).
PIXEL = """(() => {{
  const img = document.getElementById("{img}");
  if (!img || !img.naturalWidth) return null;
  const c = document.createElement("canvas");
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext("2d"); g.drawImage(img, 0, 0);
  return Array.from(g.getImageData({x} * {scale} + 1, {y} * {scale} + 1, 1, 1).data.slice(0, 3));
}})()"""


def front_pixel(x, y):
    return PIXEL.format(img="front", x=x, y=y, scale=8)


def back_pixel(x, y):
    return PIXEL.format(img="back", x=x, y=y, scale=3)


@pytest.fixture
def page(displays, tmp_path):  # noqa: F811
    if not CHROMIUM:
        pytest.skip("chromium is not installed (./dravik installs it)")
    sim, board, client = displays
    p = Page(board.base + "/", tmp_path / "chromium")
    yield sim, board, client, p
    p.close()


def test_key_click_reaches_the_device_and_the_screens_follow(page, tmp_path, device):  # noqa: F811
    sim, board, client, p = page
    _, _, port = device
    assert "OK" in client.command("front_display brightness 100")
    assert "OK" in client.command("gui scene front")
    assert "OK" in client.command("gui scene back")
    # The marker sits at the left before any key: front (0..5, 12..15), back (0..9, 70..79).
    p.wait(f"JSON.stringify({front_pixel(2, 13)}) === '[255,255,0]'")
    p.wait(f"JSON.stringify({back_pixel(3, 75)}) === '[255,255,255]'")
    dump = Dump(port)
    p.eval("document.getElementById('key-ok').click()")
    assert dump.next(10.0)[1] == ("InputKeyOk", "InputTypePress")
    dump.stop()
    # One press moves both markers one step to the right.
    p.wait(f"JSON.stringify({front_pixel(8, 13)}) === '[255,255,0]'")
    p.wait(f"JSON.stringify({back_pixel(13, 75)}) === '[255,255,255]'")
    # The page swaps the picture in as it refreshes (no size while a new one loads): wait for it.
    p.wait(f"JSON.stringify({front_pixel(2, 13)}) === '[255,0,0]'")
    p.screenshot(tmp_path / "board_page.png")
    shutil.copy(tmp_path / "board_page.png", "/tmp/dravik_board_page.png")


def test_absent_sections_hide_and_absent_routes_fail_gracefully(page):
    sim, board, client, p = page
    status = board.status()
    p.wait("!!document.getElementById('panel-displays') && !document.getElementById('panel-displays').hidden")
    for key in ("battery", "usb", "light", "wifi", "status_lights", "displays", "coprocessor"):
        hidden = p.eval(f"document.getElementById('panel-{key}').hidden")
        assert hidden == (key not in status), key
    if "wifi" not in status:
        assert p.eval("post('/wifi/drop', {})") is False
        assert "/wifi/drop" in p.eval("document.getElementById('message').textContent")
    # A control that exists still works afterwards.
    p.eval("document.getElementById('enc-up').click()")
    p.wait("document.getElementById('message').textContent === ''")
    assert sim.proc.poll() is None
