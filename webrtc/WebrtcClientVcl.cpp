/*
 * Binds the WebRTC engine library, builds its factory, ICE list and constraints on activation, and
 * carries descriptions, candidates, statistics and connection states between the engine and the
 * application's events. Calls from the application look a peer up by id in FPeers and go on to the
 * engine; results come back through the Do... methods and StatsHandler, which raise an event.
 * SetActive(true) must run before connections are made, because CreatePeerConnection uses the
 * factory and server list stored there. Public methods that call the engine check Bound() first.
 * WriteLog keeps its lines in memory until SetLogFileName names a file.
 */
#include "WebrtcClientVcl.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <exception>

#include "MachineRoot.h"
#include "RTCCallbackContexts.h"
#include "RTCGlobalFunctions.h"
#include "SPDCodecUtils.h"
#include "UN_GlobalFunctions.h"

namespace {

using TClientContexts = TCallbackContexts<TWebRtcClientVcl>;

// Lines kept in memory before the log file is named; older ones give way.
constexpr int kEarlyLogLimit = 2000;

// what() returns plain bytes, read here in the system's local encoding.
QString exceptionText(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

QString handleText(TRtcHandle h) { return QString::number(h); }

// Gives null when the peer is null or is another implementation of IPeer, so callers that use the
// result directly must test it.
std::shared_ptr<TPeer> asPeer(const std::shared_ptr<IPeer>& peer) { return std::dynamic_pointer_cast<TPeer>(peer); }

// Fills the size slot of FLocalRenderer. The preview needs no separate size notice, since
// RenderLocalFrame gets width and height with each frame.
void noSize(void*, std::int32_t, std::int32_t) {}

}  // namespace

// ---- Construction and destruction -----------------------------------------------------------

TWebRtcClientVcl::TWebRtcClientVcl(const QString& EngineLibrary) {
  // No file name can be set yet, so the constructor's lines go to the in-memory log and reach the
  // file when SetLogFileName replays them.
  WriteLog(QStringLiteral("[Constructor] Start"));
  for (auto& slot : FEndPoints) slot.store(false);
  FReadyForConnection = BindNativeEngineLibrary(FBindError, EngineLibrary);
  if (FReadyForConnection) {
    // Must be stored before AudioExports() is asked: that test compares this number with 8 and
    // would answer false while it is still 0.
    FLibraryMajor = NativeEngineVersion().Major;
    jingle::rtc_init();
    jingle::rtc_set_debug_level(2);
    if (AudioExports()) CreateAudioModules();
  }
  WriteLog(QStringLiteral("[Constructor] End"));
}

// Teardown goes from the users of the engine to the engine itself: preview thread, callback
// context, peers, queued factory ends, capture, audio, and the library last. Unloading earlier
// would leave the steps before it calling into code that is gone.
TWebRtcClientVcl::~TWebRtcClientVcl() {
  {
    // The flag changes under the lock so that a thread testing it under the same lock before it
    // waits cannot miss the wake that follows.
    std::lock_guard lock(FPreviewLock);
    FPreviewStop = true;
  }
  FPreviewWake.notify_all();
  FPreviewThread.Release();
  // From here on a statistics callback that looks this context up finds no component and drops its
  // values.
  TClientContexts::Unregister(FContext);

  // Peers that nobody else holds end here and close their connections.
  FPeers.Clear();
  // The ends of the factories deactivated before: what their connections still send leaves first.
  FFactoryEnds.Close(TOrderedQueue::TClose::Drain);
  if (Bound()) {
    // The capture calls records of this object: it must end before they go.
    if (FVideoSource.load()) StopStreaming();
    FLocalSystemTrack.store(0);
    // exchange(0) takes the handle and clears the field in one step, so the same factory cannot be
    // destroyed twice.
    if (const TRtcHandle f = FFactoryMicrophone.exchange(0)) jingle::rtc_destroy_factory(f);
    DestroyAudioModules();
  }
  if (FReadyForConnection) UnloadNativeEngineLibrary();
}

// Registration waits for the first use because weak_from_this() is still empty inside the
// constructor: the owning shared_ptr does not exist until that has returned. call_once keeps it to
// one registration, even when several threads add peers together.
void* TWebRtcClientVcl::ComponentContext() {
  std::call_once(FContextOnce, [this] {
    FContext = TClientContexts::Register(weak_from_this());
    FLocalRenderer = {FContext, &noSize, &TWebRtcClientVcl::RenderLocalFrame};
  });
  return FContext;
}

// ---- Own log --------------------------------------------------------------------------------

QString TWebRtcClientVcl::LogFileName() const {
  std::lock_guard lock(FLogLock);
  return FLogFileName;
}

// Before a file is named, the log is one string of lines ended by CR LF. At the limit the oldest
// line, up to and including its first CR LF, is cut before the new one is added: with 2000 lines
// held, the count drops to 1999 and returns to 2000.
void TWebRtcClientVcl::WriteLog(const QString& Text) {
  std::lock_guard lock(FLogLock);
  if (FLogFileName.isEmpty()) {
    if (FEarlyLogLines >= kEarlyLogLimit) {
      FEarlyLog.remove(0, FEarlyLog.indexOf(QLatin1String("\r\n")) + 2);
      --FEarlyLogLines;
    }
    FEarlyLog += QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') + Text +
                 QStringLiteral("\r\n");
    ++FEarlyLogLines;
    return;
  }
  WriteLogLine(Text);
}

// The caller must hold FLogLock, which guards the file name and the line counter. The file is
// opened and closed for each line, so the path follows the date and a new day starts a new file
// without further handling.
void TWebRtcClientVcl::WriteLogLine(const QString& Text) {
  try {
    const QString path =
        FLogFileName + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
    corvane::platform::ensureDir(QFileInfo(path).absolutePath());
    QFile file(path);
    // Readable by the support staff's tools, writable by the program only, whatever the umask.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, mode)) return;
    // An empty file gets the UTF-8 byte order mark first, so it stands only at the start, before
    // the first line.
    if (file.size() == 0) file.write("\xEF\xBB\xBF");
    ++FLogLineNumber;
    // The number has at least two digits: 7 gives [07] and 123 gives [123]. The counter is not
    // reset when the date changes, so numbering runs on from one daily file into the next.
    const QString line = QLatin1Char('[') + QStringLiteral("%1").arg(FLogLineNumber, 2, 10, QLatin1Char('0')) +
                         QStringLiteral("] ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                         QLatin1Char(' ') + Text + QStringLiteral("\r\n");
    file.write(line.toUtf8());
  } catch (...) {
    // Goes to the global log, not to WriteLog: FLogLock is already held here and is not recursive,
    // so WriteLog would block on it.
    GF_WriteLog(QStringLiteral("[WriteLogLine] EX unknown"));
  }
}

void TWebRtcClientVcl::SetLogFileName(const QString& Value) {
  // Held over the whole replay, so lines from other threads come after the early ones and not
  // between them. An empty name sends later lines back to memory.
  std::lock_guard lock(FLogLock);
  FLogFileName = Value;
  if (Value.isEmpty()) return;
  if (!FEarlyLog.isEmpty()) {
    WriteLogLine(QStringLiteral("--- INIT LOG (costruttore) ---"));
    // The text ends in CR LF, so the split yields an empty last piece, which is skipped. Each
    // replayed line keeps its original time after the time of writing.
    for (const QString& line : FEarlyLog.split(QStringLiteral("\r\n")))
      if (!line.isEmpty()) WriteLogLine(line);
    WriteLogLine(QStringLiteral("--- FINE INIT LOG ---"));
    FEarlyLog.clear();
    FEarlyLogLines = 0;
  }
  if (!FBindError.isEmpty()) WriteLogLine(QStringLiteral("[Errors] : ") + FBindError);
}

// ---- Activation -----------------------------------------------------------------------------

void TWebRtcClientVcl::SetActive(bool Value) {
  // Makes activations and deactivations run one at a time. Without a bound library the method only
  // clears the peers, and FActive keeps its value.
  std::lock_guard lock(FActiveLock);
  // Done in both directions: existing connections belong to the factory and lists of the previous
  // activation and must not outlive the switch.
  FPeers.Clear();
  if (!Bound()) return;
  if (Value) {
    try {
      // A library below major version 8 has no audio modules here, so its factory is created with
      // handle 0 in place of a module.
      if (!AudioExports()) {
        WriteLog(QStringLiteral("[SetActive] rtc_create_factory "));
        FFactory.store(jingle::rtc_create_factory(0));
      } else {
        // From version 8 on, a second factory is tied to the microphone module; it is made only
        // when that module exists.
        const TRtcHandle mic = FAdmMicrophone.load();
        if (mic) {
          FFactoryMicrophone.store(jingle::rtc_create_factory(mic));
          WriteLog(QStringLiteral("[SetActive] FactoryMicrophone (NORMALE) creata: ") +
                   handleText(FFactoryMicrophone.load()));
        } else {
          WriteLog(QStringLiteral("[SetActive] FactoryMicrophone NON creata - FAdmMicrophone non presente"));
        }
        // The main factory's audio source depends on the role: the controlling side gets the
        // microphone module, the other side the system sound module, so that it can send what the
        // computer plays.
        if (FIsControl.load()) {
          FFactory.store(jingle::rtc_create_factory(mic));
          WriteLog(QStringLiteral("[SetActive] Factory (NORMALE) creata: ") + handleText(FFactory.load()));
        } else {
          FFactory.store(jingle::rtc_create_factory(FAdmSystem.load()));
          WriteLog(QStringLiteral("[SetActive] Factory (LOOPBACK) creata: ") + handleText(FFactory.load()));
        }
      }
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[SetActive] FFactory create EX ") + exceptionText(e));
    }

    // The engine gets a snapshot of FIceServers. Changing the servers later has no effect on new
    // connections until the next activation builds another list.
    const TRtcHandle list = jingle::rtc_create_iceservers();
    FIceServerList.store(list);
    for (int i = 0; i < FIceServers.Count(); ++i) {
      const TIceServer& server = FIceServers.Items(i);
      jingle::rtc_add_iceserver(list, server.Url.toUtf8().constData(), server.UserName.toUtf8().constData(),
                                server.Password.toUtf8().constData());
    }

    const TRtcHandle constraints = jingle::rtc_create_constraints();
    FConstraints.store(constraints);
    // The second argument picks the option group: 1 for mandatory, 0 for optional. Values are
    // passed as text, hence BoolToText.
    const TRtcHandle mandatory = jingle::rtc_get_options(constraints, 1);
    jingle::rtc_add_option(mandatory, "OfferToReceiveAudio",
                           BoolToText(FPeerConnectionConstraints.ReceiveAudio).toUtf8().constData());
    jingle::rtc_add_option(mandatory, "OfferToReceiveVideo",
                           BoolToText(FPeerConnectionConstraints.ReceiveVideo).toUtf8().constData());
    const TRtcHandle optional = jingle::rtc_get_options(constraints, 0);
    jingle::rtc_add_option(optional, "DtlsSrtpKeyAgreement",
                           BoolToText(FPeerConnectionConstraints.DtlsSrtpKeyAgreement).toUtf8().constData());
    // Library-wide: the policy of every connection made from now on.
    jingle::rtc_add_option(optional, "CorvaneIceTransportPolicy", FRelayOnly.load() ? "relay" : "all");
  } else {
    // Streaming stops while the factory behind its tracks still exists; the constraints, server
    // list and factory go afterwards.
    if (FInStreaming.load()) StopStreaming();
    if (const TRtcHandle c = FConstraints.exchange(0)) jingle::rtc_destroy_constraints(c);
    if (const TRtcHandle l = FIceServerList.exchange(0)) jingle::rtc_destroy_iceservers(l);
    if (const TRtcHandle f = FFactory.exchange(0)) EndFactory(f);
  }
  FActive.store(Value);
}

// The library's end of a factory waits until the connections closed before it have handed
// their last words to the far side, or have given up on a far side that stopped
// acknowledging (a second or more when it has gone). A deactivation does not wait for that:
// a new activation follows at once (a controller's next "init", the signalling back). The
// ends run one after the other on a thread of this component, and the component's own end
// waits for them, so that what was closed still leaves before the program ends.
void TWebRtcClientVcl::EndFactory(TRtcHandle Factory) {
  // Capturing this is sound because the destructor drains FFactoryEnds before it unloads the
  // library and before the members go.
  auto end = [this, Factory] {
    const bool destroyed = jingle::rtc_destroy_factory(Factory) == 0;
    WriteLog(destroyed ? QStringLiteral("[SetActive] rtc_destroy_factory destroyed ")
                       : QStringLiteral("[SetActive] rtc_destroy_factory not destroyed "));
  };
  // When the queue takes no more work, the factory is destroyed on the calling thread instead, so
  // it is not left behind; the caller then waits for it.
  if (!FFactoryEnds.Post(end)) end();
}

// ---- Peers ----------------------------------------------------------------------------------

std::shared_ptr<TPeer> TWebRtcClientVcl::AddPeer(const QString& id, int endpoint, bool PeerisControl,
                                                 const TPeerValues& PeerValues) {
  // Returns null when the peer cannot be created or the registry refuses it; in both cases the
  // endpoint is not marked as taken.
  WriteLog(QStringLiteral("[AddPeer] Start"));
  WriteLog(QStringLiteral("[AddPeer] Create Peer"));
  const TPeerType type = PeerisControl ? TPeerType::TPType_Control : TPeerType::TPType_Host;
  std::shared_ptr<TPeer> peer;
  try {
    // shared_from_this() throws unless the component is owned by a shared_ptr; the handler below
    // turns that into a null result.
    peer = TPeer::Create(shared_from_this(), id, endpoint, PeerValues.Device, type);
    // The values and the statistics record are filled before the peer enters the registry, so
    // another thread that finds it by id does not meet a half-filled peer.
    peer->SetIpaddress_public(PeerValues.Ipaddress_public);
    peer->SetIpaddress_lan(PeerValues.Ipaddress_lan);
    peer->SetComputer_name(PeerValues.Computer_name);
    peer->SetComputer_descr(PeerValues.Computer_descr);
    peer->SetOrganization_name(PeerValues.Organization_name);
    peer->SetVersionRemote(PeerValues.VersionRemote);
    peer->SetFullversionRemote(PeerValues.FullRemoteVersion);
    peer->SetShareFiles(PeerValues.ShareFiles);
    peer->SetShareClipboard(PeerValues.ShareClipboard);
    peer->SetOnlyWieving(PeerValues.AllowOnlyWieving);
    peer->SetNeedApprovation(PeerValues.NeedApprovation);
    peer->SetIsSession0(PeerValues.isSession0);
    peer->SetGuid(PeerValues.Guid);
    peer->SetPrivateMode(PeerValues.PrivateMode);
    peer->SetJSonVer(PeerValues.JSONVer);
    *peer->StatsRecord() = {ComponentContext(), peer->Context(), &TWebRtcClientVcl::StatsHandler,
                            &TWebRtcClientVcl::StatsComplete};

    WriteLog(QStringLiteral("[AddPeer] AddOrReplace"));
    if (!FPeers.AddOrReplace(peer)) return nullptr;
    // Only a controlling peer is handed the local tracks here, and only those that exist at this
    // moment. The microphone also needs audio calls to be enabled.
    if (PeerisControl) {
      WriteLog(QStringLiteral("[AddPeer] isControl"));
      if (const TRtcHandle track = FLocalVideoTrack.load()) {
        WriteLog(QStringLiteral("[AddPeer] setLocalVideoTrack "));
        peer->SetLocalVideoTrack(track);
      }
      const TRtcHandle mic = FLocalMicTrack.load();
      if (FAudioCallEnabled.load() && mic) {
        WriteLog(QStringLiteral("[AddPeer] setLocalAudioTrack (FAudioCallEnabled)  "));
        peer->SetLocalAudioTrack(mic);
      }
    }
    WriteLog(QStringLiteral("[AddPeer] set endpoint"));
    // Numbers outside 0 to 19 are accepted but occupy no slot. The 20 that FindEndPoint returns
    // when all are taken therefore marks nothing.
    if (endpoint >= 0 && endpoint < kEndPoints) FEndPoints[endpoint].store(true);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[AddPeer] EX ") + exceptionText(e));
    return nullptr;
  }
  return peer;
}

void TWebRtcClientVcl::ReleaseEndPoint(int endpoint) {
  if (endpoint >= 0 && endpoint < kEndPoints) FEndPoints[endpoint].store(false);
}

// The peer leaves the registry first, so a later call for the same id finds nothing and returns
// false without a second event.
bool TWebRtcClientVcl::CloseCall(const QString& id, bool LastConnection) {
  const std::shared_ptr<IPeer> removed = FPeers.RemoveById(id);
  if (!removed) return false;
  const auto peer = asPeer(removed);
  // After rtc_close no callback of this connection runs; the peer drops any that raced it.
  if (peer) peer->ConnectionClosed();
  if (Bound() && removed->GetPc()) jingle::rtc_close(removed->GetPc(), LastConnection ? 1 : 0);
  ReleaseEndPoint(removed->GetEndPoint());
  // Raised last, when the connection is closed and the endpoint free, so a handler can add a new
  // peer in the same slot at once.
  OnRemoveRemoteStream.Raise(peer);
  return true;
}

// Lets no exception through to the caller, including one thrown by a handler of
// OnRemoveRemoteStream.
void TWebRtcClientVcl::RemovePeer(const QString& IdPeer) {
  try {
    CloseCall(IdPeer, false);
  } catch (...) {
    WriteLog(QStringLiteral("[RemovePeer] EX unknown"));
  }
}

// Returns the lowest free slot, or kEndPoints when none is left: with 0 and 1 taken and 2 free it
// gives 2. Nothing is reserved; AddPeer marks the slot.
int TWebRtcClientVcl::FindEndPoint() const {
  for (int i = 0; i < kEndPoints; ++i)
    if (!FEndPoints[i].load()) return i;
  return kEndPoints;
}

// A number out of range counts as not taken, so false does not mean that the number is usable.
bool TWebRtcClientVcl::EndPointTaken(int endpoint) const {
  return endpoint >= 0 && endpoint < kEndPoints && FEndPoints[endpoint].load();
}

bool TWebRtcClientVcl::GetPeer(const QString& peerId, std::shared_ptr<IPeer>& peer) {
  return FPeers.TryGetPeer(peerId, peer);
}
bool TWebRtcClientVcl::ContainPeer(const QString& peerId) { return FPeers.Exists(peerId); }
int TWebRtcClientVcl::CountPeer() { return FPeers.Count(); }

TRtcHandle TWebRtcClientVcl::CreatePeerConnection(PeerConnectionCallback* observer) {
  if (!Bound()) return 0;
  // The readers are installed right after creation, from the table as it is now. The table has 256
  // entries, so each index fits the 8-bit tag.
  const TRtcHandle pc = jingle::rtc_create_peerconnection(FFactory.load(), FIceServerList.load(), observer);
  // A library without length readers hands every message up as it came.
  if (pc && jingle::rtc_set_length_reader)
    for (std::size_t tag = 0; tag < FLengthReaders.size(); ++tag)
      if (const TMessageLengthReader reader = FLengthReaders[tag].load())
        jingle::rtc_set_length_reader(pc, std::uint8_t(tag), reader);
  return pc;
}

void TWebRtcClientVcl::AddLocalStreamToPeer(TRtcHandle pc) {
  if (Bound() && pc) jingle::rtc_add_stream(pc, FLocalStream.load());
}

// ---- Offer, answer, candidates --------------------------------------------------------------

QString TWebRtcClientVcl::ReorderForCodec(const QString& sdp) const {
  // The default branch serves every setting other than VP9 and AV1, including the initial VP8,
  // with the H264 order.
  switch (FVideoCodec.load()) {
    case TVideoCodec::VP9: return ReorderVideoCodecs(sdp, CodecOrderVP9());
    case TVideoCodec::AV1: return ReorderVideoCodecs(sdp, CodecOrderAV1());
    default: return ReorderVideoCodecs(sdp, CodecOrderH264());
  }
}

// Only starts the work: the engine reports the finished description to the peer's observer, and
// DoCreateSuccess turns a description into the event for the signalling.
void TWebRtcClientVcl::CreateOffer(const QString& peerId) {
  std::shared_ptr<IPeer> peer;
  if (!Bound() || !FPeers.TryGetPeer(peerId, peer)) return;
  // One copy taken under the lock, so the three bit rates passed on belong to the same setting
  // even if another thread changes it meanwhile.
  const TVideoConstraints v = VideoConstraints();
  if (jingle::rtc_create_offer(peer->GetPc(), peer->GetSdpObserver(), v.StartBitRate, v.MinBitRate, v.MaxBitRate) != 0)
    WriteLog(QStringLiteral("[CreateOffer] refused by the engine (peer ") + peerId + QLatin1Char(')'));
}

void TWebRtcClientVcl::CreateAnswer(const QString& peerId, const QString& sdpType, const QString& sdp) {
  std::shared_ptr<IPeer> peer;
  if (!Bound() || !FPeers.TryGetPeer(peerId, peer)) return;
  // An answer is made against the other side's offer, so the remote description must be handed
  // over before the answer is requested.
  SetAndReorderRemoteSDP(peerId, sdpType, sdp);
  const TVideoConstraints v = VideoConstraints();
  if (jingle::rtc_create_answer(peer->GetPc(), peer->GetSdpObserver(), v.StartBitRate, v.MinBitRate, v.MaxBitRate) != 0)
    WriteLog(QStringLiteral("[CreateAnswer] refused by the engine (peer ") + peerId + QLatin1Char(')'));
}

// Returns the text as handed to the engine, reordered when video calls are enabled. Without a
// library or a known peer it returns the input unchanged and applies nothing.
QString TWebRtcClientVcl::SetAndReorderRemoteSDP(const QString& peerId, const QString& sdpType, const QString& sdp) {
  QString result = sdp;
  std::shared_ptr<IPeer> peer;
  if (!Bound() || !FPeers.TryGetPeer(peerId, peer)) return result;
  if (FVideoCallEnabled.load()) result = ReorderForCodec(sdp);
  const TRtcHandle description =
      jingle::rtc_create_sdp(sdpType.toUtf8().constData(), result.toUtf8().constData());
  if (jingle::rtc_set_sdp(peer->GetPc(), description, 0, peer->GetSdpObserver()) != 0)
    WriteLog(QStringLiteral("[SetAndReorderRemoteSDP] remote description refused by the engine (peer ") + peerId +
             QLatin1Char(')'));
  return result;
}

void TWebRtcClientVcl::DoCreateSuccess(const std::shared_ptr<IPeer>& peer, TRtcHandle description) {
  if (!Bound()) return;
  const std::int32_t typeLength = jingle::rtc_get_sdpTypeSize(description);
  const std::int32_t textLength = jingle::rtc_get_sdpSize(description);
  if (typeLength <= 0 || textLength <= 0) {
    WriteLog(QStringLiteral("[DoCreateSuccess] sdp length 0 "));
    return;
  }
  // One byte more than the length passed to the engine, so the last one stays zero and ends the
  // string. A type of length 5, such as "offer", gets 6 bytes.
  QByteArray type(typeLength + 1, '\0');
  QByteArray text(textLength + 1, '\0');
  if (!jingle::rtc_get_sdp_var(description, type.data(), typeLength, text.data(), textLength)) {
    WriteLog(QStringLiteral("[DoCreateSuccess] rtc_get_sdp_var false "));
    return;
  }
  const QString sdpType = QString::fromUtf8(type.constData());
  QString sdp = QString::fromUtf8(text.constData());

  // The block up to the next separator is diagnosis only: it counts the audio sections and looks
  // for the two local track names, without changing the description.
  const QString separator = QStringLiteral("[SDP VERIFICATION] ========================================");
  WriteLog(separator);
  WriteLog(QStringLiteral("[SDP TYPE] ") + sdpType);
  WriteLog(QStringLiteral("[SDP AUDIO COUNT] Numero sezioni m=audio trovate: ") +
           QString::number(sdp.count(QStringLiteral("m=audio"))));
  WriteLog(sdp.contains(QLatin1String("ARDAMSa0_system"))
               ? QStringLiteral("[SDP AUDIO] Track SISTEMA (ARDAMSa0_system) TROVATA in SDP")
               : QStringLiteral("[SDP AUDIO] Track SISTEMA (ARDAMSa0_system) MANCANTE in SDP - PROBLEMA!"));
  WriteLog(sdp.contains(QLatin1String("ARDAMSa0_mic"))
               ? QStringLiteral("[SDP AUDIO] Track MICROFONO (ARDAMSa0_mic) TROVATA in SDP")
               : QStringLiteral("[SDP AUDIO] Track MICROFONO (ARDAMSa0_mic) MANCANTE in SDP"));
  WriteLog(separator);

  // Our own description gets the same codec order as the remote one, so both sides of the
  // negotiation follow the chosen codec. The checks above saw the text before this change.
  if (FVideoCallEnabled.load()) sdp = ReorderForCodec(sdp);
  OnSdpCreateSuccess.Raise(asPeer(peer), sdpType, sdp);
}

// Takes a candidate that came from the far side. alabel is the index of the media section as text:
// " 1 " is trimmed and gives 1, while an empty or non-numeric label drops the candidate.
void TWebRtcClientVcl::AddIceCandidate(const QString& peerId, const QString& aid, const QString& alabel,
                                       const QString& acandidate) {
  try {
    std::shared_ptr<IPeer> peer;
    if (!Bound() || !FPeers.TryGetPeer(peerId, peer)) return;
    bool ok = false;
    const int mline = alabel.trimmed().toInt(&ok);
    if (!ok) return;  // not a number: the candidate is ignored
    const TRtcHandle candidate =
        jingle::rtc_create_candidate(aid.toUtf8().constData(), mline, acandidate.toUtf8().constData());
    if (jingle::rtc_add_candidate(peer->GetPc(), candidate) != 0)
      WriteLog(QStringLiteral("[AddIceCandidate] candidate refused by the engine (peer ") + peerId + QLatin1Char(')'));
  } catch (...) {
    WriteLog(QStringLiteral("[AddIceCandidate] EX unknown"));
  }
}

// The opposite direction of AddIceCandidate: reads a candidate found by the engine and raises it
// for the signalling. It asks for the sizes first and adds a byte for the closing zero, as
// DoCreateSuccess does.
void TWebRtcClientVcl::DoAddIceCandidate(const std::shared_ptr<IPeer>& peer, TRtcHandle candidate) {
  if (!Bound()) return;
  const std::int32_t midLength = jingle::rtc_get_CandidateMidSize(candidate);
  const std::int32_t textLength = jingle::rtc_get_CandidateSize(candidate);
  if (midLength <= 0 || textLength <= 0) {
    WriteLog(QStringLiteral("[DoAddIceCandidate] candidate size 0 "));
    return;
  }
  QByteArray mid(midLength + 1, '\0');
  QByteArray text(textLength + 1, '\0');
  std::int32_t mline = 0;
  if (!jingle::rtc_get_candidate_var(candidate, &mline, mid.data(), midLength, text.data(), textLength)) {
    WriteLog(QStringLiteral("[DoAddIceCandidate] rtc_get_candidate_var false "));
    return;
  }
  OnIceCandidate.Raise(asPeer(peer), int(mline), QString::fromUtf8(mid.constData()),
                       QString::fromUtf8(text.constData()));
}

// ---- Status, bit rates, statistics ----------------------------------------------------------

void TWebRtcClientVcl::ApplyBitrates(const std::shared_ptr<IPeer>& peer, const TVideoConstraints& values) {
  // Two levels are set: the video sender, if the peer has one, gets limits and frame rate, and the
  // connection as a whole gets start, minimum and maximum. Without a sender the frame rate is not
  // applied.
  if (!Bound() || !peer) return;
  if (const TRtcHandle sender = peer->GetSenderInterface())
    jingle::rtc_set_video_bitrate(sender, values.MinBitRate, values.MaxBitRate, values.MaxFramerate);
  jingle::rtc_setBitrate(peer->GetPc(), values.StartBitRate, values.MinBitRate, values.MaxBitRate);
}

void TWebRtcClientVcl::PeerStatusChanged(const std::shared_ptr<IPeer>& peer, TWebrtcState state) {
  // The component's general bit rates are applied only when the connection completes while a
  // single peer is registered; with two or more this step is skipped. The event is raised for each
  // state either way.
  if (state == TWebrtcState::COMPLETED && FPeers.Count() == 1) ApplyBitrates(peer, VideoConstraints());
  OnStatusChanged.Raise(asPeer(peer), state);
}

void TWebRtcClientVcl::GetStats(const QString& peerId) {
  std::shared_ptr<IPeer> peer;
  if (!Bound() || !FPeers.TryGetPeer(peerId, peer)) return;
  // The cast is needed because the record belongs to TPeer. It carries the contexts set in
  // AddPeer, by which StatsHandler finds the component and the peer again.
  if (const auto p = asPeer(peer)) jingle::rtc_get_stats(p->GetPc(), p->StatsRecord());
}

// Called by the engine once for each value. Both pointers are registered contexts, not objects;
// the lookups give shared pointers that keep component and peer alive while the event runs.
void TWebRtcClientVcl::StatsHandler(void* arg, void* pc, const char* id, std::int64_t ts, const char* type,
                                    const char* key, const char* value) {
  try {
    const auto self = TClientContexts::Lookup(arg);
    const auto peer = TCallbackContexts<TPeer>::Lookup(pc);
    if (!self || !peer) return;  // values for a peer that has gone are dropped
    // A null string from the engine becomes an empty QString.
    const auto text = [](const char* s) { return s ? QString::fromUtf8(s) : QString(); };
    self->OnGetStats.Raise(peer, text(id), ts, text(type), text(key), text(value));
  } catch (...) {
    // An exception from a handler must not travel into the library that called this function. The
    // global log is used because the component may no longer exist.
    GF_WriteLog(QStringLiteral("[StatsHandler] EX unknown"));
  }
}

// The values have already been raised one by one, so nothing is left to do at the end of a round;
// the record still gets a function to call.
void TWebRtcClientVcl::StatsComplete(void*, void*) {}

// Zero or more is the number of bytes waiting; each failure gives -2. An engine answer of -1
// therefore becomes -2, while 4096 passes unchanged.
std::int64_t TWebRtcClientVcl::GetDCBufferedAmount(TRtcHandle DC) {
  try {
    if (!Bound()) return -2;
    // The engine answers a negative count for a channel it does not know: a failed call.
    const std::int64_t amount = jingle::rtc_get_buffered_amount(DC);
    return amount < 0 ? -2 : amount;
  } catch (...) {
    WriteLog(QStringLiteral("[GetDCBufferedAmount] EX unknown"));
    return -2;
  }
}

bool TWebRtcClientVcl::GetDcStatistics(TRtcHandle DC, std::int64_t& MaxSendQueueSize, int& MessagesSent,
                                       int& MessagesReceived, std::int64_t& BytesSent, std::int64_t& BytesReceived) {
  if (!Bound()) return false;
  // The engine writes 32-bit counts, so it gets locals of that exact type. Once the library is
  // bound both message counts are overwritten even if the call fails; when it is not, all outputs
  // stay untouched.
  std::int32_t sent = 0, received = 0;
  const bool ok = jingle::rtc_get_dc_statistics(DC, &MaxSendQueueSize, &sent, &received, &BytesSent, &BytesReceived);
  MessagesSent = sent;
  MessagesReceived = received;
  return ok;
}

void TWebRtcClientVcl::SessionNumber(int SessionNumber) {
  if (Bound()) jingle::SetSessionNumber(SessionNumber);
}

// ---- Receivers ------------------------------------------------------------------------------

void TWebRtcClientVcl::SetReceiver(std::uint8_t Tag, TMessageReceiver Receiver) {
  // The receiver is wrapped before the lock is taken, so the lock covers only the exchange of a
  // pointer. An empty receiver is stored as null.
  auto p = Receiver ? std::make_shared<const TMessageReceiver>(std::move(Receiver)) : nullptr;
  std::lock_guard lock(FReceiversLock);
  FReceivers[Tag] = std::move(p);
}

// The returned pointer keeps the receiver alive, so the caller can run it without the lock even if
// SetReceiver replaces it meanwhile. Null means that none is registered for the tag.
std::shared_ptr<const TMessageReceiver> TWebRtcClientVcl::Receiver(std::uint8_t Tag) {
  std::lock_guard lock(FReceiversLock);
  return FReceivers[Tag];
}

// A plain function pointer in an atomic slot, so no lock is needed, unlike for the receivers. An
// 8-bit tag cannot leave the table of 256.
void TWebRtcClientVcl::SetLengthReader(std::uint8_t Tag, TMessageLengthReader Reader) {
  FLengthReaders[Tag].store(Reader);
}

// Handlers run on the calling thread before this returns, so slow drawing holds up whoever
// delivered the frame.
void TWebRtcClientVcl::RenderFrame(bool Local, bool YuvFrame, int Rotation, const QString& id, int width, int height) {
  OnRenderFrame.Raise(this, Local, YuvFrame, Rotation, id, width, height);
}
