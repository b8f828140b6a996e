/*
 * Takes the names of a prediction file's columns from a model's labels and joins them into its
 * header line; the column names come from label_column_text, so a class is spelled one way
 * throughout.
 */
#include "prediction_header.h"

#include <charconv>

namespace sorvex {

std::string prediction_header(const std::vector<std::string> &columns) {
  std::string line = "label";
  for (const std::string &c : columns) line += ' ' + c;
  return line + '\n';
}

std::string label_column_text(const ModelFile &m, double label) {
  bool plus_minus = m.labels.size() == 2 && m.labels[0] == -1 && m.labels[1] == 1;
  if (plus_minus) return label > 0 ? "+1" : "-1";
  // The shortest text of a double takes at most 24 characters, so 32 hold it.
  char b[32];
  return std::string(b, std::to_chars(b, b + sizeof b, label).ptr);
}

std::vector<std::string> decision_columns(const ModelFile &m) {
  std::vector<std::string> names;
  if (m.labels.size() == 2) {
    names.push_back(label_column_text(m, m.labels[1]));
    return names;
  }
  for (double l : m.labels) names.push_back(label_column_text(m, l));
  return names;
}

}  // namespace sorvex
