#include "UN_RemoteElevation.h"

#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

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

namespace {

// The typed credentials while the request waits; wiped when the last holder lets go.
struct TCredentials {
  QString user, password, domain;
  TCredentials() = default;
  TCredentials(const TCredentials&) = delete;
  TCredentials& operator=(const TCredentials&) = delete;
  ~TCredentials() {
    wipe(user);
    wipe(password);
    wipe(domain);
  }
};

// The restart under the administrator account and what follows from its result.
void elevate(const TCredentials& C, const TElevationHooks& H) {
  const auto tr = [&H](const QString& t) { return H.Translate ? H.Translate(t) : t; };
  uint32_t lastError = 0;
  const int result = H.Elevate ? H.Elevate(C.user, C.password, C.domain, lastError) : int(TElevationResult::NotExecuted);
  const TElevationOutcome out = RE_ElevationOutcome(result, lastError);
  GF_WriteLog(kPrefix + out.LogLine, out.Forced);
  if (result != int(TElevationResult::Started)) {
    if (H.Notice) H.Notice(H.NoticeTitle ? H.NoticeTitle() : QString(), tr(out.Notice));
    return;
  }
  if (H.HandOverToElevatedCopy) H.HandOverToElevatedCopy();
}

// One elevation at a time in this process: taken from a request's start (or, asked first, from
// the user's Yes) until its restart has returned; let go when its holder is dropped unrun too.
std::atomic<bool> gElevating{false};

class TElevationTurn {
 public:
  // The turn, or null (logged) when another elevation holds it.
  static std::shared_ptr<TElevationTurn> Take() {
    if (!gElevating.exchange(true)) return std::shared_ptr<TElevationTurn>(new TElevationTurn);
    refused();
    return nullptr;
  }
  // Whether another elevation holds it now (logged when it does).
  static bool Held() {
    if (!gElevating.load()) return false;
    refused();
    return true;
  }
  ~TElevationTurn() { gElevating.store(false); }
  TElevationTurn(const TElevationTurn&) = delete;
  TElevationTurn& operator=(const TElevationTurn&) = delete;

 private:
  TElevationTurn() = default;
  static void refused() {
    GF_WriteLog(kPrefix + QStringLiteral("self-elevate refused: another elevation is under way"), true);
  }
};

}  // namespace

bool RE_ReceiveAutoElevate(const QString& From, const TSignalJson& Envelope, const TElevationHooks& H) {
  GF_WriteLog(kPrefix + QStringLiteral("Receive message to self-elevate "));
  const auto tr = [&H](const QString& t) { return H.Translate ? H.Translate(t) : t; };
  const QString from = SF_RemoveSpaces(From);
  if (!GF_IsValidID(from) || !H.IsConnectedController || !H.IsConnectedController(from)) {
    GF_WriteLog(kPrefix + QStringLiteral("self-elevate refused: ") + from + QStringLiteral(" does not control this computer"),
                true);
    return false;
  }
  auto credentials = std::make_shared<TCredentials>();
  credentials->user = SP_Str(Envelope, "el_username");
  credentials->password = SP_Str(Envelope, "el_password");
  credentials->domain = SP_Str(Envelope, "el_domain");
  if (credentials->user.isEmpty() || credentials->password.isEmpty()) return false;
  // A repeat while an elevation is carried out is answered No at once (while one is asked, the
  // question itself answers it so).
  if (TElevationTurn::Held()) return false;

  const QString title = H.NoticeTitle ? H.NoticeTitle() : QString();
  const QString grouped = SF_FormatID(from);
  if (H.Notice)
    H.Notice(title, tr(QStringLiteral(LF_TEXT("Received command to elevate this program to administrative privileges from"))) +
                        QStringLiteral("*") + QStringLiteral("ID: ") + grouped);
  // The handling of the message ends here: the elevation, which waits for the platform, runs
  // after the user's answer or, without a question, once the message's handling has returned.
  auto hooks = std::make_shared<const TElevationHooks>(H);
  // The local user decides unless the settings leave it to the credentials (an unattended
  // computer); an administrator's right credentials are needed either way.
  if (!H.ConsentRequired || H.ConsentRequired()) {
    if (!H.AskConsent) {
      GF_WriteLog(kPrefix + QStringLiteral("self-elevate not allowed by the user"));
      return true;
    }
    H.AskConsent(grouped, [hooks, credentials](bool Yes) {
      if (!Yes) {
        GF_WriteLog(kPrefix + QStringLiteral("self-elevate not allowed by the user"));
        return;
      }
      const auto turn = TElevationTurn::Take();
      if (turn) elevate(*credentials, *hooks);
    });
    return true;
  }
  GF_WriteLog(kPrefix + QStringLiteral("self-elevate without confirmation: not required by the settings"), true);
  auto turn = TElevationTurn::Take();
  if (!turn) return false;
  auto work = [hooks, credentials, turn]() mutable {
    elevate(*credentials, *hooks);
    turn.reset();
  };
  if (H.Later) H.Later(std::move(work));
  else work();
  return true;
}

namespace {

std::mutex elevationsSentLock;
std::deque<std::pair<QString, int64_t>> elevationsSent;  // host ID, when written

void forgetOldElevations(int64_t NowMs) {
  while (!elevationsSent.empty() && NowMs - elevationsSent.front().second > kElevationRefusalMs)
    elevationsSent.pop_front();
}

}  // namespace

void RE_NoteElevationSent(const QString& Id, int64_t NowMs) {
  std::lock_guard<std::mutex> lock(elevationsSentLock);
  forgetOldElevations(NowMs);
  // A few requests wait at most: one per host a person asks within the time.
  if (elevationsSent.size() >= 16) elevationsSent.pop_front();
  elevationsSent.emplace_back(Id, NowMs);
}

QString RE_TakeRefusedElevation(int64_t NowMs) {
  std::lock_guard<std::mutex> lock(elevationsSentLock);
  forgetOldElevations(NowMs);
  if (elevationsSent.empty()) return {};
  const QString id = elevationsSent.front().first;
  elevationsSent.pop_front();
  return id;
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
