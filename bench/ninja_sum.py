#!/usr/bin/env python3
"""Sums the compile and link steps of a build from ninja's log.

  bench/ninja_sum.py [--top N] BUILD_DIR_OR_LOG...

For each build folder (or .ninja_log) prints the seconds spent in compile
steps, link steps and the rest, summed over the latest entry per output (a
step with several outputs counts once), and the N slowest compile units.
Times are end - start of each step, so steps that ran side by side both count.
"""
import argparse
import os
import sys


def read_log(path):
    if os.path.isdir(path):
        path = os.path.join(path, ".ninja_log")
    latest = {}
    with open(path) as f:
        header = f.readline()
        if not header.startswith("# ninja log"):
            sys.exit(f"{path}: not a ninja log")
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5:
                continue
            start, end, _mtime, output, cmdhash = parts
            latest[output] = (int(start), int(end), cmdhash)
    # One command with several outputs has one line per output.
    steps = {}
    for output, (start, end, cmdhash) in latest.items():
        steps.setdefault((start, end, cmdhash), []).append(output)
    return [(end - start, outputs) for (start, end, _), outputs in steps.items()]


def kind(outputs):
    name = outputs[0]
    if name.endswith((".o", ".obj")):
        return "compile"
    if name.endswith(".gch") or name.endswith(".pch"):
        return "compile"
    base = os.path.basename(name)
    if name.endswith((".a", ".exe", ".so", ".dll")) or "/bin/" in name or (
            "." not in base and name.startswith(("bin/", "tests/", "cmd/", "bench/", "fuzz/"))):
        return "link"
    return "other"


def unit(outputs):
    # CMakeFiles/<target>.dir/<source>.o -> <source>
    name = outputs[0]
    if ".dir/" in name:
        target, source = name.split(".dir/", 1)
        target = target.rsplit("/", 1)[-1]
        for suffix in (".o", ".obj"):
            if source.endswith(suffix):
                source = source[: -len(suffix)]
        return f"{source} [{target}]"
    return name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("logs", nargs="+")
    args = parser.parse_args()
    grand = 0.0
    for log in args.logs:
        steps = read_log(log)
        sums = {"compile": 0.0, "link": 0.0, "other": 0.0}
        for ms, outputs in steps:
            sums[kind(outputs)] += ms / 1000
        total = sums["compile"] + sums["link"]
        grand += total
        print(f"{log}: compile {sums['compile']:.0f} s + link {sums['link']:.0f} s = {total:.0f} s"
              f" ({len(steps)} steps; other {sums['other']:.0f} s)")
        compiles = sorted((s for s in steps if kind(s[1]) == "compile"), key=lambda s: -s[0])
        for ms, outputs in compiles[: args.top]:
            print(f"  {ms / 1000:6.1f} s  {unit(outputs)}")
        links = sorted((s for s in steps if kind(s[1]) == "link"), key=lambda s: -s[0])
        if args.top:
            print("  slowest links: " + ", ".join(
                f"{os.path.basename(o[0])} {ms / 1000:.1f} s" for ms, o in links[:3]))
    if len(args.logs) > 1:
        print(f"all: {grand:.0f} s")


if __name__ == "__main__":
    main()
