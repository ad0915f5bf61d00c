#include "base/version.h"

// Set for this file alone, so that a new version rebuilds nothing else.
const char* terralynVersion() { return TERRALYN_VERSION; }
