#!/usr/bin/env bash
# check-pictures.cmd as a user who never opens a console meets it: a path
# with spaces dropped on it (Windows quotes it), the report in its window,
# and the window held until a key comes (here on standard input). Also
# without a path, as double-clicked beside static.ini.
#
#   wine_check_pictures_cmd.sh WINE EXE CMD WORK     (WINEPREFIX set)
set -euo pipefail
wine=$1 exe=$(realpath "$2") cmd=$(realpath "$3") work=$4
rm -rf "$work" && mkdir -p "$work" && work=$(realpath "$work")
failed=0
tool="$work/tool" gallery="$work/my town & more"
mkdir -p "$tool" "$gallery/Images"
cp "$exe" "$tool/building-index.exe"
cp "$cmd" "$tool/check-pictures.cmd"
printf '[buildings.House$Mill]\r\n[buildings.House$Bakery]\r\n' >"$gallery/static.ini"
printf 'picture' >"$gallery/Images/Mill.jpg"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# WHAT, the expected status, then the command's arguments.
check() {
  local what=$1 expected=$2 status=0
  shift 2
  printf 'x\r\n' | (cd "${here:-$tool}" && "$wine" cmd /c "$script" "$@") \
    >"$work/out" 2>"$work/err" || status=$?
  local out
  out=$(tr -d '\r' <"$work/out")
  if [ $status -eq "$expected" ] &&
    [[ $out == *'static.ini:2: no picture: Images\Bakery.jpg'* ]] &&
    [[ $out == *'1 of 2 houses has no picture in Images'* ]] &&
    [[ $out == *'ress any key'* ]] && [ -f "$gallery/_StaticImagesSTD.html" ]; then
    echo "$what: reported, waited for a key, exit $status"
  else
    echo "$what: exit $status (expected $expected); output, then errors:"
    cat "$work/out" "$work/err"
    failed=1
  fi
  rm -f "$gallery"/_Static*
}

script=check-pictures.cmd
check "static.ini dropped" 3 "$(windows_path "$gallery/static.ini")"
check "its folder dropped" 3 "$(windows_path "$gallery")"
script=$(windows_path "$tool/check-pictures.cmd") here=$gallery
check "run in the folder of static.ini" 3
exit $failed
