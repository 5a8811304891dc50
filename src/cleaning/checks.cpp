// Placeholder until the implementation lands.
#include "shell/form1.h"
void Form1::checkArchive(const QString&) {}
void Form1::markBadZip() {}
void Form1::fixDoubleZip() {}
