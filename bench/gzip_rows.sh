#!/usr/bin/env bash
# The gzip rows of bench/run.sh: sorvex-fit's load of the converter's BGZF
# .svm.gz on SORVEX_BENCH_THREADS threads (default 8) against the load of
# the sized members the tools wrote before (SORVEX_BENCH_GZIP_TODAY, default
# 846f725: the last revision before BGZF), each tree's tools on its own file,
# all in one run; a file bgzip wrote against the converter's; bgzip -@4 -d of
# the converter's file against one thread; the converter's own wall.
# Usage: bench/gzip_rows.sh BUILD DATA OUT (run.sh calls it; DATA holds train.svm)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 data=$2 out=$3
threads=${SORVEX_BENCH_THREADS:-8}
repeat=${SORVEX_BENCH_REPEAT:-3}
today=${SORVEX_BENCH_GZIP_TODAY:-846f725}
load=$build/bench/sorvex-gzip-load
command -v bgzip >/dev/null || { echo "gzip rows need bgzip (apt-get install -y tabix)" >&2; exit 1; }

# That revision's converter, and this tree's load tool built on its libraries.
base=build-bench-gzip-$(git rev-parse --short "$today")
rm -rf "$base/src"
mkdir -p "$base/src"
git archive "$today" | tar -x -C "$base/src"
cp bench/gzip_load.cpp "$base/src/bench/"
sed -n '/^# The inflate on one thread and on N/,$p' bench/CMakeLists.txt >>"$base/src/bench/CMakeLists.txt"
if ! { cmake -S "$base/src" -B "$base/build" -DCMAKE_BUILD_TYPE=Release -DSORVEX_BUILD_TESTS=OFF \
         -DSORVEX_BUILD_BENCH=ON &&
       cmake --build "$base/build" -j"$(nproc)" --target sorvex-convert sorvex-gzip-load; } \
     >"$out/gzip-today-build.log" 2>&1; then
  cat "$out/gzip-today-build.log" >&2
  exit 1
fi

# best_wall FILE command...: the best wall seconds of $repeat runs into FILE.
best_wall() {
  local file=$1 best= t
  shift
  for ((k = 0; k < repeat; k++)); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    best=$(awk -v b="$best" -v t="$t" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$best" >"$file"
}

echo "Gzip rows ($threads threads)..." >&2
svm=$data/train.svm
# The files, each writer's conversion timed.
best_wall "$out/convert-today.wall" "$base/build/tools/sorvex-convert" "$svm" "$out/today.svm.gz"
best_wall "$out/convert-bgzf.wall" "$build/tools/sorvex-convert" "$svm" "$out/bgzf.svm.gz"
bgzip -@"$threads" -c "$svm" >"$out/bgzip.svm.gz"
best_wall "$out/bgzip-1.wall" bgzip -@1 -dc "$out/bgzf.svm.gz"
best_wall "$out/bgzip-4.wall" bgzip -@4 -dc "$out/bgzf.svm.gz"
best_wall "$out/bgzip-4-today.wall" bgzip -@4 -dc "$out/today.svm.gz"

# The loads in turn, round after round: a drift in the machine's speed then
# weighs on each alike. Columns: inflate on 1 thread, on N, the load on N.
rm -f "$out"/gzip-load-*.txt
for ((k = 0; k < repeat; k++)); do
  "$base/build/bench/sorvex-gzip-load" -threads "$threads" -repeat 1 "$out/today.svm.gz" |
    grep -v '^#' >>"$out/gzip-load-today.txt"
  for f in bgzf bgzip today; do
    "$load" -threads "$threads" -repeat 1 "$out/$f.svm.gz" | grep -v '^#' >>"$out/gzip-load-$f-here.txt"
  done
done
# best FILE COLUMN: the least value of the column.
best() { awk -v c="$2" 'NR == 1 || $c < b { b = $c } END { print b }' "$1"; }

fmt='%-36s %11s   %-38s %11s  %7s  %-9s %s\n'
row() {
  awk -v w="$1" -v v="$2" -v u="$3" -v r="$4" -v rv="$5" -v t="$6" -v fmt="$fmt" 'BEGIN {
    q = v / rv
    printf fmt, w, sprintf("%.3f %s", v, u), r, sprintf("%.3f %s", rv, u),
      sprintf("%.2fx", q), t == "" ? "" : sprintf("<= %.2fx", t),
      t == "" ? "" : (q <= t ? "PASS" : "FAIL") }'
}
{
  echo
  echo "gzip: $threads threads, nproc $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg);" \
    "$today's files: its converter's sized members"
  printf "$fmt" figure value reference value ratio target result
  row "fit load BGZF train.svm.gz" "$(best "$out/gzip-load-bgzf-here.txt" 4)" s \
    "fit load of $today on its train.svm.gz" "$(best "$out/gzip-load-today.txt" 4)" 0.80
  row "fit load bgzip's train.svm.gz" "$(best "$out/gzip-load-bgzip-here.txt" 4)" s \
    "fit load BGZF train.svm.gz" "$(best "$out/gzip-load-bgzf-here.txt" 4)" 1.05
  row "fit load $today's train.svm.gz" "$(best "$out/gzip-load-today-here.txt" 4)" s \
    "fit load of $today on its train.svm.gz" "$(best "$out/gzip-load-today.txt" 4)" 1.00
  row "inflate BGZF, $threads threads" "$(best "$out/gzip-load-bgzf-here.txt" 3)" s \
    "inflate of $today, $threads threads" "$(best "$out/gzip-load-today.txt" 3)" 1.00
  row "inflate BGZF, 1 thread" "$(best "$out/gzip-load-bgzf-here.txt" 2)" s \
    "inflate of $today, 1 thread" "$(best "$out/gzip-load-today.txt" 2)" 1.00
  row "bgzip -@4 -d BGZF train.svm.gz" "$(cat "$out/bgzip-4.wall")" s \
    "bgzip -@1 -d BGZF train.svm.gz" "$(cat "$out/bgzip-1.wall")" 0.75
  row "bgzip -@4 -d $today's train.svm.gz" "$(cat "$out/bgzip-4-today.wall")" s \
    "bgzip -@1 -d BGZF train.svm.gz" "$(cat "$out/bgzip-1.wall")" ""
  row "convert train.svm to BGZF .svm.gz" "$(cat "$out/convert-bgzf.wall")" s \
    "convert of $today to its .svm.gz" "$(cat "$out/convert-today.wall")" ""
  echo "sizes: BGZF $(stat -c %s "$out/bgzf.svm.gz"), bgzip's $(stat -c %s "$out/bgzip.svm.gz")," \
    "$today's $(stat -c %s "$out/today.svm.gz") bytes; loads best of $repeat, in turn"
} | tee "$out/gzip-table.txt"
rm -f "$out/today.svm.gz" "$out/bgzf.svm.gz" "$out/bgzip.svm.gz"
