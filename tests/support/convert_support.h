// Helpers of the converter's tests: examples read back from every output
// form, the names in a folder, and LIBSVM text made from examples.
#ifndef SORVEX_TEST_CONVERT_SUPPORT_H
#define SORVEX_TEST_CONVERT_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gzstream.h"
#include "run.h"
#include "vectors.h"

struct Example {
  int label = 0;
  std::vector<std::pair<int, float>> pairs;
  bool operator==(const Example &o) const { return label == o.label && pairs == o.pairs; }
};

inline std::ostream &operator<<(std::ostream &s, const Example &e) {
  s << (e.label > 0 ? "+1" : "-1");
  for (const auto &p : e.pairs) s << ' ' << p.first << ':' << p.second;
  return s;
}

inline RunResult convert(const std::vector<std::string> &args) {
  return run(SORVEX_CONVERT_BIN, args);
}

// Reads a sorvex data set the way the sorvex loader does, with the library's
// readers, and fails the test if anything is left unread.
inline std::vector<Example> read_sorvex(const std::string &path) {
  bool binary = path.size() > 7 && path.compare(path.size() - 7, 7, ".bin.gz") == 0;
  igzstream f;
  f.open(path.c_str());
  EXPECT_TRUE(f.good()) << path;
  std::vector<Example> out;
  while (f.good()) {
    SVector x;
    double y;
    if (binary) {
      y = f.get() ? +1 : -1;
      x.load(f);
    } else {
      f >> y >> x;
    }
    if (!f.good()) break;
    EXPECT_TRUE(y == 1 || y == -1);
    Example e;
    e.label = y > 0 ? 1 : -1;
    for (const SVector::Pair *p = x; p->i >= 0; p++) e.pairs.emplace_back(p->i, p->v);
    out.push_back(e);
  }
  EXPECT_TRUE(f.eof()) << path << ": unread data after " << out.size() << " examples";
  return out;
}

// A plain LIBSVM reader for the converter's own LIBSVM output: labels +1/-1,
// single blanks, values read as double and rounded to float like sorvex does.
inline std::vector<Example> read_libsvm(const std::string &path) {
  std::vector<Example> out;
  for (const std::string &line : lines(read_gz(path))) {
    std::istringstream s(line);
    std::string tok;
    s >> tok;
    EXPECT_TRUE(tok == "+1" || tok == "-1") << line;
    Example e;
    e.label = tok == "+1" ? 1 : -1;
    while (s >> tok) {
      size_t colon = tok.find(':');
      EXPECT_NE(colon, std::string::npos) << line;
      e.pairs.emplace_back(std::stoi(tok.substr(0, colon)),
                           static_cast<float>(std::strtod(tok.c_str() + colon + 1, nullptr)));
    }
    out.push_back(e);
  }
  return out;
}

inline std::vector<Example> read_any(const std::string &path) {
  auto ends = [&](const char *t) {
    size_t n = std::strlen(t);
    return path.size() >= n && path.compare(path.size() - n, n, t) == 0;
  };
  return ends(".dat.gz") || ends(".bin.gz") ? read_sorvex(path) : read_libsvm(path);
}

inline std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> v;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

inline std::string shortest(float v) {
  char b[32];
  return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

inline std::string libsvm_line(const Example &e) {
  std::string s = e.label > 0 ? "+1" : "-1";
  for (const auto &p : e.pairs) s += " " + std::to_string(p.first) + ":" + shortest(p.second);
  return s + "\n";
}

// Distinct examples: example k holds feature 1 + k % 5000 and a few others.
inline std::string many_lines(int n, std::vector<Example> *expect = nullptr) {
  std::string s;
  for (int k = 0; k < n; k++) {
    Example e;
    e.label = k % 3 == 0 ? 1 : -1;
    int base = 1 + k % 5000;
    e.pairs = {{base, 0.25f + static_cast<float>(k)}, {base + 7000, 1.5f}, {20000 + k % 7, -2.0f}};
    s += libsvm_line(e);
    if (expect) expect->push_back(e);
  }
  return s;
}

#endif
