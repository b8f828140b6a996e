// Copy-on-write handle over a reference-counted representation.
// A vector holds one Wrapper; copies share the representation until one of
// them calls detach() before changing it.
#ifndef SORVEX_WRAPPER_H
#define SORVEX_WRAPPER_H

template <class Rep>
class Wrapper {
  Rep *q;

  static Rep *ref(Rep *r) {
    r->refcount++;
    return r;
  }
  // Kept out of line: inlined twice for two handles of one representation,
  // GCC 12 takes the first delete for a possible one and warns of a use after
  // free in the second, which the counts rule out.
  __attribute__((noinline)) static void deref(Rep *r) {
    if (--r->refcount == 0) delete r;
  }

 public:
  Wrapper() : q(new Rep) { q->refcount = 1; }
  // Adopts r as its sole holder.
  explicit Wrapper(Rep *r) : q(r) { q->refcount = 1; }
  Wrapper(const Wrapper &other) : q(ref(other.q)) {}
  ~Wrapper() { deref(q); }
  Wrapper &operator=(const Wrapper &other) {
    Rep *old = q;
    q = ref(other.q);
    deref(old);
    return *this;
  }
  // Gives this handle a private copy when the representation is shared.
  void detach() {
    if (q->refcount > 1) {
      Rep *c = q->copy();  // may throw; nothing has changed yet
      deref(q);
      q = c;
      q->refcount = 1;
    }
  }
  Rep *rep() const { return q; }
};

#endif
