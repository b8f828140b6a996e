/*
 * Finds the largest absolute value of each feature, divides values by it, and writes and reads
 * these factors as text. Whether the factors come from a Measure, a given list or a file, the
 * sorted list is filled first and index_factors() then builds a lookup table from it if the
 * indices are dense enough. factor() uses that table or a binary search, and apply() asks it for
 * each pair. Both lookups need the list in ascending order.
 */
#include "feature_scale.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

#include "exit_status.h"
#include "printable.h"

namespace sorvex {

namespace {

const char header[] = "sorvex-scale 1";

// Whether a table by index of n_max entries costs no more than the factors'
// own list would, give or take a megabyte: a huge index among few features
// is looked up in the list instead.
bool table_fits(int64_t max_index, uint64_t count) {
  // The sign is tested first, as -1 cast to unsigned would be huge. With 1000 pairs the limit is 2
  // * 1000 + 1048576, so index 1050575 still gets a table.
  return max_index < 0 || static_cast<uint64_t>(max_index) < 2 * count + (1u << 20);
}

}  // namespace

void FeatureScale::index_factors() {
  table_.clear();
  // The last factor has the largest index. Leaving the table empty here is what sends factor() to
  // the binary search.
  if (factors_.empty() || !table_fits(factors_.back().i, factors_.size())) return;
  table_.assign(static_cast<size_t>(factors_.back().i) + 1, 0.0f);
  for (const Pair &f : factors_) table_[static_cast<size_t>(f.i)] = f.v;
}

FeatureScale::Measure::Measure(int64_t max_index, uint64_t nonzeros)
    : by_table(table_fits(max_index, nonzeros)) {
  // add() does not check indices against this table, so none may exceed max_index.
  if (by_table) table.assign(static_cast<size_t>(max_index + 1), 0.0f);
}

FeatureScale::Measure::Measure() : by_table(true), growing(true) {}

void FeatureScale::Measure::add(const Pair *p, size_t n) {
  if (growing && by_table) {
    seen += n;
    int64_t top = -1;
    for (size_t k = 0; k < n; k++) top = std::max<int64_t>(top, p[k].i);
    if (top >= static_cast<int64_t>(table.size())) {
      if (table_fits(top, seen)) {
        // At least doubling keeps the copying small when indices creep upward: a table of 6
        // entries that meets index 6 grows to 12, not 7.
        table.resize(std::max(static_cast<size_t>(top) + 1, 2 * table.size()), 0.0f);
      } else {
        // Zeros are left behind, since finish() drops them anyway; the change to the map is final.
        for (size_t i = 0; i < table.size(); i++)
          if (table[i] > 0) map[static_cast<int>(i)] = table[i];
        std::vector<float>().swap(table);
        by_table = false;
      }
    }
  }
  for (size_t k = 0; k < n; k++) {
    float a = std::fabs(p[k].v);
    float &m = by_table ? table[static_cast<size_t>(p[k].i)] : map[p[k].i];
    if (a > m) m = a;
  }
}

FeatureScale FeatureScale::Measure::finish() {
  FeatureScale s;
  if (by_table) {
    for (size_t i = 0; i < table.size(); i++)
      if (table[i] > 0) s.factors_.push_back(Pair{static_cast<int>(i), table[i]});
  } else {
    for (const auto &f : map)
      if (f.second > 0) s.factors_.push_back(Pair{f.first, f.second});
    std::sort(s.factors_.begin(), s.factors_.end(),
              [](const Pair &a, const Pair &b) { return a.i < b.i; });
  }
  s.index_factors();
  return s;
}

FeatureScale FeatureScale::from_factors(std::vector<Pair> factors) {
  FeatureScale s;
  s.factors_ = std::move(factors);
  s.index_factors();
  return s;
}

float FeatureScale::factor(int i) const {
  if (!table_.empty() || factors_.empty())
    return static_cast<size_t>(i) < table_.size() ? table_[static_cast<size_t>(i)] : 0.0f;
  auto it = std::lower_bound(factors_.begin(), factors_.end(), i,
                             [](const Pair &a, int b) { return a.i < b; });
  return it != factors_.end() && it->i == i ? it->v : 0.0f;
}

size_t FeatureScale::apply(Pair *p, size_t n, uint64_t &zeros) const {
  size_t kept = 0;
  for (size_t k = 0; k < n; k++) {
    float d = factor(p[k].i);
    if (d == 0) {
      // kept never passes k, so compacting in place overwrites no pair still to be read.
      p[kept++] = p[k];
      continue;
    }
    float v = static_cast<float>(static_cast<double>(p[k].v) / d);
    if (v == 0) {
      zeros++;
      continue;
    }
    // By now earlier pairs may be overwritten and zeros raised, so the caller cannot go on with p
    // as it was.
    if (!std::isfinite(v)) return SIZE_MAX;
    p[kept++] = Pair{p[k].i, v};
  }
  return kept;
}

bool FeatureScale::write(std::FILE *f) const {
  // Nine significant digits give back every float exactly.
  std::fprintf(f, "%s\n", header);
  for (const Pair &p : factors_) std::fprintf(f, "%d %.9g\n", p.i, static_cast<double>(p.v));
  return std::ferror(f) == 0;
}

Failure FeatureScale::read(const std::string &path, FeatureScale &scale) {
  scale = FeatureScale();
  std::ifstream in(path, std::ios::binary);
  if (!in) return {exit_status::no_input, "cannot open " + path + ": " + std::strerror(errno)};
  uint64_t number = 0;
  auto bad = [&](const std::string &what) {
    return Failure(exit_status::bad_data, path + ":" + std::to_string(number) + ": " + what);
  };
  std::string line;
  for (;;) {
    number++;
    if (!std::getline(in, line)) {
      if (in.bad()) return bad(std::string("cannot read: ") + std::strerror(errno));
      if (number == 1) return bad("empty, expected '" + std::string(header) + "'");
      break;
    }
    // getline sets eof when the last line lacks its newline, which catches a file cut off inside a
    // number: '7 1.25' could be the start of '7 1.257'.
    if (in.eof()) return bad("the line has no line end");
    if (number == 1) {
      if (line != header) return bad("expected '" + std::string(header) + "'");
      continue;
    }
    const char *b = line.data(), *e = b + line.size();
    const char *blank = static_cast<const char *>(std::memchr(b, ' ', line.size()));
    if (!blank)
      return bad("expected '<index> <factor>', found '" + printable(b, line.size()) + "'");
    int64_t index = 0;
    auto r = std::from_chars(b, blank, index);
    // from_chars takes a minus sign, so '-0' would pass as index 0 without the sign test.
    if (r.ptr != blank || r.ec != std::errc() || b == blank || *b == '-' || *b == '+' ||
        index >= INT_MAX)
      return bad("bad index '" + printable(b, static_cast<size_t>(blank - b)) + "'");
    if (!scale.factors_.empty() && index <= scale.factors_.back().i)
      return bad("index " + std::to_string(index) + " does not come after index " +
                 std::to_string(scale.factors_.back().i));
    float factor = 0;
    auto f = std::from_chars(blank + 1, e, factor);
    if (f.ptr != e || f.ec != std::errc() || blank + 1 == e || !std::isfinite(factor) ||
        !(factor > 0))
      return bad("bad factor '" + printable(blank + 1, static_cast<size_t>(e - blank - 1)) +
                 "' (expected a positive 32-bit float)");
    scale.factors_.push_back(Pair{static_cast<int>(index), factor});
  }
  scale.index_factors();
  return {};
}

}  // namespace sorvex
