#!/usr/bin/env bash
# What `cmake --install` puts on a Linux machine: the tool, and documents
# whose every relative link leads to a file installed beside them.
#   installed_links_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
work=$(mktemp -d "$2/installed.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work" >/dev/null
test -x "$work/bin/building-index"
docs="$work/share/doc/building-index"
test -f "$docs/README.md"
dead=0
while IFS= read -r page; do
  # Markdown links and images: ](target), without a scheme or an anchor.
  while IFS= read -r target; do
    case $target in
      *://* | '#'* | mailto:*) continue ;;
    esac
    if [ ! -e "$(dirname "$page")/${target%%#*}" ]; then
      echo "${page#"$work"/}: dead link to $target" >&2
      dead=1
    fi
  done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](\(.*\))$/\1/')
done < <(find "$docs" -name '*.md')
exit "$dead"
