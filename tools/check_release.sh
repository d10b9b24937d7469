#!/usr/bin/env bash
# Builds the release files twice from this repository's HEAD, each in a
# fresh clone in a temporary folder of its own, a few seconds apart, and
# checks that both give the same bytes, that SHA256SUMS holds, that the .exe
# has no path of either folder and no link time in it, and that the ZIP
# holds what a user needs. Given the .exe that the windows preset built and
# tested under Wine from the same commit, checks that it is the one
# released, byte for byte. Needs no network.
#
#   tools/check_release.sh [TESTED_EXE]
set -euo pipefail

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
tested_exe=${1:-}
commit=$(git -C "$repo" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/release-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Two folders of different names and depths; the ZIP's clock ticks in two
# seconds, the PE header's in one, so three seconds apart each would differ.
clones=("$work/first/building-index" "$work/the-second-one/here/src")
for clone in "${clones[@]}"; do
  [ "$clone" = "${clones[0]}" ] || sleep 3
  git clone --quiet --no-checkout "$repo" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  "$clone/tools/release.sh" "$(dirname "$clone")/out" </dev/null
done

first="$(dirname "${clones[0]}")/out"
second="$(dirname "${clones[1]}")/out"
zip_name=$(cd "$first" && echo building-index-*-Windows.zip)
failed=0
fail() { echo "$0: $*" >&2; failed=1; }

echo "== the two builds"
cmp "$first/$zip_name" "$second/$zip_name" || fail "the two builds of $zip_name differ"
cmp "$first/SHA256SUMS" "$second/SHA256SUMS" || fail "the two SHA256SUMS differ"
for out in "$first" "$second"; do
  (cd "$out" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not hold in $out"
done
cat "$first/SHA256SUMS"

echo "== inside the .exe"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$first/$zip_name")
exe=$(echo "$work"/unpacked/*/building-index.exe)
for clone in "${clones[@]}"; do
  if x86_64-w64-mingw32-strings -a "$exe" | grep -F "$clone" ||
    x86_64-w64-mingw32-strings -a -e l "$exe" | grep -F "$clone"; then
    fail "the .exe holds the path of its build, $clone (above)"
  fi
done
headers=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$exe")
stamp=$(grep '^Time/Date' <<<"$headers")
echo "$stamp"
# Left empty (1970): ld would write the link's time, or SOURCE_DATE_EPOCH.
[[ "$stamp" == *" 1970" ]] || fail "the .exe's header holds a time; -Wl,--no-insert-timestamp leaves it out"
if x86_64-w64-mingw32-objdump -h "$exe" | grep -F .debug_; then
  fail "the .exe holds debugging sections (above)"
fi
echo "building-index.exe: $(wc -c <"$exe") bytes, $zip_name: $(wc -c <"$first/$zip_name") bytes"

echo "== what a user finds in the ZIP"
cmake -DZIP="$first/$zip_name" -DWORK="$work/zip-check" -P "$repo/tests/check_windows_zip.cmake" ||
  failed=1

if [ -n "$tested_exe" ]; then
  echo "== the .exe released is the one tested under Wine"
  cmp "$exe" "$tested_exe" || fail "the released .exe is not $tested_exe"
fi

if [ "$failed" -ne 0 ]; then
  echo "$0: FAILED" >&2
  exit 1
fi
echo "== the release files of $(git -C "$repo" log -1 --format=%h) are the same bytes from two folders"
