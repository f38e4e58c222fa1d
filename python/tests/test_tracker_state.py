"""Tracker.reset, copies, pickling and Tracker.from_config: a tracker taken apart and put
back goes on exactly as the original does."""

import copy
import pickle
import re
import subprocess

import numpy as np
import pytest

import tavrin

PARAMS = dict(score_threshold=0.5, low_score_pass=True, max_prediction_frames=3, confirmed_max_missed=2)


@pytest.fixture(scope="module")
def mot17_04(repo):
    """MOT17-04's frames (1,050, about 50 detections each), as (frame, dets) pairs."""
    return list(tavrin.read_mot(repo / "data" / "sequences" / "MOT17-04-det.txt").items())


def run(tracker, frames):
    """(rows, ids, indices) of every frame, each frame given its number."""
    return [tracker.update(dets, frame, return_ids=True, return_indices=True) for frame, dets in frames]


def assert_same(a, b):
    assert len(a) == len(b)
    for k, (x, y) in enumerate(zip(a, b)):
        for got, want in zip(x, y):
            np.testing.assert_array_equal(got, want, err_msg=f"frame {k}")


RESTORE = {
    "pickle": lambda t: pickle.loads(pickle.dumps(t)),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle twice": lambda t: pickle.loads(pickle.dumps(pickle.loads(pickle.dumps(t)))),
}


@pytest.mark.parametrize("restore", RESTORE.values(), ids=RESTORE.keys())
def test_restored_tracker_continues_identically(mot17_04, restore):
    """Saved halfway through MOT17-04 (tracks alive, lost, retired), the restored tracker
    returns the original's rows, ids and indices for the rest of the sequence; and the
    original, which went on meanwhile, is not disturbed by its copy."""
    expected = run(tavrin.Tracker(**PARAMS), mot17_04)
    tracker = tavrin.Tracker(**PARAMS)
    run(tracker, mot17_04[:400])
    restored = restore(tracker)
    assert restored.params == tracker.params and restored.frame_count == tracker.frame_count == 400
    assert_same(run(tracker, mot17_04[400:]), expected[400:])
    assert_same(run(restored, mot17_04[400:]), expected[400:])


def test_a_restored_tracker_saved_again_numbers_on(mot17_04):
    """A restored tracker numbers its new tracks after the saved ones; saved again later, its
    ids still run on exactly."""
    expected = run(tavrin.Tracker(**PARAMS), mot17_04)
    tracker = tavrin.Tracker(**PARAMS)
    run(tracker, mot17_04[:300])
    tracker = pickle.loads(pickle.dumps(tracker))
    assert_same(run(tracker, mot17_04[300:700]), expected[300:700])
    tracker = pickle.loads(pickle.dumps(tracker))
    assert_same(run(tracker, mot17_04[700:]), expected[700:])


def test_trackers_that_start_tracks_from_their_surest_detections_restore_too(mot17_04):
    """With track_start_threshold above score_threshold, fresh and halfway trackers pickle
    and go on exactly as the original."""
    params = dict(PARAMS, track_start_threshold=0.9)
    expected = run(tavrin.Tracker(**params), mot17_04[:600])
    fresh = pickle.loads(pickle.dumps(tavrin.Tracker(**params)))
    assert_same(run(fresh, mot17_04[:600]), expected)
    tracker = tavrin.Tracker(**params)
    run(tracker, mot17_04[:300])
    assert_same(run(copy.deepcopy(tracker), mot17_04[300:600]), expected[300:600])


def test_fresh_and_reset_trackers_pickle_as_new(scene):
    expected = [tavrin.Tracker().update(scene[0])]
    fresh = pickle.loads(pickle.dumps(tavrin.Tracker()))
    assert fresh.frame_count == 0
    np.testing.assert_array_equal(fresh.update(scene[0]), expected[0])

    tracker = tavrin.Tracker(max_age=5)
    first = [tracker.update(d) for d in scene]
    tracker.reset()
    assert tracker.frame_count == 0 and tracker.params["max_age"] == 5
    for dets, rows in zip(scene, first):
        np.testing.assert_array_equal(tracker.update(dets), rows)
    tracker.reset()
    tracker.update(scene[0], 1)  # the clock starts again too


@pytest.mark.parametrize(
    "damage",
    [
        lambda b: b[:-1],
        lambda b: b[:40],
        lambda b: b[:200] + bytes([b[200] ^ 1]) + b[201:],
        lambda b: b"TVRNSTA1" + b"\0" * 40,
        lambda b: b"",
    ],
    ids=["last byte cut", "cut short", "one bit flipped", "zeros", "empty"],
)
def test_damaged_state_is_refused(scene, damage):
    tracker = tavrin.Tracker()
    for dets in scene[:20]:
        tracker.update(dets)
    restore, (params, state) = tracker.__reduce__()
    with pytest.raises(ValueError, match="not a tracker state saved by this version of tavrin"):
        restore(params, damage(state))
    with pytest.raises(TypeError, match="unexpected keyword argument 'max_ages'"):
        restore({"max_ages": 3}, state)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_pickle_protocol(scene, protocol):
    tracker = tavrin.Tracker()
    for dets in scene[:30]:
        tracker.update(dets)
    restored = pickle.loads(pickle.dumps(tracker, protocol=protocol))
    for dets in scene[30:]:
        np.testing.assert_array_equal(restored.update(dets), tracker.update(dets))


@pytest.fixture(scope="module")
def printed_config(tavrin_command):
    return subprocess.run([tavrin_command, "track", "--print-config"], capture_output=True, text=True,
                          check=True).stdout


def test_from_config_reads_what_print_config_writes(tmp_path, printed_config, scene):
    path = tmp_path / "mine.toml"
    path.write_text(re.sub(r"(?m)^max_age = .*$", "max_age = 7", printed_config).replace("low_score_pass = false",
                                                                                          "low_score_pass = true"))
    tracker = tavrin.Tracker.from_config(path)
    assert tracker.params == tavrin.Tracker(max_age=7, low_score_pass=True).params
    direct = tavrin.Tracker(max_age=7, low_score_pass=True)
    for dets in scene:
        np.testing.assert_array_equal(tracker.update(dets), direct.update(dets))

    # Seconds apply at a frame rate given; without one the frame counts do, as in tavrin track.
    path.write_text(re.sub(r"(?m)^max_age_seconds = .*$", "max_age_seconds = 1.5", printed_config))
    assert tavrin.Tracker.from_config(path, frame_rate=10).params["max_age"] == 15
    assert tavrin.Tracker.from_config(path).params["max_age"] == tavrin.Tracker().params["max_age"]


BAD_CONFIGS = [
    ("max_age = 7\nmax_ages = 3\n", ValueError, r"bad.toml:2: unknown setting 'max_ages'"),
    ("max_age = 'seven'\n", ValueError, r"bad.toml:1: "),
    ("max_age = \n", ValueError, r"bad.toml:1"),
]


@pytest.mark.parametrize("text, error, message", BAD_CONFIGS, ids=["unknown key", "wrong type", "syntax"])
def test_from_config_names_file_and_line(tmp_path, text, error, message):
    path = tmp_path / "bad.toml"
    path.write_text(text)
    with pytest.raises(error, match=message):
        tavrin.Tracker.from_config(path)


def test_from_config_of_a_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        tavrin.Tracker.from_config(tmp_path / "missing.toml")
    with pytest.raises(ValueError, match="is a folder"):
        tavrin.Tracker.from_config(tmp_path)
    for rate in (0, -5, float("nan"), float("inf")):
        with pytest.raises(ValueError, match="frame_rate must be a positive number, not"):
            tavrin.Tracker.from_config(tmp_path / "missing.toml", frame_rate=rate)
