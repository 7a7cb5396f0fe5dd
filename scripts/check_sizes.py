#!/usr/bin/env python3
"""Fails when a docs file passes 600 lines or a source file passes 1,000.

A file that long is read in pieces and changed without being read whole: a doc that long mixes topics (split it
by topic), a source file that long mixes responsibilities (split it by what each part is for). The files checked
are those git tracks: docs/*.md, and every *.cpp and *.h outside tests/. Tests are left out: a test file grows with
the cases it holds, and a line limit there would only cap the cases.
"""
import pathlib
import subprocess
import sys

LIMITS = [("docs/", (".md",), 600), ("", (".cpp", ".h"), 1000)]
# Tests and their support files (tests/common among them) have no line limit.
EXEMPT = ("tests/",)


def tracked(root):
    try:
        out = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], check=True, capture_output=True).stdout
        return [name for name in out.decode("utf-8", "surrogateescape").split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        # A tree without git (an unpacked archive): every file but the builds' and hidden folders'.
        return [str(path.relative_to(root)) for path in root.rglob("*")
                if path.is_file() and not any(part.startswith(("build", ".")) for part in path.relative_to(root).parts)]


def oversized(root, names):
    found = []
    for name in names:
        if name.startswith(EXEMPT):
            continue
        for folder, suffixes, limit in LIMITS:
            if name.startswith(folder) and name.endswith(suffixes):
                with open(root / name, "rb") as f:
                    lines = sum(1 for _ in f)
                if lines > limit:
                    found.append(f"{name}: {lines} lines, more than {limit}")
                break
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = oversized(root, tracked(root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
