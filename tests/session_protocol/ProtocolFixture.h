#pragma once
// The component on the fake engine with its log switched on: texts handed to the dispatcher
// from a thread of its own, the log read back, and the text messages sent to peers.

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <thread>
#include <vector>

#include "ComponentFixture.h"

namespace session_test {

class ProtocolFixture : public DesktopControl {
 protected:
  void SetUp() override {
    DesktopControl::SetUp();
    ASSERT_TRUE(logDir.isValid());
    dc->SetLogPath(logDir.path() + "/");
    dc->SetLogActive(true);
  }
  // Handled on a thread of its own, so the dispatch is done when this returns.
  void receive(const TPeerRef& peer, const QString& text) {
    std::thread([&] { dc->ClientWebRTCReceiveData(peer, text); }).join();
  }
  // The log up to a mark written now.
  QString log() {
    const QString mark = QStringLiteral("[T] mark %1").arg(++marks);
    dc->WriteLog(mark, true, true);
    const QString file = logDir.path() + "/QXTC_DControl_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    QString text;
    EXPECT_TRUE(WaitFor([&] {
      QFile f(file);
      if (!f.open(QIODevice::ReadOnly)) return false;
      text = QString::fromUtf8(f.readAll());
      return text.contains(mark);
    }));
    return text;
  }
  // The text messages (tag "0") sent so far, without their tag.
  std::vector<std::string> sentTexts() {
    std::vector<std::string> out;
    for (const auto& s : fake_engine::SentMessages())
      if (!s.bytes.empty() && s.bytes[0] == '0') out.push_back(s.bytes.substr(1));
    return out;
  }

  QTemporaryDir logDir;
  int marks = 0;
};

}  // namespace session_test
