#pragma once
// The pages of the main window that are not an area of their own: the history page with the
// home page's last connections, wake-on-LAN, and the navigation with the "Info" sub-page, the
// home page's links, the partner panel and the control-actions page. Each is a part built
// with the window's widgets and what it asks of the window through IPagesHost; a test gives a
// fake of these few methods and builds only the part it tests.

#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;
class TAboutUpdatePanel;
class TSettingsPage;
class THistoryPagePart;
class TNavigationPart;
class TWakeOnLanPart;
namespace corvane::platform {
class Clock;
}

class IPagesHost {
 public:
  virtual ~IPagesHost() = default;
  // Connections and the connect boxes of the home page.
  virtual QString LastHostPwd(const QString& Id) = 0;
  virtual void ConnectToHost(const QString& Id, const QString& Pwd, const QString& Hashed, const QString& Sender) = 0;
  // Puts Id into the home page's ID box and presses CONNECT.
  virtual void ConnectFromHomeBox(const QString& Id) = 0;
  virtual void SaveAlias(const QString& Id, const QString& Alias) = 0;
  // "Connect" of the history list's menu (a row as its texts).
  virtual void HistoryConnectClick(const QStringList& Row) = 0;
  // The online states of the listed computers as last answered (name=value lines), and a new
  // answer (any thread).
  virtual QStringList OnlineAnswer() = 0;
  virtual void StoreOnlineAnswer(const QStringList& Answer) = 0;
  // The working bar, the signalling websocket, the controllers of this computer.
  virtual void ShowThreadBar() = 0;
  virtual void HideThreadBar() = 0;
  virtual void SendToSocketServer(const QString& Text) = 0;
  // Asks the computer To to wake IdToWake's MAC list (the peer message "wol"); with
  // AnswerAsked its "wolok" is awaited and shown.
  virtual void SendWakeOnLanRequest(const QString& To, const QString& IdToWake, const QString& MacAddresses,
                                    bool AnswerAsked) = 0;
  virtual bool IsConnectedController(const QString& Id) = 0;
  // The window is shown (any thread).
  virtual bool WindowVisible() = 0;
  // Widgets of other areas that exist only after the pages are built.
  virtual QPushButton* ElevateButton() = 0;
  virtual QLabel* AppTitle() = 0;
  // Actions of other areas.
  virtual void OpenWebAdminArea() = 0;
  virtual void RebootProgram() = 0;
  virtual void CheckForUpdate() = 0;
  // The clock of the page's threads (null: the system clock).
  virtual std::shared_ptr<corvane::platform::Clock> Clock() = 0;
};

// The window's widgets the pages are built into (all of the main thread).
struct TPagesWidgets {
  QWidget* Window = nullptr;
  QStackedWidget* Main = nullptr;
  QWidget* Home = nullptr;
  QWidget* AddressBook = nullptr;
  QWidget* History = nullptr;
  QWidget* Settings = nullptr;
  QWidget* ControlActions = nullptr;
  // The line under the home page's connect boxes (the left column ends with it).
  QWidget* HomeNotice = nullptr;
  // The login form of the home page (none: the product buttons go last).
  QWidget* LoginBox = nullptr;
  TSettingsPage* SettingsPage = nullptr;
  TAboutUpdatePanel* AboutUpdate = nullptr;
};

// The parts together, as the window holds them.
struct TPagesParts {
  TPagesParts(std::unique_ptr<IPagesHost> Host, const TPagesWidgets& Widgets);
  ~TPagesParts();
  TPagesParts(const TPagesParts&) = delete;
  TPagesParts& operator=(const TPagesParts&) = delete;

  // The clock the history's and wake-on-LAN's threads use (unset: the system clock); set
  // before the page is used.
  std::shared_ptr<corvane::platform::Clock> Clock;
  const std::unique_ptr<IPagesHost> Host;
  const std::unique_ptr<TWakeOnLanPart> WakeOnLan;
  const std::unique_ptr<THistoryPagePart> History;
  const std::unique_ptr<TNavigationPart> Navigation;
};
