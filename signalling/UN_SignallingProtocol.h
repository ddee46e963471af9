#pragma once
// The signalling texts (QXTCSignallingCodec.h) and the reader of a received envelope into the
// peer's description.

#include "QXTCSignallingCodec.h"
#include "RTCCustomTypes.h"

// Reads the describing fields of a received envelope into Values, starting from this
// computer's own security options (Own). The rights an invitation announces can only narrow
// those: never more sharing, never control or no approval where Own says otherwise. False
// when the text is no JSON object; fields read so far stay.
bool GetIntPeeerMessage(const QString& Text, const TSignalSecurityDefaults& Own, TPeerValues& Values);
// The same of an envelope already read.
bool GetIntPeeerMessageOfEnvelope(const TSignalJson& Envelope, const TSignalSecurityDefaults& Own, TPeerValues& Values);
