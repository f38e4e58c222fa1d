"""Type stubs of the tavrin package (the compiled Tracker, read_mot and write_mot included)."""

import os
from pathlib import Path
from typing import (
    Dict, Iterable, List, Literal, Mapping, NamedTuple, Optional, Sequence as Seq, Tuple, TypedDict, Union, overload,
)

import matplotlib.figure
import pandas

import numpy as np
import numpy.typing as npt
from typing_extensions import Unpack

__version__: str

PathLike = Union[str, os.PathLike[str]]
Rows = npt.NDArray[np.float32]
"""(M, 7) float32: x1, y1, x2, y2, id, confidence, class."""

class TrackerSettings(TypedDict, total=False):
    """The Tracker's parameters: the keys and defaults of `tavrin track`'s config files."""

    score_threshold: float
    max_age: int
    min_hits: int
    iou_threshold: float
    lookback_frames: int
    direction_weight: float
    low_score_pass: bool
    track_start_threshold: float
    max_prediction_frames: int
    confidence_decay: float
    min_confidence: float
    hit_streak_decay: bool
    stable_hit_streak: int
    stable_max_missed: int
    confirmed_max_missed: int

class FileSettings(TrackerSettings, total=False):
    """track_file's settings: the Tracker's and those about whole files."""

    max_age_seconds: float
    max_prediction_seconds: float
    default_class: int
    interpolate: int
    interpolate_seconds: float
    smoothing: float
    max_bad_lines: int

Ints = npt.NDArray[np.int64]
"""(M,) int64: the ids, or the detection rows the tracks matched (-1: none)."""

class Tracker:
    """Multi-object tracker: one update per video frame (see help(tavrin.Tracker))."""

    def __init__(self, **params: Unpack[TrackerSettings]) -> None: ...
    @staticmethod
    def from_config(path: PathLike, *, frame_rate: Optional[float] = ...) -> Tracker:
        """A tracker with the settings of a TOML file as `tavrin track --print-config` writes it."""
    @overload
    def update(
        self, dets: npt.ArrayLike, frame: Optional[int] = ..., return_indices: Literal[False] = ...,
        *, return_ids: Literal[False] = ...
    ) -> Rows:
        """Tracks one frame of (N, 6) detections; returns the (M, 7) float32 rows."""
    @overload
    def update(
        self, dets: npt.ArrayLike, frame: Optional[int] = ..., return_indices: Literal[False] = ...,
        *, return_ids: Literal[True]
    ) -> Tuple[Rows, Ints]:
        """Tracks one frame; returns the rows and their ids."""
    @overload
    def update(
        self, dets: npt.ArrayLike, frame: Optional[int], return_indices: Literal[True],
        *, return_ids: Literal[False] = ...
    ) -> Tuple[Rows, Ints]:
        """Tracks one frame; returns the rows and the detection row each matched (-1: none)."""
    @overload
    def update(
        self, dets: npt.ArrayLike, frame: Optional[int] = ..., *, return_indices: Literal[True],
        return_ids: Literal[False] = ...
    ) -> Tuple[Rows, Ints]:
        """Tracks one frame; returns the rows and the detection row each matched (-1: none)."""
    @overload
    def update(
        self, dets: npt.ArrayLike, frame: Optional[int] = ..., return_indices: Literal[True] = ...,
        *, return_ids: Literal[True]
    ) -> Tuple[Rows, Ints, Ints]:
        """Tracks one frame; returns the rows, their ids and their detection rows."""
    def reset(self) -> None:
        """Forgets every track and frame: the tracker is as new, with the same parameters."""
    def __copy__(self) -> Tracker: ...
    def __deepcopy__(self, memo: Dict[int, object]) -> Tracker: ...
    @property
    def params(self) -> Dict[str, Union[float, int, bool]]:
        """The tracker's parameters, a new dict of name to value."""
    @property
    def frame_count(self) -> int:
        """Number of frames tracked so far, skipped ones included."""

class Sequence(NamedTuple):
    """One sequence's input files, as find_sequences gives them."""

    name: str
    detections: Path
    info: Optional[Path]

def find_sequences(path: PathLike) -> List[Sequence]:
    """The sequences a detection file, sequence folder or benchmark split names, in name order."""

def read_mot(
    path: PathLike, *, default_class: int = ..., max_bad_lines: int = ...
) -> Dict[int, npt.NDArray[np.float32]]:
    """Reads a MOT detection file: frame number -> (N, 6) float32 detections, frames ascending."""

def write_mot(path: PathLike, results: Union[Mapping[int, npt.ArrayLike], Iterable[Tuple[int, npt.ArrayLike]]]) -> None:
    """Writes frame number -> (M, 7) rows as a MOTChallenge result file, whole or not at all."""

def track_file(
    path: Union[PathLike, Sequence],
    output: Optional[PathLike] = ...,
    *,
    format: Literal["mot", "csv"] = ...,
    **params: Unpack[FileSettings],
) -> Dict[int, Rows]:
    """Tracks a whole sequence as `tavrin track` does: frame number -> (M, 7) rows."""

def evaluate(
    gt: PathLike, results: PathLike, benchmark: Optional[Literal["MOT15", "MOT17", "MOT20"]] = ...,
    *, seqmap: Optional[PathLike] = ...
) -> pandas.DataFrame:
    """Scores result files as `tavrin eval` does: one row per sequence and COMBINED, official columns."""

def plot_scores(
    scores: Union[pandas.DataFrame, Mapping[str, pandas.DataFrame]],
    metrics: Seq[str] = ...,
    *,
    figure: Optional[matplotlib.figure.Figure] = ...,
) -> matplotlib.figure.Figure:
    """Per-sequence bars of each metric and the COMBINED HOTA over the IoU threshold, per tracker."""
