#!/usr/bin/python3
"""Sounds (.snd: raw signed 16-bit little-endian mono PCM at 44.1 kHz, no header), synthesised
from sine partials with short attacks and exponential decays.

    assets/generators/sounds.py            # rewrite the sounds
    assets/generators/sounds.py --check    # exit 1 when a committed sound differs
"""
import math
import sys

from assetlib import SND_RATE, write_or_check, write_sound


def note(freq, length_s, amplitude, decay_s, partials=((1, 1.0),), attack_s=0.004):
    """One struck note: partials (multiple, weight), a linear attack, then an exponential
    decay; the last 5 ms fade to zero so that the sound ends without a click."""
    count = int(length_s * SND_RATE)
    fade = int(0.005 * SND_RATE)
    out = []
    for i in range(count):
        t = i / SND_RATE
        env = min(1.0, t / attack_s) * math.exp(-t / decay_s)
        if i >= count - fade:
            env *= (count - i) / fade
        value = sum(w * math.sin(2 * math.pi * freq * m * t) for m, w in partials)
        out.append(amplitude * env * value)
    return out


def mix_at(track, sound, offset_s):
    start = int(offset_s * SND_RATE)
    need = start + len(sound)
    if len(track) < need:
        track.extend([0.0] * (need - len(track)))
    for i, s in enumerate(sound):
        track[start + i] += s
    return track


BELL = ((1, 1.0), (2, 0.35), (3, 0.12))


def countdown_tick():
    return note(1760, 0.08, 14000, 0.025, ((1, 1.0), (2, 0.2)))


def countdown_finish():
    track = []
    mix_at(track, note(1319, 0.25, 11000, 0.09, BELL), 0.0)
    mix_at(track, note(1760, 0.45, 12000, 0.16, BELL), 0.12)
    return track


def session_completed():
    track = []
    for i, freq in enumerate((523.25, 659.25, 783.99, 1046.5)):
        mix_at(track, note(freq, 0.9 - i * 0.05, 7000, 0.3, BELL), i * 0.13)
    return track


def volume_change():
    return note(988, 0.06, 12000, 0.02, ((1, 1.0), (3, 0.15)))


SOUNDS = [
    ("vesk", "countdown_tick.snd", countdown_tick),
    ("vesk", "countdown_finish.snd", countdown_finish),
    ("vesk", "session_completed.snd", session_completed),
    ("sound_settings", "volume_change.snd", volume_change),
]


def generate():
    for app, name, make in SOUNDS:
        write_sound(app, name, make())


def main():
    generate()
    return write_or_check(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
