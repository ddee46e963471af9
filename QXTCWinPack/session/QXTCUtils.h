#pragma once
// Shared types and helper routines of the engine pack.

#include <cstdint>

// State of the viewer of a remote host (controller side).
enum class ViewerStatus : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
  Freezed = 4,
  Unknow = 5,
  DisconnectedByHost = 6,
  WinLocked = 7,
  RDPMinimized = 8,
  DisconnectedToUpdate = 9,
  TryToReconnect = 10,
  DisconnectedToRestart = 11,
  AutoConnectionFailed = 12,
  DisconnectedToInstallService = 13,
  ChangingScreen = 14,
  DisconnectedToChangeDisplaySettings = 15,
  DisconnectedToChangeIDUser = 16,
  DisconnectedToRestartSystem = 17,
  ConnectionFailed = 18
};
