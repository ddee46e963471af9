/*
 * Runs a connection attempt as a chain of blocking steps. ConnectToHost loops over attempt, which
 * checks the request, locates the host and goes on to InitConnection, where init is sent and a
 * poll waits for the outcome. The steps pass results through the global GV_NewConnectionParam, not
 * by return value, so leftovers of an earlier attempt have to be reset first. OnPeerMessage and
 * OnIdNotFound write the outcome there and the poll picks it up. target_ and answeringPeer_,
 * guarded by mutex_, tell whose messages belong to the attempt.
 */
#include "UN_OutgoingConnection.h"

#include <exception>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_RememberedHostPasswords.h"
#include "UN_PeerMessageRouter.h"
#include "UN_StringFunctions.h"

namespace {

const QString kIdNotFound = QStringLiteral("IDNOTFOUND");
// The trailing space is part of the value. Comparisons are exact, so writer and readers have to
// share this constant.
const QString kIdIpNotAllowed = QStringLiteral("IDIPNOTALLOWED ");

}  // namespace

// The abort is tested first and hides any error stored as well. A wait that ran out without
// setting one of the three types ends at the last line.
QString OC_FailureMessage(bool Aborted, bool Error, const QString& ErrorType) {
  if (Aborted) return QStringLiteral(LF_TEXT("Operation aborted by the user"));
  if (Error) {
    if (ErrorType == kIdNotFound) return QStringLiteral(LF_TEXT("Unable to connect to @1. Target computer not found"));
    if (ErrorType == QLatin1String("NOTAUTH")) return QStringLiteral(LF_TEXT("Unable to connect to @1. The device refused to connect"));
    if (ErrorType == kIdIpNotAllowed) return QStringLiteral(LF_TEXT("You are not allowed to connect to @1"));
  }
  return QStringLiteral(LF_TEXT("Unable to connect to @1. Please wait a few minutes before you try again"));
}

// The description is searched first, so "(12175)" gives the TLS advice whatever the type is. The
// type "EX: " of a raised call has no case of its own.
QString OC_WhereIsHostMessage(const QString& ErrorType, const QString& ErrorDescription) {
  if (ErrorDescription.contains(QLatin1String("(12175)")))
    return QStringLiteral(LF_TEXT("You should enable the TLS 1.1 and TLS 1.2 protocols"));
  if (ErrorType == QLatin1String("HNOTF")) return QStringLiteral(LF_TEXT("Target computer not found or incorrect password"));
  if (ErrorType == QLatin1String("MFA_INVALID")) return QStringLiteral(LF_TEXT("Verification code not valid"));
  return QStringLiteral(LF_TEXT("Generic Server Error. Try again later"));
}

TQXTCVideoQualty OC_AttemptQuality(TQXTCVideoQualty Preset, const QString& Device, const QString& Version) {
  const TQXTCVideoQualty q = Preset == TQXTCVideoQualty::VQ_NONE ? TQXTCVideoQualty::VQ_Medium : Preset;
  if (Device != QLatin1String("PC") || q != TQXTCVideoQualty::VQ_Poor) return q;
  const QStringList parts = Version.split(QLatin1Char('.'));
  if (parts.size() != 4) return q;
  int numbers[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    numbers[i] = parts[i].toInt(&ok);
    if (!ok) return q;
  }
  return numbers[1] < 7 || numbers[2] < 4 ? TQXTCVideoQualty::VQ_Lower : q;
}

// Maps by name, so the two enums may number their values differently. A value added without a case
// here is sent as VQ_Medium.
TSignalQuality OC_SignalQuality(TQXTCVideoQualty Q) {
  switch (Q) {
    case TQXTCVideoQualty::VQ_NONE: return TSignalQuality::VQ_NONE;
    case TQXTCVideoQualty::VQ_Poor: return TSignalQuality::VQ_Poor;
    case TQXTCVideoQualty::VQ_Lower: return TSignalQuality::VQ_Lower;
    case TQXTCVideoQualty::VQ_Medium: return TSignalQuality::VQ_Medium;
    case TQXTCVideoQualty::VQ_Highest: return TSignalQuality::VQ_Highest;
    case TQXTCVideoQualty::VQ_Ultra: return TSignalQuality::VQ_Ultra;
  }
  return TSignalQuality::VQ_Medium;
}

// A null Clock selects the system clock. Hooks has no such fallback and must not be null, as it is
// called unchecked.
TOutgoingConnection::TOutgoingConnection(std::shared_ptr<corvane::platform::Clock> Clock,
                                         std::unique_ptr<TOutgoingHooks> Hooks)
    : clock_(Clock ? std::move(Clock) : corvane::platform::systemClock()), hooks_(std::move(Hooks)) {}

QString TOutgoingConnection::AnsweringPeerID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answeringPeer_;
}

QString TOutgoingConnection::CurrentTarget() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_;
}

void TOutgoingConnection::warn(const QString& Text, const QStringList& Values, int CloseAfterMs) {
  hooks_->Warning(Text, Values, CloseAfterMs);
}

void TOutgoingConnection::cursor(bool Busy) {
  // The hourglass is set once per attempt and restored once.
  if (Busy == cursorOn_) return;
  cursorOn_ = Busy;
  hooks_->Cursor(Busy);
}

// Works on a copy because a retry changes the request. Each pass gives back the busy state before
// the next begins, so the loop does not refuse itself. A std::exception ends it with a log line.
void TOutgoingConnection::ConnectToHost(const TConnectRequest& Request) {
  try {
    TConnectRequest r = Request;
    while (attempt(r) == TAttemptEnd::RetryWithNewCode) {
      // Asked again (now with "invalid code"), without the invitation switches.
      r.AllowFileSharing.clear();
      r.AllowOnlyVieving.clear();
      r.ShareClipboard.clear();
      r.NeedApprovation.clear();
    }
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnectToHost] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// Gives RetryWithNewCode only when a typed one-time code brought no token. Done covers refusal,
// failure and success alike; the result is in GV_NewConnectionParam.
TOutgoingConnection::TAttemptEnd TOutgoingConnection::attempt(const TConnectRequest& R) {
  if (!hooks_->RenewOperatorToken()) {
    hooks_->HomeLabel(
          LF_TradStr(QStringLiteral("Unable to connect because you did not provide the OTP (your account is protected by 2FA).")));
    return TAttemptEnd::Done;
  }
  const bool invite = R.sender == QLatin1String("INVITE");
  if (invite) GF_WriteLog(QStringLiteral("[TPrimaryForm.ConnectToHost] Invite from ") + R.HostId);
  // A request while an attempt runs is refused before it can change anything of that attempt:
  // the attempt's record (its invitation switches, its result) stays the running attempt's.
  if (busy_.load()) {
    warn(QStringLiteral("You are already trying to connect with a device, please wait"), {}, kRefusedCloseMs);
    return TAttemptEnd::Done;
  }
  // Without an invitation the switches keep old values, which Answer ignores because FromInvite is
  // false. Error has to be cleared here, since an Ok location reply does not reset it.
  GV_NewConnectionParam.update([&](TNewConnectionParam& p) {
    p.FromInvite = invite;
    if (invite) {
      p.AllowFileSharing = R.AllowFileSharing;
      p.AllowOnlyVieving = R.AllowOnlyVieving;
      p.ShareClipboard = R.ShareClipboard;
      p.NeedApprovation = R.NeedApprovation;
    }
    p.Connected = false;
    p.Error = false;
  });
  if (!hooks_->SignallingConnected()) {
    warn(QStringLiteral("You are not connected with the server"), {}, 0);
    return TAttemptEnd::Done;
  }
  // The own ID in the ID box refuses the request as well as the own ID given as the host,
  // whichever of the two would be the target.
  const QString idBox = SF_RemoveSpaces(hooks_->IdBoxText());
  const QString ownId = SF_RemoveSpaces(hooks_->OwnId());
  // An unknown own ID skips the test; otherwise an empty ID box would equal it and refuse a
  // request with a proper HostId.
  if (!ownId.isEmpty() && (idBox == ownId || SF_RemoveSpaces(R.HostId) == ownId)) {
    warn(QStringLiteral("You cannot connect with yourself"), {}, 0);
    return TAttemptEnd::Done;
  }

  // From here the attempt holds the busy state; every way out gives it back.
  busy_.store(true);
  // The destructor also runs when a hook throws. busy_ is cleared last, so a new request gets in
  // only after cursor and target_ are reset.
  struct TBusy {
    TOutgoingConnection& self;
    ~TBusy() {
      self.cursor(false);
      {
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.target_.clear();
      }
      self.busy_.store(false);
    }
  } busy{*this};

  // The target: HostId when it is an ID, else the ID box's text.
  QString target = SF_RemoveSpaces(R.HostId);
  // HostId "123 456 789" has become "123456789" and wins over the ID box. If neither is valid,
  // target is empty and the warning follows.
  if (!GF_IsValidID(target)) target = GF_IsValidID(idBox) ? idBox : QString();
  if (target.isEmpty()) {
    warn(QStringLiteral("Invalid ID. Specifies a @1-digit numeric ID"), {QStringLiteral("9")}, 0);
    return TAttemptEnd::Done;
  }
  GV_NewConnectionParam.update([&](TNewConnectionParam& p) { p.IdTHost = target; });
  if (hooks_->BringViewerToFront(target)) return TAttemptEnd::Done;

  // The request's own password comes first, then the dialog for "TFRHistory" or the home page's
  // box for others. If it is still empty, as after a closed dialog, the attempt ends without a
  // message.
  QString pwd = R.Pwd;
  if (pwd.isEmpty()) {
    if (R.sender == QLatin1String("TFRHistory")) pwd = hooks_->AskHostPassword();
    else pwd = hooks_->PasswordBoxText();
  }
  if (pwd.isEmpty()) return TAttemptEnd::Done;

  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
    answeringPeer_.clear();
  }
  cursor(true);
  // A ResponceReceived left from the last attempt would end the coming wait as a success at its
  // first poll.
  GV_NewConnectionParam.update([](TNewConnectionParam& p) {
    p.ResponceReceived = false;
    p.SetErrorCode(QString());
  });
  InvokeWhereIsHostSocketEndpoint(target, pwd, R.Hashed_password, QString());

  const TNewConnectionParam located = GV_NewConnectionParam.get();
  if (located.ErrorType == QLatin1String("MFA_REQUIRED")) {
    QString code;
    const bool confirmed =
        hooks_->AskOtpCode(located.PrevErrorType == QLatin1String("MFA_INVALID"), code);
    if (!confirmed) return TAttemptEnd::Done;
    QString token;
    if (!code.isEmpty()) {
      token = hooks_->OtpToken(code, located.Remote_Pc_id, located.Remote_Pc_Guid);
      // No token is taken as a wrong code. PrevErrorType outlives this pass, so the next prompt
      // can say so.
      if (token.isEmpty()) {
        GV_NewConnectionParam.update([](TNewConnectionParam& p) {
          p.SetErrorCode(QStringLiteral("MFA_INVALID"));
          p.PrevErrorType = QStringLiteral("MFA_INVALID");
        });
        return TAttemptEnd::RetryWithNewCode;
      }
    }
    // The hint belongs to the wrong code just typed, not to the next attempt.
    GV_NewConnectionParam.update([](TNewConnectionParam& p) { p.PrevErrorType.clear(); });
    InvokeWhereIsHostSocketEndpoint(target, pwd, R.Hashed_password, token);
  }
  ParseWhereIsHostResponse(pwd, R.Hashed_password);
  return TAttemptEnd::Done;
}

// Leaves its result in GV_NewConnectionParam. A raised call and a reply that is not Ok set Error
// and keep the host's fields as they were; only an Ok reply fills in target, password, device and
// version.
void TOutgoingConnection::InvokeWhereIsHostSocketEndpoint(const QString& Target, const QString& Pwd,
                                                          const QString& Hashed, const QString& Token) {
  TWhereIsHostReply reply;
  try {
    reply = hooks_->WhereIsHost(Target, Pwd, Hashed, Token);
  } catch (const std::exception& e) {
    reply = TWhereIsHostReply{};
    reply.Exception = true;
    reply.ErrDescription = QString::fromUtf8(e.what());
  }
  if (reply.Exception) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.InvokeWhereIsHostSocketEndpoint] oWhereIsHost Exception: ") +
                    reply.ErrDescription,
                true);
    GV_NewConnectionParam.update([&](TNewConnectionParam& p) {
      p.SetErrorCode(QStringLiteral("EX: "));
      p.Error = true;
      p.ErrorDescription = reply.ErrDescription;
    });
    return;
  }
  if (!reply.Ok) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.InvokeWhereIsHostSocketEndpoint] oWhereIsHost rest_thread.get_result http "
                               "error: ") +
                    reply.ErrId + QStringLiteral(" - ") + reply.ErrDescription,
                true);
    GV_NewConnectionParam.update([&](TNewConnectionParam& p) {
      p.SetErrorCode(reply.ErrId);
      p.ErrorDescription = reply.ErrDescription;
      p.Error = true;
    });
    return;
  }
  // ErrId is stored for an Ok reply too, so attempt can find "MFA_REQUIRED" beside the host values
  // that it passes to OtpToken.
  GV_NewConnectionParam.update([&](TNewConnectionParam& p) {
    p.SetErrorCode(reply.ErrId);
    p.ErrorDescription = reply.ErrDescription;
    p.Warning = reply.Warning;
    p.Hashed_Password = Hashed;
    p.IdTHost = Target;
    p.Password = Pwd;
    p.Device = reply.Device;
    p.Remote_Version = reply.Version;
    p.Remote_Pc_Guid = reply.PcGuid;
    p.Remote_Pc_id = reply.PcId;
    p.isOnBook = reply.IsOnBook == QLatin1String("0");
  });
}

// p is a snapshot from before the wait. InitConnection returns when the wait is over, and the
// password is then remembered and its box cleared even if the wait failed, because p.Error tells
// only of the location.
void TOutgoingConnection::ParseWhereIsHostResponse(const QString& Pwd, const QString& Hashed) {
  const TNewConnectionParam p = GV_NewConnectionParam.get();
  if (!p.Error) {
    hooks_->RetireViewer(p.IdTHost);
    InitConnection(p.IdTHost, p.Device, p.Remote_Version);
    hooks_->ClearPasswordBox();
    if (TRememberedHostPasswords* remembered = hooks_->Remembered())
      remembered->RememberHostPassword(p.IdTHost, Pwd, Hashed);
    return;
  }
  GF_WriteLog(QStringLiteral("[Mainform.ConnectToHost] ") + p.ErrorType + QStringLiteral(" : ") + p.ErrorDescription);
  warn(OC_WhereIsHostMessage(p.ErrorType, p.ErrorDescription), {}, 0);
}

void TOutgoingConnection::Answer(const QString& Id, TQXTCVideoQualty Quality) {
  GF_WriteLog(QStringLiteral("[Answer] : ") + Id);
  const TSignalOwnValues own = hooks_->OwnValues();
  // An attempt that comes from an invitation carries the invitation's switches to the host.
  const TNewConnectionParam attempt = GV_NewConnectionParam.get();
  std::optional<TSignalInvite> invite;
  if (attempt.FromInvite) {
    // Just the text "1" counts as on; "0", an empty string or anything else is sent as off.
    const auto on = [](const QString& v) { return v == QLatin1String("1"); };
    invite = TSignalInvite{on(attempt.AllowFileSharing), on(attempt.AllowOnlyVieving), on(attempt.NeedApprovation),
                           on(attempt.ShareClipboard)};
  }
  const QString text =
      PrepareJSONMessage(own, Id, QStringLiteral("init"), QString(), OC_SignalQuality(Quality), invite);
  hooks_->SendText(text);
}

void TOutgoingConnection::InitConnection(const QString& Id, const QString& Device, const QString& Version) {
  GV_NewConnectionParam.update([](TNewConnectionParam& p) { p.Connected = false; });
  // An earlier attempt's abort stays in abort_ and would end this wait at its first poll.
  abort_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answeringPeer_.clear();
  }
  GF_WriteLog(QStringLiteral("[TPrimaryForm.InitConnection] id: ") + Id + QStringLiteral(" device: ") + Device);
  const TQXTCVideoQualty quality =
      OC_AttemptQuality(hooks_->QualityPreset(), Device, Version);

  GF_WriteLog(QStringLiteral("[TTHInitializeConnectionWithHost] : Start"));
  GV_NewConnectionParam.update([&](TNewConnectionParam& p) { p.VideoQuality = quality; });
  GF_WriteLog(QStringLiteral("[TTHInitializeConnectionWithHost.Execute] PrimaryForm.Answer ") + Id);
  // Set before Answer, so an "IDNOTFOUND" that comes back at once already counts as the answer.
  waitsForAnswer_.store(true);
  Answer(Id, quality);

  // The wait: an "IOS" host is first asked again every 5 s until it answers at all; then the
  // host's first reply, a refusal, the server's "IDNOTFOUND", the user's abort or 60 s end it.
  const bool ios = Device == QLatin1String("IOS");
  bool iosAnswered = !ios;
  const int64_t start = clock_->steadyMs();
  int64_t lastInit = start;
  // Starts anew when an "IOS" host first answers. If that happens at 40 s, the wait for its reply
  // may last until 100 s, not 60 s.
  int64_t waitStart = start;
  bool done = false, succeeded = false;
  auto poll = [&]() -> bool {
    if (done) return true;
    const int64_t now = clock_->steadyMs();
    if (abort_.load()) {
      done = true;
      return true;
    }
    if (!iosAnswered) {
      if (AnsweringPeerID() == Id) {
        iosAnswered = true;
        waitStart = now;
      } else if (now - start >= kWaitMs) {
        GV_NewConnectionParam.update([](TNewConnectionParam& p) { p.SetErrorCode(QStringLiteral("NOTAUTH")); });
        done = true;
        return true;
      } else {
        // While polls keep coming, init is repeated at about 5, 10 and so on up to 55 s; at 60 s
        // the branch above ends the wait first.
        if (now - lastInit >= kIosResendMs) {
          GF_WriteLog(QStringLiteral("[TTHInitializeConnectionWithHost] no answer from IOS device: init sent again ") + Id);
          Answer(Id, quality);
          lastInit = now;
        }
        return false;
      }
    }
    // One snapshot serves the tests below. The errors come before ResponceReceived, so a refusal
    // wins when both are set.
    const TNewConnectionParam p = GV_NewConnectionParam.get();
    if (p.ErrorType == kIdNotFound) {
      GF_WriteLog(QStringLiteral("[TTHInitializeConnectionWithHost] : IDNOTFOUND received"));
      done = true;
    } else if (p.ErrorType == kIdIpNotAllowed) {
      GF_WriteLog(QStringLiteral("[TTHInitializeConnectionWithHost] : IDIPNOTALLOWED  received"));
      done = true;
    } else if (p.ResponceReceived) {
      succeeded = true;
      done = true;
    } else if (now - waitStart >= kWaitMs) {
      done = true;
    }
    return done;
  };
  // poll refers to locals of this method, which works because the call returns only when the
  // dialog has closed. Abort just sets a flag that the next poll reads.
  hooks_->RunInProgress(Id, poll, [this] { abort_.store(true); });
  waitsForAnswer_.store(false);
  // A dialog closed before the wait ended counts as an abort.
  if (!done) abort_.store(true);

  GV_NewConnectionParam.update([&](TNewConnectionParam& p) {
    p.Connected = succeeded;
    p.Error = !succeeded;
  });
  if (succeeded) GF_WriteLog(QStringLiteral("[TTHInitializeConnectionWithHost] Initialized "));
  else ShowErrorMessages();
}

void TOutgoingConnection::ShowErrorMessages() {
  const TNewConnectionParam p = GV_NewConnectionParam.get();
  const QString message = OC_FailureMessage(abort_.load(), p.Error, p.ErrorType);
  GF_WriteLog(QStringLiteral("[TTHInitializeConnectionWithHost.StartConnection] ConnectToHost Peer ") + p.IdTHost +
              QStringLiteral(" Err ") + message + QStringLiteral(" ErrorDescription: ") + p.ErrorDescription +
              QStringLiteral(" ErrorType: ") + p.ErrorType);
  // The hourglass goes before the warning box opens; the later call from TBusy then finds nothing
  // to restore.
  cursor(false);
  warn(message, {p.IdTHost}, kFailureCloseMs);
}

// Both callbacks hold this, so Router must not deliver to them once this object is gone.
void TOutgoingConnection::Register(TPeerMessageRouter& Router) {
  // A refusal of nobody's attempt changes nothing.
  Router.Route(QStringLiteral("notallowed"), TPeerMessageRouter::TSender::Anyone,
               [this](const TPeerEnvelope& M) { OnPeerMessage(M); });
  Router.AddSessionReceiver([this](const TPeerEnvelope& M) { return OnPeerMessage(M); });
}

bool TOutgoingConnection::OnPeerMessage(const TPeerEnvelope& M) {
  const QString& From = M.From;
  const QString& Type = M.Type;
  bool fromTarget = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From is compared as it came, while target_ has had its blanks removed. "init" and "conerr"
    // do not count as the host's answer.
    fromTarget = busy_.load() && !target_.isEmpty() && From == target_;
    if (fromTarget && Type != QLatin1String("init") && Type != QLatin1String("conerr")) answeringPeer_ = From;
  }
  if (Type == QLatin1String("notallowed")) {
    if (!fromTarget) return false;
    GV_NewConnectionParam.update([](TNewConnectionParam& p) { p.ErrorType = kIdIpNotAllowed; });
    return true;
  }
  if (Type == QLatin1String("init") || Type == QLatin1String("conerr")) return false;
  if (!fromTarget && !hooks_->HasViewer(From)) return false;
  const TQXTCVideoQualty quality = GV_NewConnectionParam.get().VideoQuality;
  // Handed over before ResponceReceived is set, so the viewer has had the host's first reply when
  // the wait ends as a success.
  hooks_->HandToViewer(M, quality);
  if (fromTarget) GV_NewConnectionParam.update([](TNewConnectionParam& p) { p.ResponceReceived = true; });
  return true;
}

// Does not check for a running attempt; WaitsForAnswer tells a caller whether the message belongs
// to one.
void TOutgoingConnection::OnIdNotFound() {
  GV_NewConnectionParam.update([](TNewConnectionParam& p) {
    p.Error = true;
    p.ErrorType = kIdNotFound;
  });
}
