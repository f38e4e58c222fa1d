#!/usr/bin/env python3
"""Scores tavrin track settings on the development set, the way its defaults were chosen.

Each VARIANT is a label and the flags to give `tavrin track`, for example
    scripts/score_settings.py "defaults=" "age 2 s=--max-age-seconds 2"
Every variant tracks the three splits of data/dev and is scored with `tavrin eval`; the table
gives COMBINED HOTA / MOTA / IDF1 / ID switches per split and the mean HOTA over the splits.
--sweep max-age=8,12,20 adds one variant per value of --max-age, on top of the --base flags.
"""

import argparse
import csv
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SPLITS = ["MOT15-train", "MOT20-train", "MOT17-valhalf"]


def score(tavrin, label, flags, work):
    out = work / f"run{abs(hash(label))}"
    subprocess.run([tavrin, "track", *[str(REPO / "data/dev" / s) for s in SPLITS], "-o", str(out), "-q",
                    "--force", "-j", "1", *flags], check=True)
    figures = {}
    for split in SPLITS:
        table = out / f"{split}.csv"
        subprocess.run([tavrin, "eval", "--gt", str(REPO / "data/dev" / split), "--results", str(out),
                        "--csv", str(table)], check=True, stdout=subprocess.DEVNULL)
        with open(table) as f:
            combined = [row for row in csv.DictReader(f) if row["sequence"] == "COMBINED"][0]
        figures[split] = combined
    return label, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("variants", nargs="*", help="LABEL=FLAGS")
    parser.add_argument("--base", default="", metavar="FLAGS", help="flags given to every variant")
    parser.add_argument("--sweep", metavar="FLAG=V1,V2", action="append", default=[])
    parser.add_argument("--tavrin", default=str(REPO / "build/tavrin"))
    parser.add_argument("-j", type=int, default=os.cpu_count())
    args = parser.parse_intermixed_args()

    def over_base(flags):
        """The base flags with these given on top (every tracker flag takes one value)."""
        merged = dict(zip(base[::2], base[1::2]))
        merged.update(zip(flags[::2], flags[1::2]))
        return [word for pair in merged.items() for word in pair]

    base = shlex.split(args.base)
    variants = [(label, over_base(shlex.split(flags))) for label, _, flags in (v.partition("=") for v in args.variants)]
    for sweep in args.sweep:
        flag, _, values = sweep.partition("=")
        variants += [(f"{flag} {v}", over_base([f"--{flag}", v])) for v in values.split(",")]
    if not variants:
        variants = [("defaults", base)]

    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(args.j) as pool:
        results = list(pool.map(lambda v: score(args.tavrin, v[0], v[1], Path(tmp)), variants))

    def ratio(row, key):
        return 100 * float(row[key])

    header = f"{'variant':28}" + "".join(f"  {s.split('-')[0]:>27}" for s in SPLITS) + "  mean HOTA"
    print(header)
    print(f"{'':28}" + "".join(f"  {'HOTA   MOTA   IDF1  IDSW':>27}" for _ in SPLITS))
    for label, figures in results:
        cells, hotas = [], []
        for split in SPLITS:
            row = figures[split]
            hotas.append(ratio(row, "HOTA"))
            cells.append(f"{ratio(row, 'HOTA'):6.2f} {ratio(row, 'MOTA'):6.2f} {ratio(row, 'IDF1'):6.2f} {int(float(row['IDSW'])):5d}")
        print(f"{label:28}" + "".join(f"  {c:>27}" for c in cells) + f"  {sum(hotas) / len(hotas):9.2f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
