// The sorvex library: linear SVMs trained by SGD on sparse examples. Problem,
// Parameters, Model (save, load, predict) and the training functions; lines
// go to set_print_function's, progress to set_progress_function's.
#ifndef SORVEX_PUBLIC_SORVEX_H
#define SORVEX_PUBLIC_SORVEX_H

#include "sorvex/export.h"
#include "sorvex/failure.h"
#include "sorvex/model.h"
#include "sorvex/parameters.h"
#include "sorvex/print.h"
#include "sorvex/progress.h"
#include "sorvex/problem.h"
#include "sorvex/scoring.h"
#include "sorvex/training.h"

#endif
