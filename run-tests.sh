#!/usr/bin/env bash
# Builds building-index with its tests and runs the whole suite: the
# listings byte for byte, the replacement of the listings under real faults
# (strace), and the gallery pages in headless Chromium, driven through
# Debian's chromedriver by Debian's python3-selenium. Installs what the
# suite needs first, and only what is missing.
set -euo pipefail
cd "$(dirname "$0")"
. tools/install_missing.sh
install_missing cmake:cmake ninja-build:ninja g++:g++ libgtest-dev strace:strace \
  chromium:chromium chromium-driver:chromedriver python3:python3 python3-selenium

if ! cmake --workflow --preset test; then
  echo "$0: the build or the tests failed; ctest lists each failed test above, with its output" >&2
  exit 1
fi
