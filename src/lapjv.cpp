#include "lapjv.h"
