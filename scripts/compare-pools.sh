#!/usr/bin/env bash
# Imports every example, assimp-testmodels, conformance (tests/cts), real exporter (tests/wild) and case
# (tests/cases) COLLADA document in all four layouts with two builds of scene-import and compares the
# JSON pools and messages byte for byte: a change to how the import computes
# must not change what it gives. An archive is unpacked into a new temporary folder by every import, so that
# folder's name is the one thing left out of the comparison.
# Usage: scripts/compare-pools.sh OLD/scene-import NEW/scene-import [FILE...]
set -uo pipefail
old=${1:?old scene-import}
new=${2:?new scene-import}
shift 2
here=$(cd "$(dirname "$0")/.." && pwd)
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find "$here/examples" /usr/share/assimp/models/Collada "$here/tests/cts" "$here/tests/wild" "$here/tests/cases" -type f \( -iname '*.dae' -o -iname '*.zae' \) 2>/dev/null | sort)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The archive's folder under the temporary folder, as scene-zae-XXXXXX in paths and messages.
unpacked() { sed -E 's/scene-zae-[A-Za-z0-9]{6}/scene-zae-XXXXXX/g' "$1" >"$1.kept" && mv "$1.kept" "$1"; }
compared=0
differing=0
for file in "${files[@]}"; do
  for type in 0 1 2 3; do
    "$old" "$file" --type "$type" --format json >"$work/old.json" 2>"$work/old.err"
    old_rc=$?
    "$new" "$file" --type "$type" --format json >"$work/new.json" 2>"$work/new.err"
    new_rc=$?
    for out in old.json old.err new.json new.err; do unpacked "$work/$out"; done
    compared=$((compared + 1))
    if [ "$old_rc" -ne "$new_rc" ] || ! cmp -s "$work/old.json" "$work/new.json" || ! cmp -s "$work/old.err" "$work/new.err"; then
      differing=$((differing + 1))
      echo "DIFFERS: $file --type $type (exit $old_rc / $new_rc)"
      diff <(head -c 100000 "$work/old.json") <(head -c 100000 "$work/new.json") | head -5
    fi
  done
done
echo "$compared imports compared ($((${#files[@]})) documents x 4 layouts), $differing differ"
[ "$differing" -eq 0 ]
