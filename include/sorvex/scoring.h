// A model applied to the examples of a data file: the counts its predictions
// make, and where asked a file of one line per example.
#ifndef SORVEX_PUBLIC_SCORING_H
#define SORVEX_PUBLIC_SCORING_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sorvex/failure.h"
#include "sorvex/model.h"
#include "sorvex/problem.h"

namespace sorvex {

struct Scores {
  long long examples = 0;
  long long positives = 0;  // examples of the larger of two labels
  long long negatives = 0;
  long long errors = 0;     // an unknown label is always one
  bool plus_minus = false;  // the model's labels are -1 and +1
  // Of one learner: its objective on the examples (mean loss, of the model's
  // loss, plus lambda/2 w.w), as sorvex's evaluation prints it.
  double cost = 0;
  // Of one learner per label: K x K counts, row the example's label and
  // column the predicted one, in the model's labels' order.
  std::vector<long long> confusion;
  // The labels the model does not know, each with its count, ascending.
  std::vector<std::pair<double, long long>> unknown;
  // The largest feature index of the data (-1: none), and the examples that
  // hold an index at or past the model's dimension, whose values there
  // contribute nothing.
  long long largest_index = -1;
  long long beyond_dimension = 0;

  double misclassification() const {  // percent
    return examples ? double(errors) * 100 / double(examples) : 0;
  }
};

// Where score_file writes one line per example: a file, written whole or not
// at all, or the caller's writer (such as one of standard output), handed the
// lines in order as they are made.
struct LineOutput {
  std::string path;  // the file; empty: the writer, if set, else no lines
  // Takes the next lines; returns false with the reason when they did not go
  // out, which ends the scoring.
  std::function<bool(const std::string &lines, std::string &reason)> writer;
  std::string writer_name = "standard output";  // the writer's, in messages
  // The first line names the columns: "label", then each learner's class
  // (the label of the larger class of two), as the label column writes it.
  bool header = true;
};

// Scores every example of data (a Problem::file, read one example at a time)
// with model, each divided first by the model's factors, on up to `threads`
// threads (the same counts and lines for any number). Unless out is empty it
// writes OUT whole or not at all: a header line naming the columns, then per
// example the predicted label ("+1" or "-1" for a model of -1 and +1, else
// the label's shortest text) and each decision value. The data's labels are
// matched as written, or as +1 and -1 for a model of -1 and +1 and for a
// sorvex form. Fails when data cannot be opened (no input) or its form
// cannot name the model's labels (usage; a positive label given for another
// model names the parameter positive), on bad data (an empty file is one),
// and when OUT cannot be written.
[[nodiscard]] Failure score_file(const Model &model, const Problem &data, const std::string &out,
                                 unsigned threads, Scores &scores);
// The same with the lines written where out says, with or without the header.
[[nodiscard]] Failure score_file(const Model &model, const Problem &data, const LineOutput &out,
                                 unsigned threads, Scores &scores);

// The evaluation's lines of a model of one learner, as sorvex prints them:
// "Misclassification: X%." and "Cost: C." with 4 and 12 significant digits.
std::string evaluation_lines(const Scores &scores);

}  // namespace sorvex

#endif
