#!/bin/sh
# Under Wine, which cannot send console events: the tool built with its
# test hook calls the console handler on a thread of its own, as Windows
# does, just before the listings' switch begins or as it has just begun,
# and holds the run there until the handler has returned or holds the
# process; the hook ends the process as Windows would once a handler
# returns from a closed window or a shutdown. For every event but a
# logoff: before the switch the old set stays, in the switch the new set is
# put in place; either way nothing else is left and the run ends as by
# Ctrl-C (0xC000013A, of which the Unix side sees the low byte, 58). A
# logoff, which only a run started by a service receives and which may be
# any user's, changes nothing: the new set, exit 0.
#
#   wine_console_events.sh WINE EXE WORK     (WINEPREFIX set)
set -eu
wine=$1 exe=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cp "$exe" "$work/building-index.exe"
tool=$("$wine" winepath -w "$work/building-index.exe" 2>/dev/null | tr -d '\r')
listings="_StaticImagesSTD.html _StaticImagesZOPPlus.html _StaticInfoSTD.txt _StaticInfoZORPlus.txt"

prepare() {
  rm -rf "$1" && mkdir -p "$1"
  printf '[buildings.House$A]\r\n[buildings.Plate$B]\r\n[buildings.House$C]\r\n' >"$1/static.ini"
  for listing in $listings; do
    printf 'old %s\r\n' "$listing" >"$1/$listing"
  done
}

# The new set, from a run without an event.
prepare "$work/new"
(cd "$work/new" && "$wine" "$tool" </dev/null >/dev/null 2>"$work/new.err")
prepare "$work/old"

failed=0
for when in BEFORE_SWITCH IN_SWITCH; do
  [ $when = BEFORE_SWITCH ] && expected=old || expected=new
  # CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
  # CTRL_SHUTDOWN_EVENT.
  for event in 0 1 2 5 6; do
    folder="$work/$when-$event"
    prepare "$folder"
    status=0
    (cd "$folder" && env "BUILDING_INDEX_CONSOLE_EVENT_$when=$event" "$wine" "$tool" \
      </dev/null >"$folder.out" 2>"$folder.err") || status=$?
    want_set=$expected want_status=58
    [ $event = 5 ] && want_set=new want_status=0
    problem=
    [ "$status" -eq $want_status ] || problem="exit $status"
    [ -s "$folder.out" ] || [ -s "$folder.err" ] && problem="$problem, printed something"
    left=$(ls "$folder" | grep -v '^static.ini$' | tr '\n' ' ')
    [ "$left" = "$listings " ] || problem="$problem, the folder holds: $left"
    for listing in $listings; do
      cmp -s "$folder/$listing" "$work/$want_set/$listing" ||
        problem="$problem, $listing is not the $want_set one"
    done
    if [ -n "$problem" ]; then
      echo "event $event, $when: $problem" >&2
      cat "$folder.err" >&2
      failed=1
    else
      echo "event $event, $when: the $want_set set, exit $want_status"
    fi
  done
done
exit $failed
