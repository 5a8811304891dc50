// Placeholder until the implementation lands.
#include "shell/form1.h"
void Form1::vpurge_Click() {}
void Form1::contents_Click() {}
void Form1::web_Click() {}
void Form1::email_Click() {}
void Form1::about_Click() {}
void Form1::SSPanel3_Click() {}
