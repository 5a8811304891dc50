// Placeholder until the implementation lands.
#include "components/sound.h"
