#!/bin/sh
# Under Wine: a helper holds the folder's lock object in the session's
# namespace (Local\) alone, as a run of other rights in the same session
# would. The tool must wait for it (and say so), write nothing meanwhile,
# and complete once the helper lets go. Then the helper holds an event
# under the lock object's name, so that no run can make its lock: the tool
# must fail on the lock's own line and change nothing.
#
#   wine_session_lock.sh WINE EXE HELPER WORK     (WINEPREFIX set)
set -eu
wine=$1 exe=$2 helper=$3 work=$4
folder="$work/folder"
rm -rf "$work" && mkdir -p "$folder"
cp "$exe" "$work/building-index.exe"
cp "$helper" "$work/holder.exe"
tool=$("$wine" winepath -w "$work/building-index.exe" 2>/dev/null | tr -d '\r')
holder=$("$wine" winepath -w "$work/holder.exe" 2>/dev/null | tr -d '\r')
printf '[buildings.House$A]\r\n' >"$folder/static.ini"

mkfifo "$work/release"
# Starts the helper (with its arguments) holding what it holds until
# descriptor 3, the release FIFO's writing end, is closed.
hold() {
  rm -f "$work/holder.out" "$work/holder.status"
  (cd "$folder" && "$wine" "$holder" "$@" <"$work/release" >"$work/holder.out" \
    2>"$work/holder.err"; echo $? >"$work/holder.status") &
  exec 3>"$work/release"
  tries=0
  until grep -q held "$work/holder.out" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -ge 600 ] || [ -e "$work/holder.status" ]; then
      echo "the helper did not take the lock ($*):" >&2
      cat "$work/holder.err" >&2
      exit 1
    fi
    sleep 0.1
  done
}
hold

(exec 3>&-; cd "$folder" && "$wine" "$tool" </dev/null >"$work/tool.out" 2>"$work/tool.err"; \
  echo $? >"$work/tool.status") &
tries=0
until grep -q 'waiting for another run in this folder to finish' "$work/tool.err" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -ge 600 ] || [ -e "$work/tool.status" ]; then
    echo "the tool did not wait for the helper's lock:" >&2
    cat "$work/tool.err" >&2
    exec 3>&-
    wait
    exit 1
  fi
  sleep 0.1
done
failed=0
if ls "$folder" | grep -q '^_'; then
  echo "the tool wrote while the helper held the lock: $(ls "$folder")" >&2
  failed=1
fi
exec 3>&-
wait
status=$(cat "$work/tool.status")
echo "the tool waited, then ended with exit $status"
[ "$status" -eq 0 ] || failed=1
[ "$(ls "$folder" | grep -c '^_')" -eq 4 ] || { echo "not four listings: $(ls "$folder")" >&2; failed=1; }

hold event
before=$(ls -l --time-style=full-iso "$folder")
status=0
(cd "$folder" && exec 3>&- && "$wine" "$tool" </dev/null >"$work/tool.out" 2>"$work/tool.err") || status=$?
exec 3>&-
wait
folder_w=$("$wine" winepath -w "$folder" 2>/dev/null | tr -d '\r')
err=$(tr -d '\r' <"$work/tool.err")
case $err in
  "building-index: cannot take its turn in the folder $folder_w: "*"; nothing was changed") ;;
  *) printf 'not the lock'\''s line: %s\n' "$err" >&2; failed=1 ;;
esac
[ "$status" -eq 1 ] || { echo "exit $status where the lock cannot be made" >&2; failed=1; }
[ "$(ls -l --time-style=full-iso "$folder")" = "$before" ] || { echo "the folder changed" >&2; failed=1; }
exit $failed
