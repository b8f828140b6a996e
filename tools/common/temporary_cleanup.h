// The temporaries not yet committed, where the exit and signal handlers find
// them to remove them, and the cleanup signals held back while one comes or
// goes or a set of them is renamed.
#ifndef SORVEX_TEMPORARY_CLEANUP_H
#define SORVEX_TEMPORARY_CLEANUP_H

#include <signal.h>

namespace sorvex {

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove every temporary
// file not yet committed before the process dies of the signal; a signal that
// was ignored when the process started stays ignored.
void remove_temporaries_on_signals();

// Removes every temporary registered that has a name.
void remove_registered();

// Registers the temporary called name (null: one without a name yet, which
// holds its slot with no name to remove); returns its slot, or -1 when all 8
// are taken. The name must last until the slot is renamed or freed.
int register_temporary(const char *name);
// The temporary in slot is called name now.
void rename_temporary(int slot, const char *name);
// The temporary in slot is gone: renamed onto its target or removed.
void unregister_temporary(int slot);

// Holds back the cleanup signals of this thread while a temporary file comes
// or goes, so that the handler finds each from its creation until it is
// renamed or removed, and no other name.
class SignalsHeld {
  sigset_t old;

 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
};

// While renames run: the cleanup signals blocked in this thread, and put off
// by the handler in any other, then raised at the end.
class Renaming {
  SignalsHeld held;

 public:
  Renaming();
  ~Renaming();
};

}  // namespace sorvex

#endif
