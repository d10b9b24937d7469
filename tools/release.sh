#!/usr/bin/env bash
# Builds the release files from the commit checked out: the Windows ZIP
# building-index-<version>-Windows.zip (the stripped .exe,
# check-pictures.cmd, the users' guide README.txt, the license and the
# example with its pictures) and SHA256SUMS for it, in OUTDIR
# (build/dist by default). The tool alone is built, without its tests, in a
# folder of its own, build/windows-release.
#
#   tools/release.sh [OUTDIR]
#
# Needs git, cmake, ninja-build, g++-mingw-w64-x86-64 and python3. The same
# commit gives the same bytes in any folder at any time, with the same
# compiler and zlib (docs/releasing.md).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd -P)
out=${1:-$repo/build/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
build="$repo/build/windows-release"

# A file changed or added but not committed would be in the ZIP, yet in no
# commit that can build it again.
if [ -n "$(git -C "$repo" status --porcelain)" ]; then
  git -C "$repo" status --short >&2
  echo "$0: the checkout has changes that are not committed (above); a release is built from a commit: commit or stash them, then run it again" >&2
  exit 1
fi
# The ZIP's times are the commit's, as is any time a tool of the build writes.
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

echo "== building the Windows executable in $build"
rm -rf "$build"
cmake -S "$repo" -B "$build" -G Ninja --log-level=WARNING \
  --toolchain "$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILDING_INDEX_TESTS=OFF
cmake --build "$build"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="building-index-$version-Windows"
cmake --install "$build" --prefix "$build/stage/$name" >/dev/null

echo "== packing $name.zip"
# Entries in name order, each with the commit's time (as UTC) and a fixed
# mode: nothing of the machine, the folder, the clock or the umask of the
# build reaches the ZIP.
python3 - "$build/stage" "$out/$name.zip.new" "$SOURCE_DATE_EPOCH" <<'EOF'
import pathlib, sys, time, zipfile

stage, zip_path, epoch = pathlib.Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
when = time.gmtime(max(epoch, 315532800))[:6]  # a ZIP's clock starts in 1980
with zipfile.ZipFile(zip_path, "w") as archive:
    for path in sorted(stage.rglob("*"), key=lambda p: p.relative_to(stage).as_posix()):
        name = path.relative_to(stage).as_posix()
        if path.is_dir():
            info = zipfile.ZipInfo(name + "/", when)
            info.external_attr = 0o40755 << 16 | 0x10  # the MS-DOS directory bit too
            data = b""
        else:
            info = zipfile.ZipInfo(name, when)
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            data = path.read_bytes()
        info.create_system = 3  # Unix, so that unzip takes the modes
        archive.writestr(info, data, compresslevel=9)
EOF
mv "$out/$name.zip.new" "$out/$name.zip"
(cd "$out" && sha256sum "$name.zip" >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS)

echo "== the release files of $(git -C "$repo" log -1 --format=%h) are in $out:"
(cd "$out" && ls -l "$name.zip" SHA256SUMS && cat SHA256SUMS)
