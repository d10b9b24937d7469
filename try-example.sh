#!/usr/bin/env bash
# Builds building-index and runs it on the bundled example, then says where
# the listings are and what to open. Installs what the build needs first
# (cmake, ninja-build, g++), and only what is missing.
set -euo pipefail
cd "$(dirname "$0")"
. tools/install_missing.sh
install_missing cmake:cmake ninja-build:ninja g++:g++

log=build/try-example.log
mkdir -p build
if ! cmake --workflow --preset example >"$log" 2>&1; then
  cat "$log" >&2
  echo "$0: the build failed; the whole output is above and in $log" >&2
  exit 1
fi
folder="$PWD/build/release/example"
echo "The example's listings and pictures are in $folder"
echo "Open $folder/_StaticImagesSTD.html in a browser."
