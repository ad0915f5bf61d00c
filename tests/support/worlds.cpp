#include "worlds.h"
