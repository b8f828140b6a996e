#!/usr/bin/env bash
# Builds sorvex and the benchmarks in Release, makes the workload once (cached),
# runs the ratio benchmarks, sorvex and its peers, and prints one table.
# Usage: bench/run.sh   (data in ${SORVEX_BENCH_DATA:-~/.cache/sorvex-bench}, output in bench/out/)
# SORVEX_BENCH_BASELINE=<git revision> also builds that revision and holds
# this tree's load times against its, measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

# The two sizes can be made small to try the script itself quickly.
examples=${SORVEX_BENCH_EXAMPLES:-781265}
test_examples=${SORVEX_BENCH_TEST_EXAMPLES:-23149}
features=47152
nnz=70
lambda=1e-4
repeat=${SORVEX_BENCH_REPEAT:-3}
py=/usr/bin/python3  # the Debian interpreter, which sees the Debian scikit-learn

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
command -v liblinear-train >/dev/null || missing+=(liblinear-tools)
command -v bgzip >/dev/null || missing+=(tabix)
[ -x "$py" ] && "$py" -c 'import sklearn' 2>/dev/null || missing+=(python3-sklearn)
[ -x "$py" ] && "$py" -c 'import matplotlib' 2>/dev/null || missing+=(python3-matplotlib)
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench/run.sh needs Debian packages that are not installed:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi

build=build-bench
out=bench/out
mkdir -p "$out"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEX_BUILD_BENCH=ON &&
       cmake --build "$build" -j"$(nproc)"; } >"$out/build.log" 2>&1; then
  cat "$out/build.log" >&2
  exit 1
fi
tools=$build/bench

cache=${SORVEX_BENCH_DATA:-$HOME/.cache/sorvex-bench}
# "-sized": made since the generator writes sized gzip members, which the
# tools inflate on several threads; files of one member would not show it.
data=$cache/${examples}x${test_examples}x${features}x${nnz}-sized
if [ ! -f "$data/counts" ]; then
  echo "Making the workload in $data (once)..." >&2
  mkdir -p "$data"
  gen=("$build/tools/sorvex-gendata" --examples "$examples" --test-examples "$test_examples"
       --features "$features" --nnz "$nnz")
  "${gen[@]}" "$data/train.dat.gz" "$data/test.dat.gz"
  "${gen[@]}" "$data/train.bin.gz" "$data/test.bin.gz"
  # The peers' LIBSVM text, indices from 1; of the converter's counts the
  # table keeps examples and pairs.
  for set in train test; do
    "$build/tools/sorvex-convert" --zero-based "$data/$set.dat.gz" "$data/$set.svm" |
      sed -n 's/.*: \([0-9]*\) examples, [0-9]* features, \([0-9]*\) nonzeros, .*/\1 \2/p'
  done >"$data/counts.tmp"
  mv "$data/counts.tmp" "$data/counts"  # last: its presence marks a complete workload
fi
read -r train_n train_pairs test_n test_pairs <<<"$(tr '\n' ' ' <"$data/counts")"
# The training text as it stands, under a name the loader takes: zlib reads a
# file that is not gzip data unchanged. Made once too.
plain=$data/train-uncompressed.dat.gz
if [ ! -f "$plain" ]; then
  gzip -dc "$data/train.dat.gz" >"$plain.tmp"
  mv "$plain.tmp" "$plain"
fi

# measure FILE command...: the command's wall seconds and peak RSS (KB) into FILE.
measure() {
  local file=$1
  shift
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o "$file" -f "%e %M" "$@"
  else
    "$tools/sorvex-rusage" -o "$file" "$@"
  fi
}

# best_wall FILE command...: the best wall seconds of $repeat runs into FILE.
best_wall() {
  local file=$1 best=
  shift
  for ((k = 0; k < repeat; k++)); do
    measure "$out/one.rusage" "$@" >/dev/null
    best=$(awk -v b="$best" '{ print (b == "" || $1 < b) ? $1 : b }' "$out/one.rusage")
  done
  echo "$best" >"$file"
}
# alternate NAME...: runs the commands held in the arrays NAME... in turn,
# $repeat rounds, each one's output in $out/NAME.log and its best run (wall,
# peak RSS) in $out/NAME.rusage: a drift in the machine's speed over the
# rounds then weighs on each command alike.
alternate() {
  local name k
  for name in "$@"; do rm -f "$out/$name.rusage"; done
  for ((k = 0; k < repeat; k++)); do
    for name in "$@"; do
      local -n cmd=$name
      measure "$out/one.rusage" "${cmd[@]}" >"$out/$name.log"
      if [ ! -f "$out/$name.rusage" ] ||
         awk -v b="$(awk '{ print $1 }' "$out/$name.rusage")" '{ exit !($1 < b) }' \
           "$out/one.rusage"; then
        cp "$out/one.rusage" "$out/$name.rusage"
      fi
      unset -n cmd
    done
  done
}
wall() { awk '{ print $1 }' "$1"; }
rss_mb() { awk '{ printf "%.1f", $2 / 1024 }' "$1"; }
sorvex_error() { sed -n 's/^test:  Misclassification: \(.*\)%\.$/\1/p' "$1" | tail -n 1; }

fmt='%-34s %11s   %-34s %11s  %7s  %-9s %s\n'
# row WHAT VALUE UNIT REF REFVALUE MAXRATIO: the ratio of VALUE to REFVALUE against MAXRATIO.
row() {
  awk -v w="$1" -v v="$2" -v u="$3" -v r="$4" -v rv="$5" -v t="$6" -v fmt="$fmt" 'BEGIN {
    q = v / rv
    printf fmt, w, sprintf("%.3f %s", v, u), r, sprintf("%.3f %s", rv, u),
      sprintf("%.2fx", q), sprintf("<= %.2fx", t), (q <= t ? "PASS" : "FAIL") }'
}
# error_row WHAT ERROR REF REFERROR: the difference in points against 0.3.
error_row() {
  awk -v w="$1" -v v="$2" -v r="$3" -v rv="$4" -v fmt="$fmt" 'BEGIN {
    d = v - rv
    printf fmt, w, sprintf("%.3f %%", v), r, sprintf("%.3f %%", rv), sprintf("%+.2f", d),
      "<= 0.3 pt", ((d <= 0.3 && d >= -0.3) ? "PASS" : "FAIL") }'
}


# SORVEX_BENCH_ONLY=cores runs the rows of the threaded tools and of gzip
# alone; SORVEX_BENCH_ONLY=gzip the rows of gzip alone.
only=${SORVEX_BENCH_ONLY:-}
if [ "$only" != cores ] && [ "$only" != gzip ]; then
echo "Micro-benchmark of the vector loops..." >&2
"$tools/sorvex-vectors-bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  >"$out/vectors.txt" 2>/dev/null

echo "Ratio benchmarks (best of $repeat)..." >&2
for form in dat bin; do
  "$tools/sorvex-ratios" -repeat "$repeat" "$data/train.$form.gz" >"$out/ratios-$form.txt"
done

echo "Text load against the reference parser, allocations per example..." >&2
"$tools/sorvex-text-floor" -repeat "$repeat" "$plain" >"$out/text-floor.txt"
for form in dat bin; do
  "$tools/sorvex-load-allocations" "$data/train.$form.gz"
done >"$out/allocations.txt"

baseline=${SORVEX_BENCH_BASELINE:-}
if [ -n "$baseline" ]; then
  echo "Load times of $baseline..." >&2
  # A build of its own per revision: git archive gives the sources their
  # commit's times, older than another revision's objects, which make would
  # then keep.
  base=build-bench-baseline-$(git rev-parse --short "$baseline")
  rm -rf "$base/src"
  mkdir -p "$base/src"
  git archive "$baseline" | tar -x -C "$base/src"
  if ! { cmake -S "$base/src" -B "$base/build" -DCMAKE_BUILD_TYPE=Release -DSORVEX_BUILD_BENCH=ON \
           -DSORVEX_BUILD_TESTS=OFF &&
         cmake --build "$base/build" -j"$(nproc)" --target sorvex-ratios; } >"$out/baseline-build.log" 2>&1; then
    cat "$out/baseline-build.log" >&2
    exit 1
  fi
  # Each form once more, this tree and the baseline by turns, so that both
  # meet the machine in the same state.
  for form in dat bin; do
    "$tools/sorvex-ratios" -repeat "$repeat" "$data/train.$form.gz" >"$out/ratios-$form.txt"
    "$base/build/bench/sorvex-ratios" -repeat "$repeat" "$data/train.$form.gz" >"$out/baseline-$form.txt"
  done
fi

echo "sorvex runs..." >&2
for form in dat bin; do
  measure "$out/sorvex-$form.rusage" "$build/sorvex" "$data/train.$form.gz" "$data/test.$form.gz" \
    >"$out/sorvex-$form.log"
done

echo "Model tools..." >&2
# The rows of the tools measure sorvex's learner (-solver sorvex), against
# sorvex and the tools before; bench/solver_targets.sh measures the learners.
"$build/tools/sorvex-fit" -solver sorvex -model "$out/bench.model" "$data/train.bin.gz" >"$out/fit.log"
for form in dat bin; do
  "$tools/sorvex-ratios" -repeat "$repeat" "$data/test.$form.gz" >"$out/ratios-test-$form.txt"
  best_wall "$out/predict-$form.wall" "$build/tools/sorvex-predict" "$out/bench.model" \
    "$data/test.$form.gz"
done
grid_lambdas=(1e-4 3e-5 1e-5)
measure "$out/grid.rusage" "$build/tools/sorvex-fit" -solver sorvex -lambdas "$(IFS=,; echo "${grid_lambdas[*]}")" \
  -validation "$data/test.bin.gz" -model "$out/grid.model" "$data/train.bin.gz" >"$out/grid.log"
: >"$out/separate.walls"
for l in "${grid_lambdas[@]}"; do
  measure "$out/one.rusage" "$build/tools/sorvex-fit" -solver sorvex -lambda "$l" -model "$out/one.model" \
    "$data/train.bin.gz" "$data/test.bin.gz" >/dev/null
  awk '{ print $1 }' "$out/one.rusage" >>"$out/separate.walls"
done

echo "Beyond memory and one process..." >&2
# sorvex-fit in memory against -stream (peak RSS) and -stream -cache (wall,
# the cache made in the run itself), and a streamed run on a set three times
# the workload's size.
streams=
if "$build/tools/sorvex-fit" -help | grep -q -- '-stream'; then
  streams=1
  measure "$out/fit-stream.rusage" "$build/tools/sorvex-fit" -solver sorvex -stream -model "$out/stream.model" \
    "$data/train.bin.gz" "$data/test.bin.gz" >"$out/fit-stream.log"
  # The cache made afresh in each run, in turn with the fit in memory.
  fit_memory=("$build/tools/sorvex-fit" -solver sorvex -model "$out/mem.model" "$data/train.bin.gz"
              "$data/test.bin.gz")
  fit_cache=(sh -c 'rm -f "$0" && exec "$@"' "$out/train.cache" "$build/tools/sorvex-fit" -solver sorvex
             -stream -cache "$out/train.cache" -model "$out/cache.model" "$data/train.bin.gz"
             "$data/test.bin.gz")
  alternate fit_memory fit_cache
  rm -f "$out/train.cache"
  big=$cache/$((3 * examples))x${test_examples}x${features}x${nnz}-sized
  if [ ! -f "$big/train.bin.gz" ]; then
    mkdir -p "$big"
    "$build/tools/sorvex-gendata" --examples "$((3 * examples))" --features "$features" \
      --nnz "$nnz" "$big/train.bin.gz.tmp.bin.gz"
    mv "$big/train.bin.gz.tmp.bin.gz" "$big/train.bin.gz"
  fi
  measure "$out/fit-stream3x.rusage" "$build/tools/sorvex-fit" -solver sorvex -stream -model "$out/stream3x.model" \
    "$big/train.bin.gz" "$data/test.bin.gz" >"$out/fit-stream3x.log"
fi
# sorvex-fit-mpi with 1, 2 and 4 ranks on the training set cut into 4 shards,
# in a build of its own where MPI is found.
mpi=
mpi_build=build-bench-mpi
if { cmake -S . -B "$mpi_build" -DCMAKE_BUILD_TYPE=Release -DSORVEX_MPI=ON \
       -DSORVEX_BUILD_TESTS=OFF && cmake --build "$mpi_build" -j"$(nproc)"; } \
     >"$out/mpi-build.log" 2>&1 && [ -x "$mpi_build/tools/sorvex-fit-mpi" ]; then
  mpi=1
  if [ ! -f "$data/shard-3.bin.gz" ]; then
    "$py" bench/split_shards.py "$data/train.bin.gz" 4 "$data/shard.tmp"
    for k in 0 1 2 3; do mv "$data/shard.tmp-$k.bin.gz" "$data/shard-$k.bin.gz"; done
  fi
  mpi_flags=(--oversubscribe --bind-to none)  # each rank's threads on cores of their own
  [ "$(id -u)" -ne 0 ] || mpi_flags+=(--allow-run-as-root)
  for p in 1 2 4; do
    declare -a "mpi_$p"
    declare -n cmd=mpi_$p
    cmd=(mpirun "${mpi_flags[@]}" -np "$p" "$mpi_build/tools/sorvex-fit-mpi"
         -model "$out/mpi-$p.model" "$data"/shard-{0,1,2,3}.bin.gz -test "$data/test.bin.gz")
    unset -n cmd
  done
  alternate mpi_1 mpi_2 mpi_4
fi

echo "Converter..." >&2
# A plain conversion of the peers' LIBSVM text, and the same with the passes
# that hold the examples in memory.
for opts in plain --shuffle --scale "--shuffle --scale"; do
  args=()
  [ "$opts" = plain ] || read -ra args <<<"$opts"
  best_wall "$out/convert${opts// /}.wall" "$build/tools/sorvex-convert" "${args[@]}" \
    "$data/train.svm" "$out/convert.bin.gz"
done
rm -f "$out/convert.bin.gz"

echo "LIBLINEAR..." >&2
c=$(awk -v l="$lambda" -v n="$train_n" 'BEGIN { printf "%.10g", 1 / (l * n) }')
measure "$out/liblinear.rusage" liblinear-train -s 3 -c "$c" -B 1 "$data/train.svm" \
  "$out/liblinear.model" >"$out/liblinear-train.log"
liblinear-predict "$data/test.svm" "$out/liblinear.model" "$out/liblinear.pred" \
  >"$out/liblinear-predict.log"

echo "scikit-learn..." >&2
measure "$out/sklearn.rusage" "$py" bench/sklearn_peer.py "$data/train.svm" "$data/test.svm" \
  "$features" "$lambda" >"$out/sklearn.log"

echo "Convergence runs..." >&2
conv=()
for l in 1e-4 3e-5 1e-5; do
  "$build/sorvex" -lambda "$l" -epochs 10 "$data/train.bin.gz" "$data/test.bin.gz" \
    >"$out/convergence-$l.log"
  conv+=("$l=$out/convergence-$l.log")
done
"$tools/sorvex-linear-objective" "$out/liblinear.model" "$data/train.bin.gz" "$lambda" \
  >"$out/liblinear-objective.txt"
liblinear_cost=$(awk '{ print $2 }' "$out/liblinear-objective.txt")
"$py" bench/plot_convergence.py "$out/convergence.png" "$liblinear_cost" "${conv[@]}"
mkdir -p docs
cp "$out/convergence.png" docs/convergence.png

ll_wall=$(wall "$out/liblinear.rusage")
ll_error=$(sed -n 's/^Accuracy = .*% (\([0-9]*\)\/\([0-9]*\)).*/\1 \2/p' "$out/liblinear-predict.log" |
  awk '{ printf "%.4f", 100 * (1 - $1 / $2) }')
sk_wall=$(sed -n 's/^files_to_model_seconds //p' "$out/sklearn.log")
sk_error=$(sed -n 's/^test_error //p' "$out/sklearn.log")
if awk -v a="$ll_wall" -v b="$sk_wall" 'BEGIN { exit !(a <= b) }'; then
  peer=LIBLINEAR peer_wall=$ll_wall
else
  peer=scikit-learn peer_wall=$sk_wall
fi
budget_mb=$(awk -v p="$((train_pairs + test_pairs))" -v e="$((train_n + test_n))" \
  'BEGIN { printf "%.1f", (8 * p + 64 * e) / 1048576 }')

{
  echo "sorvex benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "workload: $train_n+$test_n examples, $train_pairs+$test_pairs pairs, $features features"
  echo
  printf "$fmt" figure value reference value ratio target result
  grep -hv '^#' "$out/ratios-dat.txt" "$out/ratios-bin.txt" "$out/text-floor.txt" \
    "$out/allocations.txt"
  if [ -n "$baseline" ]; then
    load_s() { awk '$1 == "load" { print $3; exit }' "$1"; }
    row "load train.dat.gz" "$(load_s "$out/ratios-dat.txt")" s "load train.dat.gz, $baseline" \
      "$(load_s "$out/baseline-dat.txt")" 0.92
    row "load train.bin.gz" "$(load_s "$out/ratios-bin.txt")" s "load train.bin.gz, $baseline" \
      "$(load_s "$out/baseline-bin.txt")" 1.00
  fi
  for form in dat bin; do
    row "peak RSS sorvex (.$form.gz)" "$(rss_mb "$out/sorvex-$form.rusage")" MB \
      "8 B/pair + 64 B/example" "$budget_mb" 1.15
  done
  for form in dat bin; do
    row "wall sorvex 5 epochs (.$form.gz)" "$(wall "$out/sorvex-$form.rusage")" s \
      "wall $peer (faster peer)" "$peer_wall" 0.5
  done
  for form in dat bin; do
    # The gzread floor of the test file, as sorvex-ratios timed it.
    floor=$(awk '$1 == "load" && $5 == "gzread" && $8 != "299" { print $7; exit }' \
      "$out/ratios-test-$form.txt")
    row "sorvex-predict test.$form.gz" "$(cat "$out/predict-$form.wall")" s \
      "gzread test.$form.gz" "$floor" 1.5
  done
  row "wall grid of ${#grid_lambdas[@]} lambdas (.bin.gz)" "$(wall "$out/grid.rusage")" s \
    "sum of ${#grid_lambdas[@]} sorvex-fit runs" "$(awk '{ s += $1 } END { print s }' \
    "$out/separate.walls")" 0.5
  for opts in --shuffle --scale "--shuffle --scale"; do
    row "convert $opts" "$(cat "$out/convert${opts// /}.wall")" s "convert train.svm (plain)" \
      "$(cat "$out/convertplain.wall")" 1.5
  done
  if [ -n "$streams" ]; then
    row "peak RSS sorvex-fit -stream" "$(rss_mb "$out/fit-stream.rusage")" MB \
      "peak RSS sorvex-fit in memory" "$(rss_mb "$out/fit_memory.rusage")" 0.15
    row "wall -stream -cache, 5 epochs" "$(wall "$out/fit_cache.rusage")" s \
      "wall sorvex-fit in memory" "$(wall "$out/fit_memory.rusage")" 2.0
    row "peak RSS -stream, 3x the set" "$(rss_mb "$out/fit-stream3x.rusage")" MB \
      "peak RSS sorvex-fit in memory" "$(rss_mb "$out/fit_memory.rusage")" 0.15
  fi
  if [ -n "$mpi" ]; then
    for p in 2 4; do
      row "wall sorvex-fit-mpi P = $p" "$(wall "$out/mpi_$p.rusage")" s \
        "wall sorvex-fit-mpi P = 1" "$(wall "$out/mpi_1.rusage")" "$([ $p = 4 ] && echo 0.4 || echo 0.7)"
    done
    for p in 2 4; do
      error_row "test error sorvex-fit-mpi P = $p" "$(sorvex_error "$out/mpi_$p.log")" \
        "test error P = 1" "$(sorvex_error "$out/mpi_1.log")"
    done
  fi
  for form in dat bin; do
    error_row "test error sorvex (.$form.gz)" "$(sorvex_error "$out/sorvex-$form.log")" \
      "test error LIBLINEAR" "$ll_error"
  done
  echo
  echo "peers (wall from files to a trained model, peak RSS of the process, test error):"
  printf '  %-12s %9.2f s %9s MB  %7.3f %%\n' LIBLINEAR "$ll_wall" \
    "$(rss_mb "$out/liblinear.rusage")" "$ll_error"
  printf '  %-12s %9.2f s %9s MB  %7.3f %%\n' scikit-learn "$sk_wall" \
    "$(rss_mb "$out/sklearn.rusage")" "$sk_error"
  echo "LIBLINEAR model on sorvex's objective (lambda $lambda): $(cat "$out/liblinear-objective.txt")"
  echo "sorvex wall is the whole run: loading train and test, 5 epochs, each evaluated on both."
  echo "sorvex-predict wall is the whole run (model, streamed test set), best of $repeat; the grid"
  echo "validates on the test set, and each separate run loads train and test and evaluates per epoch."
  echo "sorvex-convert writes train.svm (uncompressed LIBSVM text) to .bin.gz, best of $repeat."
  if [ -n "$streams" ]; then
    echo "-stream -cache: one run that makes the cache in its first pass; 3x set:" \
      "wall $(wall "$out/fit-stream3x.rusage") s, test error $(sorvex_error "$out/fit-stream3x.log") %."
  fi
  if [ -n "$mpi" ]; then
    echo "sorvex-fit-mpi: 4 .bin.gz shards of train.bin.gz, wall of mpirun, peak RSS of the largest" \
      "rank: P = 1 $(rss_mb "$out/mpi_1.rusage") MB, P = 4 $(rss_mb "$out/mpi_4.rusage") MB."
  fi
  echo
  echo "vector loops, median of 5 (items/s = pairs/s):"
  grep '^BM_.*_median' "$out/vectors.txt" | sed 's/^/  /'
} | tee "$out/table.txt"
fi

# The threaded tools on SORVEX_BENCH_THREADS threads (default 8): their load,
# the whole fit beside LIBLINEAR, a grid, one-vs-rest, a streamed prediction
# beside the inflate floor, one thread beside the tools as they were
# (SORVEX_BENCH_TODAY, default da1fb84: the last revision before the tools
# had threads), and peak memory.
threads=${SORVEX_BENCH_THREADS:-8}
if [ "$only" != gzip ]; then
echo "Threaded tools ($threads threads of $(nproc) cores)..." >&2
for form in dat bin; do
  "$tools/sorvex-store-load" -threads "$threads" -repeat "$repeat" "$data/train.$form.gz" \
    >"$out/store-load-$form.txt"
done
fit=$build/tools/sorvex-fit
predict=$build/tools/sorvex-predict
fit_threads=no
"$fit" -help | grep -q -- '-threads' && fit_threads=yes
if [ "$fit_threads" = yes ]; then
  # The whole fit in turn with LIBLINEAR's, the best of each.
  c=$(awk -v l="$lambda" -v n="$train_n" 'BEGIN { printf "%.10g", 1 / (l * n) }')
  fit_dat=("$fit" -solver sorvex -threads "$threads" -model "$out/fit-dat.model" "$data/train.dat.gz"
           "$data/test.dat.gz")
  liblinear_fit=(liblinear-train -s 3 -c "$c" -B 1 "$data/train.svm" "$out/liblinear.model")
  alternate fit_dat liblinear_fit
  liblinear-predict "$data/test.svm" "$out/liblinear.model" "$out/liblinear.pred" \
    >"$out/liblinear-predict.log"
  lambdas8=1e-3,3e-4,1e-4,3e-5,1e-5,3e-6,1e-6,3e-7
  # Each pair in turn, the best of each.
  grid8=("$fit" -solver sorvex -threads "$threads" -lambdas "$lambdas8" -validation "$data/test.bin.gz"
         -model "$out/grid8.model" "$data/train.bin.gz")
  one_lambda=("$fit" -solver sorvex -threads "$threads" -lambda 1e-4 -model "$out/one.model" "$data/train.bin.gz")
  alternate grid8 one_lambda
  # Ten classes from the generator's rows: the class of a row is its first
  # index modulo 10, so that the classes differ in their features.
  if [ ! -f "$data/train10.svm" ]; then
    awk '{ split($2, p, ":"); $1 = p[1] % 10; print }' "$data/train.svm" >"$data/train10.svm.tmp"
    mv "$data/train10.svm.tmp" "$data/train10.svm"
  fi
  classes10=("$fit" -solver sorvex -threads "$threads" -model "$out/classes10.model" "$data/train10.svm")
  binary_svm=("$fit" -solver sorvex -threads "$threads" -model "$out/binary-svm.model" "$data/train.svm")
  alternate classes10 binary_svm
  # The prediction in turn with the inflate floor, the best of each.
  rm -f "$out/inflate-train-dat.txt"
  floor= best=
  for ((k = 0; k < repeat; k++)); do
    "$tools/sorvex-inflate-floor" -repeat 1 "$data/train.dat.gz" >"$out/one-floor.txt"
    floor=$(awk -v b="$floor" '{ print (b == "" || $1 < b) ? $1 : b }' "$out/one-floor.txt")
    measure "$out/one.rusage" "$predict" -threads "$threads" "$out/fit-dat.model" \
      "$data/train.dat.gz" >/dev/null
    best=$(awk -v b="$best" '{ print (b == "" || $1 < b) ? $1 : b }' "$out/one.rusage")
  done
  echo "$best" >"$out/predict-train.wall"
  echo "$floor $(cut -d' ' -f2- "$out/one-floor.txt")" >"$out/inflate-train-dat.txt"
  # One thread against the tools as they were, built from that revision.
  today=${SORVEX_BENCH_TODAY:-da1fb84}
  base_today=build-bench-today-$(git rev-parse --short "$today")  # per revision, as the baseline's
  rm -rf "$base_today/src"
  mkdir -p "$base_today/src"
  git archive "$today" | tar -x -C "$base_today/src"
  if ! { cmake -S "$base_today/src" -B "$base_today/build" -DCMAKE_BUILD_TYPE=Release \
           -DSORVEX_BUILD_TESTS=OFF &&
         cmake --build "$base_today/build" -j"$(nproc)" --target sorvex-fit; } \
       >"$out/today-build.log" 2>&1; then
    cat "$out/today-build.log" >&2
    exit 1
  fi
  fit_one_thread=("$fit" -solver sorvex -threads 1 -model "$out/t1.model" "$data/train.bin.gz"
                  "$data/test.bin.gz")
  fit_today=("$base_today/build/tools/sorvex-fit" -model "$out/t0.model" "$data/train.bin.gz"
             "$data/test.bin.gz")
  alternate fit_one_thread fit_today
fi

{
  echo
  echo "threaded tools: $threads threads, nproc $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf "$fmt" figure value reference value ratio target result
  for form in dat bin; do
    t=$(awk -v n="$threads" '$3 == n && $4 == "threads" { print $5 }' "$out/store-load-$form.txt")
    ref=$(awk '$3 == "1" && $4 == "thread" { print $9 }' "$out/store-load-$form.txt")
    target=$([ "$form" = dat ] && echo 0.35 || echo 0.50)
    row "fit load train.$form.gz" "$t" s "sorvex load train.$form.gz" "$ref" "$target"
  done
  if [ "$fit_threads" = yes ]; then
    row "wall sorvex-fit 5 epochs (.dat.gz)" "$(wall "$out/fit_dat.rusage")" s \
      "wall LIBLINEAR" "$(wall "$out/liblinear_fit.rusage")" 0.25
    ll_error=$(sed -n 's/^Accuracy = .*% (\([0-9]*\)\/\([0-9]*\)).*/\1 \2/p' \
      "$out/liblinear-predict.log" | awk '{ printf "%.4f", 100 * (1 - $1 / $2) }')
    error_row "test error sorvex-fit (.dat.gz)" "$(sorvex_error "$out/fit_dat.log")" \
      "test error LIBLINEAR" "$ll_error"
    row "grid of 8 lambdas (.bin.gz)" "$(wall "$out/grid8.rusage")" s "one -lambda fit" \
      "$(wall "$out/one_lambda.rusage")" 2.0
    row "10 one-vs-rest classes (.svm)" "$(wall "$out/classes10.rusage")" s "binary fit (.svm)" \
      "$(wall "$out/binary_svm.rusage")" 2.5
    row "sorvex-predict train.dat.gz" "$(cat "$out/predict-train.wall")" s \
      "inflate train.dat.gz" "$(awk '{ print $1 }' "$out/inflate-train-dat.txt")" 1.1
    row "sorvex-fit -threads 1 (.bin.gz)" "$(wall "$out/fit_one_thread.rusage")" s \
      "sorvex-fit of $today" "$(wall "$out/fit_today.rusage")" 1.0
    fit_budget=$(awk -v p="$((train_pairs + test_pairs))" -v e="$((train_n + test_n))" \
      'BEGIN { printf "%.1f", 1.15 * (8 * p + 64 * e) / 1048576 + 64 }')
    row "peak RSS sorvex-fit (.dat.gz)" "$(rss_mb "$out/fit_dat.rusage")" MB \
      "1.15 (8 B/pair + 64 B/ex) + 64 MB" "$fit_budget" 1.0
  else
    echo "  (sorvex-fit and sorvex-predict take no -threads in this tree: their rows are not measured)"
  fi
  [ ! -f "$out/inflate-train-dat.txt" ] ||
    echo "inflate floor: $(cat "$out/inflate-train-dat.txt") (best of $repeat, in turn with sorvex-predict)"
} | tee "$out/threads-table.txt"
fi

# The gzip rows: the load of the converter's BGZF against the sized members
# of before, a file bgzip wrote, bgzip's threads on the converter's file.
bench/gzip_rows.sh "$build" "$data" "$out"
