// Placeholder until the implementation lands.
#include "components/xceedzip.h"
XceedZip::XceedZip(QObject* parent) : QObject(parent) {}
XceedZip::~XceedZip() = default;
short XceedZip::List() { return 1; }
short XceedZip::Delete() { return 1; }
short XceedZip::Extract(short) { return 1; }
short XceedZip::Add(short) { return 1; }
