#pragma once
// The program's one main window and the hub of a running instance. It implements
// IRemoteMainForm: operations that touch widgets move to the main thread (queued, or
// blocking-queued where the caller needs the answer). The window builds its frame (title
// bar, pages) and holds its parts, which own the state and the work: the home page, the
// status bar, the close sequence, the desktop's events, the roads, invitations, printing,
// service, update, accounts, address book, settings and pages. Its operations hand over to
// them. Every orderly end of the program passes through the close part and ends in the exit
// hook of its services.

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
class TSettingsPage;
class TPeerEnvelope;
namespace corvane::platform {
class Clock;
class NamedEvent;
class PrintSpoolWatcher;
}
enum class TFileToPrintStatus : std::uint8_t;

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

  // ---- Start (FormCreate runs inside Create, FormShow on every show) ----
  void FormShow();
  // The WebRTC engine library is usable: the window's client bound it, or a new client
  // bound it now; otherwise the reason is logged and shown with the state (main thread).
  bool EngineUsable();
  // Switches the window's WebRTC client off (any thread; done on the main thread).
  void DeactivateRtcClient();
  // The session and file-transfer engines the window configured (none before FormCreate).
  struct TMainFormEngines* Engines() const { return engines_.get(); }
  // The held worker threads (kind -> thread); empty when a kind is not used.
  bool HoldsThread(TMainFormThreadKind Kind) const;
  // The thread on which the widgets were last written by an operation (tests).
  std::atomic<const void*> LastWidgetThread{nullptr};

  // ---- The window's parts (tests and the program reach them here) ----
  class THomePagePart& HomePage() const { return *home_; }
  class TStatusBarPart& StatusBar() const { return *status_; }
  class TWindowClosePart& ClosePart() const { return *close_; }
  class TWindowEventsPart& WindowEvents() const { return *events_; }
  struct TPagesParts& Pages() const { return *pages_; }
  class TAddressBookPart* AddressBookPart() const { return addressBook_.get(); }
  class TInvitationsPart& Invitations() const { return *invitationsPart_; }
  class TIncomingRoadPart& IncomingPart() const { return *incomingRoad_; }
  TSettingsPage* SettingsPage() const { return settingsPage_; }
  QStackedWidget* PGV_Main() const { return PGV_Main_; }

  // ---- What the program's other pieces ask of the window (each handed to its part) ----
  // What keeps the signalling connection from being made (the status bar says it).
  void SetConnectionProblem(const QString& Text);
  // The home page.
  QLineEdit* EdIDTargetHost() const;
  QPushButton* ConnectButton() const;
  // CONNECT: checks the two boxes, then asks for the connection.
  void BT_connettiClick();
  // The program's signalling service (none: the window runs without one).
  class TSignallingService* Signalling() const { return services_.Signalling.get(); }
  // Every peer message of the signalling server.
  void DoOnPeerMessage(const QString& Text);
  void DoOnPeerMessage(const TPeerEnvelope& Message);  // as the signalling client read it
  // Wake-on-LAN asked by another computer; the invitations.
  void ReceiveWol(const QString& From, const TSignalJson& Payload);
  void RevertConnection(const QString& Id, const QString& Code);
  QPushButton* BadgeInviteButton() const;
  QPushButton* MakeInviteButton() const;
  // The incoming road: the approval dialog open for ID (none: null).
  class TFMessageIncomingConnection* ApprovalDialogOf(const QString& ID) const;
  // Remote printing.
  void StopRemotePrinter();
  void scGPCharGlyphButton_PrintersClick();
  // Where the connected controllers come from (default: the session engine's registry).
  void SetPrintControllersSource(std::function<QList<struct TPrintController>()> Source);
  class TRemotePrinting* RemotePrinting() const;
  class TPrinterSettingsPanel* PrinterSettings() const;
  // The service and the update.
  bool StoppaDisinstallaServizio(bool AskUser);
  bool InstallaAvviaServizio(bool AskUser, const QString& Caller);
  bool SendChangeModeToService(bool State);
  void CheckForUpdate();
  bool RunAutoUpdate(bool Silent);
  bool LaunchAutoUpdater();
  bool UnattendedControlUpdate(QString& Link);
  bool RunUnattendedUpdate(const std::function<void()>& CallerCleanUp = {});
  class TAboutUpdatePanel* AboutUpdatePanel() const;
  QPushButton* DoUpdateButton() const;
  // Accounts.
  class TAccountPanel* AccountPanel() const;
  void ShowAccountVerification(const QString& result);
  // The address book.
  class TAddressBookData* AddressBook() const;
  void SingleGroupFrameClick(class TFormGroupItem* Sender);
  void ComputerCardClick(class TFormComputerItem* Card);
  void populateScrollBoxAddressBookRelation();
  // The pages' threads stopped and joined.
  void StopPagesThreads();
  // The ends of the program.
  // A close the system asks for (SIGTERM, SIGINT): the orderly close without any question,
  // whatever is open; a box waiting for an answer is closed unanswered.
  Q_INVOKABLE void CloseWithoutQuestion();
  // The exit hook from any thread (queued to the main thread).
  void ExitFromAnyThread(int Code);
  // The operator's data forgotten.
  void ResetOperatorInfo();

  // ---- Event handlers (each handed to the part that carries it) ----
  void CloseButtonClick();
  void MinButtonClick();
  void PGV_MainChangePage();
  void scGPCharGlyphButton_AddressBookClick();
  void scGPCharGlyphButton_LockAddressBookClick();
  void scGPToggleSwitch_ListOrCardChangeState();
  void scGPCharGlyphButton_UpdateHistoryClick();
  void scGPToggleSwitch_ListCronoChangeState();
  void DT_CAFromChange();
  void DT_CAFromDateChange();
  void DT_CAToDateChange();
  void scGPCharGlyphButton_aboutClick();
  void scGPButton_ExportLogsClick();
  void scGPCharGlyphButton_PrivacyPolicyClick();
  void scGPCharGlyphButton_EULAClick();
  void scGPCharGlyphButton_ReceiveSupportClick();
  void scGPButton_DoUpdateClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The adapters through which the parts see the window (UN_WindowHosts.cpp).
  friend class TWindowHomeHost;
  friend class TWindowStatusHost;
  friend class TWindowCloseHost;
  friend class TWindowEventsHost;
  friend class TOutgoingWindowLink;
  friend class TWindowIncomingHost;
  friend class TWindowInvitationsHost;
  friend class TWindowPrintingHost;
  friend class TWindowServiceHost;
  friend class TWindowAccountsHost;
  friend class TWindowAddressBookHost;
  friend class TWindowPagesHost;
  friend class TWindowSignallingHost;
  friend struct TWindowHosts;

  explicit TPrimaryForm(TMainFormServices Services);
  // The widgets and the parts that come with them (Create, before FormCreate).
  void BuildWidgets();
  void FormCreate();
  void TranslateTexts();
  // Runs Fn on the main thread: at once there, else queued (or blocking-queued).
  void OnMain(std::function<void()> Fn, bool Blocking);
  // Code that touches widgets says so (LastWidgetThread; main thread only).
  void Touched();

  TMainFormServices services_;
  std::unique_ptr<struct TMainFormEngines> engines_;

  // ---- Parts ----
  std::unique_ptr<class THomePagePart> home_;
  std::unique_ptr<class TWindowClosePart> close_;
  std::unique_ptr<class TOutgoingRoadPart> outgoingPart_;
  // shared: their types stay private to their files; the host outlives the part.
  std::shared_ptr<class TWindowIncomingHost> incomingHost_;
  std::shared_ptr<class TIncomingRoadPart> incomingRoad_;
  std::shared_ptr<class TInvitationsPart> invitationsPart_;
  std::shared_ptr<class TPrintingPart> printingPart_;
  std::shared_ptr<class TUpdatePart> updatePart_;
  std::shared_ptr<class TServicePart> servicePart_;
  std::shared_ptr<class TAccountsPart> accountsPart_;
  std::shared_ptr<class TAddressBookPart> addressBook_;
  TSettingsPage* settingsPage_ = nullptr;
  std::shared_ptr<struct TPagesParts> pages_;
  // What the signalling service tells the window, and asks of it (attached in FormCreate).
  std::shared_ptr<class TWindowSignallingHost> signallingHost_;

  // ---- Frame: the title bar and the pages ----
  QLabel* scGPLabelLab_AppTitle_ = nullptr;
  QStackedWidget* PGV_Main_ = nullptr;
  QWidget* Page_Home_ = nullptr;
  QWidget* Page_Opzioni_ = nullptr;
  QWidget* Page_Rubrica_ = nullptr;
  QWidget* Page_Cronologia_ = nullptr;
  QLabel* pageTitles_[4] = {};

  bool _firstShow = true;
  std::atomic<bool> visible_{false};

  // Worker threads, short tasks and the shutdown listener (UN_WindowThreads); the desktop
  // session's watch and the busy bar (gone before the threads).
  std::unique_ptr<class TWindowThreads> windowThreads_;
  std::unique_ptr<class TWindowEventsPart> events_;
  std::unique_ptr<class TStatusBarPart> status_;
};

// The main window of this process (none before the start creates it).
std::weak_ptr<TPrimaryForm> PrimaryForm();
