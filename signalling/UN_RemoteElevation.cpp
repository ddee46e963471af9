#include "UN_RemoteElevation.h"

#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

namespace {

const QString kPrefix = QStringLiteral("[TPrimaryForm.DoOnPeerMessage] ");

// Overwrites a text's characters before it is dropped.
void wipe(QString& Text) {
  Text.fill(QLatin1Char('\0'));
  Text.clear();
}

}  // namespace

TElevationOutcome RE_ElevationOutcome(int Result, uint32_t LastError) {
  const QString code = QString::number(LastError);
  switch (TElevationResult(Result)) {
    case TElevationResult::Started: return {QString(), QStringLiteral("GC_MSG_ELEVATE OK "), false};
    case TElevationResult::NotAdmin:
      return {QStringLiteral(LF_TEXT("Elevation failed: not admin user")), QStringLiteral("Elevation failed: GC_MSG_ELEVATE NotAdmin ")};
    case TElevationResult::WrongCredentials:
      return {QStringLiteral(LF_TEXT("Elevation failed: incorrect credentials")),
              QStringLiteral("Elevation failed: GC_MSG_ELEVATE Wrong Credential ")};
    case TElevationResult::Error:
      return {QStringLiteral(LF_TEXT("Elevation failed")), QStringLiteral("Elevation failed: GC_MSG_ELEVATE Err ") + code};
    case TElevationResult::Aborted:
      return {QStringLiteral(LF_TEXT("Elevation failed")), QStringLiteral("Elevation failed: GC_MSG_ELEVATE Abort ")};
    case TElevationResult::NotExecuted:
      return {QStringLiteral(LF_TEXT("Elevation failed")), QStringLiteral("Elevation failed: GC_MSG_ELEVATE Not Execute ") + code};
  }
  return {QStringLiteral(LF_TEXT("Elevation failed")), QStringLiteral("Elevation failed: GC_MSG_ELEVATE Err ") + code};
}

bool RE_ReceiveAutoElevate(const QString& From, const TSignalJson& Envelope, const TElevationHooks& H) {
  GF_WriteLog(kPrefix + QStringLiteral("Receive message to self-elevate "));
  const auto tr = [&H](const QString& t) { return H.Translate ? H.Translate(t) : t; };
  const QString from = SF_RemoveSpaces(From);
  if (!GF_IsValidID(from) || !H.IsConnectedController || !H.IsConnectedController(from)) {
    GF_WriteLog(kPrefix + QStringLiteral("self-elevate refused: ") + from + QStringLiteral(" does not control this computer"),
                true);
    return false;
  }
  QString user = SP_Str(Envelope, "el_username");
  QString password = SP_Str(Envelope, "el_password");
  QString domain = SP_Str(Envelope, "el_domain");
  struct TWipe {
    QString *a, *b, *c;
    ~TWipe() {
      wipe(*a);
      wipe(*b);
      wipe(*c);
    }
  } wipeAfter{&user, &password, &domain};
  if (user.isEmpty() || password.isEmpty()) return false;

  const QString title = H.NoticeTitle ? H.NoticeTitle() : QString();
  const QString grouped = SF_FormatID(from);
  if (H.Notice)
    H.Notice(title, tr(QStringLiteral(LF_TEXT("Received command to elevate this program to administrative privileges from"))) +
                        QStringLiteral("*") + QStringLiteral("ID: ") + grouped);
  // The local user decides unless the settings leave it to the credentials (an unattended
  // computer); an administrator's right credentials are needed either way.
  if (!H.ConsentRequired || H.ConsentRequired()) {
    if (!H.AskConsent || !H.AskConsent(grouped)) {
      GF_WriteLog(kPrefix + QStringLiteral("self-elevate not allowed by the user"));
      return false;
    }
  } else {
    GF_WriteLog(kPrefix + QStringLiteral("self-elevate without confirmation: not required by the settings"), true);
  }
  uint32_t lastError = 0;
  const int result = H.Elevate ? H.Elevate(user, password, domain, lastError) : int(TElevationResult::NotExecuted);
  const TElevationOutcome out = RE_ElevationOutcome(result, lastError);
  GF_WriteLog(kPrefix + out.LogLine, out.Forced);
  if (result != int(TElevationResult::Started)) {
    if (H.Notice) H.Notice(title, tr(out.Notice));
    return false;
  }
  if (H.HandOverToElevatedCopy) H.HandOverToElevatedCopy();
  return true;
}

QString RE_AutoElevateMessage(const TSignalOwnValues& Own, const QString& Id, const QString& UserName,
                              const QString& Password, const QString& Domain) {
  const QString text = PrepareJSONMesssageToElevate(Own, Id, UserName, Password, Domain);
  // The message carries the credentials: the log names its addressee only.
  GF_WriteLog(QStringLiteral("[TPrimaryForm.SendAutoElevateCommand]: AUTOELEVATE to ") + Id);
  return text;
}

bool RE_ReceiveWol(const QString& From, const TSignalJson& Payload, const TWolHooks& H) {
  if (!Payload.is_object()) return false;
  const QString from = SF_RemoveSpaces(From);
  const bool trusted = GF_IsValidID(from) && ((H.SameAccount && H.SameAccount(from)) ||
                                              (H.IsConnectedController && H.IsConnectedController(from)));
  if (!trusted) {
    GF_WriteLog(kPrefix + QStringLiteral("wol refused: ") + from + QStringLiteral(" is neither of this account nor a controller"),
                true);
    return false;
  }
  const QString macs = SP_Str(Payload, "mac_addresses");
  const bool sent = !macs.isEmpty() && H.Wake && H.Wake(macs);
  if (!sent) GF_WriteLog(kPrefix + QStringLiteral("wol: no packet went out for ") + from, true);
  // The answer says that packets went out: only then is it given.
  if (sent && SP_Str(Payload, "giveSocketMsgBack") == QLatin1String("1") && H.SendText) {
    const TSignalOwnValues own = H.OwnValues ? H.OwnValues() : TSignalOwnValues{};
    H.SendText(PrepareJSONMessage(own, from, QStringLiteral("wolok"), QString()));
  }
  return sent;
}

QString RE_WolMessage(const TSignalOwnValues& Own, const QString& DestClient, const QString& MacAddresses,
                      const QString& GiveSocketMsgBack) {
  TSignalJson payload;
  payload["mac_addresses"] = MacAddresses.toStdString();
  payload["giveSocketMsgBack"] = GiveSocketMsgBack.toStdString();
  return PrepareJSONMessage(Own, DestClient, QStringLiteral("wol"),
                            QString::fromStdString(SP_Write(payload, TJsonWriter::General)));
}
