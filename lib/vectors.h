// Dense (FVector) and sparse (SVector) vectors of 32-bit floats with shared
// copy-on-write storage, the arithmetic within and across the two kinds, and
// their text and binary forms. Values are computed in double, stored as VFloat.
#ifndef SORVEX_VECTORS_H
#define SORVEX_VECTORS_H

#include <istream>
#include <ostream>

#include "wrapper.h"

typedef float VFloat;

class SVector;

class FVector {
 public:
  struct Rep {
    int refcount;
    int size;
    VFloat *data;

    Rep() : size(0), data(nullptr) {}
    ~Rep() { delete[] data; }
    // Sets the number of elements exactly; kept elements stay, new ones are 0.
    void resize(int n);
    Rep *copy();
  };

 private:
  Wrapper<Rep> w;
  Rep *rep() { return w.rep(); }
  const Rep *rep() const { return w.rep(); }
  void qset(int i, double v);

 public:
  FVector() {}
  // Makes n zeros; n <= 0 gives an empty vector.
  explicit FVector(int n);
  explicit FVector(const SVector &v);

  int size() const { return rep()->size; }
  // Returns element i, or 0 at or past the end.
  double get(int i) const;
  // Stores v rounded to VFloat at i, growing the vector; returns v.
  double set(int i, double v);
  operator const VFloat *() const { return rep()->data; }
  // Detaches first, so writes through the pointer never reach other holders.
  operator VFloat *() {
    w.detach();
    return rep()->data;
  }

  void clear();
  void resize(int n);
  // Makes sure index i exists; copies nothing when it already does.
  void touch(int i);
  // Returns elements fi..ti (clamped to the end) as a vector starting at 0.
  FVector slice(int fi, int ti) const;

  void add(double c1);
  void add(const FVector &v2);
  void add(const SVector &v2);
  void add(const FVector &v2, double c2);
  void add(const SVector &v2, double c2);
  // Adds c2 times the element-wise product of v2 and q2.
  void add(const FVector &v2, double c2, const FVector &q2);
  void add(const SVector &v2, double c2, const FVector &q2);
  void scale(double c1);
  // Becomes c1 * this + c2 * v2.
  void combine(double c1, const FVector &v2, double c2);
  void combine(double c1, const SVector &v2, double c2);

  // Writes the binary form; returns whether the stream is still good.
  bool save(std::ostream &f) const;
  // Reads the binary form; returns whether the stream is still good.
  bool load(std::istream &f);
};

class SVector {
 public:
  struct Pair {
    int i;  // index; -1 marks the end of the held pairs
    VFloat v;
  };

  struct Rep {
    int refcount;
    int npairs;
    int mpairs;  // capacity; -1 until the first resize
    int size;
    // mpairs + 1 entries, those from npairs on have index -1; every Rep of
    // capacity 0 shares one end marker, which is never written.
    Pair *pairs;

    Rep() : npairs(0), mpairs(-1), size(0), pairs(nullptr) {}
    ~Rep();
    // Sets the capacity to n pairs and recomputes size from the kept pairs.
    void resize(int n);
    // Appends (i, v) for an index at or past size; returns v.
    double qset(int i, double v);
    Rep *copy();
  };

 private:
  Wrapper<Rep> w;
  Rep *rep() { return w.rep(); }
  const Rep *rep() const { return w.rep(); }
  // Holds exactly the n pairs at p, which are in increasing index order,
  // with the size of the last; the vector must be empty and unshared.
  void assign(const Pair *p, int n);

  friend SVector combine(const SVector &v1, double a1, const SVector &v2, double a2);
  friend class FVector;
  friend std::istream &operator>>(std::istream &f, SVector &v);
  friend struct SVectorTestAccess;

 public:
  SVector();
  explicit SVector(const FVector &v);

  int size() const { return rep()->size; }
  // Returns the value at index i, 0 where no pair is held.
  double get(int i) const;
  // Stores v at i; a zero value removes the pair. Returns the value held.
  double set(int i, double v);
  int npairs() const { return rep()->npairs; }
  operator const Pair *() const { return rep()->pairs; }
  // Returns a vector holding exactly the n pairs at p, bit for bit, which must
  // be in increasing index order (a run another vector held, say).
  static SVector of_pairs(const Pair *p, int n) {
    SVector v;
    v.assign(p, n);
    return v;
  }

  void clear();
  // Releases spare capacity.
  void trim();
  // Returns the pairs whose index lies in [fi, ti], indices kept.
  SVector slice(int fi, int ti) const;
  void add(const SVector &v2);
  void add(const SVector &v2, double c2);
  void scale(double c1);
  // Becomes c1 * this + c2 * v2.
  void combine(double c1, const SVector &v2, double c2);

  // Writes the binary form; returns whether the stream is still good.
  bool save(std::ostream &f) const;
  // Reads the binary form; returns whether the stream is still good.
  bool load(std::istream &f);
};

// Returns a1 * v1 + a2 * v2, dropping zero sums.
SVector combine(const SVector &v1, double a1, const SVector &v2, double a2);
FVector combine(const FVector &v1, double a1, const FVector &v2, double a2);
FVector combine(const SVector &v1, double a1, const FVector &v2, double a2);
FVector combine(const FVector &v1, double a1, const SVector &v2, double a2);

// Dot products, accumulated in double in increasing index order.
double dot(const FVector &v1, const FVector &v2);
double dot(const FVector &v1, const SVector &v2);
double dot(const SVector &v1, const FVector &v2);
double dot(const SVector &v1, const SVector &v2);

// Text form: " index:value" per held pair, then a line end.
std::ostream &operator<<(std::ostream &f, const SVector &v);
std::ostream &operator<<(std::ostream &f, const FVector &v);
// Reads one line of the text form; the stream is good only after a complete line.
std::istream &operator>>(std::istream &f, SVector &v);
std::istream &operator>>(std::istream &f, FVector &v);

#endif
