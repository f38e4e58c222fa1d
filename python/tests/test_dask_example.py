"""examples/dask_batch.py on a 2-worker LocalCluster writes the files of `tavrin track`."""

import filecmp
import subprocess
import sys

from conftest import REPO, run_tavrin_track

EXAMPLE = REPO / "python" / "examples" / "dask_batch.py"


def run_example(split, output, *flags):
    return subprocess.run(
        [sys.executable, EXAMPLE, split, "-o", output, "--workers", "2", *map(str, flags)],
        capture_output=True, text=True, timeout=300,
    )


def assert_same_files(a, b):
    names = sorted(p.name for p in a.iterdir())
    assert names == sorted(p.name for p in b.iterdir())
    _, mismatch, errors = filecmp.cmpfiles(a, b, names, shallow=False)
    assert mismatch == [] and errors == []


def test_split_with_settings_from_a_config_file(repo, tavrin_command, tmp_path):
    config = tmp_path / "tracker.toml"
    config.write_text("score_threshold = 0.7\ninterpolate = 5\nlow_score_pass = false\n")
    split = repo / "data" / "dev" / "MOT15-train"
    run = run_example(split, tmp_path / "dask", "--config", config)
    assert run.returncode == 0, run.stderr
    assert "11 of 11 sequences" in run.stdout
    run_tavrin_track(tavrin_command, [split], tmp_path / "command", "--config", str(config))
    assert_same_files(tmp_path / "dask", tmp_path / "command")


def test_a_failing_sequence_leaves_the_others_written(repo, tavrin_command, tmp_path):
    split = repo / "tests" / "data" / "track" / "split_with_broken"
    run = run_example(split, tmp_path / "dask", "--format", "csv")
    assert run.returncode == 1
    assert "broken: failed:" in run.stderr and "empty: failed:" in run.stderr
    failed = subprocess.run([tavrin_command, "track", split, "-o", tmp_path / "command", "-q", "--format", "csv"])
    assert failed.returncode == 1
    assert_same_files(tmp_path / "dask", tmp_path / "command")
