"""Shared fixtures: the repository's data and a generated scene of moving boxes."""

from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def repo() -> Path:
    return REPO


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
