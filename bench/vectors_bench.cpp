// Per-pair cost of the learner's inner loops, dot(FVector, SVector) and
// FVector::add(SVector, c), beside the same loops over plain arrays, and of
// reading one text line whose pairs come in increasing or decreasing order.
// Run build-bench/bench/sorvex-vectors-bench; items/s counts pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vectors.h"

namespace {

constexpr int kDim = 50000;
constexpr int kPairs = 80;

struct PlainPair {
  int i;
  float v;
};

std::vector<PlainPair> example_pairs() {
  std::mt19937 rng(12345);
  std::vector<int> all(kDim);
  for (int i = 0; i < kDim; i++) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<int> idx(all.begin(), all.begin() + kPairs);
  std::sort(idx.begin(), idx.end());
  std::uniform_real_distribution<float> value(0.01f, 0.3f);
  std::vector<PlainPair> pairs;
  for (int i : idx) pairs.push_back({i, value(rng)});
  return pairs;
}

std::vector<float> dense_weights() {
  std::mt19937 rng(777);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> w(kDim);
  for (float &x : w) x = value(rng);
  return w;
}

SVector to_svector(const std::vector<PlainPair> &pairs) {
  SVector x;
  for (const PlainPair &p : pairs) x.set(p.i, p.v);
  return x;
}

FVector to_fvector(const std::vector<float> &w) {
  FVector f(kDim);
  VFloat *d = f;
  std::copy(w.begin(), w.end(), d);
  return f;
}

void BM_dot(benchmark::State &state) {
  FVector w = to_fvector(dense_weights());
  SVector x = to_svector(example_pairs());
  for (auto _ : state) benchmark::DoNotOptimize(dot(w, x));
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_dot);

void BM_plain_dot(benchmark::State &state) {
  std::vector<float> wv = dense_weights();
  std::vector<PlainPair> pv = example_pairs();
  const float *w = wv.data();
  const PlainPair *p = pv.data();
  for (auto _ : state) {
    // Stops the compiler from hoisting the loop out of the timing loop.
    benchmark::DoNotOptimize(p);
    double sum = 0;
    for (int k = 0; k < kPairs; k++) sum += double(w[p[k].i]) * double(p[k].v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_plain_dot);

void BM_add(benchmark::State &state) {
  FVector w = to_fvector(dense_weights());
  SVector x = to_svector(example_pairs());
  // Alternating signs keep the weights where they started.
  double c = 1e-3;
  for (auto _ : state) {
    w.add(x, c);
    c = -c;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_add);

void BM_plain_add(benchmark::State &state) {
  std::vector<float> wv = dense_weights();
  std::vector<PlainPair> pv = example_pairs();
  float *w = wv.data();
  const PlainPair *p = pv.data();
  double c = 1e-3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    for (int k = 0; k < kPairs; k++) w[p[k].i] = static_cast<float>(c * p[k].v + w[p[k].i]);
    c = -c;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_plain_add);

// One line of n pairs, indices n..1 when decreasing, else 1..n. Any order
// costs O(n log n), so the decreasing line's time per pair stays within a
// small factor of the increasing one's as n grows.
void BM_read_line(benchmark::State &state, bool decreasing) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  for (int k = 1; k <= n; k++) text += ' ' + std::to_string(decreasing ? n + 1 - k : k) + ":1";
  text += '\n';
  for (auto _ : state) {
    std::istringstream in(text);
    SVector x;
    in >> x;
    benchmark::DoNotOptimize(x.npairs());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK_CAPTURE(BM_read_line, increasing, false)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)
    ->Complexity(benchmark::oNLogN);
BENCHMARK_CAPTURE(BM_read_line, decreasing, true)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
