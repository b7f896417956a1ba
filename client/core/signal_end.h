/* Ending the process by a signal, as if the client had not caught it: what
 * a shell and the tools before and after it in a pipeline expect of a
 * program that an interrupt or a closed pipe stopped. */
#ifndef QZ_CLIENT_SIGNAL_END_H
#define QZ_CLIENT_SIGNAL_END_H

/* Ends the process by signal_number with its default action, unblocked.
 * Returns only if the signal did not end it. */
void end_by_signal(int signal_number);

#endif
