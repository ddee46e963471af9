#pragma once
// Shared pieces of the account dialog tests: a recording stand-in of the main window, a fake
// account layer, a bounded event pump, and the folder for screenshots.

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "UN_AccountFormsHost.h"
#include "EventPump.h"

namespace corvane::test::accounts {

class RecordingFormsHost : public IAccountFormsHost {
 public:
  void ShowThreadBar() override { ++barShown; }
  void HideThreadBar() override { ++barHidden; }
  void RiempiComboboxAccounts(bool keep) override { refills.push_back(keep); }
  void UpdateLogin(bool v) override { logins.push_back(v); }
  bool AccountPageShown() override { return pageShown; }
  void DisableAccountSection() override { ++sectionDisabled; }
  int barShown = 0, barHidden = 0, sectionDisabled = 0;
  std::vector<bool> refills, logins;
  bool pageShown = true;
};

class FakeAccounts : public IAccountFunctions {
 public:
  struct Call {
    QString user, password;
    bool encrypted;
  };
  uint8_t MAF_CheckAccount(const QString& u, const QString& p, bool e) override {
    checks.push_back({u, p, e});
    return checkResult;
  }
  bool MAF_SaveAccount(const QString& u, const QString& p, bool e) override {
    saves.push_back({u, p, e});
    return true;
  }
  uint8_t checkResult = 0;
  std::vector<Call> checks, saves;
};

// Processes events until cond holds or ms have passed.
inline bool PumpUntil(const std::function<bool()>& cond, int ms = 10000) { return corvane::test::pumpUntil(cond, ms); }

// Runs f on the next modal dialog of type T that opens (from inside its modal loop).
template <class T>
void OnNextModal(std::function<void(T&)> f) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      f(*d);
    }
  });
  timer->start();
}

inline QString OutputDir() {
  const QString dir = QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/tests/accounts");
  QDir().mkpath(dir);
  return dir;
}

}  // namespace corvane::test::accounts
