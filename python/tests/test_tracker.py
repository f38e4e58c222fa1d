"""tavrin.Tracker: results, accepted array-likes, refused input, threads."""

import re
import sys
import threading

import numpy as np
import pytest

import tavrin
from conftest import moving_boxes


def track(frames, **params):
    """Every frame's (rows, ids) from one fresh tracker."""
    tracker = tavrin.Tracker(**params)
    return [tracker.update(dets, return_ids=True) for dets in frames]


def assert_same(a, b):
    assert len(a) == len(b)
    for (rows_a, ids_a), (rows_b, ids_b) in zip(a, b):
        np.testing.assert_array_equal(rows_a, rows_b)
        np.testing.assert_array_equal(ids_a, ids_b)


def test_version_is_the_projects(repo):
    cmake_lists = (repo / "CMakeLists.txt").read_text()
    assert tavrin.__version__ == re.search(r"project\(Tavrin VERSION ([0-9.]+)", cmake_lists).group(1)


def test_rows_and_ids(scene):
    results = track(scene)
    assert sum(len(ids) for _, ids in results) > 0
    for rows, ids in results:
        assert rows.dtype == np.float32 and rows.ndim == 2 and rows.shape[1] == 7
        assert ids.dtype == np.int64 and ids.shape == (rows.shape[0],)
        np.testing.assert_array_equal(rows[:, 4], ids.astype(np.float32))
    # Without return_ids: the same rows alone.
    tracker = tavrin.Tracker()
    for dets, (rows, _) in zip(scene, results):
        np.testing.assert_array_equal(tracker.update(dets), rows)


def test_empty_frames_age_tracks_as_skipped_frames_do(scene):
    """On the frame clock a frame without detections ages every track; naming a later frame
    runs the skipped ones as such frames, without returning their rows."""
    empty_kinds = [np.empty((0, 6)), [], np.empty((0, 6), np.int32), np.empty((0,))]
    tracker = tavrin.Tracker()
    with_empty = []
    for f, dets in enumerate(scene):
        if f == 10:
            for empty in empty_kinds:
                rows, ids = tracker.update(empty, return_ids=True)
                assert rows.shape == (0, 7) and rows.dtype == np.float32
                assert ids.shape == (0,) and ids.dtype == np.int64
        with_empty.append(tracker.update(dets, return_ids=True))
    assert tracker.frame_count == len(scene) + len(empty_kinds)

    skipping = tavrin.Tracker()
    numbered = [skipping.update(d, f + 1 + (len(empty_kinds) if f >= 10 else 0), return_ids=True)
                for f, d in enumerate(scene)]
    assert_same(numbered, with_empty)
    # Without the empty frames the tracks would have lived on differently.
    assert any(len(a[1]) != len(b[1]) or (a[1] != b[1]).any() for a, b in zip(with_empty[10:], track(scene)[10:]))


def test_frame_numbers(scene):
    tracker = tavrin.Tracker()
    tracker.update(scene[0], 5)
    tracker.update(scene[1])  # frame 6
    assert tracker.frame_count == 6
    tracker.update(scene[2], np.int64(9))
    for frame, error, message in [
        (9, ValueError, "frame 9 does not follow frame 9"),
        (3, ValueError, "frame 3 does not follow frame 9"),
        (0, ValueError, "frame numbers start at 1, not 0"),
        (-4, ValueError, "frame numbers start at 1, not -4"),
        (True, TypeError, "frame must be an integer or None, not bool"),
        (2.5, TypeError, "frame must be an integer or None, not float"),
        ("10", TypeError, "frame must be an integer or None, not str"),
    ]:
        with pytest.raises(error, match=message):
            tracker.update(scene[3], frame)
    assert tracker.frame_count == 9
    # A frame far ahead retires every track without running every frame in between: the
    # tracks that follow are all new ones.
    seen = max(max(ids, default=0) for _, ids in track(scene[:10]))
    tracker = tavrin.Tracker()
    for frame, dets in enumerate(scene[:10], 1):
        tracker.update(dets, frame)
    later = [tracker.update(d, 10**15 + k, return_ids=True)[1] for k, d in enumerate(scene[10:20])]
    assert min(np.concatenate(later)) > seen
    assert tracker.frame_count == 2**31 - 1  # the library's counter stops at the largest int


def strided(a):
    wide = np.zeros((a.shape[0], 12), np.float64)
    wide[:, ::2] = a
    return wide[:, ::2]


@pytest.mark.parametrize(
    "convert",
    [
        lambda a: a.tolist(),
        lambda a: tuple(map(tuple, a.tolist())),
        lambda a: a.astype(np.float64),
        lambda a: a.astype(np.longdouble),
        lambda a: a.astype(">f4"),
        np.asfortranarray,
        strided,
    ],
    ids=["list of lists", "tuple of tuples", "float64", "longdouble", "big-endian", "Fortran order", "strided view"],
)
def test_any_array_like_gives_the_same_rows(scene, convert):
    assert_same(track([convert(d) for d in scene]), track(scene))


def test_integer_dtypes_give_the_same_rows():
    frames = [np.rint(d) for d in moving_boxes(seed=3)]
    for d in frames:
        d[:, :4] += 1000  # no negative coordinates, for the unsigned type
        d[:, 4] = 1  # integral scores above the threshold
    expected = track(frames)
    for dtype in (np.int32, np.int64, np.uint16):
        assert_same(track([d.astype(dtype) for d in frames]), expected)


BAD_INPUT = [
    (np.zeros((2, 5)), r"dets must have 6 columns \(x1, y1, x2, y2, score, class\), not shape \(2, 5\)"),
    (np.zeros((2, 7)), r"not shape \(2, 7\)"),
    (np.zeros((0, 4)), r"not shape \(0, 4\)"),
    (np.zeros(6), r"dets must be a 2-D array, not of shape \(6,\)"),
    (np.zeros((1, 6, 1)), r"not of shape \(1, 6, 1\)"),
    (np.float32(3), r"not of shape \(\)"),
    ([[10, 10, 20, 20, 0.9, 0], [10, 10, 20, 20, float("nan"), 0]], "dets row 1 holds NaN or an infinity"),
    ([[10, 10, np.inf, 20, 0.9, 0]], "dets row 0 holds NaN or an infinity"),
    # Beyond 1e18 the tracker's box arithmetic overflows float: refused as the readers refuse it.
    (np.array([[1e300, 10, 20, 20, 0.9, 0]]), r"dets row 0 column 0 is out of range \(magnitude above 1e18"),
    (np.array([[10, 10, 3e30, 20, 0.9, 0]], np.float32), "dets row 0 column 2 is out of range"),
    (np.array([[10, 10, 20, 20, 1e19, 0]]), "dets row 0 column 4 is out of range"),
    (np.array([[10, 10, 2**62, 20, 1, 0]], np.int64), "dets row 0 column 2 is out of range"),
    ([[10, 10, 20, 20, 0.9, 1e300]], "dets row 0 column 5 is out of range"),
    ([[10, 10, 20, 20, 0.9, 1e10]], r"dets row 0: class 1e\+10 is out of range \(a class must fit an int\)"),
    ([[10, 10, 20, 20, 0.9, -3e9]], "dets row 0: class -3e\\+09 is out of range"),
    ([["10", "10", "20", "20", "0.9", "0"]], "dets must hold integers or floats, not dtype <U3"),
    ([[10, 10, 20, 20, 0.9, None]], "not dtype object"),
    (np.ones((1, 6), bool), "not dtype bool"),
    (np.ones((1, 6), complex), "not dtype complex128"),
    ([[10, 10, 20, 20, 0.9, 0], [10, 10]], "inhomogeneous"),
]


# No NumPy warning on the way: the values are checked before anything becomes a float32.
@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("dets, message", BAD_INPUT, ids=[m for _, m in BAD_INPUT])
def test_bad_input_raises_and_changes_nothing(scene, dets, message):
    tracker = tavrin.Tracker()
    results = [tracker.update(d, return_ids=True) for d in scene[:20]]
    with pytest.raises(ValueError, match=message):
        tracker.update(dets)
    assert tracker.frame_count == 20
    results += [tracker.update(d, return_ids=True) for d in scene[20:]]
    assert_same(results, track(scene))


def test_parameters_with_a_repr_that_rebuilds_the_tracker():
    tracker = tavrin.Tracker(score_threshold=0.45, max_age=7, low_score_pass=False, min_confidence=0.25)
    text = repr(tracker)
    assert text.startswith("Tracker(score_threshold=0.45, max_age=7, min_hits=3,")
    assert "low_score_pass=False" in text and "min_confidence=0.25" in text
    assert repr(eval(text, {"Tracker": tavrin.Tracker})) == text
    assert tracker.params["max_age"] == 7 and tracker.params["score_threshold"] == 0.45
    with pytest.raises(TypeError):
        tavrin.Tracker(0.5)  # keywords only


BAD_PARAMS = [
    ({"max_age": 3.5}, TypeError, "max_age must be an integer"),
    ({"max_age": True}, TypeError, "max_age must be an integer"),
    ({"max_age": 2**40}, TypeError, "max_age must be an integer that fits in 32 bits"),
    ({"low_score_pass": 1}, TypeError, "low_score_pass must be True or False"),
    ({"score_threshold": "0.5"}, TypeError, "score_threshold must be a number"),
    ({"score_threshold": float("nan")}, ValueError, "score_threshold must be a finite number"),
    ({"iou_threshold": 1e39}, ValueError, "iou_threshold must be a finite number"),
    ({"max_ages": 3}, TypeError, "unexpected keyword argument 'max_ages'"),
    # What the library would clamp or could not mean is refused, as on the command line.
    ({"max_age": -3}, ValueError, "max_age must be 1 or more"),
    ({"min_hits": 0}, ValueError, "min_hits must be 1 or more"),
    ({"iou_threshold": -1}, ValueError, "iou_threshold must be between 0 and 1"),
    ({"score_threshold": -0.5}, ValueError, "score_threshold must be 0 or more"),
    ({"min_confidence": 1.5}, ValueError, "min_confidence must be between 0 and 1"),
    # Settings about whole files belong to track_file.
    ({"interpolate": 5}, TypeError, "unexpected keyword argument 'interpolate'"),
    ({"max_age_seconds": 2.0}, TypeError, "unexpected keyword argument 'max_age_seconds'"),
]


@pytest.mark.parametrize("params, error, message", BAD_PARAMS, ids=[m for _, _, m in BAD_PARAMS])
def test_bad_parameters_are_refused(params, error, message):
    with pytest.raises(error, match=message):
        tavrin.Tracker(**params)


def test_parameters_change_the_result(scene):
    assert_same(track(scene, score_threshold=0.6), track(scene, score_threshold=0.6))
    assert track(scene, score_threshold=0.9)[-1][0].shape != track(scene, score_threshold=0.3)[-1][0].shape


def test_trackers_in_threads_give_the_rows_of_trackers_one_after_another():
    """Each tracker numbers its own tracks, so interleaving them changes nothing."""
    scenes = [moving_boxes(seed, frames=120, objects=30) for seed in range(6)]
    expected = [track(s) for s in scenes]
    results = [None] * len(scenes)

    def run(i):
        results[i] = track(scenes[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(scenes))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        assert_same(got, want)


def test_one_tracker_shared_by_threads_takes_every_call(scene):
    tracker = tavrin.Tracker()
    calls_per_thread = 200

    def run():
        for i in range(calls_per_thread):
            tracker.update(scene[i % len(scene)])

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert tracker.frame_count == 4 * calls_per_thread


def test_update_lets_other_threads_run(scene):
    """With a switch interval far longer than the test, a thread running Python code keeps
    the GIL until it gives it up itself: the main thread, woken while the other thread
    tracks, runs before that thread is done only if update releases the GIL."""
    tracker = tavrin.Tracker()
    frames = scene * 20
    done = []
    started = threading.Event()

    def run():
        started.set()
        for dets in frames:
            tracker.update(dets)
            done.append(1)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        started.wait()
        frames_done_when_woken = len(done)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert frames_done_when_woken < len(frames)


# Reporting that also shows tracks without a match this frame (index -1).
REPORT_UNMATCHED = dict(max_prediction_frames=4, stable_max_missed=3, confirmed_max_missed=2)


@pytest.mark.parametrize("params", [dict(low_score_pass=True, **REPORT_UNMATCHED), {}], ids=["low-score pass", "defaults"])
def test_indices_point_at_the_detection_each_row_took(scene, params):
    """A matched track reports its detection's box (to the last bits of a float) and class, so
    each index must point at a row of dets with that box and class; -1 rows are tracks that
    missed this frame."""
    tracker = tavrin.Tracker(**params)
    plain = tavrin.Tracker(**params)
    counts = {"matched": 0, "low": 0, "unmatched": 0, "classes": set()}
    for dets in scene:
        rows, ids, indices = tracker.update(dets, return_ids=True, return_indices=True)
        np.testing.assert_array_equal(rows, plain.update(dets))  # asking changes nothing
        assert indices.dtype == np.int64 and indices.shape == ids.shape
        assert len(set(indices[indices >= 0])) == (indices >= 0).sum()  # a detection feeds one track
        for row, index in zip(rows, indices):
            if index < 0:
                counts["unmatched"] += 1
                continue
            np.testing.assert_allclose(row[:4], dets[index, :4], rtol=0, atol=1e-3)
            assert row[6] == np.trunc(dets[index, 5])
            counts["matched"] += 1
            counts["low"] += dets[index, 4] <= tracker.params["score_threshold"]
            counts["classes"].add(int(row[6]))
    assert counts["matched"] > 50 and counts["classes"] == {0, 1}
    if params:
        assert counts["low"] > 0 and counts["unmatched"] > 0


def test_index_of_a_track_found_again_by_its_last_observation():
    """An object that moved fast, vanished for three frames and stopped where it was last seen:
    its prediction has run on far past it (no overlap for the first pass), so only the pass
    against last observations can give it back its track, with this frame's index."""
    walk = [[[100 + 15 * f, 100, 140 + 15 * f, 200, 0.9, 3]] for f in range(6)]
    last_seen = walk[-1][0]
    stopped = [[400, 50, 440, 150, 0.9, 3], last_seen]  # a newcomer first
    tracker = tavrin.Tracker(min_hits=1)
    walked = {int(i) for dets in walk for i in tracker.update(dets, return_ids=True)[1]}
    assert len(walked) == 1
    for _ in range(3):
        tracker.update([])
    rows, ids, indices = tracker.update(stopped, return_ids=True, return_indices=True)
    by_id = dict(zip(ids.tolist(), indices.tolist()))
    assert by_id[walked.pop()] == 1
