// libgsttavrin: the plugin that holds tavrintrack, tavrindetections and tavrinoverlay.
#include "elements.h"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tavrin,
                  "Multi-object tracking of the boxes in a video: tracker, detection file reader, overlay",
                  tavrin_gst_register_elements, TAVRIN_VERSION, GST_LICENSE_UNKNOWN, PACKAGE, "Tavrin")
