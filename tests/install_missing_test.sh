#!/usr/bin/env bash
# tools/install_missing.sh on a machine without apt or dpkg: where every
# command is there it installs nothing and says nothing; where one is
# missing it names it, and it never asks for a library it cannot check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/install-missing.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for command in cmake ninja g++; do
  printf '#!/bin/sh\n' >"$work/bin/$command"
  chmod +x "$work/bin/$command"
done
bash_path=$(command -v bash)

# A PATH with only these commands: no apt-get, no dpkg-query.
check() {  # expected status, expected stderr, packages...
  local want_status=$1 want_err=$2 status=0
  shift 2
  PATH="$work/bin" "$bash_path" -c '. "$0"; install_missing "$@"' \
    "$root/tools/install_missing.sh" "$@" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != "$want_status" ] || [ "$(cat "$work/err")" != "$want_err" ] || [ -s "$work/out" ]; then
    echo "install_missing $*: status $status, stderr: $(cat "$work/err"), stdout: $(cat "$work/out")" >&2
    echo "  expected status $want_status, stderr: $want_err" >&2
    exit 1
  fi
}

check 0 "" cmake:cmake ninja-build:ninja g++:g++ libgtest-dev
check 1 "$root/tools/install_missing.sh: missing here: strace (the command strace), chromium-driver (the command chromedriver); please install them (there is no apt-get here to do it)" \
  cmake:cmake strace:strace libgtest-dev chromium-driver:chromedriver g++:g++
echo "install_missing: right without apt"
