#include "KalmanBoxTracker.h"
