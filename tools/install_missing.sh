# Sourced by try-example.sh and run-tests.sh: installs, from Debian's
# packages, those of the named packages that are not there yet, and nothing
# when all are. A package is named as "package" or "package:command": one
# whose command is on the PATH counts as there, however it was installed;
# where Debian's package tool is missing, a package without a command is
# left for the build to ask for. While apt works it shows one line per step
# with a count (on a terminal, one line kept up to date); apt's whole output
# goes to a log, which is shown when apt fails.
install_missing() {
  local missing=() named="" item package command
  for item in "$@"; do
    package=${item%%:*}
    command=${item#"$package"}
    command=${command#:}
    if [ -n "$command" ] && command -v "$command" >/dev/null; then
      continue
    fi
    if command -v dpkg-query >/dev/null; then
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && continue
    elif [ -z "$command" ]; then
      continue
    fi
    missing+=("$package")
    named="${named:+$named, }$package${command:+ (the command $command)}"
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null; then
    echo "$0: missing here: $named; please install them (there is no apt-get here to do it)" >&2
    return 1
  fi
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "$0: installing ${missing[*]} needs root or sudo" >&2; return 1; }
    as_root=(sudo)
  fi
  mkdir -p build
  local log="$PWD/build/apt.log" tty=0
  [ -t 1 ] && tty=1
  echo "Installing from Debian's packages: ${missing[*]} (apt's output: $log)"
  echo "  updating the package lists"
  # DEBIAN_FRONTEND=noninteractive: no questions. Without apt-utils, debconf
  # says it delays configuring packages; that is harmless, and goes to the log.
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "$0: apt-get update failed; its output is above and in $log" >&2
    return 1
  fi
  local -
  set -o pipefail
  local status=0
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing[@]}" 2>&1 | tee -a "$log" | awk -v tty="$tty" '
      function show(text) {
        if (tty) printf "\r\033[K  %s", text; else print "  " text
        fflush()
      }
      / newly installed, / { total = $1 + $3; show("installing " total " packages with what they need") ; if (tty) print "" }
      /^Get:[0-9]+ / { fetched++; show("downloaded " fetched "/" total ": " $5) }
      /^Setting up / { done++; show("set up " done "/" total ": " $3) }
      END { if (tty && done) print "" }' || status=1
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$log" >&2
    echo "$0: apt-get install failed; its output is above and in $log" >&2
    return 1
  fi
}
