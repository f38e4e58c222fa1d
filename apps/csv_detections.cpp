#include "csv_detections.h"
