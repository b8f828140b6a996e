// The first line of a prediction file: "label" and then the name of every
// other column, one blank between them.
#ifndef SORVEX_PREDICTION_HEADER_H
#define SORVEX_PREDICTION_HEADER_H

#include <string>
#include <vector>

#include "model_file.h"

namespace sorvex {

// "label c1 c2 ...\n": the label column, then columns in their order.
std::string prediction_header(const std::vector<std::string> &columns);

// The names of m's decision-value columns: each learner's class as the label
// column writes it ("+1" for a model of -1 and +1; of two other labels the
// larger; of more, every label in the model's order).
std::vector<std::string> decision_columns(const ModelFile &m);

// A label as the label column writes it: "+1" and "-1" for a model of -1
// and +1, else the shortest text that reads back as the label.
std::string label_column_text(const ModelFile &m, double label);

}  // namespace sorvex

#endif
