#pragma once
// Program-wide helper routines (GF_ prefix).

#include <QString>

// Writes Text to the program log when the main log exists; forced lines are written even
// outside debug mode. Never raises.
void GF_WriteLog(const QString& Text, bool WriteHovewer = false);
