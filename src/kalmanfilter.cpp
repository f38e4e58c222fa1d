#include "kalmanfilter.h"
