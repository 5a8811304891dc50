// Placeholder until the implementation lands.
#include "components/cp437.h"
