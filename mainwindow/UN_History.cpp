/*
 * Reads the connection history from the local database, formats it for display, and provides the
 * card widget and the thread that asks for online states. HI_Load and HI_LoadLast turn query rows
 * into THistoryRow, which the title and duration helpers and TFRHistoryWide then show. The thread
 * passes its ID list to an ask callback and the answer to an apply callback; HI_OnlineState looks
 * up one computer in such an answer. A card keeps its online state in the visibility of its status
 * dot, which its menu rules read.
 */
#include "UN_History.h"

#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "Clock.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_RestFunction2_0.h"
#include "UN_RestThread.h"
#include "UN_StringFunctions.h"

namespace {

// HI_Load reads the columns by position, so their order here is binding. The trailing space is
// needed because the LIMIT text is appended directly. The LEFT JOIN keeps computers that have no
// alias.
const char* const kCardsQuery =
    "SELECT HOST_computername,HOST_computerdescr,Last_connection_duration,Host_id, host_ip,Host_lanip, "
    "last_connection_datetime, Host_screenw, Host_screenh, screenshot, PCAlias.Alias,  Host_Companyorganization, "
    "SUBSTR(mac_address,0,100) as mac_address  FROM History LEFT JOIN PCAlias ON History.Host_id=PCAlias.IdRemote  "
    "ORDER BY last_connection_datetime DESC ";
// The first twelve columns match the card query; the two version columns then push mac_address
// from index 12 to 14.
const char* const kListQuery =
    "SELECT HOST_computername,HOST_computerdescr,Last_connection_duration,Host_id, host_ip,host_lanip, "
    "last_connection_datetime, Host_screenw, Host_screenh, screenshot, PCAlias.Alias,  Host_Companyorganization,  "
    "Host_osversion, Host_versionremote, SUBSTR(mac_address,0,100) as mac_address  FROM History LEFT JOIN PCAlias ON "
    "History.Host_id = PCAlias.IdRemote ORDER BY last_connection_datetime DESC ";
// Has its own column order and its own limit, so HI_LoadLast reads it with separate indexes and
// appends nothing.
const char* const kLastQuery =
    "SELECT Host_computername,Host_computerdescr, Host_id, last_connection_datetime, Alias, Host_Companyorganization  "
    "FROM History LEFT JOIN PCAlias ON History.Host_id=PCAlias.IdRemote  ORDER BY last_connection_datetime DESC LIMIT 3";

QString text(const TDBQuery& q, int i) { return q.Field(i).toString(); }

}  // namespace

QString HI_Title(const QString& Alias, const QString& Name, const QString& Id) {
  if (!Alias.isEmpty()) return QStringLiteral("@") + Alias;
  if (!Name.isEmpty()) return Name;
  return SF_FormatID(Id);
}

QString HI_Duration(qint64 Seconds) {
  int64_t h = 0, m = 0, s = 0;
  GF_SecondsToHMS(Seconds, h, m, s);
  // Pads to two digits but never cuts: 5 gives "05" and 100 gives "100".
  auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (h > 0) return two(h) + QLatin1Char(':') + two(m) + QLatin1Char('.') + two(s) + QStringLiteral(" h");
  if (m > 0) return two(m) + QLatin1Char('.') + two(s) + QStringLiteral(" m");
  return two(s) + QStringLiteral(" s");
}

QString HI_LimitText(bool OperatorSignedIn) {
  return OperatorSignedIn ? QStringLiteral("LIMIT 30") : QStringLiteral("LIMIT 4");
}

// A non-empty role is what counts as signed in; HI_AskOnlineState applies the same test.
bool HI_OperatorSignedIn() { return !GV_OperatorInfo.get().sOperatorRole.isEmpty(); }

// The flag that picks the query must also pick the column mapping below. An error raised while
// reading leaves the function without a partial list.
QList<THistoryRow> HI_Load(TDBUser& Db, bool Cards, bool OperatorSignedIn) {
  TDBQuery q(Db.dbRemote);
  q.SetSQL(QString::fromLatin1(Cards ? kCardsQuery : kListQuery) + HI_LimitText(OperatorSignedIn));
  q.Open();
  QList<THistoryRow> out;
  for (; !q.Eof(); q.Next()) {
    THistoryRow r;
    r.HOST_computername = text(q, 0);
    r.HOST_computerdescr = text(q, 1);
    r.Last_connection_duration = q.Field(2).toLongLong();
    r.Host_id = text(q, 3);
    r.host_ip = text(q, 4);
    r.Host_lanip = text(q, 5);
    r.last_connection_datetime = text(q, 6);
    r.Host_screenw = q.Field(7).toInt();
    r.Host_screenh = q.Field(8).toInt();
    r.screenshot = q.Field(9).toByteArray();
    r.Alias = text(q, 10);
    r.Host_Companyorganization = text(q, 11);
    // From index 12 on the two queries differ.
    if (Cards) {
      r.mac_address = text(q, 12);
    } else {
      r.Host_osversion = text(q, 12);
      r.Host_versionremote = text(q, 13);
      r.mac_address = text(q, 14);
    }
    out << r;
  }
  q.Close();
  return out;
}

// Duration, addresses, screenshot and versions are not in this query and keep their defaults.
QList<THistoryRow> HI_LoadLast(TDBUser& Db) {
  TDBQuery q(Db.dbRemote);
  q.SetSQL(QString::fromLatin1(kLastQuery));
  q.Open();
  QList<THistoryRow> out;
  for (; !q.Eof(); q.Next()) {
    THistoryRow r;
    r.HOST_computername = text(q, 0);
    r.HOST_computerdescr = text(q, 1);
    r.Host_id = text(q, 2);
    r.last_connection_datetime = text(q, 3);
    r.Alias = text(q, 4);
    r.Host_Companyorganization = text(q, 5);
    out << r;
  }
  q.Close();
  return out;
}

QString HI_LastConnTitle(const THistoryRow& Row) {
  QString t = Row.Alias.isEmpty() ? Row.HOST_computername : QStringLiteral("@") + Row.Alias;
  if (!Row.Host_Companyorganization.isEmpty()) t += QStringLiteral(" - ") + Row.Host_Companyorganization;
  if (!Row.HOST_computerdescr.isEmpty()) t += QStringLiteral(" - ") + Row.HOST_computerdescr;
  return t;
}

// An empty answer means the state is unknown and differs from offline. With "123456789=true" in
// the answer, "123 456 789" gives "1"; an ID that is not listed gives "0".
QString HI_OnlineState(const QStringList& Answer, const QString& Id) {
  if (Answer.isEmpty()) return {};
  // The "=" belongs to the key so that ID 123 does not match an entry for 1234.
  const QString key = SF_RemoveSpaces(Id) + QLatin1Char('=');
  for (const QString& e : Answer)
    if (e.startsWith(key)) return e.mid(key.size()) == QLatin1String("true") ? QStringLiteral("1") : QStringLiteral("0");
  return QStringLiteral("0");
}

// ---------------------------------------------------------------------------------------

TFRHistoryWide::TFRHistoryWide(QWidget* Parent, const THistoryRow& Row) : QFrame(Parent) {
  // The card keeps its own copies because its menu actions run long after the row has gone.
  _alias = Row.Alias;
  _pcorganization = Row.Host_Companyorganization;
  _ipaddress_public = Row.host_ip;
  _ipaddress_lan = Row.Host_lanip;
  _idRemote = Row.Host_id;
  _pcname = Row.HOST_computername;
  _mac_addresses = Row.mac_address;
  setFrameShape(QFrame::StyledPanel);
  setFixedSize(236, 210);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(6, 6, 6, 6);
  v->setSpacing(2);
  auto* top = new QHBoxLayout;
  scGPCharImage_ConnectionStatus = new QLabel(QStringLiteral("\u25CF"), this);
  scGPCharImage_ConnectionStatus->setObjectName(QStringLiteral("scGPCharImage_ConnectionStatus"));
  scGPCharImage_ConnectionStatus->setStyleSheet(QStringLiteral("color: #24DB4E;"));
  // A new card counts as offline until an answer shows the dot.
  scGPCharImage_ConnectionStatus->hide();
  scGPLabel_ID_White = new QLabel(this);
  scGPLabel_ID_White->setObjectName(QStringLiteral("scGPLabel_ID_White"));
  scGPCharGlyphButton1 = new QPushButton(QStringLiteral("\u2026"), this);
  scGPCharGlyphButton1->setObjectName(QStringLiteral("scGPCharGlyphButton1"));
  scGPCharGlyphButton1->setFixedWidth(28);
  top->addWidget(scGPCharImage_ConnectionStatus);
  top->addWidget(scGPLabel_ID_White, 1);
  top->addWidget(scGPCharGlyphButton1);
  v->addLayout(top);
  img_screenshot = new QLabel(this);
  img_screenshot->setObjectName(QStringLiteral("img_screenshot"));
  img_screenshot->setFixedSize(160, 100);
  img_screenshot->setCursor(Qt::PointingHandCursor);
  // QLabel has no double-click signal, so the press is caught in eventFilter().
  img_screenshot->installEventFilter(this);
  v->addWidget(img_screenshot, 0, Qt::AlignHCenter);
  // The order of this array is the order of the labels from top to bottom.
  for (QLabel** l : {&scGPLabel_CompanyName, &scGPLabel_LastConnDate, &scGPLabel_Organizations, &scGPLabel_Duration}) {
    *l = new QLabel(this);
    v->addWidget(*l);
  }
  scGPLabel_CompanyName->setObjectName(QStringLiteral("scGPLabel_CompanyName"));
  scGPLabel_LastConnDate->setObjectName(QStringLiteral("scGPLabel_LastConnDate"));
  scGPLabel_Organizations->setObjectName(QStringLiteral("scGPLabel_Organizations"));
  scGPLabel_Duration->setObjectName(QStringLiteral("scGPLabel_Duration"));
  popMenu_Function = new QMenu(this);
  Connect = popMenu_Function->addAction(QString());
  LF_SetText(Connect, QStringLiteral("Connect"));
  Alias = popMenu_Function->addAction(QString());
  LF_SetText(Alias, QStringLiteral("Set alias"));
  Removefromhistory = popMenu_Function->addAction(QString());
  LF_SetText(Removefromhistory, QStringLiteral("Remove"));
  wakeonlan = popMenu_Function->addAction(QString());
  LF_SetText(wakeonlan, QStringLiteral("Wake on lan"));
  // The rules are applied at each opening, since the online state can change after the card was
  // built.
  connect(popMenu_Function, &QMenu::aboutToShow, this, [this] { UpdateMenu(); });
  UpdateMenu();
}

// isHidden() tests the dot's own flag. isVisible() would also be false whenever the page or a
// parent is hidden, and an online computer would then look offline.
bool TFRHistoryWide::Online() const { return !scGPCharImage_ConnectionStatus->isHidden(); }

void TFRHistoryWide::UpdateMenu() {
  Connect->setEnabled(Online());
  wakeonlan->setEnabled(!Online() && !_mac_addresses.isEmpty());
}

// Leaves the Wake on lan action alone; UpdateMenu() sets it when the menu opens.
void TFRHistoryWide::SetOffline(const QString& Hint) {
  scGPCharImage_ConnectionStatus->hide();
  img_screenshot->setCursor(Qt::ArrowCursor);
  img_screenshot->setToolTip(Hint);
  Connect->setEnabled(false);
  for (QLabel* l : {scGPLabel_ID_White, scGPLabel_CompanyName, scGPLabel_Organizations, scGPLabel_LastConnDate,
                    scGPLabel_Duration})
    l->setStyleSheet(QStringLiteral("color: #808080;"));
}

void TFRHistoryWide::ShowTitle() {
  scGPLabel_ID_White->setText(SF_FormatID(_idRemote));
  scGPLabel_CompanyName->setText(HI_Title(_alias, _pcname, _idRemote));
}

// Returning true consumes the double click. Without a handler the event takes the normal way.
bool TFRHistoryWide::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == img_screenshot && Event->type() == QEvent::MouseButtonDblClick && OnDoubleClick) {
    OnDoubleClick();
    return true;
  }
  return QFrame::eventFilter(Watched, Event);
}

// ---------------------------------------------------------------------------------------

TTHUpdateHistoryHostsConnectionState::TTHUpdateHistoryHostsConnectionState(
    QString Ids, std::function<bool()> Wanted, TAsk Ask, std::function<void(const QStringList&)> Apply,
    std::shared_ptr<corvane::platform::Clock> Clock)
    : _pshl(std::move(Ids)),
      wanted_(std::move(Wanted)),
      ask_(std::move(Ask)),
      apply_(std::move(Apply)),
      clock_(Clock ? std::move(Clock) : corvane::platform::systemClock()) {}

// The thread uses the members of this object, so it has to end before they go. A request in
// progress is not interrupted; the destructor waits until it returns.
TTHUpdateHistoryHostsConnectionState::~TTHUpdateHistoryHostsConnectionState() {
  Stop();
  WaitFor();
}

void TTHUpdateHistoryHostsConnectionState::Start() {
  if (!thread_.Started())
    thread_.Start(QStringLiteral("TTHUpdateHistoryHostsConnectionState.Execute"), [this] { Execute(); });
}

void TTHUpdateHistoryHostsConnectionState::WaitFor() { thread_.Join(); }

// Repeats the question until it is stopped, but only in rounds where wanted_() holds and there are
// IDs. The owner ends the asking by making wanted_() false once an answer was usable, so an empty
// answer leads to another try.
void TTHUpdateHistoryHostsConnectionState::Execute() {
  UN_Guard(QStringLiteral("TTHUpdateHistoryHostsConnectionState.Execute"), [this] {
    while (!_stop) {
      if (wanted_() && !_pshl.isEmpty()) {
        ++asked_;
        const QStringList answer = ask_(_pshl);
        // Stop may have come during the request; such a late answer is dropped.
        if (!_stop) apply_(answer);
      }
      // Two naps of 50 ms make the pause of 100 ms, so a stop is noticed after one nap at the
      // latest.
      for (int waited = 0; waited < 100 && !_stop; waited += 50) clock_->sleepMs(50);
    }
  });
  _stop = true;
}

// Runs on the asking thread. Role and token come from one local snapshot, so a sign-out in between
// cannot mix them. A failed request leaves the answer empty, which callers read as unknown.
QStringList HI_AskOnlineState(const QString& Ids) {
  QStringList answer;
  UN_Guard(QStringLiteral("HI_AskOnlineState"), [&] {
    const CT_TOperatorInfo op = GV_OperatorInfo.get();
    if (op.sOperatorRole.isEmpty()) return;
    TRestFunctions2_0 rf;
    rf.SetHostURL(TRestThread::AuthBase());
    rf.setToken(op.sToken);
    if (const auto list = rf.HostInHistoryStatus(Ids)) answer = *list;
  });
  return answer;
}
