#pragma once
// The six sibling programs: where each one is, its command line, how it is started and where
// its process id is kept; and the inbox viewer's exchange over the pipe server.
//
// The sibling programs are built and installed next to the program file. A sibling is taken
// only from the program's own folder and only when neither the file nor that folder could
// have been replaced by another user (owned by us or root, not writable by group or others,
// the file not a link); otherwise it is not started.
//
// Every sibling is started with an argument list, never through a shell. The pieces of its
// command line are fixed; values that come from a peer (the remote host's ID, its device)
// are single arguments, and the host's ID is nine digits or nothing is started.
// Every launcher returns the process id of the started program, 0 when it did not start.

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

#include "UN_GlobalVars.h"

enum class TSibling { DesktopViewer, FileTransferViewer, Chat, PipeBridge, PrinterPreview, InboxViewer };

// The sibling's program file name and the tag of its launcher's log lines.
QString GF_SiblingFileName(TSibling Sibling);
QString GF_SiblingTag(TSibling Sibling);

// The values the command lines are made of, as the program holds them at the call.
struct TSiblingLaunchValues {
  QString IDRemote;
  QString Language;
  QString ProgramName;
  QString VersionText;
  int64_t OwnPid = 0;
  bool Rebranded = false;
  bool CustomIcon = false;
  bool Debug = false;
  bool ShareClipboard = false;
  bool MultiUser = false;
  bool StartedAsService = false;
  bool RememberControlWindowSize = false;
  static TSiblingLaunchValues Current();
};

// One command line: the arguments as the sibling receives them, and the same as one text
// (the form the logs show).
struct TSiblingCommandLine {
  QStringList Args;
  QString Text;
};
TSiblingCommandLine GF_DesktopViewerCommandLine(const TSiblingLaunchValues& V, const QString& IdHost,
                                                const QString& Device);
// Every sibling but the desktop viewer.
TSiblingCommandLine GF_SiblingCommandLine(TSibling Sibling, const TSiblingLaunchValues& V);

// The folder the siblings are taken from (the program's own folder; tests set another).
extern TGuarded<QString> GV_SiblingProgramFolder;
// The sibling's program file when it may be started; empty (with a log line under Tag)
// otherwise.
QString GF_SiblingProgramPath(TSibling Sibling, const QString& Tag);

// Starts Program with the command line: in the console user's session when AsSystem, else
// as a child that ends with this process. The process id, 0 on failure.
uint32_t GF_StartSiblingProcess(const QString& Tag, const QString& Program, const TSiblingCommandLine& Line,
                                bool AsSystem);

// Process ids of the siblings (0: not started).
extern std::atomic<int32_t> GV_PID_Chat;
extern std::atomic<int32_t> GV_PID_InboxViewer;
// The document the printer preview is to show; cleared when it asks for it.
extern TGuarded<QString> GV_PrintFileToShow;

// Checks that the desktop viewer is in place (it is started once per remote host).
bool GF_ExtractQXDesktopViewer();
uint32_t GF_StartQXDesktopViewer(const QString& IdHost, const QString& Device, bool AsSystem);
uint32_t GF_StartFileTransferViewer(bool AsSystem);
uint32_t GF_StartQXChatExe(bool AsSystem);
uint32_t GF_StartPipeBridgeExe(bool AsSystem);
bool GF_StartPipeBridgeAndLoadSettings();
uint32_t GF_StartQXPrinterPreview(const QString& FileName, bool AsSystem);
uint32_t GF_StartInboxViewer(bool AsSystem);

// The inbox viewer's exchange (each opens a database connection of its own).
bool GF_SendInviteToInboxViewer();
void GF_ConnectwithConnectionCodeFromInboxViewer(const QString& Id, const QString& Code,
                                                const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                                const QString& ShareClipboard, const QString& NeedApprovation);
void GF_DeleteInvite(const QString& Id);
// Connects with a stored session invitation through the window (ConnectToHost with sender
// "INVITE"); nothing when the code is expired or its ID is not valid.
class IRemoteMainForm;
void GF_ConnectionWithInviteCODE(IRemoteMainForm& Form, const QString& Code, const QString& HashedPassword,
                                 const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                 const QString& ShareClipboard, const QString& NeedApprovation);
