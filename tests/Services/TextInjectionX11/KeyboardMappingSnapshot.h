#pragma once

#include <QByteArray>

// The server's whole core keyboard mapping, read on a connection of its own, to compare before and after.
QByteArray keyboardMappingSnapshot();
