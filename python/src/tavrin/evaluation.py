"""tavrin.evaluate and tavrin.plot_scores: the scores of `tavrin eval` as a pandas DataFrame,
and the two figures trackers are compared by."""

import os
from typing import TYPE_CHECKING, Mapping, Optional, Sequence, Union

from ._tavrin import _evaluate

if TYPE_CHECKING:
    import matplotlib.figure
    import pandas

PathLike = Union[str, "os.PathLike[str]"]

COMBINED = "COMBINED"


def evaluate(
    gt: PathLike, results: PathLike, benchmark: Optional[str] = None, *, seqmap: Optional[PathLike] = None
) -> "pandas.DataFrame":
    """Scores tracker result files against ground truth, as `tavrin eval` does.

    Args:
        gt: a ground-truth split folder in the MOTChallenge layout (<seq>/gt/gt.txt and
            <seq>/seqinfo.ini) or one sequence folder.
        results: a folder holding <seq>.txt for each sequence (what track_file and
            `tavrin track` write).
        benchmark: "MOT15", "MOT17" or "MOT20", the ground-truth rules; None: from the name of
            the gt folder or its parent (MOT15 / 2DMOT2015, MOT20), else MOT17.
        seqmap: a seqmap file (a "name" line, then one sequence a line) picking the
            sequences; None: every sequence of gt.

    Returns:
        A DataFrame with one row per sequence and a last row "COMBINED", indexed by sequence
        name, with the figures under the benchmark's official column names (HOTA, DetA, AssA,
        DetRe, DetPr, AssRe, AssPr, LocA, HOTA(0), MOTA, MOTP, MODA, CLR_TP, ..., IDF1, IDR,
        IDP, ..., sMOTA), then HOTA, DetA and AssA at each localisation threshold (HOTA___5 to
        HOTA___95, ...). Ratios are fractions (0.7363 for 73.63%), counts are int64; these are
        the numbers of `tavrin eval --csv`. df.attrs["benchmark"] names the rules used.

    Raises:
        FileNotFoundError: gt or results does not exist.
        ValueError: an unreadable or impossible file (the message names file and line), a
            result file missing for a sequence, or an unknown benchmark.
    """
    import pandas as pd

    table = _evaluate(gt, results, benchmark, seqmap)
    frame = pd.DataFrame(table["values"], index=pd.Index(table["sequences"], name="sequence"),
                         columns=table["columns"])
    counts = [name for name, ratio in zip(table["columns"], table["ratio"]) if not ratio]
    frame[counts] = frame[counts].astype("int64")
    frame.attrs["benchmark"] = table["benchmark"]
    return frame


def _alphas(scores: "pandas.DataFrame", figure: str):
    columns = [c for c in scores.columns if c.startswith(figure + "___")]
    return [int(c.rsplit("_", 1)[1]) / 100 for c in columns], columns


def plot_scores(
    scores: Union["pandas.DataFrame", Mapping[str, "pandas.DataFrame"]],
    metrics: Sequence[str] = ("HOTA", "MOTA", "IDF1"),
    *,
    figure: Optional["matplotlib.figure.Figure"] = None,
) -> "matplotlib.figure.Figure":
    """Draws what trackers are compared by: per-sequence bars and HOTA over the threshold.

    Args:
        scores: what evaluate returned, or a mapping of tracker name to it (every tracker
            scored on the same sequences).
        metrics: the figures shown as bars, one panel each, with a bar per sequence (and
            COMBINED) for each tracker.
        figure: the matplotlib Figure to draw in; None: a new one.

    Returns:
        The Figure: one bar panel per metric, then the COMBINED HOTA of each tracker at every
        localisation threshold (with its DetA and AssA dashed and dotted when there is only
        one tracker). Save it with figure.savefig(path).

    Raises:
        ValueError: no scores, a metric that is not a column, or trackers scored on
            different sequences.
    """
    import matplotlib.pyplot as plt
    import numpy as np

    trackers = dict(scores) if isinstance(scores, Mapping) else {"": scores}
    if not trackers:
        raise ValueError("plot_scores needs the scores of at least one tracker")
    first = next(iter(trackers.values()))
    for name, table in trackers.items():
        if list(table.index) != list(first.index):
            raise ValueError(f"tracker {name!r} was scored on other sequences than the first one")
        for metric in metrics:
            if metric not in table.columns:
                raise ValueError(f"{metric!r} is not a column of the scores (see evaluate)")

    if figure is None:
        figure = plt.figure(figsize=(4.0 * len(metrics) + 4.5, 4.2), layout="constrained")
    axes = figure.subplots(1, len(metrics) + 1, width_ratios=[1.6] * len(metrics) + [1.1])
    sequences = list(first.index)
    x = np.arange(len(sequences))
    width = 0.8 / len(trackers)
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for ax, metric in zip(axes, metrics):
        ratio = first[metric].dtype.kind == "f"
        for k, (name, table) in enumerate(trackers.items()):
            values = table[metric].to_numpy() * (100 if ratio else 1)
            ax.bar(x + (k - (len(trackers) - 1) / 2) * width, values, width, label=name or None,
                   color=colors[k % len(colors)])
        ax.set_title(metric + (" (%)" if ratio else ""))
        ax.set_xticks(x, sequences, rotation=60, ha="right", fontsize=8)
        ax.axvline(len(sequences) - 1.5, color="0.6", linewidth=0.8)  # sequences | COMBINED
        ax.grid(axis="y", alpha=0.3)

    curve = axes[-1]
    for k, (name, table) in enumerate(trackers.items()):
        color = colors[k % len(colors)]
        alphas, columns = _alphas(table, "HOTA")
        curve.plot(alphas, table.loc[COMBINED, columns].to_numpy() * 100, color=color, label=name or "HOTA")
        if len(trackers) == 1:
            for figure_name, style in (("DetA", "--"), ("AssA", ":")):
                alphas, columns = _alphas(table, figure_name)
                curve.plot(alphas, table.loc[COMBINED, columns].to_numpy() * 100, style, color=color,
                           label=figure_name)
    curve.set_title("HOTA by IoU threshold")
    curve.set_xlabel("IoU threshold α")
    curve.set_ylabel(f"{COMBINED} (%)")
    curve.set_xlim(0, 1)
    curve.set_ylim(0, 100)
    curve.grid(alpha=0.3)
    curve.legend(fontsize=8)
    if len(trackers) > 1:
        axes[0].legend(fontsize=8)
    return figure
