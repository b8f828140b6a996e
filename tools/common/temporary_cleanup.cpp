#include "temporary_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace sorvex {

namespace {

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The temporary files not yet committed, where a signal handler can reach
// them: each slot points at the name an AtomicFile holds.
const int slots = 8;
std::atomic<const char *> registered[slots];

// What the handlers share with a set's renames: twice the number of sets
// being renamed, plus 1 once a handler ends the process; and a signal that a
// handler put off because a set was being renamed.
std::atomic<unsigned> renaming{0};
const unsigned dying = 1;
std::atomic<int> put_off{0};

// The slot of a temporary that has no name yet.
const char no_name[] = "";

// Removes the temporaries and raises sig again with its default action, which
// ends the process once sig is not blocked.
void die_of(int sig) {
  remove_registered();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  raise(sig);
}

extern "C" void on_signal(int sig) {
  // Told first, so that a set whose renames end now cannot miss it.
  put_off.store(sig);
  unsigned idle = 0;
  if (renaming.compare_exchange_strong(idle, dying)) die_of(sig);
  // Else a set is being renamed, and raises sig when done; or another thread
  // is ending the process already.
}

}  // namespace

void remove_registered() {
  for (std::atomic<const char *> &slot : registered)
    if (const char *name = slot.load(); name && *name) unlink(name);
}

int register_temporary(const char *name) {
  for (int k = 0; k < slots; k++) {
    const char *none = nullptr;
    if (registered[k].compare_exchange_strong(none, name ? name : no_name)) return k;
  }
  return -1;
}

void rename_temporary(int slot, const char *name) { registered[slot] = name; }

void unregister_temporary(int slot) { registered[slot] = nullptr; }

SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : cleanup_signals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &old);
}

SignalsHeld::~SignalsHeld() {
  int e = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
}

Renaming::Renaming() {
  unsigned v = renaming.load();
  for (;;) {
    if (v & dying)
      for (;;) pause();  // the handler's thread ends the process
    if (renaming.compare_exchange_weak(v, v + 2)) break;
  }
}

Renaming::~Renaming() {
  if (renaming.fetch_sub(2) != 2) return;
  int e = errno;
  unsigned idle = 0;
  if (int sig = put_off.exchange(0))
    if (renaming.compare_exchange_strong(idle, dying)) die_of(sig);  // delivered once unblocked
  errno = e;
}

void remove_temporaries_on_signals() {
  for (int s : cleanup_signals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    if (sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) continue;  // as nohup asked
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(s, &sa, nullptr);
  }
}

}  // namespace sorvex
