#!/bin/sh
# A pager for tests: appends the signals it was started with ignored and
# blocked (the SigIgn and SigBlk lines of its /proc status) to
# RECORD_DIR/signals, then carries on as the recording pager. The shell reads
# its own status with builtins only: no interpreter has changed its signal
# settings yet, and no child of it runs while the shell may block signals.
while read -r line; do
    case $line in
    SigIgn:* | SigBlk:*) echo "$line" ;;
    esac
done < "/proc/$$/status" >> "$RECORD_DIR/signals"
exec "$(dirname "$0")/recording_pager.py"
