#pragma once
// The connection history: the rows of the History table as the history page and the home
// page show them, the card of one computer, and the thread that asks which of the listed
// computers are online.

#include <QByteArray>
#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "UN_ThreadKit.h"

class QLabel;
class QMenu;
class QAction;
class QPushButton;
class TDBUser;
namespace corvane::platform {
class Clock;
}

// One row of the history queries.
struct THistoryRow {
  QString HOST_computername, HOST_computerdescr, Host_id, host_ip, Host_lanip, last_connection_datetime;
  qint64 Last_connection_duration = 0;
  int Host_screenw = 0, Host_screenh = 0;
  QByteArray screenshot;
  QString Alias, Host_Companyorganization, Host_osversion, Host_versionremote, mac_address;
};

// "@" + alias, else the computer name, else the ID in groups of three.
QString HI_Title(const QString& Alias, const QString& Name, const QString& Id);
// 3725 -> "01:02.05 h", 65 -> "01.05 m", 7 -> "07 s".
QString HI_Duration(qint64 Seconds);
// "LIMIT 30" with an operator account signed in, else "LIMIT 4".
QString HI_LimitText(bool OperatorSignedIn);
bool HI_OperatorSignedIn();
// The cards' or the list's query with its limit; raises EDBError.
QList<THistoryRow> HI_Load(TDBUser& Db, bool Cards, bool OperatorSignedIn);
// The home page's last three connections; raises EDBError.
QList<THistoryRow> HI_LoadLast(TDBUser& Db);
// The home page's title: "@" + alias or the computer name, then " - " organisation and
// " - " description, each only when not empty.
QString HI_LastConnTitle(const THistoryRow& Row);
// The online state of Id in a name=value answer: "1", "0", or "" when the answer is empty.
QString HI_OnlineState(const QStringList& Answer, const QString& Id);

// One computer of the history as a card.
class TFRHistoryWide : public QFrame {
  Q_OBJECT
 public:
  TFRHistoryWide(QWidget* Parent, const THistoryRow& Row);
  QString _alias, _pcorganization, _ipaddress_public, _ipaddress_lan, _idRemote, _pcname, _mac_addresses;
  std::function<void(const QString& Id, const QString& Alias)> _onQueryNewAlias;

  QLabel* img_screenshot = nullptr;
  QLabel* scGPLabel_ID_White = nullptr;
  QLabel* scGPLabel_CompanyName = nullptr;
  QLabel* scGPLabel_LastConnDate = nullptr;
  QLabel* scGPLabel_Organizations = nullptr;
  QLabel* scGPLabel_Duration = nullptr;
  QLabel* scGPCharImage_ConnectionStatus = nullptr;
  QPushButton* scGPCharGlyphButton1 = nullptr;
  QMenu* popMenu_Function = nullptr;
  QAction* Connect = nullptr;
  QAction* Alias = nullptr;
  QAction* Removefromhistory = nullptr;
  QAction* wakeonlan = nullptr;

  // The menu's rule: online -> Connect on, Wake on lan off; else Connect off and Wake on lan
  // on only with MAC addresses.
  void UpdateMenu();
  bool Online() const;
  void SetOffline(const QString& Hint);
  // The title and ID labels after an alias change.
  void ShowTitle();
  std::function<void()> OnDoubleClick;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
};

// Asks the REST API once per population which of the IDs are online and hands the answer to
// Apply (reset, then the list). Owned by the window, stopped and joined by it.
class TTHUpdateHistoryHostsConnectionState {
 public:
  using TAsk = std::function<QStringList(const QString& Ids)>;
  // Wanted: an answer is wanted; Apply: stores the answer and applies it (main thread hop),
  // answering whether it was applied.
  TTHUpdateHistoryHostsConnectionState(QString Ids, std::function<bool()> Wanted, TAsk Ask,
                                       std::function<void(const QStringList&)> Apply,
                                       std::shared_ptr<corvane::platform::Clock> Clock);
  ~TTHUpdateHistoryHostsConnectionState();
  TTHUpdateHistoryHostsConnectionState(const TTHUpdateHistoryHostsConnectionState&) = delete;
  TTHUpdateHistoryHostsConnectionState& operator=(const TTHUpdateHistoryHostsConnectionState&) = delete;
  void Start();
  void Stop() { _stop = true; }
  void WaitFor();
  int Asked() const { return asked_.load(); }

 private:
  void Execute();
  QString _pshl;
  std::function<bool()> wanted_;
  TAsk ask_;
  std::function<void(const QStringList&)> apply_;
  std::shared_ptr<corvane::platform::Clock> clock_;
  std::atomic<bool> _stop{false};
  std::atomic<int> asked_{0};
  TOwnedThread thread_;
};

// The REST question of the thread: the operator's online states of Ids, empty without an
// operator or on a failure.
QStringList HI_AskOnlineState(const QString& Ids);
