#pragma once
// The lines of the local pipes between the main program and its sibling programs (desktop
// viewer, file-transfer viewer, chat, inbox viewer, printer preview, pipe bridge, service): one
// JSON object per line whose "command" names it. This file holds every command word, the one
// writer of a line, the table a receiver dispatches by, and the encoders and decoders of the
// lines that carry structure. Both ends use it: a line is written here and read here.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "QXTCJsonRead.h"

// The command words, spelt as the programs speak them.
namespace PipeCmd {
// Between the main program and a viewer's session pipe.
inline constexpr char HELLO[] = "HELLO";
inline constexpr char DISEXT[] = "DISEXT";
inline constexpr char GOFOGRD[] = "GOFOGRD";
inline constexpr char TABADD[] = "TABADD";
inline constexpr char ACTDONE[] = "ACTDONE";
inline constexpr char createsuccess[] = "createsuccess";
inline constexpr char candidate[] = "candidate";
inline constexpr char CONTOHOST[] = "CONTOHOST";
inline constexpr char DISTOHOST[] = "DISTOHOST";
inline constexpr char UPDSST[] = "UPDSST";
inline constexpr char CONSTAT[] = "CONSTAT";
inline constexpr char GRPADB[] = "GRPADB";
inline constexpr char ADDTAB[] = "ADDTAB";
inline constexpr char RIGHTS[] = "RIGHTS";
inline constexpr char REFTOP[] = "REFTOP";
inline constexpr char REPREV[] = "REPREV";
inline constexpr char Answer[] = "Answer";
inline constexpr char SEMEFO[] = "SEMEFO";
inline constexpr char AUTOELEVATE[] = "AUTOELEVATE";
inline constexpr char ADDNOTE[] = "ADDNOTE";
inline constexpr char DISNOTE[] = "DISNOTE";
inline constexpr char CRECHAT[] = "CRECHAT";
inline constexpr char OPENCHAT[] = "OPENCHAT";
inline constexpr char INVCON[] = "INVCON";
inline constexpr char WAKEUPME[] = "WAKEUPME";
inline constexpr char SECLTXT[] = "SECLTXT";
inline constexpr char SECLFIL[] = "SECLFIL";
inline constexpr char RECLFI[] = "RECLFI";
// Chat.
inline constexpr char SENDCHATMSG[] = "SENDCHATMSG";
inline constexpr char RECEIVECHATMSG[] = "RECEIVECHATMSG";
inline constexpr char OPENCHATROOM[] = "OPENCHATROOM";
inline constexpr char CLOSECHATROOM[] = "CLOSECHATROOM";
inline constexpr char VIEWCHATROOM[] = "VIEWCHATROOM";
// Every sibling.
inline constexpr char WHOIAM[] = "WHOIAM";
inline constexpr char CHANGELANG[] = "CHANGELANG";
inline constexpr char DEBUGMODE[] = "DEBUGMODE";
// The file-transfer viewer.
inline constexpr char FILETRANS[] = "FILETRANS";
inline constexpr char PREPARECLIPFILE[] = "PREPARECLIPFILE";
inline constexpr char SETCLIP[] = "SETCLIP";
inline constexpr char SETSHCLIP[] = "SETSHCLIP";
inline constexpr char STOCLIP[] = "STOCLIP";
inline constexpr char CTRDISCONNECT[] = "CTRDISCONNECT";
inline constexpr char ABORTCLIP[] = "ABORTCLIP";
inline constexpr char ABORTDDF[] = "ABORTDDF";
// The pipe bridge.
inline constexpr char HIDEWALPAPER[] = "HIDEWALPAPER";
inline constexpr char SHOWWALPAPER[] = "SHOWWALPAPER";
inline constexpr char OPENURL[] = "OPENURL";
inline constexpr char REQCPIPE[] = "REQCPIPE";
inline constexpr char REQTISHOW[] = "REQTISHOW";
inline constexpr char RESTICHICON[] = "RESTICHICON";
inline constexpr char PROXYINFO[] = "PROXYINFO";
inline constexpr char REQMOTCB[] = "REQMOTCB";
inline constexpr char COMMANDLINE[] = "COMMANDLINE";
inline constexpr char REQQUIT[] = "REQQUIT";
inline constexpr char REQDISERVICE[] = "REQDISERVICE";
inline constexpr char REQLOGOUT[] = "REQLOGOUT";
inline constexpr char CLIPCHANGE[] = "CLIPCHANGE";
inline constexpr char CLIPCHANGETXT[] = "CLIPCHANGETXT";
// Instances, the service and the invitations.
inline constexpr char TERMINATE[] = "TERMINATE";
inline constexpr char WAKEUP[] = "WAKEUP";
inline constexpr char WAKEUPNEO[] = "WAKEUPNEO";
inline constexpr char CONNTOHOST[] = "CONNTOHOST";
inline constexpr char STARTINSESSION[] = "STARTINSESSION";
inline constexpr char CLOSEAREMOTE[] = "CLOSEAREMOTE";
inline constexpr char MUTLIUSER[] = "MUTLIUSER";
inline constexpr char CRTSKRE[] = "CRTSKRE";
inline constexpr char INVITELIST[] = "INVITELIST";
inline constexpr char GIVEMEINVITE[] = "GIVEMEINVITE";
inline constexpr char OTPCONN[] = "OTPCONN";
inline constexpr char DELETEBYID[] = "DELETEBYID";
inline constexpr char DELETEALL[] = "DELETEALL";
// Printing.
inline constexpr char PRINT[] = "PRINT";
inline constexpr char SPOOLERSTART[] = "SPOOLERSTART";
inline constexpr char SPOOLEREND[] = "SPOOLEREND";
inline constexpr char WHTOPRINT[] = "WHTOPRINT";
inline constexpr char RECIVED[] = "RECIVED";
inline constexpr char PRTHIFI[] = "PRTHIFI";
}  // namespace PipeCmd

// The kinds a sibling announces with WHOIAM ("clienttype").
namespace PipeClient {
inline constexpr char CLICHAT[] = "CLICHAT";
inline constexpr char INBOX[] = "INBOX";
inline constexpr char CLIPIPE[] = "CLIPIPE";
inline constexpr char CLIREW[] = "CLIREW";
inline constexpr char QXPRINT[] = "QXPRINT";
inline constexpr char QXPRPRW[] = "QXPRPRW";
}  // namespace PipeClient

using TPipeJson = nlohmann::ordered_json;

// ---- the writer and the readers of one line ----
// A line's text: compact, UTF-8 kept as it is, "/" not escaped, invalid UTF-8 replaced.
QString PipeLine(const TPipeJson& Line);
// A line of the word alone: {"command":Word}.
TPipeJson PipeWord(const char* Word);
// The object of a line's text; nullopt when the text is no JSON object.
std::optional<TPipeJson> PipeParse(const QString& Text);
// A value as text: a text as it is, null as "", any other value as its JSON text.
QString PipeValueText(const TPipeJson& Value);
// A member as text ("" when absent or null; other values as their JSON text).
QString PipeText(const TPipeJson& Object, const char* Key);
// A member that is a text; "" for any other value or none (for ends that take only texts).
QString PipeString(const TPipeJson& Object, const char* Key);
// The line's command word ("" when it has none).
QString PipeCommandOf(const TPipeJson& Line);
// The text of a balloon (REQTISHOW) as the person reads it, in a tray, a desktop notification
// or the program's window: each "*" of the text marks a line break.
QString PipeBalloonShown(const QString& Text);

// One receiver's table: a row per command word. A line whose word has no row is left alone.
class TPipeCommandTable {
 public:
  using THandler = std::function<void(const TPipeJson& Line)>;
  TPipeCommandTable& On(const char* Word, THandler Handler);
  TPipeCommandTable& On(std::initializer_list<const char*> Words, const THandler& Handler);
  // Runs the row of the line's word; false when the line has no row.
  bool Dispatch(const TPipeJson& Line) const;
  bool Has(const QString& Word) const { return _rows.contains(Word); }

 private:
  QHash<QString, THandler> _rows;
};

// ---- the table of commands ----
// The pipe a command travels: a desktop viewer's session pipe, or the main program's pipe
// server (every other sibling and a starting instance).
enum class TPipeRoad : std::uint8_t { Session, Server };
// The way it goes: to the main program, or from it to a sibling.
enum class TPipeWay : std::uint8_t { ToMain, FromMain };
// One command of the table and the arguments its line may carry besides "command".
struct TPipeCommandRow {
  const char* Word;
  TPipeRoad Road;
  TPipeWay Way;
  QSet<QString> Keys;            // each a text
  QSet<QString> StructuredKeys;  // each an object or an array, read by the command's handler
};
// Every row, in the table's order.
const std::vector<TPipeCommandRow>& PipeCommandRows();
// The row of a word on a road and way; nullptr when the table has none.
const TPipeCommandRow* PipeCommandRowOf(TPipeRoad Road, TPipeWay Way, const QString& Word);
// Whether every key of Line besides "command" is an argument of Row of the right kind; the
// first that is not goes to Refused.
bool PipeArgumentsFit(const TPipeCommandRow& Row, const TPipeJson& Line, QString* Refused = nullptr);

// The handlers of one end for the rows of a road and way: a handler is taken only for a word the
// table lists there, and a line finds its handler through its row.
template <class Handler>
class TPipeHandlers {
 public:
  TPipeHandlers(TPipeRoad Road, TPipeWay Way) : _road(Road), _way(Way) {}
  // False, and nothing taken, for a word without a row.
  bool On(const char* Word, Handler H) {
    const TPipeCommandRow* row = PipeCommandRowOf(_road, _way, QString::fromLatin1(Word));
    if (!row) return false;
    _handlers.insert(row, std::move(H));
    return true;
  }
  struct TFound {
    const TPipeCommandRow* Row = nullptr;
    const Handler* Run = nullptr;  // null when the row has no handler here
  };
  TFound Find(const QString& Word) const {
    TFound f{PipeCommandRowOf(_road, _way, Word), nullptr};
    if (!f.Row) return f;
    const auto it = _handlers.constFind(f.Row);
    if (it != _handlers.cend()) f.Run = &it.value();
    return f;
  }

 private:
  TPipeRoad _road;
  TPipeWay _way;
  QHash<const TPipeCommandRow*, Handler> _handlers;
};

// ---- lines with structure ----

// One ICE server of HELLO; the user name and password as HELLO carries them (scrambled hex).
struct TPipeIceServer {
  QString Id, URL, Type, Trasport, Username, Password;
  int Port = 0;
};
// HELLO: what the main program hands a desktop viewer once its pipe is connected. Numbers and
// switches go as text ("1"/"0"); Rendering is written only when set.
struct TPipeHello {
  QString HostPassword, Language, DbUserPath, VideoQuality, ComputerName, ComputerDescr, OrganizationName,
      VersionRemote, IpLan, Ip, HostLastDirectory, RecordingPath, LocalSnapshotsPath, LastPath, OperatorToken,
      DomainBasedOnLanguageName, Rendering;
  std::uint64_t MHandle = 0;
  bool PromptForNote = false, AutoRecordingSession = false, FitToWindowAtConnection = false, ConfirmClosing = false,
       IsNotElevated = false, SystemAudioEnabled = false;
  int ThumbnailWidth = 0, ThumbnailHeight = 0;  // read back bounded to 0..1024
  std::vector<TPipeIceServer> Servers;          // read back: those with a URL, in order
  TPipeJson Encode() const;
  static TPipeHello Decode(const TPipeJson& Line);
};

// A session description made by a viewer's engine, and one of its candidates (the m-line
// index goes as text).
TPipeJson PipeCreateSuccess(const QString& Type, const QString& Sdp);
TPipeJson PipeCandidate(int MLine, const QString& Mid, const QString& Candidate);
struct TPipeSdp {
  QString Type, Sdp;
  static TPipeSdp Decode(const TPipeJson& Line);
};
struct TPipeCandidate {
  QString Label, Id, Candidate;
  static TPipeCandidate Decode(const TPipeJson& Line);
};

// The state of one file of a transfer.
struct TPipeFileTrans {
  QString IdFile, FileName, Destination, Control, Operation, Status;
  int Progress = 0;
  std::int64_t FileSize = 0;
  bool OnClipboard = false, DragDropFile = false;
  TPipeJson Encode() const;
  static TPipeFileTrans Decode(const TPipeJson& Line);
};

// The viewer asks for the start of a session to the host; the main program answers with the
// host's description.
TPipeJson PipeConToHostAsk(const QString& IdHost);
struct TPipeConToHost {
  QString ComputerDescr, ComputerName, Country, IpLan, IpPublic, Language, OrganizationName, OsVersionNumber,
      OsVersionFull, Username, VersionRemote, ScreenHeight, ScreenWidth, Device, SessionId, PcCpu, MacAddress,
      GuidHost;
  bool ServiceInstalled = false, NotAllowAddAddressbook = false, IsOnBook = false;
  std::uint32_t PcRam = 0;
  int ActiveMonitor = 0, NumMonitor = 0;
  TPipeJson Encode() const;
  static TPipeConToHost Decode(const TPipeJson& Line);
};

// The session's duration and, when there is one, its thumbnail in the named mapping.
struct TPipeThumbnail {
  QString Id;
  std::int64_t Seconds = 0;
  bool HasImage = false;  // "img_name" present (it may be empty: duration only)
  QString ImageName;
  int Width = 0, Height = 0;
  std::int64_t BufferSize = 0;
  TPipeJson Encode() const;
  static TPipeThumbnail Decode(const TPipeJson& Line);
};

// The session ended after Seconds.
TPipeJson PipeDisToHost(const QString& IdHost, std::int64_t Seconds, const QString& SessionId);
