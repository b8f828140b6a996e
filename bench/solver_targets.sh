#!/usr/bin/env bash
# The solvers' table on the public sets: sorvex-fit's one-command workflow
# (-shuffle -seed S -scale -lambdas 1e-6..1e-2 -v 5) with each -solver over
# seeds 1-5, its worst and best seed's test error and its worst wall, beside
# LIBLINEAR -s 2 / -s 3 (C chosen by 5-fold CV over the same grid, as
# C = 1 / (lambda n)) on the converter's scaled files, and scikit-learn's
# LinearSVC and averaged SGDClassifier tuned by 5-fold CV (bench/cv_peers.py).
# madelon and w8a are split 70/30 by sorvex-convert --split 0.3 --shuffle;
# rcv1's rows are unit-norm tf-idf and are not scaled.
# Usage: bench/solver_targets.sh [build-dir] [solvers...]
#   (data in ${SORVEX_SHARED_DATA:-../shared/data}; SETS="iris digits" for fewer)
set -euo pipefail
cd "$(dirname "$0")/.."
b=$(cd "${1:-build}" && pwd)/tools
shift || true
solvers=${*:-sorvex asgd}
d=$(cd "${SORVEX_SHARED_DATA:-../shared/data}" && pwd)
out=bench/out/solvers
mkdir -p "$out"
grid=1e-6,1e-5,1e-4,1e-3,1e-2
sets=${SETS:-iris digits madelon rcv1 splice w8a a9a}

"$b/sorvex-convert" --split 0.3 --shuffle "$d/madelon.train.svm.gz" "$out/madelon.train.svm" \
  "$out/madelon.test.svm" >/dev/null
"$b/sorvex-convert" --split 0.3 --shuffle "$d/w8a.train.svm.gz" "$out/w8a.train.svm" \
  "$out/w8a.test.svm" >/dev/null
files() {  # set -> "train test"
  case $1 in
    madelon | w8a) echo "$out/$1.train.svm $out/$1.test.svm" ;;
    *) echo "$d/$1.train.svm.gz $d/$1.test.svm.gz" ;;
  esac
}
err() { "$b/sorvex-predict" -q "$1" "$2" | sed -n 's/^Misclassification: \(.*\)%\./\1/p' | head -1; }

# One solver on one set over the five seeds: "worst best wall".
solver_row() {  # set solver
  local tr te scale extra t0 t1 e worst=-1 best=101 wall=0
  read -r tr te <<<"$(files "$1")"
  scale=-scale
  [ "$1" = rcv1 ] && scale=
  # sorvex's learner as README's workflow runs it; asgd with its defaults.
  extra=
  [ "$2" = sorvex ] && extra="-epochs 100 -tol 0.0001"
  for s in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    "$b/sorvex-fit" -q -solver "$2" $extra -shuffle -seed "$s" $scale -lambdas $grid -v 5 \
      -model "$out/$1.$2.model" "$tr" >/dev/null 2>"$out/$1.$2.$s.err"
    t1=$(date +%s.%N)
    e=$(err "$out/$1.$2.model" "$te")
    worst=$(echo "$e $worst" | awk '{ print ($1 > $2) ? $1 : $2 }')
    best=$(echo "$e $best" | awk '{ print ($1 < $2) ? $1 : $2 }')
    wall=$(echo "$t1 $t0 $wall" | awk '{ w = $1 - $2; print (w > $3) ? w : $3 }')
  done
  printf '%s %s %.2f' "$worst" "$best" "$wall"
}

# LIBLINEAR -s 2 and -s 3, each C of the grid by 5-fold CV: "s2 s3" test errors.
liblinear_row() {  # set
  local tr te n best bc c acc s r=""
  read -r tr te <<<"$(files "$1")"
  if [ "$1" = rcv1 ]; then
    zcat -f "$tr" >"$out/ll.tr.svm"
    zcat -f "$te" >"$out/ll.te.svm"
  else
    "$b/sorvex-convert" --scale --save-scale "$out/ll.scale" "$tr" "$out/ll.tr.svm" >/dev/null
    "$b/sorvex-convert" --load-scale "$out/ll.scale" "$te" "$out/ll.te.svm" >/dev/null
  fi
  n=$(wc -l <"$out/ll.tr.svm")
  for s in 2 3; do
    best=-1
    for l in ${grid//,/ }; do
      c=$(awk -v l="$l" -v n="$n" 'BEGIN { printf "%.6g", 1 / (l * n) }')
      acc=$(liblinear-train -q -s "$s" -B 1 -c "$c" -v 5 "$out/ll.tr.svm" | sed -n 's/.*Accuracy = \([0-9.]*\)%.*/\1/p')
      if awk -v a="$acc" -v b="$best" 'BEGIN { exit !(a > b) }'; then best=$acc; bc=$c; fi
    done
    liblinear-train -q -s "$s" -B 1 -c "$bc" "$out/ll.tr.svm" "$out/ll.model"
    r="$r $(liblinear-predict "$out/ll.te.svm" "$out/ll.model" /dev/null |
      sed -n 's/Accuracy = \([0-9.]*\)%.*/\1/p' | awk '{ printf "%.2f", 100 - $1 }')"
  done
  echo "$r"
}

printf '| set |'
for s in $solvers; do printf ' %s worst / best (wall s) |' "$s"; done
printf ' LIBLINEAR -s 2 / -s 3 | scikit-learn LinearSVC / SGD averaged |\n|---|'
for s in $solvers; do printf -- '---|'; done
printf -- '---|---|\n'
for set in $sets; do
  printf '| %s |' "$set"
  for s in $solvers; do
    read -r worst best wall <<<"$(solver_row "$set" "$s")"
    printf ' %s / %s (%s) |' "$worst" "$best" "$wall"
  done
  read -r s2 s3 <<<"$(liblinear_row "$set")"
  printf ' %s / %s |' "$s2" "$s3"
  if /usr/bin/python3 -c 'import sklearn' 2>/dev/null; then
    printf ' %s |\n' "$(/usr/bin/python3 bench/cv_peers.py "$out/ll.tr.svm" "$out/ll.te.svm")"
  else
    printf ' (python3-sklearn not installed) |\n'
  fi
done
