#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, ASan+UBSan) and runs each for a
# bounded time, starting from the seeds in fuzz/corpus/. Exits non-zero on any finding;
# the crashing input lands in build-fuzz/findings/<target>/.
#
# Usage: scripts/fuzz.sh [seconds per target] [target ...]
#   targets (default: all); FUZZ_SECONDS also sets the time:
#     StateReader    the plug-in's own state reader
#     ParameterText  the parameters' text parsers
#     ProcessBlock   block processing with any parameters, MIDI and samples
#     RenderReaders  the render tool's readers of audio, MIDI and state files
#     Vst3State      the built VST3 bundle's IComponent::setState and setComponentState
#     Lv2State       the built LV2 bundle's state restore, any value of its state property
#     Lv2Patch       patch:Set messages of any property and value on the LV2 bundle's input
#     ClapState      the built CLAP module's state load, any bytes read in pieces of any size
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-${FUZZ_SECONDS:-60}}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(StateReader ParameterText ProcessBlock RenderReaders Vst3State Lv2State Lv2Patch ClapState)

fuzz_dir="$root/build-fuzz"

bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev
cmake --preset fuzz -S "$root" >/dev/null
cmake --build "$fuzz_dir" -j2 --target "${targets[@]/#/calmwick_fuzz_}" calmwick_fuzz_seeds

# The state and file readers take inputs up to 4 MB: nesting deeper than a stack holds needs a few
# megabytes, which the seeds' nested documents, trees and arrays and the dictionaries' tokens build.
# Their restores run on a thread with a 256 kB stack, as some hosts' worker threads have.
declare -A max_len=([StateReader]=4194304 [ParameterText]=256 [ProcessBlock]=16384 [RenderReaders]=4194304
    [Vst3State]=4194304 [Lv2State]=4194304 [Lv2Patch]=4096 [ClapState]=4194304)
# They also start from seeds of 4 MB of each crafted shape (written here, by calmwick_fuzz_seeds),
# with inputs of any length from the first run (-len_control=0), and a timeout that an input of
# that size meets only when its reader is slower than linear: the slowest of them, read in linear
# time under the sanitizers, takes half a second.
declare -A large=([StateReader]=1 [RenderReaders]=1 [Vst3State]=1 [Lv2State]=1 [ClapState]=1)
failed=()

for target in "${targets[@]}"; do
    corpus="$fuzz_dir/corpus/$target"
    findings="$fuzz_dir/findings/$target"
    mkdir -p "$corpus" "$findings"
    dictionary=()
    [ -f "$root/fuzz/$target.dict" ] && dictionary=(-dict="$root/fuzz/$target.dict")
    seeds=()
    [ -d "$root/fuzz/corpus/$target" ] && seeds=("$root/fuzz/corpus/$target")
    options=(-timeout=30)

    if [ -n "${large[$target]:-}" ]; then
        large_seeds="$fuzz_dir/seeds/$target"
        rm -rf "$large_seeds" && mkdir -p "$large_seeds"
        "$fuzz_dir/fuzz/calmwick_fuzz_seeds" "$target" "$large_seeds"
        seeds+=("$large_seeds")
        options=(-timeout=10 -len_control=0)
    fi

    echo "== $target: ${seconds}s"
    if ! "$fuzz_dir/fuzz/calmwick_fuzz_$target" "${dictionary[@]}" \
        -max_total_time="$seconds" "${options[@]}" -max_len="${max_len[$target]}" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" "${seeds[@]}"; then
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Findings in: ${failed[*]} (inputs in $fuzz_dir/findings/)"
    exit 1
fi
echo "No findings."
