#!/usr/bin/env python3
"""The scatter of the enhancement analysis's measures over the good photos of the bench's tune half.

A dead zone says how far a measure strays on a photo that needs no correction. This reads what the
analysis decided for each unspoilt photo of the tune half (bench_enhance --quality with
SOLVANE_BENCH_VERBOSE=1, SOLVANE_BENCH_HALF=tune, SOLVANE_BENCH_SPOILERS=none) and prints, for each
measure a dead zone is set against, its median, its upper quantiles and its largest reading there,
beside the constants that read it. The held half is never read here.

    python3 scripts/fit-enhance.py [build-dir]          # runs the bench (about half a minute)
    python3 scripts/fit-enhance.py --from FILE          # reads a saved verbose output instead
"""
import os
import re
import subprocess
import sys

# measure: (pattern on the verbose line, the constants set against it, how they read it)
MEASURES = {
    "cast (degrees from neutral)": (r"cast +([0-9.]+)", "kCastDeadZone 3.5 (a cool or off-locus cast; a warm "
                                    "light's zone is the mood's, kWarmCastDeadZone 8)"),
    "estimators' spread (degrees)": (r"spread +([0-9.]+)", "kAgreeSure 3 / kAgreeNone 6, kSpreadSure 15"),
    "candidate core": (r"core ([0-9.]+)", "kCoreNone 0.15 / kCoreSure 0.25 (an even spread: 0.25)"),
    "median luminance": (r"med ([0-9.]+)", "kMidAim 0.18, kOverDeadZoneEV 0.4 (0.24 and over), "
                         "kDarkMidDeadZoneEV 2.5 (0.032 and under)"),
    "clipped share": (r"\(med [0-9.]+ clip ([0-9.]+)", "kClipDeadZone 0.01, kClipSure 0.04"),
    "pile-up at white": (r"pile ([0-9.]+)", "kPileUpDeadZone 1.0, kSoftBorderPileUp 0.8"),
    "pale tints cut (of the clipped)": (r"pale cut ([0-9.]+)", "kPaleCutNone 0.2 / kPaleCutSure 0.3"),
}


def quantile(values, q):
    """The nearest-rank quantile (no interpolation: with 15 photos a quantile is one photo's reading)."""
    v = sorted(values)
    return v[min(len(v) - 1, max(0, int(round(q * len(v) + 0.5)) - 1))]


def main():
    args = sys.argv[1:]
    if args[:1] == ["--from"]:
        text = open(args[1]).read()
    else:
        build = args[0] if args else "build"
        env = dict(os.environ, SOLVANE_BENCH_VERBOSE="1", SOLVANE_BENCH_HALF="tune", SOLVANE_BENCH_SPOILERS="none")
        text = subprocess.run([os.path.join(build, "bench", "bench_enhance"), "--quality"], env=env,
                              capture_output=True, text=True, check=True).stdout
    # One record a photo: its first verbose line and the ones indented under it.
    records, current = [], None
    for line in text.splitlines():
        if re.match(r"^  tune +\S+ +none ", line):
            current = [line]
            records.append(current)
        elif current is not None and line.startswith("        "):
            current.append(line)
        else:
            current = None
    if not records:
        sys.exit("no verbose lines for the tune half's good photos")
    print(f"{len(records)} good photos of the tune half\n")
    print(f"{'measure':34} {'median':>8} {'q80':>8} {'q90':>8} {'max':>8}  constants")
    for name, (pattern, constants) in MEASURES.items():
        values = []
        for record in records:
            m = re.search(pattern, " ".join(record))
            if m and float(m.group(1)) >= 0:
                values.append(float(m.group(1)))
        if not values:
            continue
        print(f"{name:34} {quantile(values, 0.5):8.3f} {quantile(values, 0.8):8.3f} {quantile(values, 0.9):8.3f} "
              f"{max(values):8.3f}  {constants}")


if __name__ == "__main__":
    main()
