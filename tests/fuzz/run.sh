#!/usr/bin/env bash
# Runs one fuzz target on a scratch copy of its committed corpus for a bounded
# time: run.sh TARGET CORPUS SECONDS [DICT]. SORVEX_FUZZ_SECONDS in the
# environment overrides SECONDS. A finding is kept and its path printed.
set -euo pipefail
target=$1
corpus=$2
seconds=${SORVEX_FUZZ_SECONDS:-$3}
dict=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvex-fuzz-run-XXXXXX")
mkdir "$work/corpus"
cp "$corpus"/* "$work/corpus/"
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$work/")
if [ -n "$dict" ]; then args+=(-dict="$dict"); fi

status=0
"$target" "${args[@]}" "$work/corpus" || status=$?
if [ $status -ne 0 ]; then
  echo "fuzz finding (status $status), input kept in $work:" >&2
  ls "$work" >&2
  exit $status
fi
rm -rf "$work"
