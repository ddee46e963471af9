#pragma once
// The signalling component of the running program: one client (connection, dispatcher, state)
// configured from the program-wide endpoint and the CA file setting, persisted through the
// local databases and the companion file, and handed to the window through its services.

#include <functional>
#include <memory>

#include "UN_CustomTypes.h"

struct TMainFormServices;
class TSignallingClient;

// Creates the component (on the main thread) and fills the window's signalling services:
// start, connected, stop, restart, send, and the attachment of the window's handlers.
void SignallingIntoServices(TMainFormServices& S);
