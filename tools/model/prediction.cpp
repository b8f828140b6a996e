#include "prediction.h"

#include <charconv>
#include <vector>

#include "exit_status.h"

Prediction predict(ExampleStream &in, const FVector &w, double bias, AtomicFile *out) {
  Prediction p;
  // Lines go to out a block at a time through its own writes, which keep the
  // reason of a failure (a full disk, a file size limit).
  const size_t block = size_t{1} << 16, longest = 64;
  std::vector<char> lines(out ? block + longest : 0);
  size_t held = 0;
  double y;
  SVector x;
  while (in.next(y, x)) {
    double score = dot(w, x) + bias;
    p.evaluation.add(y, score);
    if (y > 0)
      p.positives++;
    else
      p.negatives++;
    if (out) {
      char *q = lines.data() + held;
      *q++ = score > 0 ? '+' : '-';
      *q++ = '1';
      *q++ = ' ';
      q = std::to_chars(q, lines.data() + held + longest - 1, score).ptr;
      *q++ = '\n';
      held = static_cast<size_t>(q - lines.data());
      if (held >= block) {
        if (!out->write(lines.data(), held)) {
          p.failure = write_failure(*out);
          return p;
        }
        held = 0;
      }
    }
  }
  if (!in.error().empty())
    p.failure = {exit_status::bad_data, in.error()};
  else if (held > 0 && !out->write(lines.data(), held))
    p.failure = write_failure(*out);
  return p;
}

Failure write_failure(const AtomicFile &out) {
  return {exit_status::write_failed, "cannot write " + out.target() + ": " + out.failure()};
}
