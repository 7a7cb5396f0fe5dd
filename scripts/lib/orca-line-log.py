#!/usr/bin/python3
"""Orca as Debian installs it (/usr/bin/orca), its debug file written a line at a time.

  orca-line-log.py --debug-file=FILE [orca's other options]

Orca writes its debug file through a file Python buffers in blocks: what it said after a key would
reach the file only once blocks more of log followed. The walk (scripts/orca-e2e.sh) reads the file
as Orca speaks, so the file is opened line-buffered; Orca itself is run unchanged."""
import builtins
import runpy
import sys

ORCA = "/usr/bin/orca"
debug_file = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--debug-file=")), None)
plain_open = builtins.open


def open_line_buffered(file, mode="r", *args, **kwargs):
    if debug_file is not None and file == debug_file and "w" in mode:
        return plain_open(file, mode, buffering=1)
    return plain_open(file, mode, *args, **kwargs)


builtins.open = open_line_buffered
sys.argv[0] = ORCA
runpy.run_path(ORCA, run_name="__main__")
