#include "OCsort.h"
