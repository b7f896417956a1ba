/* Which program `view` runs as its pager: PAGER when it is set (even empty),
 * else the first fixed candidate that is an executable regular file. */
#ifndef QZ_CLIENT_PAGER_CHOICE_H
#define QZ_CLIENT_PAGER_CHOICE_H

#include <cstddef>

/* The candidates tried, in order, when PAGER is not set. */
extern const char *const pager_default_candidates[];
extern const size_t pager_default_candidate_count;

/* The first candidate that is a regular file (links followed) with at least
 * one execute bit set, or null when none is. */
const char *choose_pager_candidate(const char *const *candidates, size_t count);

/* PAGER's value when it is set, else choose_pager_candidate of the default
 * candidates; null when PAGER is unset and no candidate qualifies. */
const char *choose_pager_program(void);

#endif
