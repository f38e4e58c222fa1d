#!/usr/bin/env python3
"""Tracks every sequence of MOTChallenge splits on a Dask cluster, one task per sequence.

Each task runs tavrin.track_file on one sequence and writes OUTDIR/<sequence>.txt (.csv),
the file that `tavrin track SPLIT... -o OUTDIR` writes. Without --scheduler the tasks run on a
LocalCluster on this machine; with it, on any running Dask cluster, whose workers each need
the tavrin package and the same paths (a shared file system, or the data copied to the same
place on every machine).

    python3 dask_batch.py data/dev/MOT15-train -o results
    python3 dask_batch.py data/dev/MOT15-train -o results --scheduler tcp://10.0.0.5:8786
    python3 dask_batch.py MOT17/train -o results --config tracker.toml --format csv
"""

import argparse
import contextlib
import sys
import time
import tomllib
from pathlib import Path
from typing import Tuple

from dask.distributed import Client, LocalCluster, as_completed

import tavrin


def track_one(sequence: tavrin.Sequence, output: Path, file_format: str, settings: dict) -> Tuple[int, int]:
    """One task: the sequence tracked into its result file; (frames with tracks, rows)."""
    results = tavrin.track_file(sequence, output, format=file_format, **settings)
    return len(results), sum(len(rows) for rows in results.values())


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("inputs", type=Path, nargs="+", metavar="SPLIT",
                        help="a folder of sequence folders (det/det.txt, seqinfo.ini) such as MOT17/train, "
                             "or one sequence")
    parser.add_argument("-o", "--output", type=Path, required=True, help="folder for the result files")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, help="LocalCluster worker processes (default: one per core)")
    parser.add_argument("--format", choices=("mot", "csv"), default="mot", help="result file format (default: mot)")
    parser.add_argument("--config", type=Path,
                        help="tracker settings: a TOML file as `tavrin track --print-config` writes")
    return parser.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(argv)
    settings = tomllib.loads(args.config.read_text()) if args.config else {}
    sequences = [s for path in args.inputs for s in tavrin.find_sequences(path)]
    names = [s.name for s in sequences]
    if len(set(names)) != len(names):
        sys.exit("two sequences have the same name: their result files would collide")
    args.output.mkdir(parents=True, exist_ok=True)
    suffix = ".csv" if args.format == "csv" else ".txt"

    start = time.perf_counter()
    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            # One thread per worker process: a task is one tracker, which uses one core.
            cluster = stack.enter_context(
                LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None)
            )
            client = stack.enter_context(Client(cluster))
        ready = time.perf_counter()
        futures = {
            client.submit(track_one, s, args.output / f"{s.name}{suffix}", args.format, settings, pure=False): s.name
            for s in sequences
        }
        failed = 0
        for future in as_completed(futures):
            name = futures[future]
            if future.status == "error":
                failed += 1
                print(f"{name}: failed: {future.exception()}", file=sys.stderr)
            else:
                frames, rows = future.result()
                print(f"{name}: {rows} rows in {frames} frames")
        done = time.perf_counter()

    print(f"{len(sequences) - failed} of {len(sequences)} sequences in {done - ready:.2f} s "
          f"(cluster start {ready - start:.2f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
