#pragma once
// The signalling component of the running program: one client (connection, dispatcher, state)
// configured from the program-wide endpoint and the CA file setting, persisted through the
// local databases and the companion file, and handed to the window through its services.

#include <QList>

#include <functional>
#include <memory>

#include "UN_CustomTypes.h"
#include "UN_MainFormServices.h"

class TSignallingClient;

// Creates the component (on the main thread) and fills the window's signalling services:
// start, connected, stop, restart, send, and the attachment of the window's handlers.
void SignallingIntoServices(TMainFormServices& S);
// The accounts' address books this computer belongs to, as the running component last heard
// them (any thread; empty before the component exists).
QList<CT_inAddresBookEl> SignallingInAddressBooks();
// Announces this computer's changed values to the server ("updatelogin1"); false when the
// component does not exist or is not connected.
bool SignallingUpdateLogin();
// The window's work after the server connection closed. Without a network no peer traffic
// survives: every controller is closed, the WebRTC client switched off and the session engine
// disconnected. With a network a session with peers keeps going without the server; a
// session engine without peers is disconnected.
void SC_AfterDisconnect(bool NoInternet, const TMainFormServices::TSignallingWindowHandlers& W,
                        const std::function<void(CT_TReasonsToDisconnect)>& CloseAllControlConnections,
                        const std::function<void()>& DeactivateWebRtcClient);
