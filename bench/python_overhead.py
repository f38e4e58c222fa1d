#!/usr/bin/env python3
"""What tracking from Python costs on top of the C++ call: per-frame time of Tracker.update
on MOT17-04 (1,050 frames, about 50 detections each) against the C++ benchmark's
BM_Track/MOT17_04, which times OCSort::update on the same frames with the same parameters.

Rounds alternate the two, so that a change in the machine's load hits both; the figure is
the median over the rounds of (Python - C++) per frame, in CPU time (the calling thread's,
as the C++ benchmark counts it) and in wall time. Each round also times update with
return_indices=True, whose cost over the plain call is reported the same way. Run it with the interpreter that has
the package installed, after building the C++ benchmark (scripts/bench.sh builds it):

    .venv/bin/python bench/python_overhead.py [--cpp build-bench/tavrin_bench] [--rounds 7]

Instruction counts, steadier than times: with --single-pass under callgrind, the inclusive
count of the binding's update minus that of OCSort::update is what Python adds:

    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*::update(tavrin_python::Tracker&*' \
        .venv/bin/python bench/python_overhead.py --single-pass
    callgrind_annotate --inclusive=yes callgrind.out.* | grep -E '::update\((tavrin_python::Tracker&|Eigen)'
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

import tavrin

REPO = Path(__file__).resolve().parent.parent
SEQUENCE = REPO / "data" / "sequences" / "MOT17-04-det.txt"

# mot_tracker's parameters, as the C++ benchmark's kMotParams; the reporting parameters are
# the library's for max_age 50.
PARAMS = dict(score_threshold=0.0, max_age=50, min_hits=1, iou_threshold=0.22136877, lookback_frames=1,
              direction_weight=0.39417371, low_score_pass=True, max_prediction_frames=25)


def python_per_frame(frames, repetitions: int, return_indices: bool = False):
    """Medians over the repetitions of one update's CPU time and wall time, in seconds; each
    repetition tracks the whole sequence with a fresh tracker, its teardown not timed."""
    cpu, wall = [], []
    for _ in range(repetitions):
        tracker = tavrin.Tracker(**PARAMS)
        start_cpu, start_wall = time.thread_time_ns(), time.perf_counter_ns()
        if return_indices:
            for dets in frames:
                tracker.update(dets, return_indices=True)
        else:
            for dets in frames:
                tracker.update(dets)
        cpu.append((time.thread_time_ns() - start_cpu) / 1e9 / len(frames))
        wall.append((time.perf_counter_ns() - start_wall) / 1e9 / len(frames))
        del tracker
    return statistics.median(cpu), statistics.median(wall)


def cpp_per_frame(program: Path, repetitions: int):
    """The C++ benchmark's medians of one update's CPU time and wall time, in seconds."""
    run = subprocess.run(
        [program, "--benchmark_filter=^BM_Track/MOT17_04$", f"--benchmark_repetitions={repetitions}",
         "--benchmark_format=json"],
        capture_output=True, text=True, check=True,
    )
    runs = [b for b in json.loads(run.stdout)["benchmarks"] if b["run_type"] == "iteration"]
    to_seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[runs[0]["time_unit"]] / runs[0]["frames"]
    return (statistics.median(b["cpu_time"] for b in runs) * to_seconds,
            statistics.median(b["real_time"] for b in runs) * to_seconds)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpp", type=Path, default=REPO / "build-bench" / "tavrin_bench", help="the C++ benchmark")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--repetitions", type=int, default=5, help="runs of the sequence per side and round")
    parser.add_argument("--single-pass", action="store_true",
                        help="only track the sequence once from Python (for callgrind)")
    args = parser.parse_args()
    frames = [dets for dets in tavrin.read_mot(SEQUENCE).values() if len(dets)]
    if args.single_pass:
        python_per_frame(frames, 1)
        return 0
    if not args.cpp.is_file():
        sys.exit(f"{args.cpp} is missing: build it with scripts/bench.sh or name it with --cpp")

    python_per_frame(frames, 1)  # warm-up
    # As the C++ benchmark: frames in memory, as float32 arrays, without the empty ones.
    print(f"{len(frames)} frames, {sum(map(len, frames)) / len(frames):.1f} detections per frame")
    print("per frame, in us; CPU time is the steady measure on a loaded machine")
    print(f"{'round':>5} {'C++ CPU':>9} {'Python CPU':>11} {'overhead':>9} "
          f"{'C++ wall':>9} {'Python wall':>12} {'overhead':>9} {'indices CPU':>12} {'cost':>6}")
    cpu_overheads, wall_overheads, index_costs = [], [], []
    for r in range(args.rounds):
        cpp_cpu, cpp_wall = cpp_per_frame(args.cpp, args.repetitions)
        py_cpu, py_wall = python_per_frame(frames, args.repetitions)
        idx_cpu, _ = python_per_frame(frames, args.repetitions, return_indices=True)
        cpu_overheads.append(py_cpu - cpp_cpu)
        wall_overheads.append(py_wall - cpp_wall)
        index_costs.append(idx_cpu - py_cpu)
        print(f"{r + 1:>5} {cpp_cpu * 1e6:>9.2f} {py_cpu * 1e6:>11.2f} {(py_cpu - cpp_cpu) * 1e6:>9.2f} "
              f"{cpp_wall * 1e6:>9.2f} {py_wall * 1e6:>12.2f} {(py_wall - cpp_wall) * 1e6:>9.2f} "
              f"{idx_cpu * 1e6:>12.2f} {(idx_cpu - py_cpu) * 1e6:>6.2f}")
    print(f"median overhead of Tracker.update per frame: {statistics.median(cpu_overheads) * 1e6:.2f} us CPU, "
          f"{statistics.median(wall_overheads) * 1e6:.2f} us wall")
    print(f"median cost of return_indices=True per frame: {statistics.median(index_costs) * 1e6:.2f} us CPU")
    return 0


if __name__ == "__main__":
    sys.exit(main())
