#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for FUZZ_SECONDS (default 60) and
# copies each crash, leak, timeout or out-of-memory input it finds into
# tests/data/<format>/bad/fuzz/<target>/, where the replay test runs it.
# Usage: [FUZZ_SECONDS=s] [FUZZ_JOBS=n] fuzz/run.sh BUILD_DIR [TARGET ...]
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=$1; shift
SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
WORK=$BUILD/fuzz/work

format_of() {
  case "$1" in
    md_*) echo md ;;
    lammps_*) echo lammps ;;
    of_*) echo openfoam ;;
    serial_cfd_*) echo serial_cfd ;;
    cfd_*) echo cfd ;;
    channelflow_*) echo channelflow ;;
    mol_*) echo molecules ;;
    coupled_*) echo coupled ;;
    *) echo "$1" ;;
  esac
}

# Inputs up to these sizes: the seeds' (a whole mesh is the largest), with room to grow.
max_len_of() {
  case "$1" in
    of_mesh) echo 131072 ;;
    of_field|lammps_chunk|mol_dcd) echo 65536 ;;
    cmdline) echo 1024 ;;
    *) echo 8192 ;;
  esac
}

dict_args() {
  local dict=fuzz/dict/$(format_of "$1").dict
  [ -f "$dict" ] && echo "-dict=$dict"
}

# One libFuzzer run; it stops at its first finding, so the caller starts it again
# until the time is spent. Prints the executions it made.
run_once() {
  local target=$1 seconds=$2 log=$3
  "$BUILD/fuzz/fuzz_$target" "$WORK/$target/corpus" "$BUILD/fuzz/seeds/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -max_len="$(max_len_of "$target")" $(dict_args "$target") \
    -artifact_prefix="$WORK/$target/artifacts/" -print_final_stats=1 >"$log" 2>&1
  grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{n += $2} END {print n + 0}'
}

# A finding shrunk by libFuzzer (crashes and out-of-memory: the input keeps failing)
# for MINIMIZE_SECONDS (default 30) in all: its own time limit holds per step only.
# The input itself when that does not work.
minimized() {
  local target=$1 finding=$2 out=$3 seconds=${MINIMIZE_SECONDS:-30}
  case "$(basename "$finding")" in
    crash-*|oom-*)
      timeout -k 5 "$seconds" "$BUILD/fuzz/fuzz_$target" -minimize_crash=1 -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=2048 -exact_artifact_path="$out" "$finding" >"$out.log" 2>&1 ;;
  esac
  [ -s "$out" ] || cp "$finding" "$out"
}

# Copies new findings into the bad folder, named by their libFuzzer kind and the
# hash of the (minimized) bytes, so the same input is kept once.
keep_findings() {
  local target=$1 dest=tests/data/$(format_of "$1")/bad/fuzz/$1 f small kind
  for f in "$WORK/$target"/artifacts/*; do
    [ -f "$f" ] || continue
    small=$WORK/$target/minimized
    rm -f "$small"
    minimized "$target" "$f" "$small"
    kind=$(basename "$f" | cut -d- -f1)
    mkdir -p "$dest"
    cp -n "$small" "$dest/$kind-$(sha1sum "$small" | cut -c1-40)"
  done
}

fuzz_target() {
  local target=$1 start=$SECONDS execs=0 runs=0
  mkdir -p "$WORK/$target/corpus" "$WORK/$target/artifacts"
  rm -f "$WORK/$target"/artifacts/*
  while :; do
    local left=$((SECONDS_PER_TARGET - (SECONDS - start)))
    [ "$left" -gt 0 ] || break
    runs=$((runs + 1))
    execs=$((execs + $(run_once "$target" "$left" "$WORK/$target/run-$runs.log")))
    # A run that found nothing used all of its time.
    ls "$WORK/$target"/artifacts/* >/dev/null 2>&1 || break
    [ "$(ls "$WORK/$target"/artifacts | wc -l)" -ge 20 ] && break
  done
  local fuzzed=$((SECONDS - start)) findings
  keep_findings "$target"
  findings=$(find "$WORK/$target/artifacts" -type f | wc -l)
  printf '%-14s %4ds %10d executions %3d findings\n' "$target" "$fuzzed" "$execs" "$findings"
  [ "$findings" -eq 0 ] || find "$WORK/$target/artifacts" -type f -printf '    %f\n'
}

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for exe in "$BUILD"/fuzz/fuzz_*; do TARGETS+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi
JOBS=${FUZZ_JOBS:-1}
echo "Fuzzing ${#TARGETS[@]} targets for ${SECONDS_PER_TARGET}s each, $JOBS at a time (logs in $WORK/<target>/)"
# Targets run side by side up to FUZZ_JOBS (each libFuzzer run takes one core);
# their summaries are printed in the targets' order once all have finished.
for t in "${TARGETS[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
  mkdir -p "$WORK"
  fuzz_target "$t" >"$WORK/$t.summary" 2>&1 &
done
wait
for t in "${TARGETS[@]}"; do cat "$WORK/$t.summary"; done
