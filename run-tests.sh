#!/usr/bin/env bash
# Builds building-index with its tests and runs the whole suite: the
# listings byte for byte, the replacement of the listings under real faults
# (strace), and the gallery pages in headless Chromium. Installs what the
# suite needs first, and only what is missing.
set -euo pipefail
cd "$(dirname "$0")"
. tools/install_missing.sh
install_missing cmake ninja-build g++ libgtest-dev strace chromium
command -v npm >/dev/null || install_missing nodejs npm
# playwright-core drives Debian's chromium; it downloads no browser of its own.
[ -d tests/browser/node_modules/playwright-core ] ||
  npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error

cmake --workflow --preset test
