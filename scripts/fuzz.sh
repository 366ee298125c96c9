#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# in their own build folder and runs each in turn for FUZZ_SECONDS (default 600). The corpus found
# so far is kept in $FUZZ_BUILD/corpus, so later runs go on from it; inputs that fail are written
# to $FUZZ_BUILD/findings. Exits non-zero when any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-600}
build=${FUZZ_BUILD:-build-fuzz}
targets=(fuzz_document_load fuzz_import fuzz_image)
# No seed above this size: longer inputs only slow every mutation down.
max_len=131072

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DSCENE_FUZZ=ON -DSCENE_TESTS=OFF -DSCENE_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" -t "${targets[@]}"

python3 scripts/fuzz_seeds.py . "$build/seeds" "$max_len"
mkdir -p "$build/findings" "$build/logs"

status=0
failed=0
for target in "${targets[@]}"; do
    kind=${target#fuzz_}
    kind=${kind%_load}
    corpus="$build/corpus/$kind"
    mkdir -p "$corpus"
    # The COLLADA names help the document targets only.
    dict=(-dict=fuzz/collada.dict)
    [ "$kind" != image ] || dict=()
    echo "== $target: $seconds s"
    # The memory limits make an allocation far beyond the input's size a finding of its own.
    if ! "$build/bin/$target" "$corpus" "$build/seeds/$kind" \
        "${dict[@]}" -max_len="$max_len" -max_total_time="$seconds" -timeout=30 \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" >"$build/logs/$target.log" 2>&1; then
        status=1
        failed=$((failed + 1))
        echo "$target found a fault; the input is in $build/findings, the report in $build/logs/$target.log:"
        grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error)" "$build/logs/$target.log" | head -5 || true
    fi
    grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*(DONE|INITED)" "$build/logs/$target.log" | tail -4 || true
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
exit $status
