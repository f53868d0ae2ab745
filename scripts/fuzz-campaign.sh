#!/usr/bin/env bash
# A fuzzing campaign: scripts/fuzz-campaign.sh MINUTES
#
# Runs every harness for MINUTES of wall-clock time in all, two harnesses at a time (one per
# core), so each harness gets 2 * MINUTES / (number of harnesses) minutes. Builds the fuzz
# preset first when needed. The corpora live outside the tree and grow from campaign to
# campaign:
#   ${TAVRIX_FUZZ_DIR:-~/.cache/tavrix-fuzz}/corpus/<harness>    started from the generated
#       seeds and fuzz/regressions/<harness> (which are also read on every run)
#   .../findings/<harness>/   the input of a finding (crash-*, timeout-*, oom-*, leak-*)
#   .../logs/<harness>.log    libFuzzer's output of the last campaign
# The first finding stops the campaign; its input's path is printed. Once the fault is fixed,
# commit that input to fuzz/regressions/<harness>/ with the fix (CTest replays it).
#
# At the end, per harness: executions, exec/s, corpus size in files, and libFuzzer's coverage
# (cov: edges, ft: features) when the corpus was loaded and at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh

if [ $# -ne 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -eq 0 ]; then
  echo "usage: $0 MINUTES" >&2
  exit 2
fi
minutes="$1"

root="${TAVRIX_FUZZ_DIR:-$HOME/.cache/tavrix-fuzz}"
fuzz_corpus_root="$root/corpus"
fuzz_findings_root="$root/findings"
fuzz_log_root="$root/logs"

fuzz_build_all

mapfile -t harnesses < <(fuzz_harnesses)
count=${#harnesses[@]}
# Rounds of $fuzz_slots harnesses fill the time box.
rounds=$(((count + fuzz_slots - 1) / fuzz_slots))
seconds=$((minutes * 60 / rounds))

# A new corpus starts from the seeds and regressions, so that its size counts them.
for harness in "${harnesses[@]}"; do
  corpus="$fuzz_corpus_root/$harness"
  mkdir -p "$corpus"
  if [ "$(fuzz_files "$corpus")" -eq 0 ]; then
    find "$fuzz_seeds/$harness" "fuzz/regressions/$harness" -type f ! -name '.*' -exec cp {} "$corpus/" \;
  fi
done

echo "== campaign: $count harnesses, ${seconds} s each, $fuzz_slots at a time; corpora in $fuzz_corpus_root"
fuzz_run_all "$seconds" 1 "${harnesses[@]}"
if [ "$fuzz_failed" -ne 0 ]; then
  echo "campaign stopped at a finding:"
  printf '  %s\n' "${fuzz_findings[@]}"
  echo "reproduce: $fuzz_build/fuzz/fuzz_<harness> INPUT (or fuzz_<harness>_replay INPUT from any build)"
  exit 1
fi
echo "campaign: $fuzz_passed harnesses ran without a finding"
