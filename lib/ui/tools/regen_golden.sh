#!/usr/bin/env bash
# Rewrites the golden images in lib/ui/tests/golden/ from the current renderer.
# Review the changed PNGs (git diff --stat, an image viewer) before committing them.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
BUILD="${1:-$ROOT/build/asan}"
cmake --build "$BUILD" --target ui_tests -j2
UI_GOLDEN_UPDATE=1 "$BUILD/bin/ui_tests" --gtest_filter='*Golden*'
git -C "$ROOT" status --short lib/ui/tests/golden
