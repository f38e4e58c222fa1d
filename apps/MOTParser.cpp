#include "MOTParser.h"
