"""Tavrin: a multi-object tracker for video analytics, on NumPy arrays.

Feed a Tracker one frame of detections at a time (rows of x1, y1, x2, y2, score, class)
and it returns the tracks it reports for that frame (x1, y1, x2, y2, id, confidence, class)::

    import tavrin
    tracker = tavrin.Tracker(score_threshold=0.5)
    for dets in frames:
        tracks = tracker.update(dets)
"""

from ._tavrin import Tracker, __version__

__all__ = ["Tracker", "__version__"]

# Shown as tavrin.Tracker in help() and error messages, not as the private module's.
Tracker.__module__ = __name__
