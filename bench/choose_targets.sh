#!/usr/bin/env bash
# Measures sorvex-fit's choosing with sorvex's learner (-solver sorvex) from the
# raw public data sets: one sorvex-fit (-shuffle -scale, a lambda grid with
# -v 5, -tol) and one sorvex-predict per
# data set, LIBLINEAR -s 2 beside it on the converter's scaled files, and
# splice's test error over -seed 1..5.
# Usage: bench/choose_targets.sh [build-dir]   (data in ${SORVEX_SHARED_DATA:-../shared/data},
# beside the checkout, as the build finds it)
set -euo pipefail
cd "$(dirname "$0")/.."
b=${1:-build}/tools
d=${SORVEX_SHARED_DATA:-../shared/data}
out=bench/out/choose
mkdir -p "$out"
grid=1e-6,1e-5,1e-4,1e-3,1e-2

err() { "$b/sorvex-predict" -q "$1" "$2" | sed 's/Misclassification: \(.*\)\./\1/'; }
peer() {  # train test: LIBLINEAR -s 2 on the converter's max-abs scaling
  "$b/sorvex-convert" --scale --save-scale "$out/f.scale" "$1" "$out/tr.svm" >/dev/null
  "$b/sorvex-convert" --load-scale "$out/f.scale" "$2" "$out/te.svm" >/dev/null
  if command -v liblinear-train >/dev/null; then
    liblinear-train -s 2 -q "$out/tr.svm" "$out/ll.model"
    liblinear-predict "$out/te.svm" "$out/ll.model" /dev/null | sed 's/Accuracy = \([0-9.]*\)%.*/\1/' |
      awk '{ printf "%.2f%%\n", 100 - $1 }'
  else
    echo "(liblinear-tools not installed)"
  fi
}
fit() {  # name train test lambdas epochs seed
  local t0 t1
  t0=$(date +%s.%N)
  "$b/sorvex-fit" -q -solver sorvex -shuffle -seed "$6" -scale -lambdas "$4" -v 5 -epochs "$5" -tol 0.0001 \
    -model "$out/$1.model" "$2" >/dev/null
  t1=$(date +%s.%N)
  printf '%-10s seed %s: sorvex %s in %.2f s' "$1" "$6" "$(err "$out/$1.model" "$3")" \
    "$(echo "$t1 - $t0" | bc)"
}

"$b/sorvex-convert" --split 0.3 --shuffle "$d/madelon.train.svm.gz" "$out/mad.train.svm" \
  "$out/mad.test.svm" >/dev/null
fit a9a "$d/a9a.train.svm.gz" "$d/a9a.test.svm.gz" $grid 100 1
echo ", LIBLINEAR -s 2 $(peer "$d/a9a.train.svm.gz" "$d/a9a.test.svm.gz")"
fit splice "$d/splice.train.svm.gz" "$d/splice.test.svm.gz" $grid 100 1
echo ", LIBLINEAR -s 2 $(peer "$d/splice.train.svm.gz" "$d/splice.test.svm.gz")"
fit madelon "$out/mad.train.svm" "$out/mad.test.svm" 1e-4,1e-3,1e-2,1e-1 300 1
echo ", LIBLINEAR -s 2 $(peer "$out/mad.train.svm" "$out/mad.test.svm")"
for s in 1 2 3 4 5; do
  fit splice "$d/splice.train.svm.gz" "$d/splice.test.svm.gz" $grid 100 "$s"
  echo
done
