#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would: on a minimal Debian 12
# root (debootstrap --variant=minbase bookworm), entered with chroot as root
# with a clean environment, in a fresh clone of this repository. Fails when
# either command fails, when the example's listings are missing, or when
# any test failed or was skipped. Needs root and debootstrap.
#
#   tools/check_fresh_debian.sh
#
# The minimal root is built once and kept (FRESH_ROOT_CACHE, by default
# /var/cache/building-index/bookworm-minbase); each check works in a copy
# of it, which is removed afterwards with every mount made for it.
set -euo pipefail

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
logs="$repo/build/fresh-debian"
cache=${FRESH_ROOT_CACHE:-/var/cache/building-index/bookworm-minbase}

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root (debootstrap, mounts, chroot)" >&2
  exit 2
fi
command -v debootstrap >/dev/null || { echo "$0: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

# The Debian mirror apt uses here: the first source for bookworm itself,
# from deb822 files or one-line lists.
debian_mirror() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      /^[ \t]*$/ { if (uri && suite) { print uri; exit } uri = ""; suite = 0; next }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
      END { if (uri && suite) print uri }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { sub(/^deb +(\[[^]]*\] +)?/, ""); if ($2 == "bookworm") print $1 }' "$file"
  done
}

# Only sources of Debian's own archive go into the root: a third party's
# (say, a newer Node) would hide exactly what this check is for.
is_debian_source() {
  local uris
  uris=$(awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }
              $1 == "deb" { sub(/^deb +(\[[^]]*\] +)?/, ""); print $1 }' "$1")
  [ -n "$uris" ] && ! grep -qvE '/debian(-security)?/?$' <<<"$uris"
}

if [ ! -e "$cache/.complete" ]; then
  mirror=$(debian_mirror | head -n 1)
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "== building a minimal Debian 12 root in $cache from $mirror"
  rm -rf "$cache.new"
  mkdir -p "$(dirname "$cache")"
  if ! debootstrap --variant=minbase bookworm "$cache.new" "$mirror" >"$cache.log" 2>&1; then
    tail -n 20 "$cache.log" >&2
    echo "$0: debootstrap failed; its output is above and in $cache.log" >&2
    exit 1
  fi
  rm -rf "$cache"
  mv "$cache.new" "$cache"
  touch "$cache/.complete"
fi

work=$(mktemp -d /var/tmp/fresh-debian.XXXXXX)
root="$work/root"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  # Nothing of the host may be removed through a mount that is still there.
  if findmnt -rn -o TARGET | grep -q "^$root"; then
    echo "$0: mounts remain under $root; left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
mount_in_root() { # TYPE-or-bind SOURCE TARGET
  mkdir -p "$root$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$root$3"; else mount -t "$1" "$2" "$root$3"; fi
  mounted+=("$root$3")
}

echo "== copying the minimal root to $root"
cp -a "$cache" "$root"
rm -f "$root/.complete"
mount_in_root proc proc /proc
mount_in_root sysfs sys /sys
mount_in_root bind /dev /dev
mount_in_root bind /dev/pts /dev/pts
mount_in_root tmpfs tmpfs /dev/shm
mount_in_root tmpfs tmpfs /tmp

cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# debootstrap writes no /etc/hosts, which every installed Debian has (the
# installer, or a container's runtime, writes it): without it "localhost"
# is not found, and the WebDriver client cannot reach chromedriver.
[ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] && is_debian_source "$file" && cp "$file" "$root$file"
done
# Certificate authorities this machine was given locally (an HTTPS proxy's,
# say): a root that installs ca-certificates then trusts them too.
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi

git clone --quiet "$repo" "$root/root/building-index"
echo "== cloned $(git -C "$root/root/building-index" log -1 --format='%h %s')"

failed=0
mkdir -p "$logs"
run_in_root() { # NAME COMMAND
  local log="$logs/$1.log" start status=0
  start=$(date +%s)
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/building-index && $2" </dev/null >"$log" 2>&1 || status=$?
  echo "== $2: exit $status after $(($(date +%s) - start)) s; the last lines it printed (all in $log):"
  tail -n "$([ "$status" -eq 0 ] && echo 15 || echo 80)" "$log" | sed 's/^/   | /'
  [ "$status" -eq 0 ] || failed=1
}

run_in_root example ./try-example.sh
for listing in _StaticInfoSTD.txt _StaticImagesSTD.html _StaticInfoZORPlus.txt _StaticImagesZOPPlus.html; do
  if [ ! -s "$root/root/building-index/build/release/example/$listing" ]; then
    echo "$0: the example's $listing is missing" >&2
    failed=1
  fi
done

run_in_root tests ./run-tests.sh
if ! grep -q '^100% tests passed, 0 tests failed' "$logs/tests.log"; then
  echo "$0: not every test passed" >&2
  failed=1
fi
if grep -qE 'Skipped|Not Run|did not run' "$logs/tests.log"; then
  grep -E 'Skipped|Not Run' "$logs/tests.log" >&2 || true
  echo "$0: a test was skipped" >&2
  failed=1
fi
packages=$(chroot "$root" dpkg-query -W -f='.\n' | wc -l)
echo "== packages installed in the root: $(find "$cache/var/lib/dpkg/info" -name '*.list' | wc -l) before, $packages after"

if [ "$failed" -ne 0 ]; then
  echo "$0: FAILED on a fresh Debian 12 root" >&2
  exit 1
fi
echo "== both commands passed on a fresh Debian 12 root, no test skipped"
