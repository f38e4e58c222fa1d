# Prints the tracks that tavrintrack gives each frame of vtest.avi, read from an appsink.
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo

Gst.init(None)
pipeline = Gst.parse_launch(
    "filesrc location=/usr/share/doc/opencv-doc/examples/data/vtest.avi ! decodebin ! videoconvert"
    " ! tavrindetections location=data/vtest/det.txt ! tavrintrack track-list=true"
    " ! appsink name=tracks sync=false")
sink = pipeline.get_by_name("tracks")
pipeline.set_state(Gst.State.PLAYING)
frame = 0
while (sample := sink.emit("pull-sample")) is not None:
    frame += 1
    buffer = sample.get_buffer()
    # track-list=true: the buffer lists its tracks' ids; each track's ROI meta carries that id.
    for track_id in buffer.get_custom_meta("TavrinTracks").get_structure()["ids"]:
        roi = GstVideo.buffer_get_video_region_of_interest_meta_id(buffer, track_id)
        track = roi.get_param("object_id")
        print(f"frame {frame}: track {track_id} at {roi.x},{roi.y} size {roi.w}x{roi.h}, "
              f"confidence {track['confidence']:.2f}{' (predicted)' if track.has_field('predicted') else ''}")
error = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
pipeline.set_state(Gst.State.NULL)
if error:
    sys.exit(f"error: {error.parse_error()[0].message}")
