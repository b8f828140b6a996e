// The note on choosing lambda and epochs that every companion's help ends
// with, one text for the four.
#ifndef SORVEX_TRAINING_NOTES_H
#define SORVEX_TRAINING_NOTES_H

namespace sorvex {

inline const char *training_notes() {
  return "Choosing lambda and epochs (sorvex, sorvex-fit): lambda stands for C = 1 /\n"
         "(lambda * n) of LIBLINEAR and scikit-learn, n the training examples\n"
         "(lambda = 1 / (C * n)). Choose it by k-fold cross-validation on the\n"
         "training set (sorvex-fit -lambdas L1,L2,... -v 5), not on the test set.\n"
         "Five epochs often under-fit data scaled to [-1, 1]: give -epochs as a\n"
         "maximum with -tol 0.0001 (stop once an epoch lowers the training cost by\n"
         "less than 0.01 %); sorvex-fit warns when the last epoch still lowered it\n"
         "by more than 1 %. LIBLINEAR's -c C is sorvex-fit's -c C.\n";
}

}  // namespace sorvex

#endif
