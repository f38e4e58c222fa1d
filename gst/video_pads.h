#ifndef TAVRIN_GST_VIDEO_PADS_H
#define TAVRIN_GST_VIDEO_PADS_H

#include <gst/gst.h>

namespace tavrin_gst {

// The sink and source pad templates of an element that passes video through: both of `caps`.
inline void add_video_pads(GstElementClass* klass, const char* caps) {
    for (const auto& [name, direction] : {std::pair{"sink", GST_PAD_SINK}, std::pair{"src", GST_PAD_SRC}}) {
        GstCaps* pad_caps = gst_caps_from_string(caps);
        gst_element_class_add_pad_template(klass, gst_pad_template_new(name, direction, GST_PAD_ALWAYS, pad_caps));
        gst_caps_unref(pad_caps);
    }
}

}  // namespace tavrin_gst

#endif
