/*
 * Encodes a linear model as an ONNX graph by building protocol buffers messages from the inside
 * out: each helper fills a ProtoWriter that is then moved into its enclosing message. onnx_model
 * checks the size, has coefficients lay out the float rows and intercepts, wraps them in the
 * classifier node, and closes the graph and the model around it. The row count is worked out both
 * in onnx_model and in coefficients, and the two must agree. The caller's bytes are set only at
 * the end, so a failure leaves them as they were.
 */
#include "onnx_export.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "data_set.h"
#include "exit_status.h"
#include "folded_weights.h"
#include "protobuf_writer.h"
#include "shortest_number.h"
#include "version.h"

namespace sorvex {

namespace {

// Field numbers of onnx.proto's messages, and its enum values, as used here.
namespace model_proto {
// Protocol buffers identify a field by its number alone, so these values must match the schema;
// the names serve only the code here.
enum {
  ir_version = 1,
  producer_name = 2,
  producer_version = 3,
  doc_string = 6,
  graph = 7,
  opset_import = 8,
  metadata_props = 14
};
}
namespace opset_proto {
enum { domain = 1, version = 2 };
}
namespace entry_proto {
enum { key = 1, value = 2 };
}
namespace graph_proto {
enum { node = 1, name = 2, input = 11, output = 12 };
}
namespace node_proto {
enum { input = 1, output = 2, name = 3, op_type = 4, attribute = 5, domain = 7 };
}
namespace attribute_proto {
enum { name = 1, i = 3, s = 4, floats = 7, ints = 8, strings = 9, type = 20 };
}
namespace attribute_type {
// The type must agree with the value field filled: INT with i, STRING with s, FLOATS with floats,
// and so on.
enum { INT = 2, STRING = 3, FLOATS = 6, INTS = 7, STRINGS = 8 };
}
namespace value_info_proto {
enum { name = 1, type = 2 };
}
namespace type_proto {
enum { tensor_type = 1 };
}
namespace tensor_type_proto {
enum { elem_type = 1, shape = 2 };
}
namespace shape_proto {
enum { dim = 1 };
}
namespace dimension_proto {
enum { dim_value = 1, dim_param = 2 };
}
namespace data_type {
enum { FLOAT = 1, INT64 = 7, STRING = 8 };
}

// IR version 7 and opset 13, those of ONNX 1.8, and ai.onnx.ml opset 1, the
// first with LinearClassifier: the oldest that serve, for older runtimes.
constexpr int64_t kIrVersion = 7;
constexpr int64_t kOpset = 13, kMlOpset = 1;
// Protocol buffers' limit on a message.
constexpr uint64_t kMaxBytes = (uint64_t(1) << 31) - 1;

// 3.0 passes and 2.5 does not; NaN fails the first test and infinities the range. The bounds lie
// just inside 2^63, about 9.22e18, so the later cast to int64_t is defined.
bool int64_label(double l) { return std::floor(l) == l && l >= -9.2e18 && l <= 9.2e18; }

ProtoWriter attribute(const char *name, int type) {
  ProtoWriter a;
  a.bytes(attribute_proto::name, name);
  a.integer(attribute_proto::type, type);
  return a;
}

// A tensor type: elem_type, and a shape whose dims are a name (< 0) or sizes.
ProtoWriter tensor_value(const char *name, int elem_type, std::vector<int64_t> dims) {
  ProtoWriter shape;
  for (int64_t d : dims) {
    ProtoWriter dim;
    // Input and outputs share the name "N", which ties their first dimensions to the same number
    // of examples: {-1, 5} becomes [N, 5].
    if (d < 0)
      dim.bytes(dimension_proto::dim_param, "N");
    else
      dim.integer(dimension_proto::dim_value, d);
    shape.message(shape_proto::dim, std::move(dim));
  }
  ProtoWriter tensor;
  tensor.integer(tensor_type_proto::elem_type, elem_type);
  tensor.message(tensor_type_proto::shape, std::move(shape));
  ProtoWriter type;
  type.message(type_proto::tensor_type, std::move(tensor));
  ProtoWriter v;
  v.bytes(value_info_proto::name, name);
  v.message(value_info_proto::type, std::move(type));
  return v;
}

// The coefficients (a row per score, class by class) and the intercepts.
Failure coefficients(const ModelFile &m, std::vector<float> &coef, std::vector<float> &icpt) {
  const size_t learners = m.learners.size(), rows = learners == 1 ? 2 : learners;
  const size_t d = static_cast<size_t>(m.dimension);
  coef.assign(rows * d, 0);
  FoldedWeights folded(m);
  std::vector<double> row(learners);
  // The weights arrive a feature at a time across all learners, while coef is laid out class by
  // class, so this loop transposes: with d = 4, learner 2's weight of feature 1 goes to 2 * 4 + 1
  // = 9.
  for (size_t j = 0; j < d; j++) {
    folded.row(static_cast<int>(j), row.data());
    for (size_t k = 0; k < learners; k++) {
      float w = static_cast<float>(row[k]);
      // Checked after the narrowing, since a finite double such as 1e39 becomes infinite as a
      // float.
      if (!std::isfinite(w))
        return Failure(exit_status::usage,
                       "cannot export the model for ONNX: the weight of feature " +
                           std::to_string(j) + " divided by its factor is beyond a float's range");
      if (learners == 1) {
        coef[j] = -w;
        coef[d + j] = w;
      } else {
        coef[k * d + j] = w;
      }
    }
  }
  // Intercepts are appended, so icpt must come in empty, and in the order of the rows: for a
  // single learner -b goes with the negated row 0, then b with row 1.
  for (const ClassLearner &l : m.learners) {
    float b = static_cast<float>(l.bias);
    if (!std::isfinite(b))
      return Failure(exit_status::usage,
                     "cannot export the model for ONNX: a bias is beyond a float's range");
    if (learners == 1) icpt.push_back(-b);
    icpt.push_back(b);
  }
  return {};
}

// The names "X", "label" and "scores" must equal those of the graph's input and outputs in
// onnx_model, or the node is not connected to them. Labels are written in the model's order, label
// k naming row k.
ProtoWriter classifier_node(const ModelFile &m, const std::vector<float> &coef,
                            const std::vector<float> &icpt, bool int_labels) {
  ProtoWriter node;
  node.bytes(node_proto::input, "X");
  node.bytes(node_proto::output, "label");
  node.bytes(node_proto::output, "scores");
  node.bytes(node_proto::name, "classifier");
  node.bytes(node_proto::op_type, "LinearClassifier");
  node.bytes(node_proto::domain, "ai.onnx.ml");
  ProtoWriter a = attribute("coefficients", attribute_type::FLOATS);
  a.floats(attribute_proto::floats, coef.data(), coef.size());
  node.message(node_proto::attribute, std::move(a));
  a = attribute("intercepts", attribute_type::FLOATS);
  a.floats(attribute_proto::floats, icpt.data(), icpt.size());
  node.message(node_proto::attribute, std::move(a));
  if (int_labels) {
    std::vector<int64_t> labels;
    for (double l : m.labels) labels.push_back(static_cast<int64_t>(l));
    a = attribute("classlabels_ints", attribute_type::INTS);
    a.integers(attribute_proto::ints, labels.data(), labels.size());
  } else {
    a = attribute("classlabels_strings", attribute_type::STRINGS);
    for (double l : m.labels) a.bytes(attribute_proto::strings, label_text(l));
  }
  node.message(node_proto::attribute, std::move(a));
  a = attribute("multi_class", attribute_type::INT);
  a.integer(attribute_proto::i, 0);
  node.message(node_proto::attribute, std::move(a));
  // NONE keeps the scores as the plain linear values, with no softmax or logistic applied.
  a = attribute("post_transform", attribute_type::STRING);
  a.bytes(attribute_proto::s, "NONE");
  node.message(node_proto::attribute, std::move(a));
  return node;
}

void metadata(ProtoWriter &model, const char *key, const std::string &value) {
  ProtoWriter e;
  e.bytes(entry_proto::key, key);
  e.bytes(entry_proto::value, value);
  model.message(model_proto::metadata_props, std::move(e));
}

std::string number(double v) {
  std::string s;
  put_number(s, v);
  return s;
}

}  // namespace

Failure onnx_model(const ModelFile &m, std::string &bytes) {
  const uint64_t rows = m.learners.size() == 1 ? 2 : m.learners.size();
  // Tested before coef is allocated, in 64 bits so that the product does not wrap at 32. Four
  // bytes go to each float and 4096 to the rest: 10 learners of dimension 50,000,000 need
  // 2,000,004,096 bytes and pass, while dimension 54,000,000 needs 2,160,004,096 and is refused.
  if (rows * uint64_t(m.dimension) * 4 + 4096 > kMaxBytes)
    return Failure(exit_status::usage,
                   "cannot export the model for ONNX: its " + std::to_string(rows) + " x " +
                       std::to_string(m.dimension) +
                       " coefficients pass the 2 GiB a protocol buffers message holds");
  std::vector<float> coef, icpt;
  if (Failure f = coefficients(m, coef, icpt)) return f;
  bool int_labels = true;
  // One label that is not a whole number in range turns all of them into strings, as the label
  // output has a single type.
  for (double l : m.labels) int_labels &= int64_label(l);

  ProtoWriter graph;
  graph.message(graph_proto::node, classifier_node(m, coef, icpt, int_labels));
  // The floats are already encoded in the graph; assigning an empty vector gives up their storage,
  // where clear() would keep the capacity.
  coef = std::vector<float>();
  graph.bytes(graph_proto::name, "sorvex");
  graph.message(graph_proto::input, tensor_value("X", data_type::FLOAT, {-1, m.dimension}));
  graph.message(graph_proto::output,
                tensor_value("label", int_labels ? data_type::INT64 : data_type::STRING, {-1}));
  graph.message(graph_proto::output,
                tensor_value("scores", data_type::FLOAT, {-1, static_cast<int64_t>(rows)}));

  ProtoWriter model;
  model.integer(model_proto::ir_version, kIrVersion);
  model.bytes(model_proto::producer_name, "sorvex");
  model.bytes(model_proto::producer_version, kSorvexVersion);
  model.bytes(model_proto::doc_string,
              "A linear classifier trained by sorvex: the label of the largest score; input "
              "column j is the model's feature j, the scale factors folded in.");
  model.message(model_proto::graph, std::move(graph));
  // The empty domain is ONNX's default operator set; the classifier node's domain must be imported
  // too for its operator to be found.
  for (auto [domain, version] : {std::pair{"", kOpset}, std::pair{"ai.onnx.ml", kMlOpset}}) {
    ProtoWriter opset;
    opset.bytes(opset_proto::domain, domain);
    opset.integer(opset_proto::version, version);
    model.message(model_proto::opset_import, std::move(opset));
  }
  metadata(model, "loss", sgd::loss_name(m.loss));
  metadata(model, "lambda", number(m.lambda));
  metadata(model, "examples", std::to_string(m.examples));
  // With lambda 0.0001 and 1000 examples this gives C = 10.
  metadata(model, "C", number(1 / (m.lambda * double(m.examples))));
  bytes = model.release();
  return {};
}

}  // namespace sorvex
