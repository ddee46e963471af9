#pragma once
// The program's one main window and the hub of a running instance. It implements
// IRemoteMainForm: operations that touch widgets move to the main thread (queued, or
// blocking-queued where the caller needs the answer); the accessors work on plain fields.
// Every orderly end of the program passes through it (Close paths below) and ends in the
// exit hook of its services.

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "UN_MainFormServices.h"
#include "UN_SignallingProtocol.h"
#include "UN_RemoteUtils.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QFrame;
class TWorkingThreadBar;
class TShadowForm;
class TSettingsPage;
namespace corvane::platform {
class Clock;
class NamedEvent;
class PrintSpoolWatcher;
}
enum class TFileToPrintStatus : std::uint8_t;

enum class TUserFinality { ufClose, ufOpen, ufHide };

class TPrimaryForm : public QWidget, public IRemoteMainForm, public std::enable_shared_from_this<TPrimaryForm> {
  Q_OBJECT

 public:
  // Create() builds the window and runs FormCreate; Show() shows it (FormShow).
  static std::shared_ptr<TPrimaryForm> Create(TMainFormServices Services);
  ~TPrimaryForm() override;

  // ---- IRemoteMainForm ----
  void SetGroupIndex(int32_t aValue) override;
  int32_t GetGroupIndex() override;
  void SetGroupOffSet(int32_t aValue) override;
  int32_t GetGroupOffSet() override;
  void SetComputerIndex(int32_t aValue) override;
  int32_t GetComputerIndex() override;
  void SetComputerOffSet(int32_t aValue) override;
  int32_t GetComputerOffSet() override;
  void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password, const QString& sender,
                     const QString& AllowFileSharing, const QString& AllowOnlyVieving, const QString& ShareClipboard,
                     const QString& NeedApprovation) override;
  QString GetLastHostPwd(const QString& hostid) override;
  void ConnectFromComputerCard(const QString& id_computer) override;
  void ToggleComputerDetailsPanel(const QString& id) override;
  void SendRemoveFromAddressBook(const QString& id) override;
  void RemoveHostFromHistory(const QString& id, const QString& idSession) override;
  void wakeonlan(QObject* Sender, const QString& macaddresses, bool showmessages) override;
  void WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                 const QString& idtowol) override;
  void PopulateScrollBoxGroups() override;
  void PopulateScrollBoxComputer(const QString& idGroup) override;
  void ReloadAddressBook(const QString& reason) override;
  void ReloadComputersInGroup(const QString& idGroup) override;
  void EnableDisableToggleEnable2FA(int32_t st) override;
  void EnableDisable2FASavedLogin(int32_t st) override;
  void disablePromptFotNoteAtTheEndOfsession() override;
  void ShowThreadBar() override;
  bool SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc, const QString& note,
                           bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                           bool NeedApprovation) override;
  void SendToSocketServer(const QString& msg) override;
  void Answer(const QString& id, TQXTCVideoQualty VQuality) override;
  void SetAppInForeground(uint64_t ProcHandle) override;
  void SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession,
                                  const QString& EffectiveTime) override;
  void RemovePipeViewer(const QString& id) override;
  bool AddNoteToSession(const QString& id_Session, const QString& note) override;
  bool AddHostToAddressBook2(const QString& id_host, const QString& password_host, const QString& id_group) override;
  void SendInviteToConnect2(const QString& id) override;
  void BringAppToFront(bool FirstExecution) override;
  void PrintRecivedFile(const QString& TitleDoc, const QString& FileName) override;
  void SendingfileToPrint(const QString& op, int32_t Progress, int32_t Sending, int32_t ToSend) override;
  void CloseFromTaskBar() override;
  void ManageCorvaneService() override;
  void AutoLogoff() override;
  void SendClipBoardTXTToPeers(const QString& Text) override;
  void SendClipBoardFileToPeers(const QString& MSGJson, const QString& MSGJsonOLD) override;
  bool GetPeer(const QString& PeerId, std::shared_ptr<TPeer>& Peer) override;
  void RebootPCinSafeMode() override;
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, uint64_t& datachannel,
                            bool CreateDataChannel, const QByteArray& msg_data, int32_t MSTimeOut) override;
  void StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) override;
  void StopTransferDragAndDropFile(const QString& idFile) override;
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                              const QString& DestPath, const QString& DeviceType, bool OnFileTransfer,
                                              bool Clipboard) override;
  void Seted_IDTargetHost(const QString& id) override;
  void ClickConnettiButton(QObject* Sender) override;
  void SendFileToControlPrinter(const QString& nf) override;
  bool IsSendFileControlPrinterStopped() override;
  void ShowRemotePrinterWindow(int32_t MessageType, int32_t Perc, int32_t SendingFileN,
                               int32_t TotalFileToSend) override;
  void ResetIDList() override;
  void SetIdList(const QStringList& Value) override;
  void PopulateChrono() override;
  void SetUpdateLabelStatus(bool value) override;
  void SetFormInormationforShow() override;
  CT_TClientState GetClientStatus() override;
  bool IsVisible() override;
  void SetFormStatus(CT_TClientState Status, bool OnlyLabel) override;
  bool AddHostToAddressBookFromRebranding(const QString& ma_username, const QString& id_target,
                                          const QString& password_target) override;
  void CheckAndGetAutomaticConnect() override;
  bool GetUpdateStatus() override;
  bool GetUpdateLabelStatus() override;
  bool DisconnectFromGateway(CT_TReasonsToDisconnect reason) override;
  bool GetAllowDownloadMarketingMessageList() override;
  bool GetMorningMarketingMessage() override;
  bool GetAfternoonMarketingMessage() override;
  void SetAfternoonMarketingMessage(bool value) override;
  void SetMorningMarketingMessage(bool value) override;
  TDateTime GetDayCheckMarketingMessage() override;
  void SetDayCheckMarketingMessage(TDateTime value) override;
  bool ShowMarketingMessage() override;
  void ShowMarketingMessageForm(const QString& url, bool modal) override;
  void ShowInvite(int32_t numInvites) override;
  void SendAutoElevateCommand(const QString& id, const QString& username, const QString& password,
                              const QString& domain) override;

  // ---- Connection state (the display thread redraws on a change) ----
  // Stores a changed state and raises the redraw flag; nothing when unchanged.
  void updateAppState(CT_TClientState State);
  // Redraws the state on the calling thread (after a language change, with a balloon).
  void UpdateStateLabel(bool ShowBalloon);

  // ---- Start (FormCreate runs inside Create, FormShow on every show) ----
  void FormShow();
  // The WebRTC engine library is usable: the window's client bound it, or a new client
  // bound it now; otherwise the reason is logged and shown with the state (main thread).
  bool EngineUsable();
  QString EngineProblem() const { return engineProblem_; }
  // What keeps the signalling connection from being made, in the person's words (empty: none);
  // said in the status line in place of "Connection in progress" (main thread).
  void SetConnectionProblem(const QString& Text);
  // Switches the window's WebRTC client off (any thread; done on the main thread).
  void DeactivateRtcClient();
  // CONNECT: checks the two boxes, then asks for the connection.
  void BT_connettiClick();
  // The outgoing road (MainFormOutgoing.cpp): created with the window; peer messages of the
  // signalling server reach it through DoOnPeerMessage.
  void CreateOutgoingRoad();
  // Every peer message of the signalling server (MainFormPeerMessages.cpp).
  void DoOnPeerMessage(const QString& Text);

  // ---- Peer messages answered without a session (MainFormInvitations.cpp) ----
  // Called by DoOnPeerMessage with the sender's ID, the whole envelope and its payload
  // (null when the message carried none).
  void ReceiveInvite(const QString& From, const TSignalJson& Payload);
  void ReceiveSessionInvite(const QString& From, const TSignalJson& Payload);
  void ReceiveAutoElevate(const QString& From, const TSignalJson& Envelope);
  void ReceiveWol(const QString& From, const TSignalJson& Payload);
  void ReceiveWolOk(const QString& From);
  // A connect-back request to Id (Ctrl+I in the ID box).
  void SendInviteToConnect(const QString& Id);
  // Connects with a stored session invitation (the inbox viewer hands it over).
  void ConnectionWithInviteCODE(const QString& code, const QString& hashed_password, const QString& AllowFileSharing,
                                const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                const QString& NeedApprovation);
  // Connects back to the inviting computer with its code (after the user agreed).
  void RevertConnection(const QString& Id, const QString& Code);
  // Asks destClient to wake the MAC list in its network; always true (a failure is logged).
  bool SendWakeOnLanRequestToClient(const QString& destClient, const QString& clientToWol,
                                    const QString& mac_addresses, const QString& giveSocketMsgBack);
  // The ID belongs to a controller connected to this computer right now.
  bool IsConnectedController(const QString& Id);
  QPushButton* BadgeInviteButton() const;
  QPushButton* MakeInviteButton() const;
  // ---- end of invitations ----

  // ---- Incoming road (public) ----
  // TIncomingRoadPart, made with the widgets on the home page (BuildWidgets), started with the
  // window (FormCreate); its threads stopped with the others (TerminateAllThread).
  // MainFormIncoming.cpp forwards to it.
  void CreateIncomingRoad();
  void BuildIncomingWidgets();
  void StopIncomingRoad();
  // Prepares the WebRTC client for incoming sessions (stream limits, ICE servers) and,
  // when asked, activates it. False when the engine library is not usable or a step failed.
  bool InitializeClientRTCConnection(bool ActivateRTCClient, bool DefaultRCServers, TVideoCodec VideoCodec);
  // Ends one controller connection with the close word of the reason; all of them.
  void DisconnectControl(const QString& ID, CT_TReasonsToDisconnect Reason);
  void CloseAllConrtolConnection(CT_TReasonsToDisconnect Reason);
  // Hides the wallpaper when the settings allow it (and, with Check, a controller is there).
  void HideWallpaper(bool Check);
  // The approval dialog open for ID (none: null) and the list of connected controllers.
  class TFMessageIncomingConnection* ApprovalDialogOf(const QString& ID) const;
  QWidget* ConnectedControllersBox() const;
  class TIncomingConnection* IncomingRoad() const;
  // ---- end of incoming road ----

  // ---- Remote printing (public) ----
  // The printing part (UN_PrintingPart): its settings panel with the widgets, its progress
  // window, spool folder, job monitor and session events with the window; stopped on close.
  void BuildPrinterSettings();
  void CreateRemotePrinting();
  void StopRemotePrinting();
  void StopRemotePrinter();
  void RTCDesktopControlSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status,
                                           int Progress, int ToSend, int Sending);
  void RTCDesktopControlReceiveFileToPrint(const QString& id, const QString& idFile, const QString& TitleDoc,
                                           TFileToPrintStatus Status, const QByteArray& fileToPrint);
  void scGPCharGlyphButton_PrintersClick();
  // Where the connected controllers come from (default: the session engine's registry).
  void SetPrintControllersSource(std::function<QList<struct TPrintController>()> Source);
  class TRemotePrinting* RemotePrinting() const;
  class TPrinterSettingsPanel* PrinterSettings() const;
  // ---- end of remote printing ----

  // ---- Service and update (public) ----
  // The service part (UN_ServicePart): the switch's state (0 none, 1 stopped, 2 running),
  // removal and installation with their questions, the lines to the service.
  int RefreshServiceSwitch();
  bool StoppaDisinstallaServizio(bool AskUser);
  bool InstallaAvviaServizio(bool AskUser, const QString& Caller);
  bool SendChangeModeToService(bool State);
  // The update part (UN_UpdatePart): the About page's check, its buttons, the download and
  // unpacking, the updater's start.
  void CheckForUpdate();
  void scGPButton_DoUpdateClick();
  bool RunAutoUpdate(bool Silent);
  bool LaunchAutoUpdater();
  // The version check of the unattended update: true with the link of a version that is not
  // older than the running one.
  bool UnattendedControlUpdate(QString& Link);
  // The unattended update as a controller orders it: version check, silent download and
  // unpacking, the temporary password kept, the server left, the caller's clean-up, the
  // updater. Stops at the first failed step (logged); true when the updater started.
  bool RunUnattendedUpdate(const std::function<void()>& CallerCleanUp = {});
  class TAboutUpdatePanel* AboutUpdatePanel() const { return aboutUpdate_; }
  QPushButton* DoUpdateButton() const;
  // ---- end of service and update ----

  // ---- Accounts (public) ----
  // The login form and the settings' account section: the accounts part (UN_AccountsPart).
  void BuildAccountWidgets();
  class TAccountPanel* AccountPanel() const { return accountPanel_; }
  void RiempiComboboxAccounts(bool bKeepSelected);
  void ShowAccountVerification(const QString& result);
  // ---- end of accounts ----

  // ---- Address book (public) ----
  // The address-book page, the side-bar address-book button and the home page's list of
  // address books this computer is in (built with the widgets).
  void BuildAddressBookPage();
  // The loaded address book and its loads (created with the window).
  void CreateAddressBook();
  // Stops and joins the two loader threads.
  void StopAddressBookThreads();
  class TAddressBookData* AddressBook() const;
  void PopulateGroupListView();
  void PopulateComputerListView(const QString& id_group);
  // Selects a group card (null: the remembered group) and shows its computers.
  void SingleGroupFrameClick(class TFormGroupItem* Sender);
  void ComputerCardClick(class TFormComputerItem* Card);
  void ShowComputerDetails(const QString& id_computer, const QString& id_group);
  void scGPCharGlyphButton_AddressBookClick();
  void scGPCharGlyphButton_LockAddressBookClick();
  void scGPToggleSwitch_ListOrCardChangeState();
  void populateScrollBoxAddressBookRelation();
  // The three items of the history list's menu, for a row given as its texts (caption, then
  // the sub-items).
  void HistoryConnectClick(const QStringList& Row);
  void HistorySetAliasClick(const QStringList& Row);
  void HistoryRemoveClick(const QStringList& Row);
  // The address book itself (MainFormAddressBook.cpp forwards to it).
  class TAddressBookPart* AddressBookPart() const { return addressBook_.get(); }
  // ---- end of address book ----

  // ---- Settings (public) ----
  TSettingsPage* SettingsPage() const { return settingsPage_; }
  void SetAllSettingsFields(const QString& prov);
  void LoadCustomProgramSettings();
  // ---- end of settings ----

  // ---- Pages (public) ----
  // The history page, the home page's last connections, wake-on-LAN, the navigation and the
  // "Info" sub-page (built with the widgets; the threads stopped and joined with the others).
  void BuildPagesContent();
  void StopPagesThreads();
  // The parts of the pages (tests reach them here).
  struct TPagesParts& Pages() const { return *pages_; }
  void scGPCharGlyphButton_UpdateHistoryClick();
  void scGPToggleSwitch_ListCronoChangeState();
  // A "wol" from another computer (see TWakeOnLanPart).
  void ReceiveWolFromPeer(const QString& From, const TSignalJson& Payload);
  // The information set for showing: the partner panel and the last connections.
  void PagesInformationForShow();
  void scGPCharGlyphButton_PrivacyPolicyClick();
  void scGPCharGlyphButton_EULAClick();
  void scGPCharGlyphButton_ReceiveSupportClick();
  void DT_CAFromChange();
  void DT_CAFromDateChange();
  void DT_CAToDateChange();
  void PGV_MainChangePage();
  void scGPCharGlyphButton_aboutClick();
  void scGPButton_ExportLogsClick();
  // ---- end of pages ----

  // ---- Close paths ----
  void CloseButtonClick();
  // A close the system asks for (SIGTERM, SIGINT): the orderly close without any question,
  // whatever is open; a box waiting for an answer is closed unanswered.
  Q_INVOKABLE void CloseWithoutQuestion();
  bool TerminateAllThread();
  void AppTerminate();
  void RebootCorvaneRemote();
  // A session event of the desktop session: 3 remote connect, 4 remote disconnect, 5 logon,
  // 6 logoff, 7 lock, 8 unlock, 9 remote control, 10 create, 11 terminate.
  void SessionChange(int Code);
  // The display changed: the new primary size.
  void DisplayChange(int Width, int Height);
  // After a display change (MainFormDisplay.cpp): "updatedisplaysettings" to the server while
  // connected (any thread; written on the main thread); the connected controllers get the
  // monitor list as it is now with Active shown, or the new resolution, and the screen capture
  // takes the shown monitor's new size.
  void SendDisplaySettingsToServer();
  void SendMonitorsUpdateToControls(int Active);
  void SendChangeResolutionToControls(int Width, int Height);

  // ---- Small pieces ----
  void HideThreadBar();
  void ShowWallpaper();
  void MinButtonClick();
  void ResetOperatorInfo();
  void SaveAlias(const QString& Id, const QString& Alias);
  // A confirmation that fades out ("Options saved successfully" unless Text is given).
  void ShowFadeMessage(const QString& Text = QString());
  // Set while the settings are being saved; a close asked meanwhile runs when it clears.
  void SetWaitForCloseApp(bool Value);
  bool CloseAllTask() const { return _CloseAllTask.load(); }
  // The session and file-transfer engines the window configured (none before FormCreate).
  struct TMainFormEngines* Engines() const { return engines_.get(); }
  bool ThreadBarRunning() const;
  TMainFormServices& Services() { return services_; }

  // Widgets read back by tests and by the pages.
  QLabel* LabelID() const { return lblIDRemote_; }
  QLabel* LabelPassword() const { return lblPassword_; }
  QLineEdit* EdIDTargetHost() const { return ed_IDTargetHost_; }
  QStackedWidget* PGV_Main() const { return PGV_Main_; }
  QWidget* PnlThreadBar() const { return pnlThreadBar_; }
  QLabel* LabStatus() const { return LAB_Status_; }
  QLineEdit* PasswordEditHomeConnect() const { return scGPPasswordEdit_HomeConnect_; }
  QLabel* HomeNoticeLabel() const { return scGPLabel_WrongIdFormat_; }
  QPushButton* CopyIdButton() const { return scGPCharGlyphButton_CopyID_; }
  QPushButton* RefreshPasswordButton() const { return scGPCharGlyphButton_RefreshPswd_; }
  QPushButton* ElevateButton() const { return scGPButton_Elevate_; }
  QPushButton* ConnectButton() const { return btnConnect_; }
  // Buttons counted for the options bar of the home page (a rebranded build counts fewer).
  int OptionsBarButtons() const { return optionsBarButtons_; }
  QLabel* ConnectionStatusBullet() const { return scGPCharImage_ConnectionStatus_; }
  // The thread on which the widgets were last written by an operation (tests).
  std::atomic<const void*> LastWidgetThread{nullptr};

  // The held worker threads (kind -> thread); empty when a kind is not used.
  bool HoldsThread(TMainFormThreadKind Kind) const;

 signals:
  void ClosingFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  explicit TPrimaryForm(TMainFormServices Services);
  void BuildWidgets();
  // A rebranded build trims the home page (at creation, with rebranding data only).
  void RebrandHomePage();
  void FormCreate();
  void CreateAndStartAllThreads();
  void StartThread(TMainFormThreadKind Kind);
  void UpdateIDAndPassword();
  void RefreshPswdClick();
  void CopyIdClick();
  void TranslateTexts();
  // The home page's connect boxes: prompts, colours and the message line as at rest.
  void ResetConnectBoxes();
  // One line on the home page for what a control has to say.
  void HomeNotice(const QString& Text, bool Error);
  void scGPButton_ElevateClick();
  // The status line and bullet of a state (main thread).
  void ShowStateLine(CT_TClientState Status);
  bool FormCloseQuery();
  void ExitProcess(int Code);
 public:
  // The exit hook from any thread (queued to the main thread).
  void ExitFromAnyThread(int Code);

 private:
  // The desktop session's events reach SessionChange from the start to the end of the window.
  void StartSessionEvents();
  void StopSessionEvents();
  void ScreensChanged();
  int PeerCountNow();
  int ControllerCountNow();
  // Runs Fn on the main thread: at once there, else queued (or blocking-queued).
  void OnMain(std::function<void()> Fn, bool Blocking);
  void Touched();

  TMainFormServices services_;
  std::unique_ptr<struct TMainFormEngines> engines_;
  // The outgoing road (MainFormOutgoing.cpp).
  class TOutgoingWindowLink;
  std::unique_ptr<class TOutgoingRoadPart> outgoingPart_;

  // ---- Incoming road (private) ----
  friend class TWindowIncomingHost;
  // shared: their types stay private to their files; the host outlives the part.
  std::shared_ptr<class TWindowIncomingHost> incomingHost_;
  std::shared_ptr<class TIncomingRoadPart> incomingRoad_;
  // ---- end of incoming road ----

  // ---- Outgoing road extras (private) ----
  // The bell and invite buttons, the ID box's Ctrl+I and history button (BuildWidgets); the
  // invitations part (MainFormInvitations.cpp).
  friend class TWindowInvitationsHost;
  void BuildOutgoingControls();
  void CreateInvitations();
  std::shared_ptr<class TInvitationsPart> invitationsPart_;  // shared: its type stays private to its files
  // ---- end of outgoing road extras ----

  // ---- Remote printing (private) ----
  friend class TWindowPrintingHost;
  std::shared_ptr<class TPrintingPart> printingPart_;  // shared: its type stays private to its files
  // ---- end of remote printing ----

  // ---- Service and update (private) ----
  friend class TWindowServiceHost;
  void BuildServiceAndUpdateWidgets();
  void CreateServiceAndUpdate();
  // shared: their types stay private to their files
  std::shared_ptr<class TUpdatePart> updatePart_;
  std::shared_ptr<class TServicePart> servicePart_;
  class TAboutUpdatePanel* aboutUpdate_ = nullptr;  // the update part's panel (the pages place it)
  // ---- end of service and update ----

  // ---- Accounts (private) ----
  friend class TWindowAccountsHost;
  std::shared_ptr<class TAccountsPart> accountsPart_;  // shared: its type stays private to its files
  class TAccountPanel* accountPanel_ = nullptr;  // the accounts part's panel (the pages place it)
  // ---- end of accounts ----

  // ---- Address book (private) ----
  std::shared_ptr<class TAddressBookPart> addressBook_;  // shared: its type stays private to its files
  // ---- end of address book ----

  // ---- Settings (private) ----
  void BuildSettingsPage();
  void SettingsFormCreate();
  TSettingsPage* settingsPage_ = nullptr;
  // ---- end of settings ----

  // ---- Pages (private) ----
  friend class TWindowPagesHost;
  std::shared_ptr<struct TPagesParts> pages_;
  // ---- end of pages ----

  // Widgets
  QWidget* scGPPanel_WindowsBarOrange_ = nullptr;
  QLabel* scGPLabelLab_AppTitle_ = nullptr;
  QPushButton* MinButton_ = nullptr;
  QPushButton* MaxButton_ = nullptr;
  QPushButton* CloseButton_ = nullptr;
  QStackedWidget* PGV_Main_ = nullptr;
  QWidget* Page_Home_ = nullptr;
  QWidget* Page_Opzioni_ = nullptr;
  QWidget* Page_Rubrica_ = nullptr;
  QWidget* Page_Cronologia_ = nullptr;
  QWidget* Page_ControlActions_ = nullptr;
  QLabel* lblIDRemote_ = nullptr;
  QLabel* lblPassword_ = nullptr;
  QPushButton* scGPCharGlyphButton_RefreshPswd_ = nullptr;
  QPushButton* scGPCharGlyphButton_CopyID_ = nullptr;
  QLineEdit* ed_IDTargetHost_ = nullptr;
  QLineEdit* scGPPasswordEdit_HomeConnect_ = nullptr;
  QPushButton* btnConnect_ = nullptr;
  QLabel* LAB_Status_ = nullptr;
  QLabel* scGPCharImage_ConnectionStatus_ = nullptr;
  int optionsBarButtons_ = 6;
  QWidget* pnlThreadBar_ = nullptr;
  QLabel* pnlProgressMsg_ = nullptr;
  QPushButton* scGPButton_Elevate_ = nullptr;
  QLabel* lblYourID_ = nullptr;
  QLabel* lblPasswordTitle_ = nullptr;
  QLabel* lblIDTargetHost_ = nullptr;
  QLabel* lblPasswordHomeConnect_ = nullptr;
  QLabel* scGPLabel_WrongIdFormat_ = nullptr;
  QLabel* pageTitles_[4] = {};
  QString shownStatus_;
  QString engineProblem_;
  QString connectionProblem_;

  // State
  std::atomic<CT_TClientState> _clientStatus{CT_TClientState::Disconnected};
  std::atomic<TUserFinality> _action{TUserFinality::ufOpen};
  bool _firstShow = true;
  std::atomic<bool> _waitForCloseApp{false};
  std::atomic<bool> _CloseAllTask{false};
  std::atomic<bool> _disconnecting{false};
  std::atomic<bool> _updateStatus{false};
  std::atomic<uint64_t> _statusChanges{0};  // every change of _clientStatus
  std::atomic<bool> _updateLabelStatus{false};
  std::atomic<int32_t> _groupIndex{0}, _groupOffset{0}, _computerIndex{0}, _computerOffset{0};
  std::atomic<bool> _morningMarketingMessage{false}, _afternoonMarketingMessage{false};
  std::atomic<bool> _AllowDownloadMarketingMessageList{false};
  std::atomic<TDateTime> _dayCheckMarketingMessage{0};
  std::mutex idListMutex_;
  std::unique_ptr<QStringList> IDLIst_;
  std::atomic<bool> visible_{false};
  bool closing_ = false;
  bool pendingClose_ = false;
  bool exited_ = false;
  bool closeWithoutQuestion_ = false;
  QList<TMainFormMonitor> monitors_;

  // Worker threads, short tasks and the shutdown listener (UN_WindowThreads).
  std::unique_ptr<class TWindowThreads> windowThreads_;
  std::unique_ptr<IMainFormSessionWatch> sessionWatch_;
  QString sessionWatchError_;
  std::unique_ptr<TWorkingThreadBar> _objThreadProgBar;
  QPointer<TShadowForm> shadowForm_;
};

// The main window of this process (none before the start creates it).
std::weak_ptr<TPrimaryForm> PrimaryForm();
