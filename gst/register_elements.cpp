/*
 * Registers the track-list custom meta, then the plugin's three elements at rank none, so
 * autoplugging never picks them.
 */
#include "elements.h"
#include "roi_meta.h"

gboolean tavrin_gst_register_elements(GstPlugin* plugin) {
    tavrin_gst::register_track_list_meta();
    // The && chain stops at the first failed registration and returns FALSE, leaving the later
    // elements unregistered.
    return gst_element_register(plugin, "tavrintrack", GST_RANK_NONE, GST_TYPE_TAVRIN_TRACK) &&
           gst_element_register(plugin, "tavrindetections", GST_RANK_NONE, GST_TYPE_TAVRIN_DETECTIONS) &&
           gst_element_register(plugin, "tavrinoverlay", GST_RANK_NONE, GST_TYPE_TAVRIN_OVERLAY);
}
