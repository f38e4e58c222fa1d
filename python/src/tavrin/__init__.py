"""Tavrin: a multi-object tracker for video analytics, on NumPy arrays.

Feed a Tracker one frame of detections at a time (rows of x1, y1, x2, y2, score, class)
and it returns the tracks it reports for that frame (x1, y1, x2, y2, id, confidence, class)::

    import tavrin
    tracker = tavrin.Tracker(score_threshold=0.5)
    for frame, dets in tavrin.read_mot("det.txt").items():
        tracks = tracker.update(dets)

track_file does the same for a whole file in one call, as `tavrin track` does, and
write_mot writes results in the MOTChallenge format. evaluate scores result files against
ground truth as `tavrin eval` does (a pandas DataFrame), and plot_scores draws those scores.
"""

import os
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional, Union

import numpy as np

from ._tavrin import Tracker, __version__, _find_sequences, _track_source, _tracker_from_state_bytes, read_mot, write_mot
from .evaluation import evaluate, plot_scores

__all__ = [
    "Sequence", "Tracker", "__version__", "evaluate", "find_sequences", "plot_scores", "read_mot", "track_file",
    "write_mot",
]

# Shown as tavrin.Tracker in help() and error messages, not as the private module's.
Tracker.__module__ = __name__

PathLike = Union[str, "os.PathLike[str]"]


def _tracker_from_state(params: dict, state: bytes) -> Tracker:
    """Unpickles a Tracker (what Tracker.__reduce__ names): its parameters and its state."""
    return _tracker_from_state_bytes(params, state)


class Sequence(NamedTuple):
    """One sequence's input files, as find_sequences gives them."""

    name: str
    """The sequence's name: its folder's, or the detection file's without its extension."""
    detections: Path
    """Its MOT detection file."""
    info: Optional[Path]
    """Its seqinfo.ini (frame rate for the settings in seconds), or None."""


def find_sequences(path: PathLike) -> List[Sequence]:
    """The sequences a path names, found as `tavrin track` finds them.

    A detection file is one sequence; so is a folder in the MOTChallenge layout (det/det.txt
    and an optional seqinfo.ini); a folder of such folders (a benchmark split) gives each of
    them, in name order.

    Raises:
        FileNotFoundError: the path does not exist.
        ValueError: the folder holds no sequence.
    """
    return [Sequence(name, detections, info) for name, detections, info in _find_sequences(path)]


def track_file(
    path: Union[PathLike, Sequence], output: Optional[PathLike] = None, *, format: str = "mot", **params
) -> Dict[int, np.ndarray]:
    """Tracks a whole sequence with a fresh Tracker, as `tavrin track` does.

    Args:
        path: a detection file, a sequence folder (det/det.txt, optional seqinfo.ini) or a
            Sequence from find_sequences.
        output: when given, the result file to write; it appears whole or not at all.
        format: of the result file: "mot" (frame,id,left,top,width,height,conf,-1,-1,-1) or
            "csv" (a header, then frame,id,x1,y1,x2,y2,conf,class).
        **params: the Tracker's parameters and the settings about files, with the keys of
            `tavrin track`'s config files: max_age_seconds, max_prediction_seconds and
            interpolate_seconds (used when seqinfo.ini gives the frame rate), interpolate
            (fill gaps of up to this many frames), default_class, max_bad_lines.

    Returns:
        A dict from frame number to that frame's rows as Tracker.update returns them ((M, 7)
        float32: x1, y1, x2, y2, id, conf, class), frames ascending; frames without reported
        tracks are absent.

    Each line skipped in the detection file gives a UserWarning naming the file and line.

    Raises:
        FileNotFoundError: the input does not exist.
        TypeError: an unknown parameter or a value of the wrong type.
        ValueError: a folder holding several sequences, an unreadable detection file or
            seqinfo.ini, a setting out of range, or an unknown format.
        OSError: the result file cannot be written.
    """
    if isinstance(path, Sequence):
        source = path
    else:
        found = find_sequences(path)
        if len(found) != 1:
            raise ValueError(f"{os.fspath(path)} holds {len(found)} sequences; track each one (find_sequences)")
        source = found[0]
    return _track_source(source.detections, source.info, output, format, **params)
