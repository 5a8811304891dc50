// Placeholder until the implementation lands.
#include "shell/form1.h"
void Form1::Command2_Click() {}
