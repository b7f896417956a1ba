/* The progress line of long work on standard error: shown only when
 * standard error is a terminal and standard output is not (a listing into a
 * file or a pipe), and not with -q. Drawn at most ten times a second, taken
 * away before any message goes to standard error and before the command
 * ends, also when it is interrupted. Standard output is never touched. */
#ifndef QZ_CLIENT_PROGRESS_H
#define QZ_CLIENT_PROGRESS_H

#include <cstdint>

/* Whether the progress line may be shown at all. */
bool progress_wanted();

/* Takes the progress line off the terminal, if one is shown; it comes back
 * with the next update. Called before anything is written to standard error. */
void progress_take_away();

/* list and search: items done of the total, the rate and the time left. */
class ListingProgress {
  public:
    explicit ListingProgress(int64_t total);
    ~ListingProgress() { finish(); }
    ListingProgress(const ListingProgress &) = delete;
    ListingProgress &operator=(const ListingProgress &) = delete;
    void update(int64_t done);
    /* The line is taken away for good. */
    void finish();

  private:
    int64_t total_;
    bool active_;
    int64_t started_ns_ = 0;
    int64_t drawn_ns_ = 0;
};

/* The ID commands: the IDs done (of the total, when known: -1 when the IDs
 * come from standard input), once they are more than a screenful. */
class IdProgress {
  public:
    explicit IdProgress(int64_t total);
    ~IdProgress() { finish(); }
    IdProgress(const IdProgress &) = delete;
    IdProgress &operator=(const IdProgress &) = delete;
    void update(int64_t done);
    void finish();

  private:
    int64_t total_;
    int64_t screenful_;
    bool active_;
    int64_t drawn_ns_ = 0;
};

#endif
