"""read_mot, write_mot, track_file and find_sequences: the same rows and files as the
tavrin command, and clear errors for bad files and settings."""

import filecmp
import warnings

import numpy as np
import pytest

import tavrin
from conftest import run_tavrin_track


def same_results(a, b):
    assert list(a) == list(b)
    for frame in a:
        np.testing.assert_array_equal(a[frame], b[frame], err_msg=f"frame {frame}")


@pytest.mark.parametrize("name", ["MOT17-04", "MOT20-01", "PETS09-S2L1"])
def test_track_file_writes_what_tavrin_track_writes(repo, tavrin_command, tmp_path, name):
    detections = repo / "data" / "sequences" / f"{name}-det.txt"
    run_tavrin_track(tavrin_command, [detections], tmp_path / "command", "--score-threshold", "0.5")
    tavrin.track_file(detections, tmp_path / "python.txt", score_threshold=0.5)
    assert filecmp.cmp(tmp_path / "command" / f"{name}-det.txt", tmp_path / "python.txt", shallow=False)


def test_tracker_over_read_mot_gives_track_files_rows(repo):
    """The frame-by-frame loop in Python, given the file's frame numbers, and the whole-file
    call (without its offline steps) agree row for row."""
    path = repo / "data" / "sequences" / "MOT17-04-det.txt"
    tracker = tavrin.Tracker(score_threshold=0.5)
    looped = {}
    for frame, dets in tavrin.read_mot(path).items():
        rows = tracker.update(dets, frame)
        if len(rows):
            looped[frame] = rows
    same_results(looped, tavrin.track_file(path, score_threshold=0.5, interpolate=0, smoothing=0))


def test_write_mot_writes_what_track_file_writes(repo, tmp_path):
    path = repo / "data" / "sequences" / "PETS09-S2L1-det.txt"
    results = tavrin.track_file(path, tmp_path / "direct.txt")
    tavrin.write_mot(tmp_path / "dict.txt", results)
    tavrin.write_mot(tmp_path / "pairs.txt", reversed([(f, r.tolist()) for f, r in results.items()]))
    assert filecmp.cmp(tmp_path / "direct.txt", tmp_path / "dict.txt", shallow=False)
    assert filecmp.cmp(tmp_path / "direct.txt", tmp_path / "pairs.txt", shallow=False)


def test_settings_in_seconds_use_the_sequence_frame_rate(repo, tavrin_command, tmp_path):
    """ADL-Rundle-6 runs at 30 frames per second: 0.2 s of interpolation is 6 frames."""
    folder = repo / "data" / "dev" / "MOT15-train" / "ADL-Rundle-6"
    in_seconds = tavrin.track_file(folder, tmp_path / "seconds.txt", interpolate_seconds=0.2)
    same_results(in_seconds, tavrin.track_file(folder, interpolate=6))
    assert sum(map(len, in_seconds.values())) > sum(map(len, tavrin.track_file(folder, interpolate=0).values()))
    run_tavrin_track(tavrin_command, [folder], tmp_path / "command", "--interpolate-seconds", "0.2")
    assert filecmp.cmp(tmp_path / "command" / "ADL-Rundle-6.txt", tmp_path / "seconds.txt", shallow=False)


def test_csv_format(repo, tmp_path):
    path = repo / "data" / "sequences" / "PETS09-S2L1-det.txt"
    results = tavrin.track_file(path, tmp_path / "out.csv", format="csv")
    lines = (tmp_path / "out.csv").read_text().splitlines()
    assert lines[0] == "frame,id,x1,y1,x2,y2,conf,class"
    assert len(lines) == 1 + sum(map(len, results.values()))


def test_find_sequences_lists_a_split_in_name_order(repo):
    split = repo / "data" / "dev" / "MOT15-train"
    names = (repo / "data" / "dev" / "seqmaps" / "MOT15-train.txt").read_text().split()[1:]
    found = tavrin.find_sequences(split)
    assert [s.name for s in found] == sorted(names)
    assert all(s.detections == split / s.name / "det" / "det.txt" for s in found)
    assert all(s.info == split / s.name / "seqinfo.ini" for s in found)
    # A Sequence is what track_file takes as well.
    same_results(tavrin.track_file(found[0]), tavrin.track_file(split / found[0].name))


def test_read_mot_warns_for_each_skipped_line(tmp_path):
    path = tmp_path / "det.txt"
    path.write_text("frame,id,left,top,width,height,score\n1,-1,10,20,30,40,0.9,-1\n1,-1,oops\n2,-1,5,6,7,8,0.5,3\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frames = tavrin.read_mot(path, default_class=2)
    assert [str(w.message) for w in caught] == [
        f"{path}:3: Error parsing line: 1,-1,oops - expected at least 7 fields, found 3"
    ]
    assert list(frames) == [1, 2]
    np.testing.assert_array_equal(frames[1], np.array([[10, 20, 40, 60, 0.9, 2]], np.float32))
    np.testing.assert_array_equal(frames[2], np.array([[5, 6, 12, 14, 0.5, 3]], np.float32))


def test_bad_detection_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        tavrin.read_mot(tmp_path / "missing.txt")
    with pytest.raises(FileNotFoundError):
        tavrin.track_file(tmp_path / "missing.txt")
    bad = tmp_path / "bad.txt"
    bad.write_text("1,-1,10,20,30,40,0.9\n" + "x\n" * 4)
    with pytest.raises(ValueError, match=f"{bad}:5: more than 3 bad lines"):
        tavrin.read_mot(bad, max_bad_lines=3)
    with pytest.warns(UserWarning):
        assert list(tavrin.read_mot(bad, max_bad_lines=-1)) == [1]


BAD_RESULTS = [
    ({1: np.zeros((2, 6))}, ValueError, "results for frame 1 must have 7 columns"),
    ({1: [[1, 2, 3, 4, 1.5, 0.9, 0]]}, ValueError, "results for frame 1 row 0: id and class must be whole numbers"),
    ({1: [[1, 2, 3, 4, 1, 0.9, 0.5]]}, ValueError, "id and class must be whole numbers"),
    ({3: [[1, 2, 3, np.nan, 1, 0.9, 0]]}, ValueError, "results for frame 3 row 0 holds NaN or an infinity"),
    ({1: [["a"] * 7]}, ValueError, "must hold integers or floats"),
    # What the readers would refuse is never written.
    ({-3: np.ones((1, 7))}, ValueError, r"frame -3 is out of range \(frames count from 1"),
    ({0: np.ones((1, 7))}, ValueError, "frame 0 is out of range"),
    ({1: [[1, 2, 3, 4, 0, 0.9, 0]]}, ValueError, r"row 0: id is out of range \(track ids count from 1\)"),
    ({1: [[1, 2, 3e30, 4, 1, 0.9, 0]]}, ValueError, "row 0 column 2 is out of range"),
    ({1: [[1, 2, 3, 4, 1, 1e300, 0]]}, ValueError, "row 0 column 5 is out of range"),
    ([np.zeros((1, 7))], TypeError, "results must map frame numbers"),
    ({"1": np.zeros((1, 7))}, TypeError, "results must map frame numbers"),
]


@pytest.mark.parametrize("results, error, message", BAD_RESULTS, ids=[m for _, _, m in BAD_RESULTS])
def test_write_mot_refuses_bad_rows_and_writes_nothing(tmp_path, results, error, message):
    with pytest.raises(error, match=message):
        tavrin.write_mot(tmp_path / "out.txt", results)
    assert list(tmp_path.iterdir()) == []


def test_write_failures_are_os_errors(tmp_path):
    with pytest.raises(OSError, match="cannot write"):
        tavrin.write_mot(tmp_path / "no" / "such" / "folder.txt", {1: np.zeros((0, 7))})


BAD_SETTINGS = [
    ({"interpolate": -1}, ValueError, "interpolate must be between 0 and"),
    ({"max_age_seconds": 4000.0}, ValueError, "max_age_seconds must be between 0 and 3600"),
    ({"default_class": -2}, ValueError, "default_class must be 0 or more"),
    ({"format": "xml"}, ValueError, "unknown result format 'xml'"),
    ({"interpolate": 1.5}, TypeError, "interpolate must be an integer"),
    ({"lookback": 3}, TypeError, "unexpected keyword argument 'lookback'"),
]


@pytest.mark.parametrize("settings, error, message", BAD_SETTINGS, ids=[m for _, _, m in BAD_SETTINGS])
def test_track_file_refuses_bad_settings(repo, tmp_path, settings, error, message):
    with pytest.raises(error, match=message):
        tavrin.track_file(repo / "data" / "sequences" / "PETS09-S2L1-det.txt", tmp_path / "out.txt", **settings)
    assert list(tmp_path.iterdir()) == []


def test_track_file_takes_one_sequence(repo):
    with pytest.raises(ValueError, match="MOT15-train holds 11 sequences"):
        tavrin.track_file(repo / "data" / "dev" / "MOT15-train")
