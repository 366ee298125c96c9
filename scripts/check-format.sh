#!/usr/bin/env bash
# The code style of .clang-format, checked on every run of the tests: prints each C++ file of ours that
# clang-format would change and exits non-zero. Sources of others (the conformance suite, real exporter
# files) and generated sources are not ours to format.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is not installed"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -vE '^(tests/cts|tests/wild|tests/cases)/|/generated/')
bad=()
for file in "${files[@]}"; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [ ${#bad[@]} -gt 0 ]; then
    echo "format: clang-format -i would change:"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format has them"
