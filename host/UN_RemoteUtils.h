/*
 * Declares a purely abstract set of window operations and the weak pointer type through which
 * callers hold the window. A holder locks the pointer, checks the result for null, makes its calls
 * and lets the locked copy go, so that it does not keep the window alive between calls. The
 * interface has no data or code of its own, and whatever state its getters and setters touch lives
 * in the implementing class. Results come back as return values, or through the reference
 * parameters of the peer lookup and the packet send. Types that are only named here keep the
 * session engine's headers out of the callers' includes.
 */
#pragma once
// The main window's interface. The pipe server, the viewer pipes, the cloud dialogs, the
// frames and the worker threads reach the window only through it. The window is never
// destroyed in an orderly way (every orderly exit ends the process from inside it), so
// holders keep it as a weak reference and never own it.
//
// Operations run on the caller's thread; each implementation moves to the main thread
// where it needs to. The order below is the interface's fixed slot order.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "UN_CustomTypes.h"

// Kind of payload handed to SecureSendPackToPeer; defined with the session engine's
// interfaces (PkT_TXT = 0 ...).
enum class TPackType : std::uint8_t;
// The name alone is enough for a shared pointer to it in a signature. Code that reads a member of
// the peer it received must include the full definition.
class TPeer;

// Each numbered operation is pure virtual, so a concrete window has to override all 76 before it
// can be created. An added or changed signature stops every implementing class from building until
// it follows.
class IRemoteMainForm {
 public:
  // Declared ahead of slot 1 and left out of the numbering. Being virtual, it lets a deletion
  // through this interface run the implementing class's destructor.
  virtual ~IRemoteMainForm() = default;

  // The index and offset pairs travel as separate calls, so a caller that sets both makes two
  // calls, and another thread may read between them. The setters return nothing, so a value that
  // is not accepted cannot be reported here.
  virtual void SetGroupIndex(int32_t aValue) = 0;                                          // 1
  virtual int32_t GetGroupIndex() = 0;                                                     // 2
  virtual void SetGroupOffSet(int32_t aValue) = 0;                                         // 3
  virtual int32_t GetGroupOffSet() = 0;                                                    // 4
  virtual void SetComputerIndex(int32_t aValue) = 0;                                       // 5
  virtual int32_t GetComputerIndex() = 0;                                                  // 6
  virtual void SetComputerOffSet(int32_t aValue) = 0;                                      // 7
  virtual int32_t GetComputerOffSet() = 0;                                                 // 8
  // All eight parameters are strings, the four options included, so two swapped arguments still
  // compile. SendInviteToSession takes its four options as bool instead; a value from there has to
  // be turned into text first.
  virtual void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                             const QString& sender, const QString& AllowFileSharing,
                             const QString& AllowOnlyVieving, const QString& ShareClipboard,
                             const QString& NeedApprovation) = 0;                          // 9
  // There is no separate success flag: the signature cannot tell a host without a stored password
  // from one whose stored password is empty.
  virtual QString GetLastHostPwd(const QString& hostid) = 0;                               // 10
  virtual void ConnectFromComputerCard(const QString& id_computer) = 0;                    // 11
  virtual void ToggleComputerDetailsPanel(const QString& id) = 0;                          // 12
  virtual void SendRemoveFromAddressBook(const QString& id) = 0;                           // 13
  virtual void RemoveHostFromHistory(const QString& id, const QString& idSession) = 0;     // 14
  // Sender is a raw pointer and does not keep its object alive. If the work moves to the main
  // thread, the object must still exist when it is used there.
  virtual void wakeonlan(QObject* Sender, const QString& macaddresses, bool showmessages) = 0;  // 15
  virtual void WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                         const QString& idtowol) = 0;                      // 16
  virtual void PopulateScrollBoxGroups() = 0;                                              // 17
  virtual void PopulateScrollBoxComputer(const QString& idGroup) = 0;                      // 18
  virtual void ReloadAddressBook(const QString& reason) = 0;                               // 19
  virtual void ReloadComputersInGroup(const QString& idGroup) = 0;                         // 20
  virtual void EnableDisableToggleEnable2FA(int32_t st) = 0;                               // 21
  virtual void EnableDisable2FASavedLogin(int32_t st) = 0;                                 // 22
  virtual void disablePromptFotNoteAtTheEndOfsession() = 0;                                // 23
  virtual void ShowThreadBar() = 0;                                                        // 24
  // The last four arguments are adjacent bools, so a changed order compiles unnoticed. A false
  // result carries no reason.
  virtual bool SendInviteToSession(const QStringList& tslIdDest, CT_TimeUnit UnitToInc, int64_t ValueToInc,
                                   const QString& note, bool AllowFileSharing, bool AllowOnlyVieving,
                                   bool ShareClipboard, bool NeedApprovation) = 0;         // 25
  virtual void SendToSocketServer(const QString& msg) = 0;                                 // 26
  virtual void Answer(const QString& id, TQXTCVideoQualty VQuality) = 0;                   // 27
  virtual void SetAppInForeground(uint64_t ProcHandle) = 0;                                // 28
  virtual void SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession,
                                          const QString& EffectiveTime) = 0;               // 29
  virtual void RemovePipeViewer(const QString& id) = 0;                                    // 30
  virtual bool AddNoteToSession(const QString& id_Session, const QString& note) = 0;       // 31
  virtual bool AddHostToAddressBook2(const QString& id_host, const QString& password_host,
                                     const QString& id_group) = 0;                         // 32
  virtual void SendInviteToConnect2(const QString& id) = 0;                                // 33
  virtual void BringAppToFront(bool FirstExecution) = 0;                                   // 34
  virtual void PrintRecivedFile(const QString& TitleDoc, const QString& FileName) = 0;     // 35
  // Three adjacent integers in the order progress, current, total; ShowRemotePrinterWindow keeps
  // the same order after its message type.
  virtual void SendingfileToPrint(const QString& op, int32_t Progress, int32_t Sending, int32_t ToSend) = 0;  // 36
  virtual void CloseFromTaskBar() = 0;                                                     // 37
  virtual void ManageCorvaneService() = 0;                                                 // 38
  virtual void AutoLogoff() = 0;                                                           // 39
  virtual void SendClipBoardTXTToPeers(const QString& Text) = 0;                           // 40
  virtual void SendClipBoardFileToPeers(const QString& MSGJson, const QString& MSGJsonOLD) = 0;  // 41
  // Peer is the output, and the bool result has to be checked before it is used. Pass an empty
  // pointer: the signature does not promise that a failed lookup clears an older value. A peer
  // received this way stays alive as long as the caller keeps its copy, so drop it when done.
  virtual bool GetPeer(const QString& PeerId, std::shared_ptr<TPeer>& Peer) = 0;           // 42
  virtual void RebootPCinSafeMode() = 0;                                                   // 43
  // The datachannel argument is a non-const reference, so it must be a variable of exactly that
  // type, and its value may differ after the call. Text and binary payloads have separate
  // parameters, and both must be supplied whatever SendType says. Naming a packet type needs the
  // enum's full definition, since only its one-byte size is declared here.
  virtual bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                    uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                    int32_t MSTimeOut) = 0;                                // 44
  // ListType and Caller are both single characters, so swapping them compiles without a warning.
  virtual void StopTransferFile(const QString& idFile, QChar ListType, QChar Caller) = 0;  // 45
  virtual void StopTransferDragAndDropFile(const QString& idFile) = 0;                     // 46
  virtual void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceType,
                                                      bool OnFileTransfer, bool Clipboard) = 0;  // 47
  virtual void Seted_IDTargetHost(const QString& id) = 0;                                  // 48
  virtual void ClickConnettiButton(QObject* Sender) = 0;                                   // 49
  virtual void SendFileToControlPrinter(const QString& nf) = 0;                            // 50
  // The answer holds for the moment of the call only, so a sender working through several steps
  // has to ask again between them.
  virtual bool IsSendFileControlPrinterStopped() = 0;                                      // 51
  virtual void ShowRemotePrinterWindow(int32_t MessageType, int32_t Perc, int32_t SendingFileN,
                                       int32_t TotalFileToSend) = 0;                       // 52
  virtual void ResetIDList() = 0;                                                          // 53
  virtual void SetIdList(const QStringList& Value) = 0;                                    // 54
  virtual void PopulateChrono() = 0;                                                       // 55
  // Read back through GetUpdateLabelStatus, slot 64. GetUpdateStatus, slot 63, is a separate value
  // with no setter in this interface.
  virtual void SetUpdateLabelStatus(bool value) = 0;                                       // 56
  virtual void SetFormInormationforShow() = 0;                                             // 57
  virtual CT_TClientState GetClientStatus() = 0;                                           // 58
  virtual bool IsVisible() = 0;                                                            // 59
  virtual void SetFormStatus(CT_TClientState Status, bool OnlyLabel) = 0;                  // 60
  // The password comes last here, after the target's id, while AddHostToAddressBook2 takes it
  // second, before the group. All of these are strings, so arguments copied from one call to the
  // other would compile in the wrong order.
  virtual bool AddHostToAddressBookFromRebranding(const QString& ma_username, const QString& id_target,
                                                  const QString& password_target) = 0;     // 61
  virtual void CheckAndGetAutomaticConnect() = 0;                                          // 62
  virtual bool GetUpdateStatus() = 0;                                                      // 63
  virtual bool GetUpdateLabelStatus() = 0;                                                 // 64
  virtual bool DisconnectFromGateway(CT_TReasonsToDisconnect reason) = 0;                  // 65
  virtual bool GetAllowDownloadMarketingMessageList() = 0;                                 // 66
  virtual bool GetMorningMarketingMessage() = 0;                                           // 67
  virtual bool GetAfternoonMarketingMessage() = 0;                                         // 68
  // The setters stand in the opposite order to the getters: afternoon is slot 69 and morning slot
  // 70, but morning is read in slot 67 and afternoon in slot 68. Their signatures are identical,
  // so pair them by name and not by position.
  virtual void SetAfternoonMarketingMessage(bool value) = 0;                               // 69
  virtual void SetMorningMarketingMessage(bool value) = 0;                                 // 70
  virtual TDateTime GetDayCheckMarketingMessage() = 0;                                     // 71
  virtual void SetDayCheckMarketingMessage(TDateTime value) = 0;                           // 72
  virtual bool ShowMarketingMessage() = 0;                                                 // 73
  virtual void ShowMarketingMessageForm(const QString& url, bool modal) = 0;               // 74
  virtual void ShowInvite(int32_t numInvites) = 0;                                         // 75
  // The domain follows the password, as in RP_InstallRemotePrinterAsAdministrator.
  // PF_RunProcessAsUser takes the domain before the password, so code that hands these values on
  // to it has to reorder them.
  virtual void SendAutoElevateCommand(const QString& id, const QString& username, const QString& password,
                                      const QString& domain) = 0;                          // 76
};

// The window as its holders keep it: weakly.
using IRemoteMainFormWeak = std::weak_ptr<IRemoteMainForm>;
