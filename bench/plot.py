#!/usr/bin/python3
"""Draws the frontier: compression ratio against compression and decompression speed, one
point per tool, from the raw runs that bench/bench.sh writes (results.tsv).

    scripts/install-deps.sh python3-matplotlib
    /usr/bin/python3 bench/plot.py build/bench-results/results.tsv -o bench/frontier.png

Each tool's ratio is the corpus's bytes over its compressed bytes; its speed is the corpus's
bytes over the sum, across files, of each file's median time (wall clock by default, --cpu for
CPU time), as bench.sh's summary counts them. Up and to the right is better on both panels.
"""
import argparse
import collections
import csv
import math
import statistics

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import ticker  # noqa: E402


def load(path, time_column, min_bytes=0):
    """{tool: {"ratio": r, "c": MB/s, "d": MB/s}} over the files every tool has both ways."""
    times = collections.defaultdict(list)  # (tool, file, direction) -> [seconds]
    sizes = {}  # (tool, file) -> (bytes, compressed)
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            key = (row["tool"], row["file"])
            times[key + (row["direction"],)].append(float(row[time_column]))
            sizes[key] = (int(row["bytes"]), int(row["compressed"]))
    tools = sorted({tool for tool, _ in sizes})
    files = sorted({name for _, name in sizes})
    complete = [name for name in files
                if all((t, name, d) in times for t in tools for d in "cd")
                and sizes[(tools[0], name)][0] >= min_bytes]
    result = {}
    for tool in tools:
        raw = sum(sizes[(tool, name)][0] for name in complete)
        packed = sum(sizes[(tool, name)][1] for name in complete)
        point = {"ratio": raw / packed if packed else 0.0}
        for d in "cd":
            seconds = sum(statistics.median(times[(tool, name, d)]) for name in complete)
            point[d] = raw / seconds / 1e6 if seconds > 0 else 0.0
        result[tool] = point
    return result, len(complete)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", help="results.tsv written by bench/bench.sh")
    parser.add_argument("-o", "--output", default="frontier.png", help="the PNG to write")
    parser.add_argument("--cpu", action="store_true", help="CPU time instead of wall clock")
    parser.add_argument("--min-bytes", type=int, default=0, metavar="N",
                        help="only the files of at least N bytes (leaves out the small files, "
                             "whose time is mostly the process's start)")
    parser.add_argument("--title", default="", help="a line above the plots (the machine, say)")
    parser.add_argument("--name", action="append", default=[], metavar="TOOL=LABEL",
                        help="the label of a tool on the plot (tavrix-base=\"tavrix before\", say)")
    args = parser.parse_args()
    names = dict(item.split("=", 1) for item in args.name)

    points, files = load(args.results, "cpu_s" if args.cpu else "wall_s", args.min_bytes)
    if not points or files == 0:
        raise SystemExit(f"{args.results}: no file measured by every tool in both directions")
    fig, axes = plt.subplots(1, 2, figsize=(12, 5), sharey=True)
    for ax, direction, label in ((axes[0], "c", "compression"), (axes[1], "d", "decompression")):
        placed = []  # (log10 speed, ratio) of the labels drawn so far on this panel
        for tool, p in sorted(points.items(), key=lambda kv: -kv[1]["ratio"]):
            highlight = tool.startswith("tavrix")
            ax.scatter(p[direction], p["ratio"], s=60 if highlight else 30,
                       color="tab:red" if highlight else "tab:blue", zorder=3)
            # A label that would cover one already drawn (two tools of the same ratio and about
            # the same speed) goes below its point instead of above it.
            here = (math.log10(p[direction]), p["ratio"])
            crowded = any(abs(here[0] - x) < 0.12 and abs(here[1] - y) < 0.04 for x, y in placed)
            placed.append(here)
            ax.annotate(names.get(tool, tool), (p[direction], p["ratio"]), textcoords="offset points",
                        xytext=(5, -11 if crowded else 4), fontsize=8,
                        fontweight="bold" if highlight else "normal")
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: f"{v:g}"))
        ax.xaxis.set_minor_formatter(ticker.FuncFormatter(
            lambda v, _: f"{v:g}" if f"{v:g}"[0] in "25" else ""))
        ax.set_xlabel(f"{label} speed, MB/s ({'CPU' if args.cpu else 'wall clock'}, log scale)")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("compression ratio (input / output)")
    fig.suptitle(args.title or f"ratio against speed over {files} files")
    fig.tight_layout()
    fig.savefig(args.output, dpi=110)
    print(args.output)


if __name__ == "__main__":
    main()
