"""Shared fixtures: the repository's data, the built tavrin command and a generated scene
of moving boxes."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def repo() -> Path:
    return REPO


@pytest.fixture(scope="session")
def tavrin_command() -> Path:
    """The tavrin program of the C++ build ($TAVRIN_BUILD_DIR, else build/ in the repository)."""
    program = Path(os.environ.get("TAVRIN_BUILD_DIR", REPO / "build")) / "tavrin"
    if not program.is_file():
        pytest.fail(f"{program} is missing: build it (cmake --build build --target tavrin) or set TAVRIN_BUILD_DIR")
    return program


def run_tavrin_track(program: Path, inputs, output: Path, *flags: str) -> None:
    subprocess.run([program, "track", *map(str, inputs), "-o", output, "-q", *flags], check=True)


def moving_boxes(seed: int, frames: int = 60, objects: int = 12) -> list:
    """Frames of (N, 6) float32 detections: boxes of two classes moving in straight lines,
    each missing now and then, with a few low-score rows; enough to start, lose, find and
    retire tracks."""
    rng = np.random.default_rng(seed)
    start = rng.uniform(0, 600, size=(objects, 2))
    size = rng.uniform(20, 80, size=(objects, 2))
    speed = rng.uniform(-6, 6, size=(objects, 2))
    cls = rng.integers(0, 2, size=objects)
    out = []
    for f in range(frames):
        seen = rng.random(objects) > 0.15
        xy = start + speed * f + rng.normal(0, 1.0, size=(objects, 2))
        score = rng.uniform(0.2, 1.0, size=objects)
        rows = np.column_stack([xy, xy + size, score, cls])[seen]
        out.append(rows.astype(np.float32))
    return out


@pytest.fixture(scope="session")
def scene() -> list:
    return moving_boxes(seed=7)
