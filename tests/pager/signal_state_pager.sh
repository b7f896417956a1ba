#!/bin/sh
# A pager for tests: appends the signals it was started with ignored and
# blocked (the SigIgn and SigBlk lines of its /proc status, read by the shell
# before any interpreter changes them) to RECORD_DIR/signals, then carries
# on as the recording pager.
grep -E '^Sig(Ign|Blk):' "/proc/$$/status" >> "$RECORD_DIR/signals"
exec "$(dirname "$0")/recording_pager.py"
