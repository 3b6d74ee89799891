"""Keys, encoder and mode switch from board control through the co-processor and the link to the
input service, watched with `input dump` over the command line."""
import re
import threading
import time

import pytest

from test_board_control import cli, device  # noqa: F401

LINE = re.compile(rb"(key: (\w+) type: (\w+)|switch: (\w+))\r\n")


class Dump:
    """An `input dump` running on its own command-line connection. A reader thread stamps each
    line with its arrival time."""

    def __init__(self, port):
        self.client = cli(port)
        self.client.send("input dump\r")
        self.client.read_until(b"Press CTRL+C to stop\r\n")
        self.entries = []
        self.cond = threading.Condition()
        self.stopped = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # The dump starts with the current switch position.
        self.initial_switch = self.next(5.0)[1]
        self.taken = 1

    def _read(self):
        while not self.stopped:
            try:
                raw = self.client.read_until(LINE, 0.2)
            except AssertionError:
                continue
            match = LINE.search(raw)
            if match.group(4):
                entry = (time.monotonic(), match.group(4).decode())
            else:
                entry = (time.monotonic(), (match.group(2).decode(), match.group(3).decode()))
            with self.cond:
                self.entries.append(entry)
                self.cond.notify_all()

    def next(self, timeout=5.0):
        with self.cond:
            index = getattr(self, "taken", 0)
            if not self.cond.wait_for(lambda: len(self.entries) > index, timeout):
                raise AssertionError("no further dump line")
            self.taken = index + 1
            return self.entries[index]

    def take(self, count, timeout=5.0):
        return [self.next(timeout) for _ in range(count)]

    def stop(self):
        self.stopped = True
        self.reader.join()
        self.client.send(b"\x03")
        self.client.read_until(b">: ")


def press_types(entries):
    return [entry[1][1] for entry in entries]


HOLDS = [
    (100, ["InputTypePress", "InputTypeShort", "InputTypeRelease"]),
    (390, ["InputTypePress", "InputTypeLong", "InputTypeRelease"]),
    (830, ["InputTypePress", "InputTypeLong", "InputTypeRepeat", "InputTypeRepeat",
           "InputTypeRepeat", "InputTypeRelease"]),
]


@pytest.mark.parametrize("hold_ms,types", HOLDS)
def test_held_key_gives_the_exact_sequence_and_timing(device, hold_ms, types):
    _, board, port = device
    dump = Dump(port)
    assert dump.initial_switch == "InputSwitchPositionMAX"
    pressed = time.monotonic()
    board.post("/input/button", {"button": "start", "action": "press"})
    time.sleep(hold_ms / 1000)
    board.post("/input/button", {"button": "start", "action": "release"})
    entries = dump.take(len(types))
    assert [e[1][0] for e in entries] == ["InputKeyStart"] * len(types)
    assert press_types(entries) == types
    times = {t: [e[0] - pressed for e in entries if e[1][1] == t] for t in set(types)}
    assert times["InputTypePress"][0] < 0.1
    if "InputTypeLong" in times:
        assert 0.28 <= times["InputTypeLong"][0] <= 0.38
    for i, at in enumerate(times.get("InputTypeRepeat", [])):
        assert 0.43 + 0.15 * i <= at <= 0.53 + 0.15 * i
    dump.stop()


def test_switch_state_changes_before_the_key_event(device):
    _, board, port = device
    dump = Dump(port)
    board.post("/input/switch", {"position": "apps"})
    entries = [e[1] for e in dump.take(4)]
    assert entries == ["InputSwitchPositionApps", ("InputKeyApps", "InputTypePress"),
                       ("InputKeyApps", "InputTypeShort"), ("InputKeyApps", "InputTypeRelease")]
    assert board.status()["coprocessor"]["switch"] == "apps"
    dump.stop()
    # A new dump starts from the stored position.
    assert Dump(port).initial_switch == "InputSwitchPositionApps"


def test_encoder_steps_and_clicks(device):
    _, board, port = device
    dump = Dump(port)
    triple = ["InputTypePress", "InputTypeShort", "InputTypeRelease"]
    # Two reports inside one pass of the input loop merge by design: each step of the turn is
    # made once the previous one was seen in the dump.
    for steps, key in ((1, "InputKeyUp"), (1, "InputKeyUp"), (-1, "InputKeyDown")):
        board.post("/input/encoder", {"steps": steps})
        assert [e[1] for e in dump.take(3)] == [(key, t) for t in triple], (steps, key)
    board.post("/input/button", {"button": "back"})
    assert [e[1] for e in dump.take(3)] == [("InputKeyBack", t) for t in triple]
    dump.stop()


SEND_CASES = [
    ("input send InputKeyOk InputTypeShort", ("InputKeyOk", "InputTypeShort")),
    ("input send Ok Short", None),
    ("input", None),
]


@pytest.mark.parametrize("line,event", SEND_CASES)
def test_input_send_publishes_or_prints_usage(device, line, event):
    _, _, port = device
    dump = Dump(port)
    out = cli(port).command(line)
    if event:
        assert out == ""
        assert dump.next()[1] == event
    else:
        assert out == ("Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input "
                       "events\r\n\tsend <key> <type> - Inject input\r\n")
        with pytest.raises(AssertionError):
            dump.next(0.3)
    dump.stop()
