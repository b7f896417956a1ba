/* Interrupts held while the client makes a call that changes the
 * quarantine: SIGINT, SIGTERM and SIGHUP are blocked for the lifetime of a
 * HeldInterrupts, so the call in flight ends, and its result is reported and
 * recorded, before such a signal can end the client. When the guard goes,
 * the old signal mask comes back and a signal that arrived meanwhile takes
 * its action then: with the default action it ends the client by that
 * signal, before another call is started. A signal that the client ignores
 * stays ignored. */
#ifndef QZ_CLIENT_HELD_INTERRUPTS_H
#define QZ_CLIENT_HELD_INTERRUPTS_H

#include <csignal>

class HeldInterrupts {
  public:
    HeldInterrupts();
    ~HeldInterrupts();
    HeldInterrupts(const HeldInterrupts &) = delete;
    HeldInterrupts &operator=(const HeldInterrupts &) = delete;

    /* The first held signal that has arrived since the guard was made, or 0. */
    int arrived() const;

  private:
    sigset_t saved_mask_;
};

#endif
