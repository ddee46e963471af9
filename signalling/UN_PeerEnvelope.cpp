/*
 * Turns the text of a relayed peer message into an envelope. Sender and type are copied out of the
 * JSON object, which is then moved in whole, while the payload stays unparsed until Payload() is
 * first called. Every payload that cannot be used ends as nullopt, which Payload() turns into a
 * null object.
 */
#include "UN_PeerEnvelope.h"

#include "UN_GlobalFunctions.h"

namespace {

void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }

TSignalJson parseObject(const std::string& Text) {
  corvane::protocol::TJsonRefusal why = corvane::protocol::TJsonRefusal::None;
  TSignalJson j = corvane::protocol::ReadJson<TSignalJson>(Text, &why);
  if (why == corvane::protocol::TJsonRefusal::TooDeep)
    log(QStringLiteral("[TFMain.DoOnPeerMessage] GetPayload EX ") +
            QString::fromStdString(corvane::protocol::JsonRefusalText(why)),
        true);
  // Arrays, numbers and other non-objects become null as well, so the caller needs only is_null()
  // to detect a failure.
  return j.is_object() ? std::move(j) : TSignalJson();
}

}  // namespace

std::optional<TSignalJson> IC_PeerMessagePayload(const TSignalJson& Envelope) {
  if (!Envelope.is_object() || !Envelope.contains("payload")) return std::nullopt;
  const TSignalJson& p = Envelope["payload"];
  if (p.is_object()) return p;
  if (!p.is_string()) {
    log(QStringLiteral("[TFMain.DoOnPeerMessage] GetPayload void "));
    return std::nullopt;
  }
  const std::string text = p.get<std::string>();
  if (text.empty()) {
    log(QStringLiteral("[TFMain.DoOnPeerMessage] GetPayload void "));
    return std::nullopt;
  }
  TSignalJson j = parseObject(text);
  // A device of the kind "IOS" may put text before the object.
  if (j.is_null() && SP_Str(Envelope, "device") == QLatin1String("IOS")) {
    // For example, abc{"a":1} is parsed again as {"a":1}; without a brace j stays null.
    const auto brace = text.find('{');
    if (brace != std::string::npos) j = parseObject(text.substr(brace));
  }
  if (j.is_null()) {
    log(QStringLiteral("[TFMain.DoOnPeerMessage] GetPayload EX not an object"), true);
    return std::nullopt;
  }
  return j;
}

TPeerEnvelope TPeerEnvelope::Read(const QString& Text) { return FromServerText(SP_ReadServerText(Text), Text); }

TPeerEnvelope TPeerEnvelope::FromServerText(TServerText t, const QString& Text) {
  TPeerEnvelope e;
  // From and Type have to be read before t.Json is moved away below.
  e.From = SP_Str(t.Json, "from");
  e.Type = SP_Str(t.Json, "type");
  e.Json = std::move(t.Json);
  e.Text = Text;
  e.Error = t.Error;
  return e;
}

TPeerEnvelope::TPeerEnvelope(const QString& From, const QString& Type, const QString& Text)
    : From(From), Type(Type), Text(Text) {}

const TSignalJson& TPeerEnvelope::Payload() const {
  // The optional tells "not read yet" from "read and null", so a bad payload is parsed and logged
  // only once.
  if (!payload_) payload_ = IC_PeerMessagePayload(Json).value_or(TSignalJson());
  return *payload_;
}
