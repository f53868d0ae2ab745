#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz preset: clang, ASan + UBSan) and fuzzes each one for a
# time box, two harnesses at a time (one per core); fails on any finding. TAVRIX_FUZZ_SECONDS
# sets the box per harness (default 90: four harnesses in about three minutes). Prints each
# harness's executions and exec/s, so that the rate shows in CI logs.
#
# The working corpus of each harness grows in build/fuzz/corpus/<harness> from run to run; a
# finding is saved in build/fuzz/artifacts/<harness>/. Once it is fixed, copy the input into
# fuzz/regressions/<harness>/, where CTest replays it on every run. Longer runs with corpora
# kept outside the tree: scripts/fuzz-campaign.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh

seconds="${TAVRIX_FUZZ_SECONDS:-90}"
fuzz_build_all

fuzz_corpus_root="$fuzz_build/corpus"
fuzz_findings_root="$fuzz_build/artifacts"
fuzz_log_root="$fuzz_build/logs"
mapfile -t harnesses < <(fuzz_harnesses)
fuzz_run_all "$seconds" 0 "${harnesses[@]}"
echo "fuzz: $fuzz_passed passed, $fuzz_failed failed"
[ "$fuzz_failed" -eq 0 ]
