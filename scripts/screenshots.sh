#!/bin/bash
# The README's pictures of the main window and the basic preferences dialog,
# taken on a real X server (Xvfb) by the layout test, which saves each window
# as it checks it (needs the packages xvfb and xauth; not part of the tests).
# Usage: scripts/screenshots.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
MV_SCREENSHOT_DIR="$PWD/docs" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  "$build/bin/ui_tests" --gtest_filter='LayoutFitTest.*'
