#ifndef TAVRIN_GST_ELEMENTS_H
#define TAVRIN_GST_ELEMENTS_H

// The plugin's elements. Registered by the plugin, and by the tests directly (statically), so
// that they run without a plugin path.

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

// tavrintrack: tracks the ROI metas of each buffer and marks them with their track ids.
#define GST_TYPE_TAVRIN_TRACK (gst_tavrin_track_get_type())
G_DECLARE_FINAL_TYPE(GstTavrinTrack, gst_tavrin_track, GST, TAVRIN_TRACK, GstBaseTransform)

// tavrindetections: attaches the detections of a MOT detection file as ROI metas.
#define GST_TYPE_TAVRIN_DETECTIONS (gst_tavrin_detections_get_type())
G_DECLARE_FINAL_TYPE(GstTavrinDetections, gst_tavrin_detections, GST, TAVRIN_DETECTIONS, GstBaseTransform)

// tavrinoverlay: draws the tracked metas as tavrin render draws tracks.
#define GST_TYPE_TAVRIN_OVERLAY (gst_tavrin_overlay_get_type())
G_DECLARE_FINAL_TYPE(GstTavrinOverlay, gst_tavrin_overlay, GST, TAVRIN_OVERLAY, GstVideoFilter)

// Registers the three elements with the plugin.
gboolean tavrin_gst_register_elements(GstPlugin* plugin);

G_END_DECLS

#endif
