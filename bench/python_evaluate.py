#!/usr/bin/env python3
"""What tavrin.evaluate costs on a sequence the size of MOT17-04 (1,050 frames, about 50 boxes
per frame), against the tavrin eval command on the same files.

The sequence is made from MOT17-04's bundled detections: tracked with the defaults, its rows
are the ground truth (class pedestrian, considered); tracked with other settings (score
threshold 0.4, max_age 30, low-score pass), they are the results. Both are files, as a user's
would be; evaluate's time includes reading them and building the DataFrame. Medians of the
repetitions, CPU time of this process for evaluate and of the child for the command:

    .venv/bin/python bench/python_evaluate.py [--tavrin build/tavrin] [--repetitions 11]
"""

import argparse
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import tavrin

REPO = Path(__file__).resolve().parent.parent
DETECTIONS = REPO / "data" / "sequences" / "MOT17-04-det.txt"
FRAMES = 1050


def make_split(root: Path) -> tuple:
    """gt/MOT17-04 (gt.txt, seqinfo.ini) and results/MOT17-04.txt under root; the row counts."""
    sequence = root / "gt" / "MOT17-04"
    (sequence / "gt").mkdir(parents=True)
    (sequence / "seqinfo.ini").write_text(f"[Sequence]\nname=MOT17-04\nseqLength={FRAMES}\nframeRate=30\n")
    truth = tavrin.track_file(DETECTIONS)
    with open(sequence / "gt" / "gt.txt", "w") as gt:
        for frame, rows in truth.items():
            for x1, y1, x2, y2, track_id, _, _ in rows.tolist():
                gt.write(f"{frame},{int(track_id)},{x1:.2f},{y1:.2f},{x2 - x1:.2f},{y2 - y1:.2f},1,1,1\n")
    (root / "results").mkdir()
    results = tavrin.track_file(DETECTIONS, root / "results" / "MOT17-04.txt", score_threshold=0.4, max_age=30,
                                low_score_pass=True)
    return sum(map(len, truth.values())), sum(map(len, results.values()))


def child_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tavrin", type=Path, default=REPO / "build" / "tavrin", help="the tavrin command")
    parser.add_argument("--repetitions", type=int, default=11)
    args = parser.parse_args()
    if not args.tavrin.is_file():
        sys.exit(f"{args.tavrin} is missing: build it (cmake --build build --target tavrin) or name it with --tavrin")
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        gt_rows, result_rows = make_split(root)
        print(f"MOT17-04-sized: {FRAMES} frames, {gt_rows} gt rows, {result_rows} result rows")
        tavrin.evaluate(root / "gt", root / "results")  # warm-up: imports pandas
        python_cpu, command_cpu = [], []
        for _ in range(args.repetitions):
            start = time.process_time()
            scores = tavrin.evaluate(root / "gt", root / "results")
            python_cpu.append(time.process_time() - start)
            start = child_cpu()
            subprocess.run([args.tavrin, "eval", "--gt", root / "gt", "--results", root / "results"],
                           check=True, capture_output=True)
            command_cpu.append(child_cpu() - start)
    print(f"HOTA {scores.loc['COMBINED', 'HOTA']:.4f}, MOTA {scores.loc['COMBINED', 'MOTA']:.4f}")
    print(f"tavrin.evaluate: {statistics.median(python_cpu) * 1e3:.1f} ms CPU (median of {args.repetitions})")
    print(f"tavrin eval:     {statistics.median(command_cpu) * 1e3:.1f} ms CPU (the whole process)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
