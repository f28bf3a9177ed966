#!/usr/bin/env bash
# Builds everything and runs the test suites (under a virtual X display, for the editor tests).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_and_build

cd "$build_dir"
# -noreset: the server would otherwise reset whenever its last client leaves, refusing a test
# that connects at that moment.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure --no-tests=error -j2 "$@"
