// One computer of the two-instance test: its machine root comes from CORVANE_ROOT, its ID and
// GUID are kept in a file of that root, it logs in to the signalling server and reports on
// standard output ("ID <id> <guid>", "HOME <shown id>|<shown password>", "PEER <type> <from>
// <payload>"); standard input takes "send <to> <type> [payload]" and "quit".
//   signalling_instance --port N --ca FILE --password PW

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QUuid>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "FakeFormHooks.h"
#include "UN_GlobalVars.h"
#include "UN_Ini.h"
#include "UN_SignallingClient.h"

// Loads the identity from the root into the global variables, hands the client a set of hooks, and
// then lets the event loop carry everything. Logins read their values from those globals, and an
// ID and GUID given to the save hook are written back to identity.ini, so the next start on the
// same root presents them again. Messages from peers leave as lines on standard output, while
// lines on standard input become envelopes to peers. The hooks must be filled in before the client
// is built, since it receives a copy of them.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int port = 0;
  QString ca, password;
  // Arguments are read in pairs, so a last name without a value is ignored. A port that is not a
  // number becomes 0 through atoi and ends in the usage message.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--port") port = std::atoi(argv[i + 1]);
    else if (a == "--ca") ca = QString::fromLocal8Bit(argv[i + 1]);
    else if (a == "--password") password = QString::fromLocal8Bit(argv[i + 1]);
  }
  const QString root = qEnvironmentVariable("CORVANE_ROOT");
  if (port <= 0 || root.isEmpty()) {
    std::fprintf(stderr, "usage: CORVANE_ROOT=DIR signalling_instance --port N --ca FILE --password PW\n");
    return 2;
  }
  QDir().mkpath(root);
  const QString identity = root + "/identity.ini";
  GV_IDRemote.set(IniReadString(identity, "ZED", "id", "", false));
  GV_GuidRemote.set(IniReadString(identity, "ZED", "guid", "", false));
  // The installation's device secret: made once, kept beside the ID.
  GV_Device_GUID.set(IniReadString(identity, "ZED", "device", "", false));
  if (GV_Device_GUID.get().isEmpty()) {
    GV_Device_GUID.set(QUuid::createUuid().toString(QUuid::WithoutBraces));
    IniWriteString(identity, "ZED", "device", GV_Device_GUID.get(), false);
  }
  GV_TemporaryPassword.set(password);
  GV_PasswordMode.set("A");

  TFakeSignallingFormHooks h;
  // Reads the globals at each call instead of capturing them, so a later login carries the values
  // they hold by then.
  h.LoginValuesFn = [] {
    TSignalLoginValues v;
    v.password_remote = GV_TemporaryPassword.get();
    v.id_remote = GV_IDRemote.get();
    v.remote_guid = GV_GuidRemote.get();
    v.device_guid = GV_Device_GUID.get();
    v.computer_name = "instance";
    return v;
  };
  h.SaveRemoteIDAndGUIDFn = [identity](const QString& id, const QString& guid) {
    IniWriteString(identity, "ZED", "id", id, false);
    IniWriteString(identity, "ZED", "guid", guid, false);
  };
  h.PeerMessageFn = [](const QString& text) {
    const TServerText t = SP_ReadServerText(text);
    // std::endl flushes each line, which a reader at the other end of a pipe needs to see it at
    // once.
    std::cout << "PEER " << SP_Str(t.Json, "type").toStdString() << " " << SP_Str(t.Json, "from").toStdString() << " "
              << SP_Str(t.Json, "payload").toStdString() << std::endl;
  };
  // The hook needs the client, which does not exist yet, so it captures this pointer by reference.
  // It must be set before the connection starts, as the hook dereferences it unchecked.
  TSignallingClient* clientPtr = nullptr;
  h.IdAndPasswordChangedFn = [&clientPtr] {
    std::cout << "ID " << GV_IDRemote.get().toStdString() << " " << GV_GuidRemote.get().toStdString() << std::endl;
    std::cout << "HOME " << clientPtr->HomePageId().toStdString() << "|" << clientPtr->HomePagePassword().toStdString()
              << std::endl;
  };
  TSignallingClient client(nullptr, std::make_unique<TFakeSignallingFormHooks>(h));
  clientPtr = &client;
  TSignalEndpoint e;
  e.Host = "127.0.0.1";
  e.Port = port;
  e.CaFile = ca;
  client.Connection().SetEndpoint(e);
  client.Connection().StartSocketConnection();

  QSocketNotifier input(0, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      // At end of input the descriptor stays readable, so the notifier would keep firing if left
      // enabled. Closing standard input thus ends the program just as "quit" does.
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    // A read may end inside a line or hold several: from "send 5 init\nqu" the first line is
    // handled and "qu" waits in pending for the rest.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const QStringList words = QString::fromStdString(pending.substr(0, nl)).split(' ');
      pending.erase(0, nl + 1);
      if (words.value(0) == "quit") {
        app.quit();
      } else if (words.value(0) == "send" && words.size() >= 3) {
        TSignalOwnValues own;
        own.id = GV_IDRemote.get();
        own.remoteguid = GV_GuidRemote.get();
        // Joining from the fourth word on restores a payload with spaces: "send 5 offer a b" gives
        // "a b", and "send 5 init" gives an empty payload.
        client.Connection().SendToSocketServer(
            PrepareJSONMessage(own, words[1], words[2], words.mid(3).join(' '), TSignalQuality::VQ_Medium));
      }
    }
  });
  return app.exec();
}
