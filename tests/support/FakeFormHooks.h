/*
 * Stands in for the program behind two hook interfaces, one for signalling and one for outgoing
 * connections. The code under test calls the overridden virtual methods, and a method looks at its
 * std::function member at the moment of the call, so a test can replace a function between two
 * steps and the next call follows it. The two classes share no state of their own, but some
 * defaults call program functions or read program-wide variables, so those results depend on what
 * the process has set before. The function members carry no lock: set them before another thread
 * can reach the method.
 */
#pragma once
// Small fakes of what the main window's parts ask of the program: each method runs the
// function of its name when a test gives one, otherwise it answers as a program that does
// not offer that step (nothing done, false, empty), or with the program-wide value where the
// program reads one.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_NetFunctions.h"
#include "UN_OutgoingConnection.h"
#include "UN_SignallingClient.h"
#include "UN_WindowsVersion.h"

// A fresh object reports a usable engine and a working internet connection, so a test sets those
// two functions only to play the failure.
class TFakeSignallingFormHooks : public TSignallingFormHooks {
 public:
  std::function<bool()> EngineUsableFn;
  std::function<bool()> HasInternetFn;
  std::function<TSignalLoginValues()> LoginValuesFn;
  // Gets the text of the envelope alone; the sender and the other fields are not passed on.
  std::function<void(const QString&)> PeerMessageFn;
  std::function<void()> IdNotFoundFn;
  std::function<void(bool)> DisconnectedFn;
  std::function<void(const QString&, const QString&)> TrayBalloonFn;
  std::function<void()> AddressBooksChangedFn;
  std::function<void()> AccountDisplayChangedFn;
  std::function<void()> IdAndPasswordChangedFn;
  std::function<void()> PrepareReachableFn;
  std::function<void(const QString&)> TellControllersRemovedFromBookFn;
  std::function<void(const QString&)> AddedToAddressBookFn;
  std::function<void(const QString&)> WarningFn;
  std::function<void()> CommandTerminateFn;
  std::function<int()> ViewerCountFn;
  // Takes the title, the text and the time in milliseconds; the number it returns becomes the
  // box's answer.
  std::function<int(const QString&, const QString&, int)> DisconnectWarningFn;
  std::function<void()> DisconnectAndCloseViewersFn;
  std::function<bool(QString&)> ControlUpdateFn;
  std::function<bool(const QString&)> RunAutoUpdateFn;
  std::function<bool()> SaveTemporaryPasswordFn;
  std::function<bool()> LaunchAutoUpdaterFn;
  std::function<bool(bool)> StoppaDisinstallaServizioFn;
  std::function<bool()> PreventSystemSleepFn;
  std::function<uint32_t()> UserIdleSecondsFn;
  std::function<void()> SimulateUserActivityFn;
  std::function<void(const QString&, const QString&)> SaveRemoteIDAndGUIDFn;
  std::function<void(const QString&, const QString&)> CompanionFileFn;
  std::function<QString()> CoturnAddressFn;
  std::function<bool()> SConfHasIceFn;
  std::function<QString(const QString&)> StoredTokenFn;
  std::function<void(const QString&, const QString&, int)> StoreTokenFn;
  std::function<void(const QString&)> ShowAccountVerificationFn;
  std::function<bool()> UseMasterAccountSwitchFn;

  bool EngineUsable() override { return EngineUsableFn ? EngineUsableFn() : true; }
  bool HasInternet() override { return HasInternetFn ? HasInternetFn() : true; }
  TSignalLoginValues LoginValues() override { return LoginValuesFn ? LoginValuesFn() : SC_ProgramLoginValues(); }
  void PeerMessage(const TPeerEnvelope& Message) override { run(PeerMessageFn, Message.Text); }
  // The default is not a no-op: SC_MarkIdNotFound runs. A test's function replaces that call, so
  // it has to make the call itself if the test still needs its effect.
  void IdNotFound() override {
    if (IdNotFoundFn) IdNotFoundFn();
    else SC_MarkIdNotFound();
  }
  void Disconnected(bool NoInternet) override { run(DisconnectedFn, NoInternet); }
  void TrayBalloon(const QString& Title, const QString& Text) override { run(TrayBalloonFn, Title, Text); }
  void AddressBooksChanged() override { run(AddressBooksChangedFn); }
  void AccountDisplayChanged() override { run(AccountDisplayChangedFn); }
  void IdAndPasswordChanged() override { run(IdAndPasswordChangedFn); }
  void PrepareReachable() override { run(PrepareReachableFn); }
  void TellControllersRemovedFromBook(const QString& From) override { run(TellControllersRemovedFromBookFn, From); }
  void AddedToAddressBook(const QString& Id) override { run(AddedToAddressBookFn, Id); }
  void Warning(const QString& Text) override { run(WarningFn, Text); }
  void CommandTerminate() override { run(CommandTerminateFn); }
  int ViewerCount() override { return ViewerCountFn ? ViewerCountFn() : 0; }
  // With DisconnectWarningFn the box is answered (with what it returns) before the call returns.
  void DisconnectWarning(const QString& Title, const QString& Text, int Ms, std::function<void(int)> Answer) override {
    // Answer runs on the caller's stack, so whatever the caller holds locked is still locked while
    // it runs. A function that returns 1 leads to Answer(1).
    if (DisconnectWarningFn) Answer(DisconnectWarningFn(Title, Text, Ms));
    else SC_ShowDisconnectWarning(Title, Text, Ms, std::move(Answer));
  }
  void DisconnectAndCloseViewers() override { run(DisconnectAndCloseViewersFn); }
  // Without a function the result is false and Link keeps what the caller put in it.
  bool ControlUpdate(QString& Link) override { return ControlUpdateFn && ControlUpdateFn(Link); }
  bool RunAutoUpdate(const QString& Link) override { return RunAutoUpdateFn && RunAutoUpdateFn(Link); }
  bool SaveTemporaryPassword() override {
    // The default runs the program's own save, so a test that must not reach it sets a function,
    // even one that just returns true.
    return SaveTemporaryPasswordFn ? SaveTemporaryPasswordFn() : GF_SaveTemporaryPassword();
  }
  bool LaunchAutoUpdater() override { return LaunchAutoUpdaterFn && LaunchAutoUpdaterFn(); }
  bool StoppaDisinstallaServizio(bool Ask) override { return StoppaDisinstallaServizioFn && StoppaDisinstallaServizioFn(Ask); }
  // The flag is read anew on each call, so a change to the global shows at once unless a function
  // hides it.
  bool PreventSystemSleep() override {
    return PreventSystemSleepFn ? PreventSystemSleepFn() : GV_bPreventSystemSleep.load();
  }
  uint32_t UserIdleSeconds() override { return UserIdleSecondsFn ? UserIdleSecondsFn() : GetUserIdleSeconds(); }
  void SimulateUserActivity() override { run(SimulateUserActivityFn); }
  void SaveRemoteIDAndGUID(const QString& Id, const QString& Guid) override { run(SaveRemoteIDAndGUIDFn, Id, Guid); }
  void CompanionFile(const QString& Id, const QString& Guid) override { run(CompanionFileFn, Id, Guid); }
  QString CoturnAddress() override { return CoturnAddressFn ? CoturnAddressFn() : NF_GetServerAddress("COTURN"); }
  bool SConfHasIce() override { return SConfHasIceFn ? SConfHasIceFn() : bool(GV_bCustomIceServers); }
  // The fake keeps no tokens: after StoreToken this still returns an empty string. A test that
  // needs the round trip sets StoreTokenFn and StoredTokenFn on one variable of its own.
  QString StoredToken(const QString& User) override { return StoredTokenFn ? StoredTokenFn(User) : QString(); }
  void StoreToken(const QString& User, const QString& Token, int Lifetime) override {
    run(StoreTokenFn, User, Token, Lifetime);
  }
  void ShowAccountVerification(const QString& Check) override { run(ShowAccountVerificationFn, Check); }
  bool UseMasterAccountSwitch() override { return UseMasterAccountSwitchFn && UseMasterAccountSwitchFn(); }

 private:
  // Serves the methods that return nothing. The check is needed because calling an empty
  // std::function throws std::bad_function_call. The argument types are deduced apart from F, so a
  // const QString& goes through as a reference without a copy on the way.
  template <class F, class... A>
  static void run(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
  }
};

// Unlike the signalling fake, this one has a default that throws (WhereIsHost) and one that waits
// (RunInProgress), so a test that gets as far as a connection attempt usually has to set at least
// WhereIsHostFn.
class TFakeOutgoingHooks : public TOutgoingHooks {
 public:
  std::function<TWhereIsHostReply(const QString&, const QString&, const QString&, const QString&)> WhereIsHostFn;
  std::function<QString(const QString&, const QString&, const QString&)> OtpTokenFn;
  std::function<bool()> RenewOperatorTokenFn;
  std::function<bool()> SignallingConnectedFn;
  std::function<void(const QString&)> SendTextFn;
  std::function<TSignalOwnValues()> OwnValuesFn;
  std::function<QString()> OwnIdFn;
  std::function<QString()> IdBoxTextFn;
  std::function<QString()> PasswordBoxTextFn;
  std::function<void()> ClearPasswordBoxFn;
  std::function<void(const QString&)> HomeLabelFn;
  std::function<QString()> AskHostPasswordFn;
  std::function<bool(bool, QString&)> AskOtpCodeFn;
  std::function<void(const QString&, const QStringList&, int)> WarningFn;
  // Takes over the whole wait: it decides how often to call Poll, when to return and whether to
  // call Abort.
  std::function<void(const QString&, const std::function<bool()>&, const std::function<void()>&)> RunInProgressFn;
  std::function<void(bool)> CursorFn;
  std::function<bool(const QString&)> BringViewerToFrontFn;
  std::function<void(const QString&)> RetireViewerFn;
  std::function<bool(const QString&)> HasViewerFn;
  std::function<void(const QString&, const QString&, TQXTCVideoQualty)> HandToViewerFn;
  std::function<TQXTCVideoQualty()> QualityPresetFn;
  // Not owned: the test keeps the object alive for as long as the hooks may be asked for it. Null
  // means that there is no store to offer.
  TRememberedHostPasswords* RememberedPtr = nullptr;

  TWhereIsHostReply WhereIsHost(const QString& Target, const QString& Pwd, const QString& Hashed,
                                const QString& Token) override {
    // An empty reply could pass for a real answer, while the exception takes the caller down its
    // error path.
    if (!WhereIsHostFn) throw std::runtime_error("no REST client");
    return WhereIsHostFn(Target, Pwd, Hashed, Token);
  }
  QString OtpToken(const QString& Code, const QString& HostId, const QString& HostGuid) override {
    return OtpTokenFn ? OtpTokenFn(Code, HostId, HostGuid) : QString();
  }
  // The test is turned round compared with SignallingConnected: no function means true here and
  // false there. A test that wants the renewal to fail has to set a function that returns false.
  bool RenewOperatorToken() override { return !RenewOperatorTokenFn || RenewOperatorTokenFn(); }
  bool SignallingConnected() override { return SignallingConnectedFn && SignallingConnectedFn(); }
  void SendText(const QString& Text) override {
    if (SendTextFn) SendTextFn(Text);
  }
  TSignalOwnValues OwnValues() override { return OwnValuesFn ? OwnValuesFn() : TSignalOwnValues{}; }
  // Falls back to the program-wide ID, whereas the ID box and the password box fall back to empty
  // text.
  QString OwnId() override { return OwnIdFn ? OwnIdFn() : GV_IDRemote.get(); }
  QString IdBoxText() override { return IdBoxTextFn ? IdBoxTextFn() : QString(); }
  QString PasswordBoxText() override { return PasswordBoxTextFn ? PasswordBoxTextFn() : QString(); }
  void ClearPasswordBox() override {
    if (ClearPasswordBoxFn) ClearPasswordBoxFn();
  }
  void HomeLabel(const QString& Text) override {
    if (HomeLabelFn) HomeLabelFn(Text);
  }
  QString AskHostPassword() override { return AskHostPasswordFn ? AskHostPasswordFn() : QString(); }
  // Without a function this answers false and leaves Code untouched, as when no code was entered.
  bool AskOtpCode(bool InvalidBefore, QString& Code) override { return AskOtpCodeFn && AskOtpCodeFn(InvalidBefore, Code); }
  void Warning(const QString& Text, const QStringList& Values, int CloseAfterMs) override {
    if (WarningFn) WarningFn(Text, Values, CloseAfterMs);
  }
  // By default Poll is asked before the first sleep, so an attempt that is already over returns at
  // once; if Poll turns true on its fourth call, there were three sleeps of at least 1 ms. There
  // is no time limit and Abort is not called, so Poll must become true in the end or the calling
  // thread stays here.
  void RunInProgress(const QString& Id, const std::function<bool()>& Poll, const std::function<void()>& Abort) override {
    if (RunInProgressFn) RunInProgressFn(Id, Poll, Abort);
    else
      while (!Poll()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Cursor(bool Busy) override {
    if (CursorFn) CursorFn(Busy);
  }
  bool BringViewerToFront(const QString& Id) override { return BringViewerToFrontFn && BringViewerToFrontFn(Id); }
  void RetireViewer(const QString& Id) override {
    if (RetireViewerFn) RetireViewerFn(Id);
  }
  bool HasViewer(const QString& Id) override { return HasViewerFn && HasViewerFn(Id); }
  // Splits the envelope into sender and text, so a test can compare plain strings.
  void HandToViewer(const TPeerEnvelope& Message, TQXTCVideoQualty Quality) override {
    if (HandToViewerFn) HandToViewerFn(Message.From, Message.Text, Quality);
  }
  TQXTCVideoQualty QualityPreset() override {
    return QualityPresetFn ? QualityPresetFn() : TQXTCVideoQualty::VQ_NONE;
  }
  TRememberedHostPasswords* Remembered() override { return RememberedPtr; }
};
