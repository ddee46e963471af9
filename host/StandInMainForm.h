/*
 * Declares a widget that doubles as an IRemoteMainForm, so program code reaches it through the
 * interface while Qt drives it as an ordinary window. The class adds no data members: what it
 * remembers between calls is only what QWidget holds, such as visibility and title. Interface
 * calls end in the public overrides, and a close request ends in the protected closeEvent, where
 * the program's end is started.
 */
#pragma once
// A small window that keeps the program running until the main window exists: it
// implements IRemoteMainForm with operations that only log their call (never their
// arguments, which may carry passwords) and answer neutral values. Closing it ends the
// program.

#include <QWidget>

#include "UN_RemoteUtils.h"

// QWidget stands first among the bases, the place Qt requires for the QObject side of a class with
// several bases. There is no Q_OBJECT macro, so the class has no signals or slots of its own. Each
// interface operation is marked override, which makes the compiler reject a signature that drifts
// away from IRemoteMainForm.
class TStandInMainForm : public QWidget, public IRemoteMainForm {
 public:
  // Takes no parent, so the object is a top-level window and no Qt parent deletes it: its lifetime
  // is up to whoever creates it.
  TStandInMainForm();

  void SetGroupIndex(int32_t) override;
  int32_t GetGroupIndex() override;
  void SetGroupOffSet(int32_t) override;
  int32_t GetGroupOffSet() override;
  void SetComputerIndex(int32_t) override;
  int32_t GetComputerIndex() override;
  void SetComputerOffSet(int32_t) override;
  int32_t GetComputerOffSet() override;
  void ConnectToHost(const QString&, const QString&, const QString&, const QString&, const QString&, const QString&,
                     const QString&, const QString&) override;
  QString GetLastHostPwd(const QString&) override;
  void ConnectFromComputerCard(const QString&) override;
  void ToggleComputerDetailsPanel(const QString&) override;
  void SendRemoveFromAddressBook(const QString&) override;
  void RemoveHostFromHistory(const QString&, const QString&) override;
  void wakeonlan(QObject*, const QString&, bool) override;
  void WakeOnLanAddBookCardClick(const QString&, const QString&, const QString&) override;
  void PopulateScrollBoxGroups() override;
  void PopulateScrollBoxComputer(const QString&) override;
  void ReloadAddressBook(const QString&) override;
  void ReloadComputersInGroup(const QString&) override;
  void EnableDisableToggleEnable2FA(int32_t) override;
  void EnableDisable2FASavedLogin(int32_t) override;
  void disablePromptFotNoteAtTheEndOfsession() override;
  void ShowThreadBar() override;
  bool SendInviteToSession(const QStringList&, CT_TimeUnit, int64_t, const QString&, bool, bool, bool, bool) override;
  void SendToSocketServer(const QString&) override;
  void Answer(const QString&, TQXTCVideoQualty) override;
  void SetAppInForeground(uint64_t) override;
  void SendDisconnectHostToServer(const QString&, const QString&, const QString&) override;
  void RemovePipeViewer(const QString&) override;
  bool AddNoteToSession(const QString&, const QString&) override;
  bool AddHostToAddressBook2(const QString&, const QString&, const QString&) override;
  void SendInviteToConnect2(const QString&) override;
  void BringAppToFront(bool) override;
  void PrintRecivedFile(const QString&, const QString&) override;
  void SendingfileToPrint(const QString&, int32_t, int32_t, int32_t) override;
  void CloseFromTaskBar() override;
  void ManageCorvaneService() override;
  void AutoLogoff() override;
  void SendClipBoardTXTToPeers(const QString&) override;
  void SendClipBoardFileToPeers(const QString&, const QString&) override;
  // The second parameter is an output of the interface. This implementation returns false without
  // writing to it.
  bool GetPeer(const QString&, std::shared_ptr<TPeer>&) override;
  void RebootPCinSafeMode() override;
  // The uint64_t reference is likewise never written here, so callers should give it a value
  // beforehand.
  bool SecureSendPackToPeer(const QString&, TPackType, const QString&, uint64_t&, bool, const QByteArray&, int32_t) override;
  void StopTransferFile(const QString&, QChar, QChar) override;
  void StopTransferDragAndDropFile(const QString&) override;
  void StartThreadPrepareToRequestRemoteFiles(const QStringList&, const QString&, const QString&, const QString&, bool,
                                              bool) override;
  // Its parameter keeps a name, unlike those around it, because the implementation uses the value.
  void Seted_IDTargetHost(const QString& id) override;
  void ClickConnettiButton(QObject*) override;
  void SendFileToControlPrinter(const QString&) override;
  bool IsSendFileControlPrinterStopped() override;
  void ShowRemotePrinterWindow(int32_t, int32_t, int32_t, int32_t) override;
  void ResetIDList() override;
  void SetIdList(const QStringList&) override;
  void PopulateChrono() override;
  void SetUpdateLabelStatus(bool) override;
  void SetFormInormationforShow() override;
  CT_TClientState GetClientStatus() override;
  // Distinct from QWidget::isVisible, since C++ names are case-sensitive. It exists so that
  // callers holding only the interface can ask the question.
  bool IsVisible() override;
  void SetFormStatus(CT_TClientState, bool) override;
  bool AddHostToAddressBookFromRebranding(const QString&, const QString&, const QString&) override;
  void CheckAndGetAutomaticConnect() override;
  bool GetUpdateStatus() override;
  bool GetUpdateLabelStatus() override;
  bool DisconnectFromGateway(CT_TReasonsToDisconnect) override;
  bool GetAllowDownloadMarketingMessageList() override;
  bool GetMorningMarketingMessage() override;
  bool GetAfternoonMarketingMessage() override;
  void SetAfternoonMarketingMessage(bool) override;
  void SetMorningMarketingMessage(bool) override;
  TDateTime GetDayCheckMarketingMessage() override;
  void SetDayCheckMarketingMessage(TDateTime) override;
  bool ShowMarketingMessage() override;
  void ShowMarketingMessageForm(const QString&, bool) override;
  void ShowInvite(int32_t) override;
  void SendAutoElevateCommand(const QString&, const QString&, const QString&, const QString&) override;

 protected:
  // Called by Qt, not by program code. Code that wants the window closed calls close(), which
  // leads here.
  void closeEvent(QCloseEvent* event) override;
};
