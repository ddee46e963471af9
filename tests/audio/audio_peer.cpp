// One computer of the sound tests and benchmarks: one TWebRtcClientVcl on the real engine
// library, on the PulseAudio server it is given, spoken to through lines on standard input
// and output.
//   in:  "SETUP host|controller <PULSE_SERVER> <DISPLAY or -> <system audio 0|1> <voice call 0|1> <log file>",
//        "OFFER <peer id>" (host), "PEER <peer id>" (controller), SDP/ICE lines,
//        "SYSTEM 0|1", "VOICE 0|1", "MUTE 0|1", "CPU?", "QUIT"
//   out: "READY", "UP", "ERROR <what>", SDP/ICE lines, "STATUS <state>", "REMOTE <peer id>",
//        "DONE <word>", "CPU <milliseconds of processor time>"
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <sys/resource.h>

#include "ClientLink.h"

namespace {

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

long long cpuMilliseconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000LL + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  const QString engine = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
  say("READY");

  std::shared_ptr<TWebRtcClientVcl> client;
  QString remoteId;
  std::function<void(const std::string&)> onSignal;
  bool host = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "SETUP" && !client) {
      std::string role, pulse, display;
      std::string logFile;
      int system = 0, voice = 0;
      in >> role >> pulse >> display >> system >> voice >> logFile;
      host = role == "host";
      // Still one thread: the environment is ours to change.
      ::setenv("PULSE_SERVER", pulse.c_str(), 1);
      if (display != "-") ::setenv("DISPLAY", display.c_str(), 1);
      client = std::make_shared<TWebRtcClientVcl>(engine);
      if (!client->ReadyForConnection()) {
        say("ERROR bind");
        return 1;
      }
      if (!logFile.empty()) client->SetLogFileName(QString::fromLocal8Bit(logFile.c_str()));
      client->OnStatusChanged.Set([](const TPeerSender&, TWebrtcState s) { say("STATUS " + std::to_string(int(s))); });
      client->OnAddRemoteStream.Set([](const TPeerSender& p) { say("REMOTE " + p->GetIdPeer().toStdString()); });
      client->SetIsControl(!host);
      client->SetAudioCallEnabled(true);
      client->SetSystemAudioEnabled(system != 0);
      client->SetVoiceCallActive(voice != 0);
      client->SetActive(true);
      if (host) {
        TVideoConstraints video;
        video.MaxFramerate = 15;
        client->SetVideoConstraints(video);
        client->SetCameraId(999);
      } else {
        client->SetVideoCallEnabled(false);
      }
      if (host || voice) client->StartStreaming();
      say("UP");
    } else if (!client) {
      if (word == "QUIT") break;
      say("ERROR no setup");
    } else if (word == "OFFER" || word == "PEER") {
      std::string id;
      in >> id;
      remoteId = QString::fromStdString(id);
      onSignal = signalling(client, remoteId, say);
      TPeerValues values;
      values.Device = QStringLiteral("PC");
      values.FullRemoteVersion = 40800001;
      client->AddPeer(remoteId, client->FindEndPoint(), word == "OFFER", values);
      if (word == "OFFER") client->CreateOffer(remoteId);
      say("DONE " + word);
    } else if (word == "SDP" || word == "ICE") {
      if (onSignal) onSignal(line);
    } else if (word == "SYSTEM" || word == "VOICE" || word == "MUTE") {
      int on = 0;
      in >> on;
      if (word == "SYSTEM") on ? client->EnableSystemAudio() : client->DisableSystemAudio();
      if (word == "VOICE") client->SetVoiceCallActive(on != 0);
      if (word == "MUTE") client->MuteRemoteSystemAudio(on != 0);
      say("DONE " + word);
    } else if (word == "CPU?") {
      say("CPU " + std::to_string(cpuMilliseconds()));
    } else if (word == "QUIT") {
      break;
    }
  }
  if (client) {
    client->SetActive(false);
    client.reset();
  }
  (void)host;
  return 0;
}
