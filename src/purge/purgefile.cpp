// Placeholder until the implementation lands.
#include "purge/purgefile.h"
