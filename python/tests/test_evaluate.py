"""tavrin.evaluate gives the numbers of `tavrin eval` in a DataFrame; plot_scores draws them."""

import subprocess

import matplotlib
import numpy as np
import pandas as pd
import pytest

import tavrin

matplotlib.use("Agg")


@pytest.fixture(scope="module")
def mot20_results(repo, tmp_path_factory):
    """MOT20-01 tracked with the defaults, as a results folder."""
    folder = tmp_path_factory.mktemp("mot20")
    sequence = repo / "data" / "dev" / "MOT20-train" / "MOT20-01"
    tavrin.track_file(sequence, folder / "MOT20-01.txt")
    return folder


def command_scores(tavrin_command, tmp_path, *args):
    csv = tmp_path / "scores.csv"
    subprocess.run([tavrin_command, "eval", *map(str, args), "--csv", csv], check=True, capture_output=True)
    return pd.read_csv(csv, index_col="sequence", float_precision="round_trip")


SPLITS = {
    "MOT15 reference": ("MOT15-train", "reference/MOT15-train/sort_frcnn", None),
    "MOT20 as MOT17": ("MOT20-train", None, "MOT17"),
}


@pytest.mark.parametrize("gt, results, benchmark", SPLITS.values(), ids=SPLITS.keys())
def test_same_numbers_as_tavrin_eval(repo, tavrin_command, tmp_path, mot20_results, gt, results, benchmark):
    gt = repo / "data" / "dev" / gt
    results = repo / "data" / "dev" / results if results else mot20_results
    flags = ["--benchmark", benchmark] if benchmark else []
    expected = command_scores(tavrin_command, tmp_path, "--gt", gt, "--results", results, *flags)
    scores = tavrin.evaluate(gt, results, benchmark)
    assert list(scores.index) == list(expected.index) and scores.index[-1] == "COMBINED"
    assert list(scores.columns[: len(expected.columns)]) == list(expected.columns)
    pd.testing.assert_frame_equal(scores[expected.columns], expected, check_exact=True, check_names=False)
    assert scores.attrs["benchmark"] == (benchmark or "MOT15")
    # Counts are whole numbers, figures fractions; the curves' means are the figures.
    assert scores["IDSW"].dtype == np.int64 and scores["HOTA"].dtype == np.float64
    for figure in ("HOTA", "DetA", "AssA"):
        curve = scores[[f"{figure}___{a}" for a in range(5, 100, 5)]]
        np.testing.assert_allclose(curve.mean(axis=1), scores[figure], rtol=1e-12)


def test_seqmap_and_benchmark_rules(repo, tmp_path):
    gt = repo / "data" / "dev" / "MOT15-train"
    results = repo / "data" / "dev" / "reference" / "MOT15-train" / "tavrin_std"
    seqmap = tmp_path / "two.txt"
    seqmap.write_text("name\nVenice-2\nKITTI-13\n")
    picked = tavrin.evaluate(gt, results, seqmap=seqmap)
    assert list(picked.index) == ["Venice-2", "KITTI-13", "COMBINED"]
    whole = tavrin.evaluate(gt, results)
    pd.testing.assert_series_equal(picked.loc["Venice-2"], whole.loc["Venice-2"])


BAD = [
    (lambda repo, tmp: (tmp / "missing", tmp), {}, FileNotFoundError, "missing"),
    (lambda repo, tmp: (repo / "data/dev/MOT15-train", tmp), {}, ValueError, "ADL-Rundle-6"),
    (lambda repo, tmp: (repo / "data/dev/MOT15-train", tmp), {"benchmark": "MOT16"}, ValueError,
     "benchmark must be MOT15, MOT17 or MOT20, not 'MOT16'"),
    (lambda repo, tmp: (repo / "data/dev/MOT15-train", repo / "data/dev/reference/MOT15-train/sort_frcnn"),
     {"benchmark": "MOT17"}, ValueError, r"gt\.txt:1"),
]


@pytest.mark.parametrize("paths, kwargs, error, message", BAD,
                         ids=["no gt folder", "no result files", "unknown benchmark", "gt without classes"])
def test_bad_input_names_what_is_wrong(repo, tmp_path, paths, kwargs, error, message):
    gt, results = paths(repo, tmp_path)
    with pytest.raises(error, match=message):
        tavrin.evaluate(gt, results, **kwargs)


@pytest.fixture(scope="module")
def two_trackers(repo):
    gt = repo / "data" / "dev" / "MOT15-train"
    reference = repo / "data" / "dev" / "reference" / "MOT15-train"
    return {name: tavrin.evaluate(gt, reference / name) for name in ("sort_frcnn", "tavrin_std")}


def test_plot_scores_draws_bars_and_curves(two_trackers, tmp_path):
    rows = len(two_trackers["sort_frcnn"])
    figure = tavrin.plot_scores(two_trackers, metrics=("HOTA", "IDSW"))
    bars, counts, curve = figure.axes
    assert len(bars.patches) == len(counts.patches) == 2 * rows
    heights = [p.get_height() for p in bars.patches[:rows]]
    np.testing.assert_allclose(heights, two_trackers["sort_frcnn"]["HOTA"] * 100)
    assert [p.get_height() for p in counts.patches[rows:]] == list(two_trackers["tavrin_std"]["IDSW"])
    assert [line.get_label() for line in curve.get_lines()] == ["sort_frcnn", "tavrin_std"]
    x, y = curve.get_lines()[0].get_data()
    np.testing.assert_allclose(x, np.arange(5, 100, 5) / 100)
    assert y[0] > y[-1]  # HOTA falls as the threshold rises
    figure.savefig(tmp_path / "scores.png")
    assert (tmp_path / "scores.png").stat().st_size > 10_000

    single = tavrin.plot_scores(two_trackers["sort_frcnn"])
    assert [line.get_label() for line in single.axes[-1].get_lines()] == ["HOTA", "DetA", "AssA"]


def test_plot_scores_refuses_what_it_cannot_draw(two_trackers):
    with pytest.raises(ValueError, match="'HOTA%' is not a column"):
        tavrin.plot_scores(two_trackers, metrics=("HOTA%",))
    with pytest.raises(ValueError, match="at least one tracker"):
        tavrin.plot_scores({})
    other = two_trackers["tavrin_std"].iloc[1:]
    with pytest.raises(ValueError, match="'b' was scored on other sequences"):
        tavrin.plot_scores({"a": two_trackers["sort_frcnn"], "b": other})
