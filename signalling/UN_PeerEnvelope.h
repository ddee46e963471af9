#pragma once
// A peer message that the signalling server relays, read once: its sender, its type, the
// envelope object and, when a receiver asks for it, the payload object. The text stays as it
// came, for the desktop viewer that is handed it unchanged.

#include <QString>

#include <optional>

#include "QXTCSignallingCodec.h"

// The payload of an envelope as an object: an object member as it is; a text member parsed
// as one (from the device "IOS", a text is also cut from its first "{"). None when absent,
// empty or not an object.
std::optional<TSignalJson> IC_PeerMessagePayload(const TSignalJson& Envelope);

class TPeerEnvelope {
 public:
  // Reads Text; an envelope without a sender or a type is not Valid (Error says why).
  static TPeerEnvelope Read(const QString& Text);
  // The envelope of Text that the signalling client has already read as Read (its kind is
  // the peer message's): the object is taken over, nothing is read again.
  static TPeerEnvelope FromServerText(TServerText Read, const QString& Text);
  // An envelope of a known sender and type whose object is not needed (no payload).
  TPeerEnvelope(const QString& From, const QString& Type, const QString& Text);

  bool Valid() const { return !From.isEmpty() && !Type.isEmpty(); }
  // The payload object, read on the first call; null when the envelope has none.
  const TSignalJson& Payload() const;

  QString From, Type;
  TSignalJson Json;  // the envelope object (null when the text was none)
  QString Text;      // as received
  QString Error;     // why the text is not a valid envelope

 private:
  TPeerEnvelope() = default;
  mutable std::optional<TSignalJson> payload_;
};
