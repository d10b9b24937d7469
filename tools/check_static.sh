#!/usr/bin/env bash
# clang-format, clang-tidy and cppcheck over the sources; fails on any finding.
# Needs the default build's compile_commands.json (cmake --preset default).
set -euo pipefail
cd "$(dirname "$0")/.."

cxx_files=(src/*.cpp src/*.h tests/*.cpp tests/*.h bench/*.cpp fuzz/*.cpp)
clang-format --dry-run --Werror "${cxx_files[@]}"
echo "clang-format: clean"

[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
# The Windows side is compiled, and checked by the compiler, in the windows preset.
clang-tidy --quiet -p build/default $(ls src/*.cpp | grep -v platform_windows)
echo "clang-tidy: clean"

cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr \
  --error-exitcode=1 --quiet -I src src
echo "cppcheck: clean"
