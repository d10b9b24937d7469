#!/usr/bin/env bash
# Under Wine as Russian Windows (ANSI code page 1251) and Japanese Windows
# (932): a name that is not UTF-8 is read in the system's code page, a
# double-byte character with all its bytes (its second may look like
# ASCII), while a UTF-8 name stays UTF-8. Wine takes the code page from
# LC_ALL, without the locale being installed. The text listings keep the
# bytes as they were; both gallery pages are checked byte for byte.
#
#   wine_code_pages.sh WINE EXE WORK     (WINEPREFIX set)
set -euo pipefail
wine=$1 exe=$(realpath "$2") work=$3
rm -rf "$work" && mkdir -p "$work" && work=$(realpath "$work")
failed=0

# LOCALE, then a line a name: its bytes (printf escapes) | caption | address.
# Then the picture check, with no picture there: each line names the path
# looked for, which is the gallery's own address, percent-decoded.
check_code_page() {
  local locale=$1 folder="$work/$1" name caption address field path
  local info='' std='' plus='' check='' n=0
  mkdir -p "$folder"
  printf '[buildings.Plate$Yard]\r\n' >"$folder/static.ini"
  while IFS='|' read -r name caption address; do
    printf '%b' "[buildings.House\$$name]\r\n" >>"$folder/static.ini"
    field=$(printf '%04d' $n)
    info+="$field [buildings.House\$$name] [$name.jpg]\r\n"
    std+="<img src=\"./Images/$address.jpg\">  $field $caption"
    plus+="<img src=\"./Images/$address.jpg\">  $(printf '%04d' $((n + 1))) $caption"
    path=$(printf '%b' "${address//%/\\x}")
    path=${path//&amp;/\&}
    check+="static.ini:$((n + 2)): no picture: Images\\${path//\//\\}.jpg"$'\n'
    n=$((n + 1))
  done
  local head='<head>\r\n</head>\r\n<body>\r\n' foot='</body>\r\n'
  printf '%b' "$info" >"$work/$locale.info"
  printf '%b' "$head$std$foot" >"$work/$locale.std"
  printf '%b' "$head$plus$foot" >"$work/$locale.plus"
  local status=0
  (cd "$folder" && LC_ALL=$locale "$wine" "$exe" >"$work/$locale.out" 2>"$work/$locale.err") ||
    status=$?
  if [ $status -ne 0 ] || [ -s "$work/$locale.err" ]; then
    echo "$locale: exit $status"; cat "$work/$locale.err"; failed=1; return
  fi
  local expected actual
  for pair in info:_StaticInfoSTD.txt std:_StaticImagesSTD.html plus:_StaticImagesZOPPlus.html; do
    expected="$work/$locale.${pair%%:*}" actual="$folder/${pair#*:}"
    if cmp -s "$expected" "$actual"; then
      echo "$locale: ${pair#*:} as expected"
    else
      echo "$locale: ${pair#*:} differs; expected, then written:"
      cat "$expected"; echo; cat "$actual"; echo
      failed=1
    fi
  done
  mkdir -p "$folder/Images"
  printf '%s' "$check" >"$work/$locale.check"
  echo "$n of $n houses have no picture in Images" >>"$work/$locale.check"
  status=0
  (cd "$folder" && LC_ALL=$locale "$wine" "$exe" --check-pictures >"$work/$locale.checked") ||
    status=$?
  if [ $status -eq 3 ] && tr -d '\r' <"$work/$locale.checked" | cmp -s "$work/$locale.check" -; then
    echo "$locale: the picture check looks for the gallery's addresses"
  else
    echo "$locale: picture check: exit $status; expected, then written:"
    cat "$work/$locale.check" "$work/$locale.checked"
    failed=1
  fi
}

check_code_page ru_RU.UTF-8 <<'NAMES'
\xE9\xF1|&#1081;&#1089;|%D0%B9%D1%81
\x88 & Co|&#8364; &amp; Co|%E2%82%AC &amp; Co
Sub\\\xE9|Sub\\&#1081;|Sub\\%D0%B9
Caf\xC3\xA9|Caf&#233;|Caf%C3%A9
NAMES

check_code_page ja_JP.UTF-8 <<'NAMES'
\x90\x85\x8E\xD4|&#27700;&#36554;|%E6%B0%B4%E8%BB%8A
\x83\x41&\x95\x5C%|&#12450;&amp;&#34920;%|%E3%82%A2&amp;%E8%A1%A8%25
\xB1|&#65393;|%EF%BD%B1
\xE6\xB0\xB4|&#27700;|%E6%B0%B4
NAMES

exit $failed
