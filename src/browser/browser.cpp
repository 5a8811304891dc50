// Placeholder until the implementation lands.
#include "shell/form1.h"
void Form1::Drive1_Change() {}
void Form1::Dir1_Change() {}
void Form1::File1_Click() {}
void Form1::File1_MouseUp() {}
void Form1::XceedZip1_Listing(const QString&) {}
void Form1::XceedZip1_Status(short) {}
void Form1::Dir1_OpenFailed(const QString&) {}
