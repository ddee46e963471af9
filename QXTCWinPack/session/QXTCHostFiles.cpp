/*
 * Does the file side of a remote session for both roles. Words and list packets from a peer enter
 * through HandleBrowseWord, HandleTransferWord and ReceiveFilesList, and end in work on the local
 * file system with an answer, in a call to a viewer, or in a call to the file transfer. Short text
 * goes out through Answer, which tries once; list packets mostly go through SendListLoop, which
 * holds the calling thread until the peer takes them or sending is given up. The state that
 * changes here is the map of shared clipboard lists, guarded by its own lock:
 * RememberSharedClipboardFiles has to store a list for a peer before an RCPFILE word from that
 * peer can pass.
 */
#include "QXTCHostFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <climits>

#include "QXTCFileListPackets.h"
#include "QXTCFilesExploreUtils.h"
#include "QXTCProtocolJson.h"
#include "QXTCProtocolWords.h"
#include "QXTCUtils.h"
#include "RTCTPeerClass.h"
#include "UN_Guard.h"

namespace {

// Limit handed to the secure sender for one text answer; Answer makes a single try and does not
// look at the result.
constexpr int kAnswerTimeoutMs = 3000;
// Kept short because SendListLoop looks at Stop and at the peer's state only between two tries.
constexpr int kListRetryMs = 50;
// Names a delete word takes from its list; the rest are ignored.
constexpr int kDeleteWordNames = 8;
// Entries kept of one shared list; a clipboard holds far fewer.
constexpr std::size_t kMaxSharedClipEntries = 10000;

// The registry of the relays: 'R' for 'C', 'Q' for 'H', none for anything else.
std::optional<QChar> ListOf(QChar CallerType) {
  if (CallerType == QLatin1Char('C')) return QLatin1Char('R');
  if (CallerType == QLatin1Char('H')) return QLatin1Char('Q');
  // Callers take the empty result as "do nothing", so an RQType other than C or H leaves the file
  // transfer untouched.
  return std::nullopt;
}

// A full name in its plain form: no "." or ".." parts, no doubled or trailing "/".
bool IsPlainFullName(const QString& Path) {
  // "/a/../b" cleans to "/b" and "/a/" to "/a", so both differ from their input and fail, while
  // "/a/b" passes. A relative or empty name fails on the first test.
  return Path.startsWith(QLatin1Char('/')) && QDir::cleanPath(Path) == Path;
}

// Strictly inside: the folder itself does not count. The character after the folder's name must be
// "/", or "/home/ab" would pass as lying in "/home/a"; here index 7 holds "b", so it does not. The
// size test comes first and keeps at() in range.
bool LiesIn(const QString& Path, const QString& Folder) {
  // The root already ends in "/", so the general test would look one character too far: for "/etc"
  // index 1 is "e", not "/".
  if (Folder == QLatin1String("/")) return Path.size() > 1 && Path.startsWith(Folder);
  return Path.size() > Folder.size() && Path.startsWith(Folder) && Path.at(Folder.size()) == QLatin1Char('/');
}

}  // namespace

// Context and Stop are kept as references, so both must outlive this object. The links are moved
// in and stay fixed from then on.
TQXTCHostFiles::TQXTCHostFiles(ISessionPartContext& Context, TLinks Links, const std::atomic<bool>& Stop)
    : FCtx(Context), FLinks(std::move(Links)), FStop(Stop) {}

// A return inside Body leaves Body only, not the method around it. Methods with a result therefore
// set a default before the Guard and let Body overwrite it.
void TQXTCHostFiles::Guard(const char* Where, const std::function<void()>& Body) {
  UN_Guard(QLatin1String(Where), Body, [this](const QString& Line) { FCtx.WriteLog(Line, true, false); });
}

// Null when no link was set or when the link has nothing to give, so callers test the result. They
// keep the shared pointer in a local for the length of their call, which keeps the object alive
// meanwhile.
std::shared_ptr<IFileTransfer> TQXTCHostFiles::Transfer() const {
  return FLinks.FileTransfer ? FLinks.FileTransfer() : nullptr;
}

std::shared_ptr<IWinViewer> TQXTCHostFiles::Viewer(const QString& id) const {
  return FLinks.Viewer ? FLinks.Viewer(id) : nullptr;
}

// ---- The clipboard files shared with a peer --------------------------------------------------------

void TQXTCHostFiles::RememberSharedClipboardFiles(const QString& idPeer, const QByteArray& List) {
  Guard("RememberSharedClipboardFiles", [&] {
    // The list is names, each ended by a NUL, then one more NUL; a folder's name has a "."
    // before it. Every name starts with an ASCII character, so a second byte of 0 means UTF-16LE.
    const bool utf16 = List.size() >= 2 && List.at(1) == '\0' && List.at(0) != '\0';
    // "/a" arrives as 2F 61 in UTF-8 and as 2F 00 61 00 in UTF-16LE, so the second byte, 61 or 00,
    // picks the decoder.
    QStringDecoder decode(utf16 ? QStringDecoder::Utf16LE : QStringDecoder::Utf8);
    const QString text = decode(List);
    std::vector<TSharedClipEntry> entries;
    // Skipping empty parts swallows the extra NUL that closes the list.
    for (const QString& name : text.split(QChar(0), Qt::SkipEmptyParts)) {
      // Names past the limit are not stored, so a later request for one of them is refused. Only
      // kept entries count, not the ones dropped below.
      if (entries.size() >= kMaxSharedClipEntries) break;
      TSharedClipEntry e;
      e.Folder = name.startsWith(QStringLiteral("./"));
      // Stored in the plain form that IsSharedClipboardFile demands of a request, since the two
      // are compared as text: "./home/u/docs/" loses its "." and becomes "/home/u/docs".
      e.Path = QDir::cleanPath(e.Folder ? name.mid(1) : name);
      // A requested path has to be absolute, so an entry that is not could not match anything and
      // is dropped.
      if (e.Path.startsWith(QLatin1Char('/'))) entries.push_back(std::move(e));
    }
    QStringList peers;
    {
      // Just the keys are copied under the lock. GetPeer below runs without it, so this lock is
      // not held while the context does work, and possibly locking, of its own.
      std::lock_guard lock(FSharedClipLock);
      peers = FSharedClipFiles.keys();
    }
    // Lists of peers that have gone go with them.
    QStringList gone;
    // The sharing peer is left out of the check because its entry is replaced below in any case.
    for (const QString& p : peers)
      if (p != idPeer && !FCtx.GetPeer(p)) gone << p;
    // The map may have changed since the keys were copied; removing a key that is no longer there
    // does nothing.
    std::lock_guard lock(FSharedClipLock);
    for (const QString& p : gone) FSharedClipFiles.remove(p);
    // Replaces the peer's earlier list instead of adding to it, so a name shared before and not
    // now is no longer granted. An empty List stores an empty entry, which grants nothing.
    FSharedClipFiles.insert(idPeer, std::move(entries));
  });
}

// Decides by the list last stored for this peer; a peer without one gets false. A file entry
// grants exactly its own path, a folder entry grants itself and what lies below it.
bool TQXTCHostFiles::IsSharedClipboardFile(const QString& idPeer, const QString& Path) {
  // Only a plain name: the system resolves ".." after a link, which a text compare cannot see.
  if (!IsPlainFullName(Path)) return false;
  // Worked on as a copy, so that the disk access for links further down does not hold up other
  // threads waiting for the lock.
  std::vector<TSharedClipEntry> entries;
  {
    std::lock_guard lock(FSharedClipLock);
    const auto it = FSharedClipFiles.constFind(idPeer);
    if (it == FSharedClipFiles.constEnd()) return false;
    entries = *it;
  }
  for (const TSharedClipEntry& e : entries) {
    // The entry itself, file or folder, matches by its text; links are resolved only for names
    // below a shared folder.
    if (Path == e.Path) return true;
    if (!e.Folder || !LiesIn(Path, e.Path)) continue;
    // Inside a shared folder, a link may not lead out of it.
    const QString real = QFileInfo(Path).canonicalFilePath();
    // The folder is resolved as well, because its own name may run through a link. If
    // "/home/u/docs" links to "/data/docs", the file "/home/u/docs/a" resolves to "/data/docs/a",
    // which lies in "/data/docs" but not in "/home/u/docs".
    const QString folder = QFileInfo(e.Path).canonicalFilePath();
    // canonicalFilePath gives an empty string for a path that does not exist, so a missing file is
    // not granted. A failed test moves on to the next entry, since another shared folder may still
    // cover the path.
    if (!real.isEmpty() && !folder.isEmpty() && (real == folder || LiesIn(real, folder))) return true;
  }
  return false;
}

// ---- What the dispatcher hands over ---------------------------------------------------------------

bool TQXTCHostFiles::Refuse(const QString& id, const QString& Word, const char* Why) {
  // The constant false lets a caller log and refuse in a single return statement.
  FCtx.LogRefused(id, Word, Why);
  return false;
}

// Without Json the word goes on in its pipe form. With Json, SendMeDir is the one word that has a
// form here; another word ends as a log line and no work is done.
void TQXTCHostFiles::HandleBrowseWord(const QString& id, const QString& Word, const QStringList& Parts,
                                      const QString& Data, const nlohmann::ordered_json* Json) {
  if (!Json) return HandlePipeBrowseWord(id, Word, Parts, Data);
  if (Word == QLatin1String("SendMeDir"))
    DoSendMeDir(id, JsonText(*Json, "Fname"), JsonText(*Json, "DestPath"));
  else
    FCtx.WriteLog(QStringLiteral("[ClientWebRTCReceiveDataJSON] no JSON form of ") + Word, false, true);
}

// Runs the direction and clipboard checks first and looks for the file transfer only after them,
// so a refused word is logged as refused even when there is no file transfer.
bool TQXTCHostFiles::HandleTransferWord(const TQXTCWordSender& From, const QString& Word, const QStringList& f,
                                        const QString& Data, const nlohmann::ordered_json* Json) {
  const QString& id = From.Id;
  // A host asks this controller only for files this side offered it (caller "H"); fetching
  // the controller's files is not a host's to start.
  if (Word == QLatin1String("SendMeFile") && From.Host && !From.Control) {
    // value() gives an empty string when the part is missing, so a pipe word cut short fails the
    // "H" test below and is refused.
    const QString caller = Json ? JsonText(*Json, "CallerType") : f.value(2);
    if (!caller.startsWith(QLatin1Char('H'))) return Refuse(id, Word, "wrong direction");
  }
  // A host's request for a file of this controller's clipboard: only while the clipboard is
  // shared, and only for what this side put on that host's clipboard.
  if (Word == QLatin1String("RCPFILE")) {
    // A link that was not set counts as a clipboard that is not shared.
    if (!FLinks.ShareClipboard || !FLinks.ShareClipboard()) return Refuse(id, Word, "clipboard not shared");
    if (!IsSharedClipboardFile(id, Json ? JsonText(*Json, "Fname") : f.value(2)))
      return Refuse(id, Word, "not a shared clipboard file");
  }
  const auto transfer = Transfer();
  if (!transfer) {
    FCtx.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: ") + Word + QStringLiteral(" without file transfer"),
                  false, false);
    // False is kept for a refusal; a word that passed the checks but found no file transfer is
    // logged and still counts as handled.
    return true;
  }
  // Data goes on whole, as it came; the parsed parts served only the checks above.
  transfer->HandlePeerCommand(id, Data);
  return true;
}

// Each word maps to one method of this class, and a word that matches no branch is dropped without
// a log line. Except for DFile, the methods called bring their own Guard.
void TQXTCHostFiles::HandlePipeBrowseWord(const QString& id, const QString& Word, const QStringList& f,
                                          const QString& Data) {
  // The fields start at index 2: "|RFile|old|new|" splits into an empty part, the word, "old" and
  // "new". A part that is not there reads as empty.
  const QString a = f.value(2), b = f.value(3);
  if (Word == QLatin1String("GListFile")) {
    FCtx.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: GetFilesList ") + Data, false, false);
    SendDirecotryFilesListToPeer(id, a);
  } else if (Word == QLatin1String("GListFileOO")) {
    SendDirectoryFilesListToPeerOO(id, a);
  } else if (Word == QLatin1String("RFile")) {
    FCtx.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: Rename File ") + a + QLatin1Char(' ') + b, false, false);
    FileRename(id, a, b);
  } else if (Word == QLatin1String("DFile")) {
    // DeleteEntriesAndAnswer has no Guard of its own, so this branch supplies one. It also sets
    // the limit of eight names, where DeleteFiles sets practically none.
    Guard("DeleteFiles",
          [&] { DeleteEntriesAndAnswer(id, a, kDeleteWordNames, QStringLiteral("[ClientWebRTCReceiveData]")); });
  } else if (Word == QLatin1String("MkDir")) {
    CreateDirectory(id, a);
  } else if (Word == QLatin1String("SendMeDir")) {
    DoSendMeDir(id, a, b);
  } else if (Word == QLatin1String("FDeleted")) {
    FileIsRemoved(id, a);
  } else if (Word == QLatin1String("FsDeleted")) {
    // Of nine names the ninth is cut off here; a shorter list passes unchanged.
    const QStringList names = a.split(QLatin1Char('<')).mid(0, kDeleteWordNames);
    FilesIsRemoved(id, names.join(QLatin1Char('<')));
  } else if (Word == QLatin1String("DCreated")) {
    DirIsCreated(id, a);
  } else if (Word == QLatin1String("DropPath")) {
    DoSendPathToForm(id, a);
  }
}

void TQXTCHostFiles::ReceiveFilesList(const TQXTCWordSender& From, const QString& Device, QChar TypeList,
                                      const QByteArray& Data, bool Old) {
  Guard("ClientWebRTCReceiveFilesList", [&] {
    const QString what = QStringLiteral("file list ") + TypeList;
    // A character outside Latin-1 becomes 0 here and so ends in the last branch as an unknown
    // list.
    const char type = TypeList.toLatin1();
    if (type == 'L' || type == 'D' || type == 'S') {
      // Answers to this side's requests: only from a host this computer controls.
      if (!From.Host) return FCtx.LogRefused(From.Id, what, From.Control ? "wrong direction" : "unknown sender");
    } else if (type == 'R') {
      // The order of the tests decides the logged reason: first whether the sender is a controller
      // at all, then whether it holds the file right.
      if (!From.Control) return FCtx.LogRefused(From.Id, what, From.Host ? "wrong direction" : "unknown sender");
      if (!From.Files) return FCtx.LogRefused(From.Id, what, !From.MayControl ? "view only" : "no file sharing");
    } else {
      return FCtx.LogRefused(From.Id, what, "unknown list");
    }
    // Fetched only after the sender has passed, so the log tells a refused list from one that had
    // nowhere to go.
    const auto transfer = Transfer();
    if (!transfer) {
      FCtx.WriteLog(QStringLiteral("[ClientWebRTCReceiveFilesList] ") + what + QStringLiteral(" without file transfer"),
                    false, false);
      return;
    }
    // The older format is read as the peer's device writes it; a "PC" never writes it, so any
    // other device reads "#"-joined entries.
    const QString device = !Old ? QStringLiteral("PC")
                                : (Device == QLatin1String("MAC") ? QStringLiteral("MAC") : QStringLiteral("LNX"));
    // The last argument is true for an R list alone, the type that SendDeleteList sends from a
    // controller.
    transfer->ReceiveFilesList(From.Id, TypeList, device, Data, type == 'R');
  });
}

// ---- Sending -------------------------------------------------------------------------------------

void TQXTCHostFiles::Answer(const QString& idPeer, const QString& Text) {
  // An empty text is how a word that could not be built arrives here, for example from value_or in
  // DeleteEntriesAndAnswer; nothing is sent for it.
  if (Text.isEmpty()) return;
  std::uint64_t dc = 0;
  FCtx.SecureSendPackToPeer(idPeer, TPackType::PkT_TXT, Text, dc, false, QByteArray(), kAnswerTimeoutMs);
}

// Blocks the calling thread with no limit on the number of tries. The result is true only once the
// secure sender has reported success.
bool TQXTCHostFiles::SendListLoop(const QString& idPeer, const QByteArray& Pack) {
  // An empty packet is the failure sign of MakeListPack, which has already logged the reason.
  if (Pack.isEmpty()) return false;
  // Through the secure sender, a round of 50 ms at a time, for as long as the peer stays
  // connected and the session is not stopping.
  for (;;) {
    // Tested before each try, so once Stop is seen set no further try begins.
    if (FStop.load()) return false;
    std::uint64_t dc = 0;
    if (FCtx.SecureSendPackToPeer(idPeer, TPackType::PkT_FileList, QString(), dc, false, Pack, kListRetryMs))
      return true;
    // Fetched anew after each failed try, because the peer may have been removed or replaced in
    // the meantime.
    const auto peer = FCtx.GetPeer(idPeer);
    if (!peer) return false;
    const auto status = peer->GetConnectionStatus();
    // Only these three states end the loop; in any other, such as a connection still being set up,
    // the packet is tried again.
    if (status == TPeerConnectionStatus::pcCLOSED || status == TPeerConnectionStatus::pcDISCONNECTED ||
        status == TPeerConnectionStatus::pcFAILED)
      return false;
  }
}

QByteArray TQXTCHostFiles::MakeListPack(const QStringList& data, QChar ListType, bool Old) {
  QString why;
  const auto pack = Old ? FL_MakePack00(data, ListType, &why) : FL_MakePack(data, ListType, &why);
  // SendListLoop and SendDeleteList both test for the empty array returned on failure, so code
  // that passes the result straight to them needs no check of its own.
  if (pack) return *pack;
  FCtx.WriteLog((Old ? QStringLiteral("[MakePakToSendList00] ") : QStringLiteral("[MakePakToSendList] ")) + why, true,
                false);
  return QByteArray();
}

QByteArray TQXTCHostFiles::MakePakToSendList(const QStringList& data, QChar ListType) {
  return MakeListPack(data, ListType, false);
}

QByteArray TQXTCHostFiles::MakePakToSendList00(const QStringList& data, QChar ListType) {
  return MakeListPack(data, ListType, true);
}

bool TQXTCHostFiles::SendFilesListToPeer(const QString& idPeer, const QStringList& FileList, QChar TypeList) {
  // Stays false when Body raises before the send is done, so the caller sees a failure rather than
  // an exception.
  bool sent = false;
  Guard("SendFilesListToPeer", [&] { sent = SendListLoop(idPeer, MakePakToSendList(FileList, TypeList)); });
  return sent;
}

// ---- Remote file system, controller side ---------------------------------------------------------

std::optional<QString> TQXTCHostFiles::SendBrowseWord(const QString& idDest, const char* Word,
                                                      const QStringList& Fields, const QString& Origin) {
  // With no peer the request ends silently, before a text is built. A field that cannot be carried
  // is logged, and both cases return nothing.
  const auto peer = FCtx.GetPeer(idDest);
  if (!peer) return std::nullopt;
  QString why;
  const auto text = FB_Command(QLatin1String(Word), Fields, &why);
  if (!text) {
    FCtx.WriteLog(Origin + QLatin1Char(' ') + why, true, false);
    return std::nullopt;
  }
  // Handed to the peer directly, not through the secure sender as GetFileList does. The returned
  // text means it was handed over, not that the peer received it.
  peer->SendDataToPeer(*text);
  return text;
}

void TQXTCHostFiles::GetFileList(const QString& IdRemte, const QString& Folder) {
  Guard("GetFileList", [&] {
    FCtx.WriteLog(QStringLiteral("[GetFileList] ") + IdRemte + QStringLiteral(" Folder ") + Folder +
                      QLatin1Char(' ') + QString::number(Folder.size()),
                  false, false);
    // Checked after the log line above, so the request shows in the log even when the peer has
    // gone.
    if (!FCtx.GetPeer(IdRemte)) return;
    QString why;
    const auto text = FB_Command(QStringLiteral("GListFile"), {Folder}, &why);
    if (!text) return FCtx.WriteLog(QStringLiteral("[GetFileList] ") + why, true, false);
    // Goes out through Answer although it is a request, so it takes the secure sender and may hold
    // the caller for the answer timeout.
    Answer(IdRemte, *text);
  });
}

void TQXTCHostFiles::RenameFileOrDir(const QString& idDest, const QString& OldName, const QString& NewName) {
  Guard("RenameFile", [&] {
    FCtx.WriteLog(QStringLiteral("[RenameFile] ") + idDest + QLatin1Char(' ') + OldName + QStringLiteral(" ->") +
                      NewName,
                  false, false);
    SendBrowseWord(idDest, "RFile", {OldName, NewName}, QStringLiteral("[RenameFile]"));
  });
}

void TQXTCHostFiles::DeleteFileOrDir(const QString& idDest, const QString& FilePath) {
  Guard("DeleteFileOrDir", [&] {
    if (const auto text = SendBrowseWord(idDest, "DFile", {FilePath}, QStringLiteral("[DeleteFileOrDir]")))
      FCtx.WriteLog(QStringLiteral("[DeleteFileOrDir] ") + *text, false, false);
  });
}

// Has no Guard, so both callers wrap it in theirs. The packet is handed over once, without the
// retries of SendListLoop.
void TQXTCHostFiles::SendDeleteList(const QString& idDest, const QStringList& ListTodelete, bool Old) {
  const auto peer = FCtx.GetPeer(idDest);
  if (!peer) return;
  // R is the type that ReceiveFilesList takes only from a controller holding the file right.
  const QByteArray pack = MakeListPack(ListTodelete, QLatin1Char('R'), Old);
  if (!pack.isEmpty()) peer->SendFileListToPeer(pack);
  FCtx.WriteLog(Old ? QStringLiteral("[DeleteFilesOrDirectoryOO] ") + ListTodelete.join(QLatin1Char('#'))
                    : QStringLiteral("[DeleteFilesOrDirectory] ") + ListTodelete.join(QStringLiteral("\r\n")),
                false, false);
}

void TQXTCHostFiles::DeleteFilesOrDirectory(const QString& idDest, const QStringList& ListTodelete) {
  Guard("DeleteFilesOrDirectory", [&] { SendDeleteList(idDest, ListTodelete, false); });
}

void TQXTCHostFiles::DeleteFilesOrDirectoryOO(const QString& idDest, const QStringList& ListTodelete) {
  Guard("DeleteFilesOrDirectoryOO", [&] { SendDeleteList(idDest, ListTodelete, true); });
}

void TQXTCHostFiles::Makedir(const QString& idDest, const QString& Dir) {
  Guard("Makedir", [&] {
    FCtx.WriteLog(QStringLiteral("[Makedir] ") + idDest + QLatin1Char(' ') + Dir, false, false);
    SendBrowseWord(idDest, "MkDir", {Dir}, QStringLiteral("[Makedir]"));
  });
}

// ---- Remote file system, host side ---------------------------------------------------------------

void TQXTCHostFiles::ListFolderTo(const QString& idPeer, const QString& NameFolder, bool Old) {
  // Has no Guard of its own; whoever calls it, directly or through SendListingOfParent, must
  // already be inside one.
  const QString tag = Old ? QStringLiteral("[SendFileListToPeerOO]: GetFilesList ")
                          : QStringLiteral("[SendFileListToPeer]: GetFilesList ");
  FCtx.WriteLog(tag + NameFolder, false, false);
  QStringList list;
  ListFolderEntries(NameFolder, QString(), list);
  SendListLoop(idPeer, MakeListPack(list, QLatin1Char('L'), Old));
  // The count is what was found in the folder; it is logged whether or not the peer took the list.
  FCtx.WriteLog(tag + NameFolder + QStringLiteral(" Count ") + QString::number(list.size()), false, false);
}

// Answers GListFile in the current packet format; its OO twin answers GListFileOO with the same
// listing in the older one.
void TQXTCHostFiles::SendDirecotryFilesListToPeer(const QString& idPeer, const QString& NameFolder) {
  Guard("SendFileListToPeer", [&] { ListFolderTo(idPeer, NameFolder, false); });
}

void TQXTCHostFiles::SendDirectoryFilesListToPeerOO(const QString& idPeer, const QString& NameFolder) {
  Guard("SendFileListToPeerOO", [&] { ListFolderTo(idPeer, NameFolder, true); });
}

void TQXTCHostFiles::SendListingOfParent(const QString& idPeer, const QString& Path) {
  QString p = Path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  // The trailing slashes had to go first: "/a/b/" becomes "/a/b", so its last part is the entry
  // itself and not an empty name. A lone "/" is kept by the size test.
  const QString parent = SlashExtractFilePath(p);
  // A path with no absolute parent gets no listing.
  if (parent.startsWith(QLatin1Char('/'))) ListFolderTo(idPeer, parent, false);
}

void TQXTCHostFiles::FileRename(const QString& idPeer, const QString& OldName, const QString& NewName) {
  Guard("FileRename", [&] {
    if (OldName.isEmpty() || NewName.isEmpty()) return;
    QString why;
    // Success sends nothing back; only a failed rename leads to an answer, the listing of the
    // folder that held OldName.
    if (FB_Rename(OldName, NewName, &why)) return;
    FCtx.WriteLog(QStringLiteral("[FileRename] ") + why, true, false);
    // The browser renamed the entry already: it gets the folder as it is.
    SendListingOfParent(idPeer, OldName);
  });
}

// Folders and files are answered in different ways. Each removed folder is reported at once
// through the callback with its own FDeleted text, while file names are gathered and go out
// together in one FsDeleted at the end.
void TQXTCHostFiles::DeleteEntriesAndAnswer(const QString& idPeer, const QString& FileList, int Limit,
                                            const QString& Tag) {
  FCtx.WriteLog(Tag + QStringLiteral(": Delete File or directory ") + FileList, false, false);
  QStringList entries = FileList.split(QLatin1Char('<'));
  // The cut comes before empty names are skipped, so these use up places too: with a limit of 2,
  // "a<<b" leaves "a" and an empty name, and "b" is not touched.
  if (entries.size() > Limit) entries = entries.mid(0, Limit);
  QString deleted;
  for (int i = 0; i < entries.size(); ++i) {
    const QString& e = entries.at(i);
    if (e.isEmpty()) continue;
    // A leading "." marks a folder, as in "./home/u/x". The mark is cut off for the log only;
    // FB_DeleteEntries gets the entry with it.
    const bool folder = e.startsWith(QLatin1Char('.'));
    FCtx.WriteLog(Tag + (folder ? QStringLiteral(": Delete Directory ") + e.mid(1) : QStringLiteral(": Delete file ") + e),
                  false, false);
    // One entry per call keeps i, the place in the request, in step with the names that come back;
    // the "<" rule below depends on it.
    const QStringList files = FB_DeleteEntries(
        {e},
        [&](const QString& gone) {
          FCtx.WriteLog(Tag + QStringLiteral(": Send delete folder ") + gone, false, false);
          Answer(idPeer, FB_AnswerFDeleted(gone));
        },
        [&](const QString& m) { FCtx.WriteLog(Tag + QStringLiteral(": ") + m, true, false); });
    for (const QString& file : files) {
      // With the limit of eight, three deleted files give "a<b<c<" while eight give "a<b<" and so
      // on up to "h" with no "<" after it. DeleteFiles uses another limit, so there each name is
      // followed by "<".
      deleted += file;
      // Only the last name a delete word can take goes without its "<".
      if (!(Limit == kDeleteWordNames && i == kDeleteWordNames - 1)) deleted += QLatin1Char('<');
    }
  }
  // Empty when the request held only folders or when no file could be deleted; then no FsDeleted
  // goes out.
  if (!deleted.isEmpty()) {
    const QString text = FB_Command(QStringLiteral("FsDeleted"), {deleted}).value_or(QString());
    FCtx.WriteLog(Tag + QStringLiteral(": Send delete files ") + text, false, false);
    Answer(idPeer, text);
  }
  // A name that could not go gets no answer: the browser takes away only the rows answered.
}

// The same work as the DFile word but without its limit of eight names; INT_MAX leaves the list
// uncut.
void TQXTCHostFiles::DeleteFiles(const QString& idPeer, const QString& FileList) {
  Guard("DeleteFiles", [&] { DeleteEntriesAndAnswer(idPeer, FileList, INT_MAX, QStringLiteral("[DeleteFiles]")); });
}

void TQXTCHostFiles::CreateDirectory(const QString& idPeer, const QString& DirName) {
  Guard("CreateDirectory", [&] {
    if (DirName.isEmpty()) return;
    FCtx.WriteLog(QStringLiteral("[CreateDirectory]: Make dir ") + DirName, false, false);
    const QString made = FB_MakeDir(DirName);
    const QString text = made.isEmpty() ? QString() : FB_AnswerDCreated(made);
    // Covers a folder that could not be made as well as an answer that came back empty. In both
    // cases the peer gets the parent's listing and sees what is really there.
    if (text.isEmpty()) {
      FCtx.WriteLog(QStringLiteral("[CreateDirectory]: cannot make ") + DirName, true, false);
      SendListingOfParent(idPeer, DirName);
      return;
    }
    FCtx.WriteLog(QStringLiteral("[CreateDirectory]: Send dir created: ") + made, false, false);
    // The answer names what FB_MakeDir returned, not the text that was asked for.
    Answer(idPeer, text);
  });
}

void TQXTCHostFiles::DoSendMeDir(const QString& idPeer, const QString& FileName, const QString& DestPath) {
  Guard("DoSendMeDir", [&] {
    if (!FCtx.GetPeer(idPeer)) return;
    // A relative name would be resolved against this process's working folder, so it is turned
    // down before anything is listed.
    if (!FileName.startsWith(QLatin1Char('/'))) {
      FCtx.WriteLog(QStringLiteral("[DoSendMeDir] not an absolute folder"), true, false);
      return;
    }
    QStringList tree;
    UT_ListFolderTree(FileName, DestPath, tree, QLatin1Char('|'));
    // Lines whose names hold the separator or what the packet cannot carry stay here.
    QStringList list;
    list.reserve(tree.size());
    for (const QString& line : tree) {
      // A good line has three fields and so exactly two separators. A file named "x|y" brings a
      // third, which would shift the fields after it, so its line is left out and logged while the
      // rest of the tree still goes.
      if (line.count(QLatin1Char('|')) == 2 && FB_NameCarriable(line.section(QLatin1Char('|'), 0, 0)) &&
          FB_NameCarriable(line.section(QLatin1Char('|'), 2, 2)))
        list.append(line);
      else
        FCtx.WriteLog(QStringLiteral("[DoSendMeDir] entry left out: ") + line.section(QLatin1Char('|'), 0, 0), true,
                      false);
    }
    // S is a type that ReceiveFilesList at the other end takes only from a host. The call may
    // block for as long as SendListLoop keeps trying.
    SendFilesListToPeer(idPeer, list, QLatin1Char('S'));
  });
}

// ---- Answers at the controller -------------------------------------------------------------------

void TQXTCHostFiles::DirIsCreated(const QString& idPeer, const QString& DirName) {
  Guard("DirIsCreated", [&] {
    FCtx.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: Dir created ") + DirName, false, false);
    if (const auto v = Viewer(idPeer)) v->AddDirectoryToFileBrowser(DirName);
  });
}

void TQXTCHostFiles::FileIsRemoved(const QString& idPeer, const QString& FileName) {
  Guard("FileIsRemoved", [&] {
    const auto v = Viewer(idPeer);
    // Without a viewer for this peer there is nothing to update, and the answer is dropped without
    // a log line.
    if (!v) return;
    FCtx.WriteLog(QStringLiteral("[FileIsRemoved]: File deleted ") + FileName, false, false);
    v->RemovedFile(FileName);
  });
}

void TQXTCHostFiles::FilesIsRemoved(const QString& idPeer, const QString& FileList) {
  Guard("FilesIsRemoved", [&] {
    const auto v = Viewer(idPeer);
    if (!v) return;
    // Empty parts are kept, so "a<b<" reaches the viewer as "a", "b" and an empty name.
    const QStringList list = FileList.split(QLatin1Char('<'));
    FCtx.WriteLog(QStringLiteral("[FilesIsRemoved]: Files deleted ") + FileList, false, false);
    v->RemovedFiles(list);
  });
}

void TQXTCHostFiles::DoSendPathToForm(const QString& idPeer, const QString& DropPath) {
  Guard("DoSendPathToForm", [&] {
    if (!FCtx.GetPeer(idPeer)) return;
    if (const auto v = Viewer(idPeer)) v->SendPathToForm(DropPath);
  });
}

// ---- File-transfer relays ------------------------------------------------------------------------

void TQXTCHostFiles::RequestFile(int LungChunk, const QString& idDest, const QString& FileName, std::int64_t FileSize,
                                 const QString& DestPath, const QString& SourceDevice, const QString& DestDevice,
                                 int Attempt, QChar CallerType, bool OnFileTransfer, bool OnClipboard) {
  Guard("RequestFile", [&] {
    const auto transfer = Transfer();
    if (!transfer || !FCtx.GetPeer(idDest)) return;
    // The file transfer takes Attempt and CallerType before the two devices, unlike this method's
    // own order. The devices are both strings, so swapping them would still compile.
    transfer->RequestFile(LungChunk, idDest, FileName, FileSize, DestPath, Attempt, CallerType, SourceDevice,
                          DestDevice, OnFileTransfer, OnClipboard);
  });
}

void TQXTCHostFiles::DoRequestFile(const QString& idPeer, int LungChunk, const QString& FileName,
                                   std::int64_t FileSize, const QString& DestPath, int Attempt, QChar CallerType,
                                   bool OnFileTransfer, bool OnClipboard) {
  Guard("DoRequestFile", [&] {
    const auto peer = FCtx.GetPeer(idPeer);
    if (!peer) return;
    // The file comes from the peer, so the peer's device is the source and this side, "PC", the
    // destination. RequestFile looks the peer up once more and has its own Guard.
    RequestFile(LungChunk, idPeer, FileName, FileSize, DestPath, peer->GetDevice(), QStringLiteral("PC"), Attempt,
                CallerType, OnFileTransfer, OnClipboard);
  });
}

void TQXTCHostFiles::DoSendFileInfo(const QString& idPeer, int LungChunk, const QString& FileName,
                                    const QString& idFile, const QString& DestPath, QChar CallerType,
                                    bool OnFileTransfer, bool OnClipboard, const QString& Compression, int Attempt) {
  Guard("DoSendFileInfo", [&] {
    const auto peer = FCtx.GetPeer(idPeer);
    const auto transfer = Transfer();
    // The peer is needed for its device name and the file transfer for the call, so without either
    // one nothing is sent.
    if (!peer || !transfer) return;
    transfer->SendFileInfo(LungChunk, idPeer, FileName, idFile, DestPath, CallerType, OnFileTransfer, OnClipboard,
                           peer->GetDevice(), Compression, Attempt);
  });
}

void TQXTCHostFiles::DoStartRequestChunks(const QString& idPeer, const QString& IdFile, std::int64_t FileSize,
                                          int NChunks, const QString& FCheckSum, bool FileInUse, bool onFileTransfer,
                                          const QString& LastWrite, const QString& FileCompression, QChar RQType,
                                          int FileAttribute) {
  Guard("DoStartRequestChunks", [&] {
    const auto transfer = Transfer();
    if (!transfer) return;
    // An empty file has no chunk to ask for, so it is closed at once. The test comes before
    // FileInUse, so an empty file that is in use is closed in the same way.
    if (FileSize == 0 || NChunks == 0) {
      FCtx.WriteLog(QStringLiteral("[ClientWebRTCReceiveData]: call Close0kFileTransfer "), false, false);
      transfer->Close0kFileTransfer(IdFile, RQType, 0, QString());
    } else if (!FileInUse) {
      // Chunks are requested only for a file that is not in use; a file in use goes to the branch
      // below, which acts for RQType H alone.
      transfer->StartRequestChunks(idPeer, IdFile, NChunks, FCheckSum, FileSize, FileAttribute, LastWrite, RQType,
                                   FileCompression);
    } else if (RQType == QLatin1Char('H')) {
      transfer->SetFileInUse(IdFile, idPeer, QString(), FileSize, onFileTransfer);
    }
  });
}

void TQXTCHostFiles::DoCheckusumSetOK(const QString& idPeer, const QString& IdFile, int ReqChunk, QChar RQType) {
  Guard("DoCheckusumSetOK", [&] {
    // The file transfer answers the confirmation of a group, whoever receives it.
    const auto peer = FCtx.GetPeer(idPeer);
    // A missing peer does not stop the confirmation: the last argument is then false, the same as
    // for a peer that does not allow JSON file transfer.
    if (const auto transfer = Transfer())
      transfer->ConfirmChunkGroup(idPeer, IdFile, ReqChunk, RQType, peer && peer->GetAllowJSONFileTransfer());
  });
}

void TQXTCHostFiles::DoFileTransferComplete(const QString& IdFile, QChar RQType) {
  Guard("DoFileTransferComplete", [&] {
    const auto transfer = Transfer();
    const auto list = ListOf(RQType);
    if (!transfer || !list) return;
    FCtx.WriteLog(QStringLiteral("[DoFileTransferComplete] DeleteFileFromList ") + IdFile, false, false);
    // The list is derived from RQType: C gives list R and H gives list Q. Both values go along,
    // since the call takes the list and the caller type separately.
    transfer->DeleteFileFromList(IdFile, TQXTCFileTrasnferStatus::FTS_Completed, *list, RQType);
  });
}

void TQXTCHostFiles::DoSetFileInVerifingStatus(const QString& IdFile, QChar RQType) {
  Guard("DoSetFileInVerifingStatus", [&] {
    const auto transfer = Transfer();
    const auto list = ListOf(RQType);
    if (transfer && list) transfer->SetFileInVerifingStatus(IdFile, *list, RQType);
  });
}

void TQXTCHostFiles::DoVerFileFailed(const QString& IdFile, bool FileInUse, QChar RQType) {
  Guard("DoVerFileFailed", [&] {
    const auto transfer = Transfer();
    const auto list = ListOf(RQType);
    if (!transfer || !list) return;
    // The error is set first, before the call below takes the entry from its list.
    transfer->SetFileInError(IdFile, RQType);
    FCtx.WriteLog(QStringLiteral("[DoVerFileFailed] DeleteFileFromList FTS_FileError ") + IdFile, false, false);
    // FileInUse changes only the status given as the reason; the entry is removed either way.
    transfer->DeleteFileFromList(
        IdFile, FileInUse ? TQXTCFileTrasnferStatus::FTS_FileInUse : TQXTCFileTrasnferStatus::FTS_FileError, *list,
        RQType);
  });
}

void TQXTCHostFiles::DoIsVerifyEnded(const QString& idPeer, const QString& IdFile, QChar RQType) {
  Guard("DoIsVerifyEnded", [&] {
    const auto transfer = Transfer();
    // While the check still runs nothing is sent. Once it has ended, the peer gets for example
    // "|FileComplete|C|id|", with the empty first part that puts the word at index 1.
    if (transfer && transfer->IsVerifyEnded(IdFile, RQType))
      Answer(idPeer, QStringLiteral("|FileComplete|") + RQType + QLatin1Char('|') + IdFile + QLatin1Char('|'));
  });
}

void TQXTCHostFiles::DoFileTransferInError(const QString& IdFile, QChar RQType) {
  Guard("DoFileTransferInError", [&] {
    const auto transfer = Transfer();
    const auto list = ListOf(RQType);
    if (!transfer || !list) return;
    FCtx.WriteLog(QStringLiteral("[DoFileTransferInError] DeleteFileFromList ") + IdFile, false, false);
    // Removes the entry with the error status, without the SetFileInError call that
    // DoVerFileFailed makes first.
    transfer->DeleteFileFromList(IdFile, TQXTCFileTrasnferStatus::FTS_FileError, *list, RQType);
  });
}

void TQXTCHostFiles::DoSetFileTrasferProgres(const QString& idPeer, const QString& IdFile, const QString& Filename,
                                             const QString& DestPath, TTRansferType TrasnferType,
                                             std::int64_t FileSize, std::int64_t ByteReceive, int FileProg,
                                             bool OnClipboard, QChar RQType) {
  Guard("DoSetFileTrasferProgres", [&] {
    // Without an id the progress cannot be tied to a transfer, so it is logged and dropped before
    // the file transfer is fetched.
    if (IdFile.isEmpty()) return FCtx.WriteLog(QStringLiteral("[DoSetFileTrasferProgres] IdFile void "), true, false);
    const auto transfer = Transfer();
    if (!transfer) return;
    // RQType picks the call, and any other value reports nothing. The two calls take the byte
    // counts in opposite order: received before size for H, size before received for C. Both are
    // 64-bit integers, so a mix-up would compile.
    if (RQType == QLatin1Char('H'))
      transfer->SyncOnSendBytes(IdFile, ByteReceive, FileSize, FileProg, true, true, false);
    else if (RQType == QLatin1Char('C'))
      transfer->SyncOnHostEventFileTransfer(IdFile, idPeer, FileSize, Filename, DestPath, TrasnferType,
                                            TQXTCFileTrasnferStatus::FTS_Transferring, ByteReceive, FileProg,
                                            TFT_Event::TFT_Progress, OnClipboard, false, true);
  });
}

// Call does not run when there is no file transfer, so a caller must preset its result. The
// reference is held alive only for the length of Call and must not be stored.
void TQXTCHostFiles::WithTransfer(const char* Where, const std::function<void(IFileTransfer&)>& Call) {
  Guard(Where, [&] {
    if (const auto transfer = Transfer()) Call(*transfer);
  });
}

bool TQXTCHostFiles::WriteFileChunk(const QString& idFile, const QByteArray& Buff, int Chunk, QChar CallerType,
                                    QString& Compression) {
  // False also stands for a missing file transfer and for a write that raised; the caller cannot
  // tell these apart by the result.
  bool written = false;
  WithTransfer("WriteFileChunk", [&](IFileTransfer& t) {
    written = t.WriteFileChunk(idFile, Buff, Chunk, CallerType, Compression, QString());
  });
  return written;
}

TQXTCFileTrasnferStatus TQXTCHostFiles::FileTransferStatus(const QString& idFile, QChar CallerType) {
  // The default for a missing file transfer or a failed query, so a caller reads either one as a
  // file in error and not as a transfer still under way.
  auto status = TQXTCFileTrasnferStatus::FTS_FileError;
  WithTransfer("FileTransferStatus", [&](IFileTransfer& t) { status = t.FileTransferStatus(idFile, CallerType); });
  return status;
}
