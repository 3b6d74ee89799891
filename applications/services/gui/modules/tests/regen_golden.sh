#!/usr/bin/env bash
# Rewrites the GUI modules' golden images (modules/tests/golden/) from the current renderer.
# Look at the changed PNGs before committing them.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../.." && pwd)"
BUILD="${1:-$ROOT/build/asan}"
cmake --build "$BUILD" --target gui_modules_tests -j2
GUI_MODULES_GOLDEN_UPDATE=1 "$BUILD/bin/gui_modules_tests" --gtest_filter='*Golden*'
git -C "$ROOT" status --short applications/services/gui/modules/tests/golden
