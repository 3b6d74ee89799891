#!/usr/bin/python3
"""Regenerates the whole asset image under assets/apps_assets and its manifest
(assets/manifest.json). The output is deterministic: the same bytes on every run.

    assets/generators/generate_all.py                 # write what differs
    assets/generators/generate_all.py --check         # exit 1 when anything committed differs
    assets/generators/generate_all.py --sheets DIR    # also write contact-sheet PNGs into DIR
"""
import json
import sys

import animations_system
import animations_vesk
import assetlib
import icons
import sounds
import status_bar_icons

MANIFEST = assetlib.ROOT / "manifest.json"
MODULES = (status_bar_icons, icons, animations_system, animations_vesk, sounds)


def manifest_text():
    entries = [assetlib.REGISTRY.entries[rel] for rel in sorted(assetlib.REGISTRY.entries)]
    total = sum(e["size"] for e in entries)
    return json.dumps({"total_bytes": total, "files": entries}, indent=1, sort_keys=True) + "\n"


def main(argv):
    sheets = None
    if "--sheets" in argv:
        sheets = argv[argv.index("--sheets") + 1]
    for module in MODULES:
        module.generate()
    status = assetlib.write_or_check(argv)
    layout = assetlib.layout_problems(fix="--check" not in argv)
    if layout and "--check" in argv:
        print("layout:", ", ".join(layout))
        status = 1
    text = manifest_text()
    if "--check" in argv:
        if not MANIFEST.exists() or MANIFEST.read_text() != text:
            print("out of date: manifest.json")
            status = 1
    elif not MANIFEST.exists() or MANIFEST.read_text() != text:
        MANIFEST.write_text(text)
    if sheets:
        import sheets as contact

        contact.write_sheets(assetlib.REGISTRY.files, sheets)
    total = sum(len(d) for d in assetlib.REGISTRY.files.values())
    print(f"{len(assetlib.REGISTRY.files)} files, {total} bytes")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
