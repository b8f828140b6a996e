#!/usr/bin/env bash
# The bzip2, xz and zstd rows: sorvex-fit's load (sorvex-data-load, on
# SORVEX_BENCH_THREADS threads, default 8) of the benchmark set's LIBSVM text
# compressed by Debian's tools, each against its one-thread decompressor in
# the same run: bzip2 -9, lbzip2 and pbzip2 files against bzip2 -dc (target
# 0.3), xz -T0 against xz -dc -T1 (0.3), zstd against zstd -dc (1.2).
# Usage: bench/compressed.sh   (after bench/run.sh has made the workload)
# SORVEX_BENCH_COMPRESSED_LINES=N takes the first N lines of train.svm only.
set -euo pipefail
cd "$(dirname "$0")/.."

examples=${SORVEX_BENCH_EXAMPLES:-781265}
test_examples=${SORVEX_BENCH_TEST_EXAMPLES:-23149}
threads=${SORVEX_BENCH_THREADS:-8}
repeat=${SORVEX_BENCH_REPEAT:-3}
lines=${SORVEX_BENCH_COMPRESSED_LINES:-0}
cache=${SORVEX_BENCH_DATA:-$HOME/.cache/sorvex-bench}
data=$cache/${examples}x${test_examples}x47152x70-sized
[ -f "$data/train.svm" ] || { echo "no $data/train.svm: run bench/run.sh first" >&2; exit 1; }

missing=()
for tool in bzip2:bzip2 lbzip2:lbzip2 pbzip2:pbzip2 xz:xz-utils zstd:zstd; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench/compressed.sh needs: apt-get install -y ${missing[*]}" >&2
  exit 1
fi

build=build-bench
out=bench/out
mkdir -p "$out"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEX_BUILD_BENCH=ON &&
       cmake --build "$build" -j"$(nproc)" --target sorvex-data-load; } >"$out/build.log" 2>&1; then
  cat "$out/build.log" >&2
  exit 1
fi

# The files, made once.
dir=$data/compressed-$lines
mkdir -p "$dir"
src=$data/train.svm
if [ "$lines" != 0 ]; then
  src=$dir/train.svm
  [ -f "$src" ] || head -n "$lines" "$data/train.svm" >"$src"
fi
make_file() {  # make_file NAME command...: the source compressed by the command into $dir/NAME
  local name=$1
  shift
  if [ ! -f "$dir/$name" ]; then
    echo "Making $name (once)..." >&2
    "$@" <"$src" >"$dir/$name.tmp"
    mv "$dir/$name.tmp" "$dir/$name"
  fi
}
# xz writes the same blocks on any number of threads (-T0's layout: blocks
# of three times the dictionary), so it is given $threads of the cores.
make_file train.bzip2-9.svm.bz2 bzip2 -9
make_file train.lbzip2.svm.bz2 lbzip2 -9 -n "$threads"
make_file train.pbzip2.svm.bz2 pbzip2 -9 -p"$threads"
make_file train.xz-T0.svm.xz xz -T"$threads"
make_file train.zstd.svm.zst zstd -q -T"$threads"
# One block, as single-threaded xz writes it: slow to make, so only with
# SORVEX_BENCH_XZ_ONE_BLOCK=1.
if [ "${SORVEX_BENCH_XZ_ONE_BLOCK:-0}" = 1 ]; then make_file train.xz-T1.svm.xz xz -T1; fi

# best WHAT command...: the best wall seconds of $repeat runs.
best() {
  local b= t0 t1 t
  for ((k = 0; k < repeat; k++)); do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    b=$(awk -v b="$b" -v t="$t" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$b"
}
load() {  # load FILE [-decode]: sorvex-data-load's best time
  "$build/bench/sorvex-data-load" -threads "$threads" -repeat "$repeat" ${2:-} "$1" |
    awk '{ print $3 }'
}

fmt='%-40s %9s   %-28s %9s  %6s  %-6s %s\n'
row() {  # row WHAT SECONDS REF REFSECONDS MAXRATIO
  awk -v w="$1" -v v="$2" -v r="$3" -v rv="$4" -v t="$5" -v fmt="$fmt" 'BEGIN {
    q = v / rv
    printf fmt, w, sprintf("%.2f s", v), r, sprintf("%.2f s", rv), sprintf("%.2f", q),
      "<= " t, (q <= t ? "met" : "NOT MET") }'
}

echo "Timing (best of $repeat, $threads threads)..." >&2
bz=$(best bzip2 -dc "$dir/train.bzip2-9.svm.bz2")
xz1=$(best xz -dc -T1 "$dir/train.xz-T0.svm.xz")
zs=$(best zstd -dc "$dir/train.zstd.svm.zst")
{
  echo "compressed inputs, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "source: $src, $(wc -l <"$src") lines, $(stat -c %s "$src") bytes; $threads threads"
  printf "$fmt" "what" "time" "against" "time" "ratio" "target" ""
  for f in bzip2-9 lbzip2 pbzip2; do
    row "load .bz2 ($f)" "$(load "$dir/train.$f.svm.bz2")" "bzip2 -dc (bzip2 -9 file)" "$bz" 0.3
    row "  its decompression alone" "$(load "$dir/train.$f.svm.bz2" -decode)" \
      "bzip2 -dc (bzip2 -9 file)" "$bz" 0.3
  done
  row "load .xz (xz -T0)" "$(load "$dir/train.xz-T0.svm.xz")" "xz -dc -T1" "$xz1" 0.3
  row "  its decompression alone" "$(load "$dir/train.xz-T0.svm.xz" -decode)" "xz -dc -T1" \
    "$xz1" 0.3
  if [ -f "$dir/train.xz-T1.svm.xz" ]; then
    row "load .xz (xz -T1, one block)" "$(load "$dir/train.xz-T1.svm.xz")" \
      "xz -dc -T1 (-T0 file)" "$xz1" 1.2
  fi
  row "load .zst" "$(load "$dir/train.zstd.svm.zst")" "zstd -dc" "$zs" 1.2
  row "  its decompression alone" "$(load "$dir/train.zstd.svm.zst" -decode)" "zstd -dc" "$zs" 1.2
  # The parse's floor: the same text, not compressed.
  row "load plain .svm" "$(load "$src")" "zstd -dc" "$zs" 1.2
} | tee "$out/compressed.txt"
