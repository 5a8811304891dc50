// Placeholder until the implementation lands.
#include "shell/form1.h"
void Form1::Form_KeyDown(int, int) {}
