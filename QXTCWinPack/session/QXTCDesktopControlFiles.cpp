// Files in the session: the controller's requests for a host's file browser, the host's file
// work with its answers, the file-list packets and the relays between the peer and the file
// transfer (commands, chunk packets and received lists).
//
// Every file word and list packet is taken only in its direction; from a controller the words
// that start something need a registered controller with file sharing that is not view-only.
// Refusals are logged with the peer and the word only.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <climits>

#include "QXTCDesktopControl.h"
#include "QXTCFileListPackets.h"
#include "QXTCFileTransferCodec.h"
#include "QXTCFilesExploreUtils.h"
#include "QXTCProtocolJson.h"
#include "QXTCProtocolWords.h"
#include "QXTCUtils.h"

namespace {

constexpr int kAnswerTimeoutMs = 3000;
constexpr int kListRetryMs = 50;
// Names a delete word takes from its list; the rest are ignored.
constexpr int kDeleteWordNames = 8;

// The registry of the relays: 'R' for 'C', 'Q' for 'H', none for anything else.
std::optional<QChar> ListOf(QChar CallerType) {
  if (CallerType == QLatin1Char('C')) return QLatin1Char('R');
  if (CallerType == QLatin1Char('H')) return QLatin1Char('Q');
  return std::nullopt;
}

// "|Word|field|" of a word whose only field came from elsewhere; empty when it cannot be carried.
QString OneField(const char* Word, const QString& Field) {
  return FB_Command(QLatin1String(Word), {Field}).value_or(QString());
}

}  // namespace

// ---- The clipboard files shared with a peer --------------------------------------------------------

namespace {

// Entries kept of one shared list; a clipboard holds far fewer.
constexpr std::size_t kMaxSharedClipEntries = 10000;

// A full name in its plain form: no "." or ".." parts, no doubled or trailing "/".
bool IsPlainFullName(const QString& Path) {
  return Path.startsWith(QLatin1Char('/')) && QDir::cleanPath(Path) == Path;
}

bool LiesIn(const QString& Path, const QString& Folder) {
  if (Folder == QLatin1String("/")) return Path.size() > 1 && Path.startsWith(Folder);
  return Path.size() > Folder.size() && Path.startsWith(Folder) && Path.at(Folder.size()) == QLatin1Char('/');
}

}  // namespace

void TQXTCDesktopControl::RememberSharedClipboardFiles(const QString& idPeer, const QByteArray& List) {
  try {
    // The list is names, each ended by a NUL, then one more NUL; a folder's name has a "."
    // before it. Every name starts with an ASCII character, so a second byte of 0 means UTF-16LE.
    const bool utf16 = List.size() >= 2 && List.at(1) == '\0' && List.at(0) != '\0';
    QStringDecoder decode(utf16 ? QStringDecoder::Utf16LE : QStringDecoder::Utf8);
    const QString text = decode(List);
    std::vector<TSharedClipEntry> entries;
    for (const QString& name : text.split(QChar(0), Qt::SkipEmptyParts)) {
      if (entries.size() >= kMaxSharedClipEntries) break;
      TSharedClipEntry e;
      e.Folder = name.startsWith(QStringLiteral("./"));
      e.Path = QDir::cleanPath(e.Folder ? name.mid(1) : name);
      if (e.Path.startsWith(QLatin1Char('/'))) entries.push_back(std::move(e));
    }
    QStringList peers;
    {
      std::lock_guard lock(FSharedClipLock);
      peers = FSharedClipFiles.keys();
    }
    // Lists of peers that have gone go with them.
    QStringList gone;
    for (const QString& p : peers)
      if (p != idPeer && !GetPeer(p)) gone << p;
    std::lock_guard lock(FSharedClipLock);
    for (const QString& p : gone) FSharedClipFiles.remove(p);
    FSharedClipFiles.insert(idPeer, std::move(entries));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[RememberSharedClipboardFiles] EX "), e);
  }
}

bool TQXTCDesktopControl::IsSharedClipboardFile(const QString& idPeer, const QString& Path) {
  // Only a plain name: the system resolves ".." after a link, which a text compare cannot see.
  if (!IsPlainFullName(Path)) return false;
  const QString& path = Path;
  std::vector<TSharedClipEntry> entries;
  {
    std::lock_guard lock(FSharedClipLock);
    const auto it = FSharedClipFiles.constFind(idPeer);
    if (it == FSharedClipFiles.constEnd()) return false;
    entries = *it;
  }
  for (const TSharedClipEntry& e : entries) {
    if (path == e.Path) return true;
    if (!e.Folder || !LiesIn(path, e.Path)) continue;
    // Inside a shared folder, a link may not lead out of it.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString folder = QFileInfo(e.Path).canonicalFilePath();
    if (!real.isEmpty() && !folder.isEmpty() && (real == folder || LiesIn(real, folder))) return true;
  }
  return false;
}

// ---- Dispatch ------------------------------------------------------------------------------------

bool TQXTCDesktopControl::HandleFileWord(const TPeerRef& Sender, const TWordSender& From, const QString& Word,
                                         const QStringList& f, const QString& Data,
                                         const nlohmann::ordered_json* Json) {
  const TFileWordRule* rule = FindFileWordRule(Word);
  if (!rule || !Sender) return false;
  const QString& id = From.Id;
  const bool direction = (rule->From == TWordFrom::Control && From.Control) ||
                         (rule->From == TWordFrom::Host && From.Host) ||
                         (rule->From == TWordFrom::Either && (From.Control || From.Host));
  if (!direction) {
    LogRefused(id, Word, From.Control || From.Host ? "wrong direction" : "unknown sender");
    return false;
  }
  if (rule->FilesRight && From.Control && !From.Files) {
    LogRefused(id, Word, !From.MayControl ? "view only" : "no file sharing");
    return false;
  }

  if (rule->Transfer) {
    // A host asks this controller only for files this side offered it (caller "H"); fetching
    // the controller's files is not a host's to start.
    if (Word == QLatin1String("SendMeFile") && From.Host && !From.Control) {
      const QString caller = Json ? JsonText(*Json, "CallerType") : f.value(2);
      if (!caller.startsWith(QLatin1Char('H'))) {
        LogRefused(id, Word, "wrong direction");
        return false;
      }
    }
    // A host's request for a file of this controller's clipboard: only while the clipboard is
    // shared, and only for what this side put on that host's clipboard.
    if (Word == QLatin1String("RCPFILE")) {
      if (!ShareClipboard()) {
        LogRefused(id, Word, "clipboard not shared");
        return false;
      }
      if (!IsSharedClipboardFile(id, Json ? JsonText(*Json, "Fname") : f.value(2))) {
        LogRefused(id, Word, "not a shared clipboard file");
        return false;
      }
    }
    const auto transfer = getFileTransfer();
    if (!transfer) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: ") + Word + QStringLiteral(" without file transfer"), false,
               false);
      return rule->Activity;
    }
    transfer->HandlePeerCommand(id, Data);
    return rule->Activity;
  }

  if (Json) {
    if (Word == QLatin1String("SendMeDir"))
      DoSendMeDir(id, JsonText(*Json, "Fname"), JsonText(*Json, "DestPath"));
    else
      WriteLog(QStringLiteral("[ClientWebRTCReceiveDataJSON] no JSON form of ") + Word, false, true);
    return rule->Activity;
  }

  const QString a = f.value(2), b = f.value(3);
  if (Word == QLatin1String("GListFile")) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GetFilesList ") + Data, false, false);
    SendDirecotryFilesListToPeer(id, a);
  } else if (Word == QLatin1String("GListFileOO")) {
    SendDirectoryFilesListToPeerOO(id, a);
  } else if (Word == QLatin1String("RFile")) {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: Rename File ") + a + QLatin1Char(' ') + b, false, false);
    FileRename(id, a, b);
  } else if (Word == QLatin1String("DFile")) {
    DeleteEntriesAndAnswer(id, a, kDeleteWordNames, QStringLiteral("[ClientWebRTCReceiveData]"));
  } else if (Word == QLatin1String("MkDir")) {
    CreateDirectory(id, a);
  } else if (Word == QLatin1String("SendMeDir")) {
    DoSendMeDir(id, a, b);
  } else if (Word == QLatin1String("FDeleted")) {
    FileIsRemoved(id, a);
  } else if (Word == QLatin1String("FsDeleted")) {
    const QStringList names = a.split(QLatin1Char('<')).mid(0, kDeleteWordNames);
    FilesIsRemoved(id, names.join(QLatin1Char('<')));
  } else if (Word == QLatin1String("DCreated")) {
    DirIsCreated(id, a);
  } else if (Word == QLatin1String("DropPath")) {
    DoSendPathToForm(id, a);
  }
  return rule->Activity;
}

void TQXTCDesktopControl::ReceiveFilesListPacket(const TPeerRef& Sender, QChar TypeList, const QByteArray& Data,
                                                 bool Old) {
  if (!Sender) return;
  try {
    const TWordSender from = ClassifySender(Sender);
    const QString what = QStringLiteral("file list ") + TypeList;
    const char type = TypeList.toLatin1();
    if (type == 'L' || type == 'D' || type == 'S') {
      // Answers to this side's requests: only from a host this computer controls.
      if (!from.Host) return LogRefused(from.Id, what, from.Control ? "wrong direction" : "unknown sender");
    } else if (type == 'R') {
      if (!from.Control) return LogRefused(from.Id, what, from.Host ? "wrong direction" : "unknown sender");
      if (!from.Files) return LogRefused(from.Id, what, !from.MayControl ? "view only" : "no file sharing");
    } else {
      return LogRefused(from.Id, what, "unknown list");
    }
    const auto transfer = getFileTransfer();
    if (!transfer) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] ") + what + QStringLiteral(" without file transfer"),
               false, false);
      return;
    }
    // The older format is read as the peer's device writes it; a "PC" never writes it, so any
    // other device reads "#"-joined entries.
    const QString device = !Old ? QStringLiteral("PC")
                                : (Sender->GetDevice() == QLatin1String("MAC") ? QStringLiteral("MAC")
                                                                               : QStringLiteral("LNX"));
    transfer->ReceiveFilesList(from.Id, TypeList, device, Data, type == 'R');
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveFilesList] EX "), e);
  }
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesList(const TPeerRef& Sender, const QByteArray& Data) {
  // A current-form packet with a letter this side does not know is a listing that keeps it.
  ReceiveFilesListPacket(Sender, QLatin1Char('L'), Data, false);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesDeleted(const TPeerRef& Sender, const QByteArray& Data) {
  ReceiveFilesListPacket(Sender, QLatin1Char('D'), Data, false);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesToDelete(const TPeerRef& Sender, const QByteArray& Data) {
  ReceiveFilesListPacket(Sender, QLatin1Char('R'), Data, false);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesToSend(const TPeerRef& Sender, const QByteArray& Data) {
  ReceiveFilesListPacket(Sender, QLatin1Char('S'), Data, false);
}

void TQXTCDesktopControl::ClientWebRTCReceiveFilesListFOO(const TPeerRef& Sender, QChar ListType,
                                                          const QByteArray& Data) {
  ReceiveFilesListPacket(Sender, ListType, Data, true);
}

// ---- Sending -------------------------------------------------------------------------------------

void TQXTCDesktopControl::Answer(const QString& idPeer, const QString& Text) {
  if (Text.isEmpty()) return;
  std::uint64_t dc = 0;
  SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, Text, dc, false, QByteArray(), kAnswerTimeoutMs);
}

bool TQXTCDesktopControl::SendListLoop(const QString& idPeer, const QByteArray& Pack) {
  if (Pack.isEmpty()) return false;
  for (bool first = true;; first = false) {
    if (!first) FClock->sleepMs(kListRetryMs);
    if (GetStopAllThread()) return false;
    const auto peer = GetPeer(idPeer);
    if (!peer) return false;
    const auto status = peer->GetConnectionStatus();
    if (status == TPeerConnectionStatus::pcCLOSED || status == TPeerConnectionStatus::pcDISCONNECTED ||
        status == TPeerConnectionStatus::pcFAILED)
      return false;
    if (peer->SendFileListToPeer(Pack)) return true;
  }
}

QByteArray TQXTCDesktopControl::MakePakToSendList(const QStringList& data, QChar ListType) {
  QString why;
  const auto pack = FL_MakePack(data, ListType, &why);
  if (!pack) {
    WriteLog(QStringLiteral("[MakePakToSendList] ") + why, true, false);
    return QByteArray();
  }
  return *pack;
}

QByteArray TQXTCDesktopControl::MakePakToSendList00(const QStringList& data, QChar ListType) {
  QString why;
  const auto pack = FL_MakePack00(data, ListType, &why);
  if (!pack) {
    WriteLog(QStringLiteral("[MakePakToSendList00] ") + why, true, false);
    return QByteArray();
  }
  return *pack;
}

bool TQXTCDesktopControl::SendFilesListToPeer(const QString& idPeer, const QStringList& FileList, QChar TypeList) {
  try {
    return SendListLoop(idPeer, MakePakToSendList(FileList, TypeList));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendFilesListToPeer] EX "), e);
    return false;
  }
}

// ---- Remote file system, controller side ---------------------------------------------------------

void TQXTCDesktopControl::GetFileList(const QString& IdRemte, const QString& Folder) {
  try {
    WriteLog(QStringLiteral("[GetFileList] ") + IdRemte + QStringLiteral(" Folder ") + Folder + QLatin1Char(' ') +
                 QString::number(Folder.size()),
             false, false);
    if (!Client()) return;
    QString why;
    const auto text = FB_Command(QStringLiteral("GListFile"), {Folder}, &why);
    if (!text) return WriteLog(QStringLiteral("[GetFileList] ") + why, true, false);
    Answer(IdRemte, *text);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[GetFileList] EX "), e);
  }
}

void TQXTCDesktopControl::RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) {
  try {
    WriteLog(QStringLiteral("[RenameFile] ") + idDest + QLatin1Char(' ') + OldName + QStringLiteral(" ->") + NewName,
             false, false);
    const auto peer = GetPeer(idDest);
    if (!peer) return;
    QString why;
    const auto text = FB_Command(QStringLiteral("RFile"), {OldName, NewName}, &why);
    if (!text) return WriteLog(QStringLiteral("[RenameFile] ") + why, true, false);
    peer->SendDataToPeer(*text);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[RenameFile] EX "), e);
  }
}

void TQXTCDesktopControl::DeleteFileOrDir(const QString& idDest, const QString& FilePath) {
  try {
    const auto peer = GetPeer(idDest);
    if (!peer) return;
    QString why;
    const auto text = FB_Command(QStringLiteral("DFile"), {FilePath}, &why);
    if (!text) return WriteLog(QStringLiteral("[DeleteFileOrDir] ") + why, true, false);
    peer->SendDataToPeer(*text);
    WriteLog(QStringLiteral("[DeleteFileOrDir] ") + *text, false, false);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DeleteFileOrDir] EX "), e);
  }
}

void TQXTCDesktopControl::DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) {
  try {
    const auto peer = GetPeer(idDest);
    if (!peer) return;
    const QByteArray pack = MakePakToSendList(ListTodelete, QLatin1Char('R'));
    if (!pack.isEmpty()) peer->SendFileListToPeer(pack);
    WriteLog(QStringLiteral("[DeleteFilesOrDirectory] ") + ListTodelete.join(QStringLiteral("\r\n")), false, false);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DeleteFilesOrDirectory] EX "), e);
  }
}

void TQXTCDesktopControl::DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) {
  try {
    const auto peer = GetPeer(idDest);
    if (!peer) return;
    const QByteArray pack = MakePakToSendList00(ListTodelete, QLatin1Char('R'));
    if (!pack.isEmpty()) peer->SendFileListToPeer(pack);
    WriteLog(QStringLiteral("[DeleteFilesOrDirectoryOO] ") + ListTodelete.join(QLatin1Char('#')), false, false);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DeleteFilesOrDirectoryOO] EX "), e);
  }
}

void TQXTCDesktopControl::Makedir(const QString& idDest, const QString& Dir) {
  try {
    WriteLog(QStringLiteral("[Makedir] ") + idDest + QLatin1Char(' ') + Dir, false, false);
    const auto peer = GetPeer(idDest);
    if (!peer) return;
    QString why;
    const auto text = FB_Command(QStringLiteral("MkDir"), {Dir}, &why);
    if (!text) return WriteLog(QStringLiteral("[Makedir] ") + why, true, false);
    peer->SendDataToPeer(*text);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[Makedir] EX "), e);
  }
}

// ---- Remote file system, host side ---------------------------------------------------------------

void TQXTCDesktopControl::ListFolderTo(const QString& idPeer, const QString& NameFolder, bool Old) {
  const QString tag = Old ? QStringLiteral("[SendFileListToPeerOO]: GetFilesList ")
                          : QStringLiteral("[SendFileListToPeer]: GetFilesList ");
  WriteLog(tag + NameFolder, false, false);
  QStringList list;
  ListFolderEntries(NameFolder, QString(), list);
  SendListLoop(idPeer, Old ? MakePakToSendList00(list, QLatin1Char('L')) : MakePakToSendList(list, QLatin1Char('L')));
  WriteLog(tag + NameFolder + QStringLiteral(" Count ") + QString::number(list.size()), false, false);
}

void TQXTCDesktopControl::SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder) {
  try {
    ListFolderTo(idPeer, NameFolder, false);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendFileListToPeer]: GetFilesList EX"), e);
  }
}

void TQXTCDesktopControl::SendDirectoryFilesListToPeerOO(const QString& idPeer, const QString& NameFolder) {
  try {
    ListFolderTo(idPeer, NameFolder, true);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[SendFileListToPeerOO]: GetFilesList EX"), e);
  }
}

void TQXTCDesktopControl::SendListingOfParent(const QString& idPeer, const QString& Path) {
  QString p = Path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  const QString parent = SlashExtractFilePath(p);
  if (parent.startsWith(QLatin1Char('/'))) SendDirecotryFilesListToPeer(idPeer, parent);
}

void TQXTCDesktopControl::FileRename(const QString& idPeer, const QString& OldName, const QString& NewName) {
  try {
    if (OldName.isEmpty() || NewName.isEmpty()) return;
    QString why;
    if (FB_Rename(OldName, NewName, &why)) return;
    WriteLog(QStringLiteral("[FileRename] ") + why, true, false);
    // The browser renamed the entry already: it gets the folder as it is.
    SendListingOfParent(idPeer, OldName);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[FileRename] EX "), e);
  }
}

void TQXTCDesktopControl::DeleteEntriesAndAnswer(const QString& idPeer, const QString& FileList, int Limit,
                                                 const QString& Tag) {
  WriteLog(Tag + QStringLiteral(": Delete File or directory ") + FileList, false, false);
  QStringList entries = FileList.split(QLatin1Char('<'));
  if (entries.size() > Limit) entries = entries.mid(0, Limit);
  QString deleted;
  QString failed;
  for (int i = 0; i < entries.size(); ++i) {
    const QString& e = entries.at(i);
    if (e.isEmpty()) continue;
    try {
      const bool folder = e.startsWith(QLatin1Char('.'));
      WriteLog(Tag + (folder ? QStringLiteral(": Delete Directory ") + e.mid(1) : QStringLiteral(": Delete file ") + e),
               false, false);
      bool folderGone = false;
      const QStringList files = FB_DeleteEntries(
          {e},
          [&](const QString& gone) {
            folderGone = true;
            WriteLog(Tag + QStringLiteral(": Send delete folder ") + gone, false, false);
            Answer(idPeer, OneField("FDeleted", gone));
          },
          [&](const QString& m) { WriteLog(Tag + QStringLiteral(": ") + m, true, false); });
      for (const QString& file : files) {
        deleted += file;
        // Only the last name a delete word can take goes without its "<".
        if (!(Limit == kDeleteWordNames && i == kDeleteWordNames - 1)) deleted += QLatin1Char('<');
      }
      if (!folderGone && files.isEmpty() && failed.isEmpty()) failed = folder ? e.mid(1) : e;
    } catch (const std::exception& ex) {
      LogEx(Tag + QStringLiteral(": Delete EX "), ex);
    }
  }
  if (!deleted.isEmpty()) {
    const QString text = QStringLiteral("|FsDeleted|") + deleted + QLatin1Char('|');
    WriteLog(Tag + QStringLiteral(": Send delete files ") + text, false, false);
    Answer(idPeer, text);
  }
  // What could not go is still there: the browser gets the folder as it is.
  if (!failed.isEmpty()) SendListingOfParent(idPeer, failed);
}

void TQXTCDesktopControl::DeleteFiles(const QString& idPeer, const QString& FileList) {
  try {
    DeleteEntriesAndAnswer(idPeer, FileList, INT_MAX, QStringLiteral("[DeleteFiles]"));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DeleteFiles] EX "), e);
  }
}

void TQXTCDesktopControl::CreateDirectory(const QString& idPeer, const QString& DirName) {
  try {
    if (DirName.isEmpty()) return;
    WriteLog(QStringLiteral("[CreateDirectory]: Make dir ") + DirName, false, false);
    const QString made = FB_MakeDir(DirName);
    const QString text = made.isEmpty() ? QString() : OneField("DCreated", made);
    if (text.isEmpty()) {
      WriteLog(QStringLiteral("[CreateDirectory]: cannot make ") + DirName, true, false);
      SendListingOfParent(idPeer, DirName);
      return;
    }
    WriteLog(QStringLiteral("[CreateDirectory]: Send dir created: ") + made, false, false);
    Answer(idPeer, text);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[CreateDirectory] EX "), e);
  }
}

void TQXTCDesktopControl::DoSendMeDir(const QString& idPeer, const QString& FileName, const QString& DestPath) {
  try {
    const auto client = Client();
    std::shared_ptr<IPeer> peer;
    if (!client || !client->GetPeer(idPeer, peer) || !peer) return;
    if (!FileName.startsWith(QLatin1Char('/'))) {
      WriteLog(QStringLiteral("[DoSendMeDir] not an absolute folder"), true, false);
      return;
    }
    QStringList tree;
    UT_ListFolderTree(FileName, DestPath, tree, QLatin1Char('|'));
    // Lines whose names hold the separator or what the packet cannot carry stay here.
    QStringList list;
    list.reserve(tree.size());
    for (const QString& line : tree) {
      if (line.count(QLatin1Char('|')) == 2 && FB_NameCarriable(line.section(QLatin1Char('|'), 0, 0)) &&
          FB_NameCarriable(line.section(QLatin1Char('|'), 2, 2)))
        list.append(line);
      else
        WriteLog(QStringLiteral("[DoSendMeDir] entry left out: ") + line.section(QLatin1Char('|'), 0, 0), true, false);
    }
    SendFilesListToPeer(idPeer, list, QLatin1Char('S'));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSendMeDir] EX "), e);
  }
}

// ---- Answers at the controller -------------------------------------------------------------------

void TQXTCDesktopControl::DirIsCreated(const QString& idPeer, const QString& DirName) {
  try {
    WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: Dir created ") + DirName, false, false);
    if (const auto v = getViewer(idPeer)) v->AddDirectoryToFileBrowser(DirName);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DirIsCreated] EX "), e);
  }
}

void TQXTCDesktopControl::FileIsRemoved(const QString& idPeer, const QString& FileName) {
  try {
    const auto v = getViewer(idPeer);
    if (!v) return;
    WriteLog(QStringLiteral("[FileIsRemoved]: File deleted ") + FileName, false, false);
    v->RemovedFile(FileName);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[FileIsRemoved] EX "), e);
  }
}

void TQXTCDesktopControl::FilesIsRemoved(const QString& idPeer, const QString& FileList) {
  try {
    const auto v = getViewer(idPeer);
    if (!v) return;
    const QStringList list = FileList.split(QLatin1Char('<'));
    WriteLog(QStringLiteral("[FilesIsRemoved]: Files deleted ") + FileList, false, false);
    v->RemovedFiles(list);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[FilesIsRemoved] EX "), e);
  }
}

void TQXTCDesktopControl::DoSendPathToForm(const QString& idPeer, const QString& DropPath) {
  try {
    if (!GetPeer(idPeer)) return;
    if (const auto v = getViewer(idPeer)) v->SendPathToForm(DropPath);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSendPathToForm] EX "), e);
  }
}

// ---- File-transfer relays ------------------------------------------------------------------------

void TQXTCDesktopControl::RequestFile(int LungChunk, const QString& idDest, const QString& FileName,
                                      std::int64_t FileSize, const QString& DestPath, const QString& SourceDevice,
                                      const QString& DestDevice, int Attempt, QChar CallerType, bool OnFileTransfer,
                                      bool OnClipboard) {
  try {
    const auto transfer = getFileTransfer();
    if (!Client() || !transfer) return;
    transfer->RequestFile(LungChunk, idDest, FileName, FileSize, DestPath, Attempt, CallerType, SourceDevice,
                          DestDevice, OnFileTransfer, OnClipboard);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[RequestFile] EX "), e);
  }
}

void TQXTCDesktopControl::DoRequestFile(const QString& idPeer, int LungChunk, const QString& FileName,
                                        std::int64_t FileSize, const QString& DestPath, int Attempt, QChar CallerType,
                                        bool OnFileTransfer, bool OnClipboard) {
  try {
    const auto peer = GetPeer(idPeer);
    if (!peer) return;
    RequestFile(LungChunk, idPeer, FileName, FileSize, DestPath, peer->GetDevice(), QStringLiteral("PC"), Attempt,
                CallerType, OnFileTransfer, OnClipboard);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoRequestFile] EX "), e);
  }
}

void TQXTCDesktopControl::DoSendFileInfo(const QString& idPeer, int LungChunk, const QString& FileName,
                                         const QString& idFile, const QString& DestPath, QChar CallerType,
                                         bool OnFileTransfer, bool OnClipboard, const QString& Compression,
                                         int Attempt) {
  try {
    const auto peer = GetPeer(idPeer);
    const auto transfer = getFileTransfer();
    if (!peer || !transfer) return;
    transfer->SendFileInfo(LungChunk, idPeer, FileName, idFile, DestPath, CallerType, OnFileTransfer, OnClipboard,
                           peer->GetDevice(), Compression, Attempt);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSendFileInfo] EX "), e);
  }
}

void TQXTCDesktopControl::DoSetFileInUse(const QString& idPeer, const QString& FileID, const QString&,
                                         std::int64_t Size, bool OnFileTransfer) {
  try {
    if (const auto transfer = getFileTransfer()) transfer->SetFileInUse(FileID, idPeer, QString(), Size, OnFileTransfer);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSetFileInUse] EX "), e);
  }
}

void TQXTCDesktopControl::DoStartRequestChunks(const QString& idPeer, const QString& IdFile, std::int64_t FileSize,
                                               int NChunks, const QString& FCheckSum, bool FileInUse,
                                               bool onFileTransfer, const QString& LastWrite,
                                               const QString& FileCompression, QChar RQType, int FileAttribute) {
  try {
    const auto transfer = getFileTransfer();
    if (!transfer) return;
    if (FileSize == 0 || NChunks == 0) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: call Close0kFileTransfer "), false, false);
      transfer->Close0kFileTransfer(IdFile, RQType, 0, QString());
    } else if (!FileInUse) {
      transfer->StartRequestChunks(idPeer, IdFile, NChunks, FCheckSum, FileSize, FileAttribute, LastWrite, RQType,
                                   FileCompression);
    } else if (RQType == QLatin1Char('H')) {
      transfer->SetFileInUse(IdFile, idPeer, QString(), FileSize, onFileTransfer);
    }
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoStartRequestChunks] EX "), e);
  }
}

void TQXTCDesktopControl::DoSendFileChunk(const QString& idPeer, const QString& IdFile, int ReqChunk,
                                          const QString& FChekSum, QChar RQType) {
  try {
    if (const auto transfer = getFileTransfer()) transfer->SendFileChunk(idPeer, IdFile, ReqChunk, FChekSum, RQType);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSendFileChunk] EX "), e);
  }
}

void TQXTCDesktopControl::DoCheckusumSetOK(const QString& idPeer, const QString& IdFile, int ReqChunk, QChar RQType) {
  try {
    // The file transfer answers the confirmation of a group, whoever receives it.
    if (const auto transfer = getFileTransfer())
      transfer->ConfirmChunkGroup(idPeer, IdFile, ReqChunk, RQType, PeerAcceptJSON(idPeer));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoCheckusumSetOK] EX "), e);
  }
}

void TQXTCDesktopControl::DoFileTransferComplete(const QString&, const QString& IdFile, QChar RQType) {
  try {
    const auto transfer = getFileTransfer();
    const auto list = ListOf(RQType);
    if (!transfer || !list) return;
    WriteLog(QStringLiteral("[DoFileTransferComplete] DeleteFileFromList ") + IdFile, false, false);
    transfer->DeleteFileFromList(IdFile, TQXTCFileTrasnferStatus::FTS_Completed, *list, RQType);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoFileTransferComplete] EX "), e);
  }
}

void TQXTCDesktopControl::DoSetFileInVerifingStatus(const QString&, const QString& IdFile, QChar RQType) {
  try {
    const auto transfer = getFileTransfer();
    const auto list = ListOf(RQType);
    if (transfer && list) transfer->SetFileInVerifingStatus(IdFile, *list, RQType);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSetFileInVerifingStatus] EX "), e);
  }
}

void TQXTCDesktopControl::DoVerFileFailed(const QString&, const QString& IdFile, bool FileInUse, QChar RQType) {
  try {
    const auto transfer = getFileTransfer();
    const auto list = ListOf(RQType);
    if (!transfer || !list) return;
    transfer->SetFileInError(IdFile, RQType);
    WriteLog(QStringLiteral("[DoVerFileFailed] DeleteFileFromList FTS_FileError ") + IdFile, false, false);
    transfer->DeleteFileFromList(
        IdFile, FileInUse ? TQXTCFileTrasnferStatus::FTS_FileInUse : TQXTCFileTrasnferStatus::FTS_FileError, *list,
        RQType);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoVerFileFailed] EX "), e);
  }
}

void TQXTCDesktopControl::DoStopTransferFile(const QString&, const QString& IdFile) {
  try {
    if (const auto transfer = getFileTransfer())
      transfer->StopTransferFile(IdFile, QLatin1Char('R'), QLatin1Char('H'));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoStopTransferFile] EX "), e);
  }
}

void TQXTCDesktopControl::DoIsVerifyEnded(const QString& idPeer, const QString& IdFile, QChar RQType) {
  try {
    const auto transfer = getFileTransfer();
    if (transfer && transfer->IsVerifyEnded(IdFile, RQType))
      Answer(idPeer, QStringLiteral("|FileComplete|") + RQType + QLatin1Char('|') + IdFile + QLatin1Char('|'));
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoIsVerifyEnded] EX "), e);
  }
}

void TQXTCDesktopControl::DoFileTransferInError(const QString&, const QString& IdFile, QChar RQType) {
  try {
    const auto transfer = getFileTransfer();
    const auto list = ListOf(RQType);
    if (!transfer || !list) return;
    WriteLog(QStringLiteral("[DoFileTransferInError] DeleteFileFromList ") + IdFile, false, false);
    transfer->DeleteFileFromList(IdFile, TQXTCFileTrasnferStatus::FTS_FileError, *list, RQType);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoFileTransferInError] EX "), e);
  }
}

void TQXTCDesktopControl::DoSendFile(const QString& idPeer, const QString& IdFile, QChar RQType) {
  try {
    if (const auto transfer = getFileTransfer()) transfer->SendCompleteFile(idPeer, IdFile, RQType);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSendFile] EX "), e);
  }
}

void TQXTCDesktopControl::DoSetFileTrasferProgres(const QString& idPeer, const QString& IdFile,
                                                  const QString& Filename, const QString& DestPath,
                                                  TTRansferType TrasnferType, std::int64_t FileSize,
                                                  std::int64_t ByteReceive, int FileProg, bool OnClipboard,
                                                  QChar RQType) {
  try {
    if (IdFile.isEmpty()) return WriteLog(QStringLiteral("[DoSetFileTrasferProgres] IdFile void "), true, false);
    const auto transfer = getFileTransfer();
    if (!transfer) return;
    if (RQType == QLatin1Char('H'))
      transfer->SyncOnSendBytes(IdFile, ByteReceive, FileSize, FileProg, true, true, false);
    else if (RQType == QLatin1Char('C'))
      transfer->SyncOnHostEventFileTransfer(IdFile, idPeer, FileSize, Filename, DestPath, TrasnferType,
                                            TQXTCFileTrasnferStatus::FTS_Transferring, ByteReceive, FileProg,
                                            TFT_Event::TFT_Progress, OnClipboard, false, true);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[DoSetFileTrasferProgres] EX "), e);
  }
}

bool TQXTCDesktopControl::WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                                         QString& Compression) {
  try {
    const auto transfer = getFileTransfer();
    return transfer && transfer->WriteFileChunk(idFile, Buff, Chunk, CallerType, Compression, QString());
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[WriteFileChunk] EX "), e);
    return false;
  }
}

TQXTCFileTrasnferStatus TQXTCDesktopControl::FileTransferStatus(const QString& idFile, QChar CallerType) {
  try {
    if (const auto transfer = getFileTransfer()) return transfer->FileTransferStatus(idFile, CallerType);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[FileTransferStatus] EX "), e);
  }
  return TQXTCFileTrasnferStatus::FTS_FileError;
}

void TQXTCDesktopControl::ReqFileChunk(const QString& idDest, const QString& idFile, QChar CallerType, int NumChunk) {
  try {
    if (const auto transfer = getFileTransfer()) transfer->ReqFileChunk(idDest, idFile, CallerType, NumChunk);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ReqFileChunk] EX "), e);
  }
}

void TQXTCDesktopControl::DoWriteChunkReceived(const TPeerRef& Peer, const QByteArray& data) {
  if (!Peer) return;
  try {
    const TWordSender from = ClassifySender(Peer);
    if (!from.Control && !from.Host) return LogRefused(from.Id, QStringLiteral("file chunk"), "unknown sender");
    QString error;
    if (!corvane::protocol::ParseChunkHeader(data, error)) {
      WriteLog(QStringLiteral("[ClientWebRTCReceiveDataByte]: ") + error, true, false);
      return;
    }
    const auto transfer = getFileTransfer();
    if (!transfer) return;
    // The file transfer writes the chunk for the peer its transfer belongs to and asks for
    // the next one or starts the check.
    transfer->HandleChunkPacket(from.Id, data);
  } catch (const std::exception& e) {
    LogEx(QStringLiteral("[ClientWebRTCReceiveDataByte]: EX "), e);
  }
}
