#!/usr/bin/env python3
"""The start-up trace table of bench/compare_startup.sh.

Reads the trace files of several runs of the shell (each: a first line
"launched MICROSECONDS", the program's CLOCK_MONOTONIC time just before it was
started, then the program's "Lumbra trace: MICROSECONDS STEP" lines from
--trace-startup) and prints, per step, the median time since the launch, the
time since the step before and that interval's share of the time to READY.
Steps are listed in the order of their median times; a step seen in only some
runs is marked with how many.

    startup_trace_table.py RUN_FILE...
"""
import statistics
import sys


def read_run(path):
    launched = None
    steps = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 1)
            if parts[0] == "launched":
                launched = int(parts[1])
                continue
            if not line.startswith("Lumbra trace: "):
                continue
            at, _, step = line[len("Lumbra trace: "):].rstrip("\n").partition(" ")
            # The first time a step is reached is the one that counts.
            steps.setdefault(step, int(at))
    if launched is None:
        return {}
    return {step: (at - launched) / 1000.0 for step, at in steps.items()}


def main(paths):
    runs = [r for r in (read_run(p) for p in paths) if r]
    if not runs:
        print("no start-up trace")
        return 1
    names = []
    for run in runs:
        for step in run:
            if step not in names:
                names.append(step)
    rows = []
    for step in names:
        times = [run[step] for run in runs if step in run]
        rows.append((statistics.median(times), step, len(times)))
    rows.sort()
    ready = next((at for at, step, _ in rows if step == "READY"), rows[-1][0])
    print(f"start-up trace, median of {len(runs)} runs (ms since launch; share of the time to READY)")
    print(f"  {'step':<36} {'at':>8} {'+ms':>8} {'share':>6}")
    before = 0.0
    for at, step, seen in rows:
        delta = at - before
        share = f"{100.0 * delta / ready:5.1f}%" if at <= ready else "     -"
        note = "" if seen == len(runs) else f"  ({seen} of {len(runs)} runs)"
        print(f"  {step:<36} {at:8.1f} {delta:8.1f} {share:>6}{note}")
        before = at
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
