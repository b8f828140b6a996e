// A model as an ONNX graph of one ai.onnx.ml LinearClassifier over a dense
// float input of the model's dimension, the scale factors folded into the
// coefficients, in the protocol buffers form an ONNX runtime loads.
#ifndef SORVEX_ONNX_EXPORT_H
#define SORVEX_ONNX_EXPORT_H

#include <string>

#include "failure.h"
#include "model_file.h"

namespace sorvex {

// Encodes m as an ONNX model into bytes. Input "X": float [N, dimension],
// column j the model's feature j. Outputs "label" ([N], int64 when every
// label is a whole number within an int64, else strings, the labels' shortest
// text) and "scores" ([N, K], one per label: of two labels -s and s for the
// learner's s = w.x + b, so that the label is the one of the larger score as
// the learner's sign gives it, ties to the smaller). A usage failure when m
// does not fit: coefficients beyond a float's range once divided by their
// factors, or more than protocol buffers' 2 GiB.
Failure onnx_model(const ModelFile &m, std::string &bytes);

}  // namespace sorvex

#endif
