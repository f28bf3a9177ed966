#!/usr/bin/env bash
# Builds the unit, engine, processor and editor tests with AddressSanitizer + UndefinedBehaviorSanitizer
# and with ThreadSanitizer (build-asan/, build-tsan/) and runs them. The AddressSanitizer build also
# runs the end-to-end and LV2 suites (bundles, hosts and render tool all instrumented) and the soak.
#
# Usage: scripts/test-sanitizers.sh [asan] [tsan]   (default: both)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

sanitizers=("$@")
[ ${#sanitizers[@]} -eq 0 ] && sanitizers=(asan tsan)

bash "$root/scripts/install-deps.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

for sanitizer in "${sanitizers[@]}"; do
    echo "== $sanitizer"
    cmake --preset "$sanitizer" -S "$root" >/dev/null
    targets=(calmwick_tests)
    [ "$sanitizer" = asan ] && targets+=(calmwick_endtoend_tests calmwick_lv2_tests calmwick_soak_tests)
    cmake --build "$root/build-$sanitizer" -j2 --target "${targets[@]}"

    for target in "${targets[@]}"; do
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$(find "$root/build-$sanitizer/tests" -name "$target" -type f -executable)"
    done
done
