#!/bin/sh
# Under Wine: two runs in one folder reached by two spellings, its Unix path
# on Z: and a drive letter Q: made for it (as subst, a mapped drive or a
# junction give on Windows). The first run is held inside its second read
# of static.ini (strace's delay; its temporaries are made after the first,
# which tells a UTF-16 input) while the second starts from Q:\. The second
# must wait for the first, not take its temporaries for a dead run's
# leftovers: both succeed, and the folder holds four whole listings.
#
#   wine_two_spellings.sh WINE EXE WORK     (WINEPREFIX set)
set -eu
wine=$1 exe=$2 work=$3
folder="$work/two-spellings"
rm -rf "$work" && mkdir -p "$folder"
cp "$exe" "$work/building-index.exe"
i=0
while [ $i -lt 3000 ]; do
  printf '[buildings.House$H%d]\r\n[buildings.Plate$P%d]\r\n' $i $i
  i=$((i + 1))
done >"$folder/static.ini"
drive="$WINEPREFIX/dosdevices/q:"
rm -f "$drive"
trap 'rm -f "$drive"' EXIT
tool=$("$wine" winepath -w "$work/building-index.exe" 2>/dev/null | tr -d '\r')

(
  status=0
  cd "$folder" && strace -f -qq -o /dev/null -P "$folder/static.ini" -e trace=read,pread64 \
    -e inject=read,pread64:delay_enter=6000000:when=2 "$wine" "$tool" \
    >"$work/first.out" 2>"$work/first.err" || status=$?
  echo $status >"$work/first.status"
) &

# The first run has made its temporaries and is held in its read.
tries=0
until [ "$(ls "$folder" | grep -c '\.tmp$')" -eq 4 ]; do
  tries=$((tries + 1))
  [ $tries -lt 300 ] || { echo "the first run made no temporaries" >&2; exit 1; }
  sleep 0.1
done

if [ -e "$work/first.status" ]; then
  echo "the first run was not held in its read" >&2
  exit 1
fi

# The drive letter comes now: made before, it would be the first run's
# spelling of its folder too, as Wine names a Unix folder by its closest
# drive.
ln -s "$folder" "$drive"

# From Q:\ through a batch file, which keeps cmd's quoting out of the way.
printf 'cd /d Q:\\\r\n"%s"\r\nexit /b %%ERRORLEVEL%%\r\n' "$tool" >"$work/second.bat"
batch=$("$wine" winepath -w "$work/second.bat" 2>/dev/null | tr -d '\r')
second=0
(cd "$folder" && "$wine" cmd /c "$batch" >"$work/second.out" 2>"$work/second.err") || second=$?
wait
first=$(cat "$work/first.status")

failed=0
echo "first run (Z:): exit $first"; cat "$work/first.err"
echo "second run (Q:): exit $second"; cat "$work/second.err"
[ "$first" -eq 0 ] || failed=1
[ "$second" -eq 0 ] || failed=1
# The second may say it waits, and nothing else.
if grep -v 'waiting for another run in this folder to finish' "$work/second.err" | grep -q .; then
  failed=1
fi
[ -s "$work/first.err" ] && failed=1
left=$(ls "$folder" | grep -v '^static.ini$' | sort | tr '\n' ' ')
expected="_StaticImagesSTD.html _StaticImagesZOPPlus.html _StaticInfoSTD.txt _StaticInfoZORPlus.txt "
if [ "$left" != "$expected" ]; then
  echo "the folder holds: $left" >&2
  failed=1
fi
for listing in _StaticInfoSTD.txt _StaticInfoZORPlus.txt; do
  lines=$(grep -c 'House' "$folder/$listing" || true)
  [ "$lines" -eq 3000 ] || { echo "$listing has $lines houses" >&2; failed=1; }
done
exit $failed
