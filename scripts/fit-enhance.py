#!/usr/bin/env python3
"""The enhancement analysis's fitted thresholds: fitted on the bench's tune half alone, and their one source.

A dead zone says how far a measure strays on a picture that needs no such correction; a ramp's far end
says where the pictures that do need it begin. This reads what the analysis measured on each picture of
the tune half (bench_enhance --quality with SOLVANE_BENCH_VERBOSE=1 and SOLVANE_BENCH_HALF=tune) and
prints two things:

  1. for each measure a dead zone is set against, its median, upper quantiles and largest reading over
     the tune half's good photos, beside the constants that read it (their values as the code holds them);
  2. the constants fitted from those readings, each with its rule (a quantile over the good photos, or
     over the pictures whose exposure was left alone: the good photos and the same photos under the
     colour casts, against the same photos a stop too bright), rounded to one significant figure.
     Fifteen photos do not say more than that.

The fitted constants live in one generated header, engine/rova/effects/auto/FittedConstants.h, which the
analysis includes; the readings they were fitted on are kept beside the bench's list,
tests/data/enhance/fit-readings.txt, so that the fit is checked without the photographs or a build (ctest
enhance.FittedConstants runs --check: a fitted constant changed by hand fails it). A change to the analysis
that moves what it measures is followed by --record, which runs the bench again (a few minutes, with the
photographs `scripts/deps.sh --bench` installs) and rewrites both files.

The held half is never read here: its figures test what these values do on photos they were not fitted on.

    python3 scripts/fit-enhance.py [build-dir]          # runs the bench and prints (a few minutes)
    python3 scripts/fit-enhance.py --from FILE          # prints from a saved verbose output instead
    python3 scripts/fit-enhance.py --record [build-dir] # runs the bench, writes the readings and the header
    python3 scripts/fit-enhance.py --check              # the header is the fit of the recorded readings
"""
import hashlib
import math
import os
import re
import pathlib
import subprocess
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parent.parent
CODE = ROOT / "engine" / "rova" / "effects" / "auto"
HEADER = CODE / "FittedConstants.h"
READINGS = ROOT / "tests" / "data" / "enhance" / "fit-readings.txt"

# measure: (pattern on a picture's verbose lines, the constants set against it, as the code holds them)
MEASURES = {
    "cast (degrees from neutral)": (r"cast +([0-9.]+)", ["kCastDeadZone", "kWarmCastDeadZone"]),
    "estimators' spread (degrees)": (r"spread +([0-9.]+)", ["kAgreeSure", "kAgreeNone", "kSpreadSure"]),
    "candidate core": (r"core ([0-9.]+)", ["kCoreNone", "kCoreSure", "kLeanCore"]),
    "median luminance": (r"\(med ([0-9.]+)", ["kMidAim", "kOverDeadZoneEV", "kDarkMidDeadZoneEV",
                                               "kTextureDarkMidEV"]),
    "clipped share": (r"\(med [0-9.]+ clip ([0-9.]+)", ["kClipDeadZone", "kColourMassNone"]),
    "pile-up at white": (r"pile ([0-9.]+)", ["kPileUpDeadZone", "kSoftBorderPileUp"]),
    "pale tints cut (of the clipped)": (r"pale cut ([0-9.]+)", ["kPaleCutNone", "kPaleCutSure"]),
    "smooth share of the clipped": (r"smooth clip ([0-9.]+)", ["kSmoothClippedNone", "kSmoothClippedSure"]),
    "brightest channel, lower quartile": (r"through ([0-9.]+)", ["kColourThroughNone", "kColourThroughSure"]),
}
# Read over the pictures left alone only (a good photo's correction seldom adds blue).
BLUE_REACH = r"\(gamut ([0-9.]+)"
# The spoilers that leave a picture's exposure alone (a cast may still push one channel past white), and
# the one that pushes it a stop past its range.
LEFT_ALONE = ("none", "cast", "coolcast", "blue", "mildwarm")
PUSHED = ("brighten",)


def code_constant(name):
    """A constant's value as the analysis's sources define it (`kName = value`), so that the fit reads the
    code's own values instead of copies of them."""
    pattern = re.compile(r"\b" + name + r"\s*=\s*(-?[0-9.]+(?:e-?[0-9]+)?)f?\b")
    for path in sorted(CODE.glob("*.[ch]*")):
        m = pattern.search(path.read_text())
        if m:
            return float(m.group(1))
    raise SystemExit(f"{name} is not defined in {CODE.relative_to(ROOT)}")


def quantile(values, q):
    """The nearest-rank quantile (no interpolation: with 15 photos a quantile is one photo's reading)."""
    v = sorted(values)
    return v[min(len(v) - 1, max(0, int(round(q * len(v) + 0.5)) - 1))]


def one_figure(x, way=round):
    """x to one significant figure: rounded, or with way=math.ceil / math.floor up or down (a dead zone set
    at the largest reading of the pictures it must leave alone goes up, one at their least goes down)."""
    if x == 0:
        return 0.0
    digits = -int(math.floor(math.log10(abs(x))))
    return way(x * 10 ** digits) / 10 ** digits


def read_records(text):
    """{(photo, spoiler): the picture's verbose lines joined}, tune half only."""
    records, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^  tune +(\S+) +(\S+) ", line)
        if m:
            current = (m.group(1), m.group(2))
            records[current] = line
        elif current is not None and line.startswith("        "):
            records[current] += " " + line
        else:
            current = None
    return records


def reading(record, pattern):
    m = re.search(pattern, record)
    return float(m.group(1)) if m else None


def readings(records, spoilers, pattern, keep=lambda r: True):
    out = []
    for (_, spoiler), record in sorted(records.items()):
        if spoiler in spoilers and keep(record):
            v = reading(record, pattern)
            if v is not None and v >= 0:
                out.append(v)
    return out


def fitted(records):
    """The fitted constants: (name, value, rule, what it was read from)."""
    clip = MEASURES["clipped share"][0]
    smooth = MEASURES["smooth share of the clipped"][0]
    through = MEASURES["brightest channel, lower quartile"][0]
    med = MEASURES["median luminance"][0]
    pile = MEASURES["pile-up at white"][0]
    mid_aim = code_constant("kMidAim")
    rows = []

    def clipping(least):
        return lambda r: (reading(r, clip) or 0) >= least

    # Dead zones over the good photos alone.
    good_clip = readings(records, ("none",), clip)
    rows.append(("kClipDeadZone", one_figure(quantile(good_clip, 0.8)), "80th percentile of the clipped share",
                 f"{len(good_clip)} good photos"))
    good_med = readings(records, ("none",), med)
    rows.append(("kTextureDarkMidEV", one_figure(math.log2(quantile(good_med, 0.2) / mid_aim)),
                 "20th percentile of the median, EV from the aim", f"{len(good_med)} good photos"))
    # Of the clipped pixels near white, how many lie in smooth areas: where a good exposure clips, mostly
    # lights and skies. The pile-up's wider dead zone for them ramps in from the good photos' 80th
    # percentile to their largest reading.
    good_smooth = readings(records, ("none",), smooth)
    rows.append(("kSmoothClippedNone", one_figure(quantile(good_smooth, 0.8)), "80th percentile of the smooth "
                 "share of the clipped", f"{len(good_smooth)} good photos that clip"))
    rows.append(("kSmoothClippedSure", one_figure(max(good_smooth)), "largest smooth share of the clipped",
                 f"{len(good_smooth)} good photos that clip"))
    # Texture cut flat: a picture left alone that clips over more than a glint's share (kTextureClipNone)
    # keeps some of its clipped area smooth. Its least reading is printed against kCutTextureSure and
    # kCutTextureNone, which are set from the samples' smoothness test, not fitted.
    alone_smooth = readings(records, LEFT_ALONE, smooth, clipping(code_constant("kTextureClipNone")))
    rows.append(("(cut texture)", min(alone_smooth), "least smooth share of the clipped of a picture left alone "
                 f"that clips over kTextureClipNone (kCutTextureSure {code_constant('kCutTextureSure'):g}, "
                 f"kCutTextureNone {code_constant('kCutTextureNone'):g}: not fitted)", f"{len(alone_smooth)} pictures"))
    # Clipping in colour over a share of the picture no picture left alone reaches.
    alone_clip = readings(records, LEFT_ALONE, clip)
    pushed_clip = readings(records, PUSHED, clip)
    mass_none = one_figure(max(alone_clip), math.ceil)
    above = [v for v in pushed_clip if v > mass_none]
    rows.append(("kColourMassNone", mass_none, "largest clipped share of a picture left alone",
                 f"{len(alone_clip)} pictures"))
    rows.append(("kColourMassSure", one_figure(quantile(above, 0.5)) if above else mass_none,
                 "median clipped share of the pictures a stop too bright past kColourMassNone",
                 f"{len(above)} of {len(pushed_clip)} pictures"))
    # A colour pushed past white as a whole: the brightest channel's lower quartile, over the pictures
    # that clip over kColourClipNone.
    colour_clip = code_constant("kColourClipNone")
    alone_through = readings(records, LEFT_ALONE, through, clipping(colour_clip))
    pushed_through = readings(records, PUSHED, through, clipping(colour_clip))
    # Too few pictures left alone clip that much to set the dead zone from them (their largest reading is
    # printed): kColourThroughNone is a stop under white, and the ramp's far end is fitted.
    through_none = code_constant("kColourThroughNone")
    above = [v for v in pushed_through if v > through_none]
    rows.append(("(kColourThroughNone)", through_none, "a stop under white, not fitted (largest reading of a "
                 f"picture left alone that clips over kColourClipNone: {max(alone_through, default=0):.2f})",
                 f"{len(alone_through)} pictures"))
    rows.append(("kColourThroughSure", one_figure(quantile(above, 0.5)) if above else through_none,
                 "median of the pictures a stop too bright past kColourThroughNone",
                 f"{len(above)} of {len(pushed_through)} pictures"))
    # How far the pictures left alone whose clipped is smooth pile up, against the ordinary dead zone
    # (kPileUpDeadZone, a stop lost).
    smooth_none = one_figure(quantile(good_smooth, 0.8))
    alone_smooth_pile = readings(records, LEFT_ALONE, pile, lambda r: (reading(r, smooth) or -1) >= smooth_none)
    rows.append(("(smooth pile-up)", max(alone_smooth_pile, default=0), "largest pile-up of a picture left "
                 f"alone whose clipped is at least kSmoothClippedNone smooth (kPileUpDeadZone "
                 f"{code_constant('kPileUpDeadZone'):g})", f"{len(alone_smooth_pile)} pictures"))
    # The darkening's cap: how far the readings that could set a larger darkening range, over the tune
    # half (kMaxDarkenEV's comment).
    pushed_pile = readings(records, PUSHED, pile)
    rows.append(("(pile-up a stop too bright)", f"{min(pushed_pile):.2f}-{max(pushed_pile):.2f}",
                 "the pile-up saturates past a stop", f"{len(pushed_pile)} pictures"))
    rows.append(("(good photos' mid-tones)", f"{math.log2(min(good_med) / mid_aim):+.1f} to "
                 f"{math.log2(max(good_med) / mid_aim):+.1f} EV", "the scene's key, from the aim",
                 f"{len(good_med)} good photos"))
    # Levels: how far a good photo's own white end stops short of white (display values; a top short of
    # less than the white end's dead zone is not measured, and reads 1), and how near its top its median
    # lies (linear: fog and haze gather a picture just under its top).
    white = r"white ([0-9.]+)->"
    # The colour layer moves a top under a cast: by how much, on the good photos whose top stops short.
    good_short = {k[0]: 1 - reading(r, white) for k, r in records.items() if k[1] == "none"}
    short_photos = [p for p, v in good_short.items() if v > 0]
    moves = [abs((1 - reading(records[(p, c)], white)) - good_short[p]) for p in short_photos
             for c in LEFT_ALONE[1:] if (p, c) in records]
    rows.append(("kHeadroomSome", round(max(good_short.values()) + (quantile(moves, 0.5) if moves else 0), 2),
                 "largest shortfall of a good photo's white end, and the median move of such a top under the "
                 "casts (two figures)", f"{len(good_short)} good photos, {len(short_photos)} stopping short"))
    ratios = []
    for (_, spoiler), record in sorted(records.items()):
        if spoiler == "none":
            top = reading(record, white)
            ratios.append(reading(record, med) / max(1e-6, srgb_to_linear(top)))
    rows.append(("kHazeMidNone", one_figure(max(ratios), math.ceil),
                 "largest median over the top (linear) of a good photo", f"{len(ratios)} good photos"))
    # Candidates leaning beyond the estimate along its hue must gather more densely to be greys round a
    # light: with the lean in full, from where half the good photos' greys gather (their median core) on.
    core_none = code_constant("kCoreNone")
    good_core = readings(records, ("none",), MEASURES["candidate core"][0])
    rows.append(("kLeanCore", one_figure(quantile(good_core, 0.5) - core_none), "median candidates' core of the "
                 "good photos, less kCoreNone", f"{len(good_core)} good photos"))
    # Natural surfaces' blues: how far from grey the blues of a picture reach with its light taken out in
    # full (the consensus, or the estimators' reading that adds the most blue). Only a correction that adds
    # blue reads it (0 elsewhere). A correction that would take them further than any picture lit by its
    # estimated light reaches reads the scene's own colours as the light: kBlueReach is the largest reading
    # of a picture left alone, one step of the readings (two decimals) past it.
    alone_reach = [v for v in readings(records, LEFT_ALONE, BLUE_REACH) if v > 0]
    rows.append(("kBlueReach", round(max(alone_reach) + 0.01, 2), "largest blues' reach of a picture left "
                 "alone, one step of the readings past it", f"{len(alone_reach)} pictures whose correction adds blue"))
    return rows


def srgb_to_linear(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def header_text(rows, readings_text):
    """The generated header: each fitted constant with its rule and what it was read from."""
    digest = hashlib.sha256(readings_text.encode()).hexdigest()[:16]
    lines = [
        "// Generated by scripts/fit-enhance.py from the tune half's readings in tests/data/enhance/fit-readings.txt",
        f"// (sha256 {digest}...): do not edit. `python3 scripts/fit-enhance.py --record BUILD` measures them anew",
        "// and writes both files; ctest enhance.FittedConstants fails when this is not the fit of those readings.",
        "// Each value is set by its rule from what the analysis measured on the tune half: mostly a quantile of",
        "// the pictures that need no such correction, or the median of those that do, at one significant figure.",
        "#pragma once",
        "",
        "namespace rova::enhance_analysis {",
        "",
    ]
    for name, value, rule, source in rows:
        if not name.startswith("k"):
            continue
        lines += textwrap.wrap(f"{rule[0].upper()}{rule[1:]} ({source}).", 117, initial_indent="// ",
                               subsequent_indent="// ")
        lines.append(f"inline constexpr double {name} = {value!r};")
    lines += ["", "}  // namespace rova::enhance_analysis", ""]
    return "\n".join(lines)


def run_bench(build):
    env = dict(os.environ, SOLVANE_BENCH_VERBOSE="1", SOLVANE_BENCH_HALF="tune",
               SOLVANE_BENCH_SPOILERS=",".join(LEFT_ALONE + PUSHED))
    return subprocess.run([os.path.join(build, "bench", "bench_enhance"), "--quality"], env=env,
                          capture_output=True, text=True, check=True).stdout


def kept_readings(text):
    """The verbose lines of the tune half's pictures, as the bench printed them: what the fit reads."""
    kept, inside = [], False
    for line in text.splitlines():
        if re.match(r"^  tune +(\S+) +(\S+) ", line):
            inside = True
        elif not line.startswith("        "):
            inside = False
        if inside:
            kept.append(line)
    spoilers = ",".join(LEFT_ALONE + PUSHED)
    return (f"# What the analysis measured on the tune half: bench_enhance --quality with SOLVANE_BENCH_VERBOSE=1,\n"
            f"# SOLVANE_BENCH_HALF=tune, SOLVANE_BENCH_SPOILERS={spoilers}.\n"
            f"# Written by scripts/fit-enhance.py --record; the constants fitted on it are\n"
            f"# engine/rova/effects/auto/FittedConstants.h.\n"
            + "\n".join(kept) + "\n")


def show(records):
    good = {k: v for k, v in records.items() if k[1] == "none"}
    print(f"{len(good)} good photos of the tune half\n")
    print(f"{'measure':34} {'median':>8} {'q80':>8} {'q90':>8} {'max':>8}  constants")
    for name, (pattern, constants) in MEASURES.items():
        values = readings(good, ("none",), pattern)
        if not values:
            continue
        held = ", ".join(f"{c} {code_constant(c):g}" for c in constants)
        print(f"{name:34} {quantile(values, 0.5):8.3f} {quantile(values, 0.8):8.3f} {quantile(values, 0.9):8.3f} "
              f"{max(values):8.3f}  {held}")
    print("\nfitted on the tune half (one significant figure; the names in brackets are printed, not fitted):")
    for name, value, rule, source in fitted(records):
        shown = f"{value:g}" if isinstance(value, float) else str(value)
        print(f"  {name:28} {shown}  {rule}" + (f" ({source})" if source else ""))


def main():
    args = sys.argv[1:]
    if args[:1] == ["--check"]:
        text = READINGS.read_text()
        want = header_text(fitted(read_records(text)), text)
        have = HEADER.read_text() if HEADER.exists() else ""
        if have == want:
            return 0
        ours = dict(re.findall(r"double (k\w+) = ([^;]+);", want))
        theirs = dict(re.findall(r"double (k\w+) = ([^;]+);", have))
        for name in sorted(set(ours) | set(theirs)):
            if ours.get(name) != theirs.get(name):
                print(f"{name}: the header holds {theirs.get(name, 'nothing')}, "
                      f"the fit gives {ours.get(name, 'nothing')}")
        print(f"{HEADER.relative_to(ROOT)} is not the fit of {READINGS.relative_to(ROOT)}: it is written by "
              "scripts/fit-enhance.py --record, never by hand")
        return 1
    record = args[:1] == ["--record"]
    if record:
        args = args[1:]
    if args[:1] == ["--from"]:
        text = open(args[1]).read()
    else:
        text = run_bench(args[0] if args else "build")
    records = read_records(text)
    if not any(k[1] == "none" for k in records):
        sys.exit("no verbose lines for the tune half's good photos")
    if record:
        kept = kept_readings(text)
        READINGS.write_text(kept)
        HEADER.write_text(header_text(fitted(read_records(kept)), kept))
        print(f"wrote {READINGS.relative_to(ROOT)} and {HEADER.relative_to(ROOT)}\n")
    show(records)
    return 0


if __name__ == "__main__":
    sys.exit(main())
