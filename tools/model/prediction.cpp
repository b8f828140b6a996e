#include "prediction.h"

#include <charconv>

Prediction predict(ExampleStream &in, const FVector &w, double bias, std::FILE *out) {
  Prediction p;
  double y;
  SVector x;
  char line[64];
  while (in.next(y, x)) {
    double score = dot(w, x) + bias;
    p.evaluation.add(y, score);
    if (y > 0)
      p.positives++;
    else
      p.negatives++;
    if (out) {
      char *q = line;
      *q++ = score > 0 ? '+' : '-';
      *q++ = '1';
      *q++ = ' ';
      q = std::to_chars(q, line + sizeof line - 1, score).ptr;
      *q++ = '\n';
      if (std::fwrite(line, 1, static_cast<size_t>(q - line), out) !=
          static_cast<size_t>(q - line)) {
        p.stop = Prediction::write_failed;
        return p;
      }
    }
  }
  if (!in.error().empty()) p.stop = Prediction::bad_data;
  return p;
}
