// The window's history page on rows of the history table: cards and list with their texts
// and thumbnails, the limits with and without an operator account, online states from the
// local REST service, aliases and removal kept in the database, the stored view, the home
// page's last connections and wake-on-LAN from a card.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QTreeWidget>

#include <mutex>
#include <thread>

#include "../mainwindow/MainFormTestSupport.h"
#include "CloudTestSupport.h"
#include "Clock.h"
#include "ScriptedMessageBoxes.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"
#include "UN_History.h"
#include "UN_HistoryPagePart.h"
#include "UN_LastConnections.h"
#include "UN_WakeOnLanPart.h"
#include "UN_RemoteElevation.h"
#include "UN_StringFunctions.h"
#include "UN_TxtFileLog.h"

// googletest finds this by argument-dependent lookup. QString lives in the global namespace, so
// the function must stand there too and not in the unnamed namespace below.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// LeakSanitizer looks this hook up by its C name, so it needs external linkage and must stay
// outside the unnamed namespace. Leaks whose stack matches one of the lines are not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

using namespace corvane::test;
using namespace corvane::test::cloud;
using corvane::test::localservice::ComputerRecord;

TEST(HistoryTexts, DurationTitleAndOnlineState) {
  // The largest unit that is not zero picks the form: 3725 s is 1 h, 2 min and 5 s, giving
  // "01:02.05 h"; 65 s is 1 min and 5 s, giving "01.05 m"; below a minute only the seconds remain,
  // zero included.
  const std::pair<qint64, const char*> durations[] = {{3725, "01:02.05 h"}, {65, "01.05 m"}, {7, "07 s"}, {0, "00 s"}};
  for (const auto& [s, want] : durations) EXPECT_EQ(HI_Duration(s), QString::fromLatin1(want)) << s;
  // The title falls back step by step: the alias marked with "@", then the computer name, then the
  // ID in groups of three digits.
  EXPECT_EQ(HI_Title("Desk", "PC1", "123456789"), QStringLiteral("@Desk"));
  EXPECT_EQ(HI_Title("", "PC1", "123456789"), QStringLiteral("PC1"));
  EXPECT_EQ(HI_Title("", "", "123456789"), QStringLiteral("123 456 789"));
  const QStringList answer{"111111111=true", "222222222=false"};
  // Spaces in the ID do not matter. An ID the answer lacks counts as offline, "0", just like one
  // listed as false; only an answer with no entries at all gives an empty state, meaning unknown.
  EXPECT_EQ(HI_OnlineState(answer, "111 111 111"), QStringLiteral("1"));
  EXPECT_EQ(HI_OnlineState(answer, "222222222"), QStringLiteral("0"));
  EXPECT_EQ(HI_OnlineState(answer, "333333333"), QStringLiteral("0"));
  EXPECT_EQ(HI_OnlineState({}, "111111111"), QString());
  THistoryRow r;
  r.HOST_computername = "PC";
  r.Host_Companyorganization = "Org";
  EXPECT_EQ(HI_LastConnTitle(r), QStringLiteral("PC - Org"));
  r.HOST_computername.clear();
  r.HOST_computerdescr = "Desc";
  EXPECT_EQ(HI_LastConnTitle(r), QStringLiteral(" - Org - Desc"));
}

// A clock whose sleeps pass at once (with a short real pause, so other threads run).
class StepClock : public corvane::platform::Clock {
 public:
  // Both times read one counter that starts at 0 and moves only through sleepMs, so code that
  // waits for a time to pass gets there by sleeping.
  std::int64_t steadyMs() override { return now_.load(); }
  std::int64_t utcMs() override { return now_.load(); }
  void sleepMs(int ms) override {
    now_ += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<std::int64_t> now_{0};
};

class HistoryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive a single test, so they are put back to a known state before the window
    // is created.
    GV_bAppTerminating = false;
    GV_bIsRebranded = false;
    GV_OperatorInfo.set({});
    TMainFormServices services = svc.make();
    // Texts may be written from another thread than the test's, so they are collected under m and
    // the tests read them under m as well.
    svc.signalling->Send = [this](const QString& text) {
      std::lock_guard<std::mutex> l(m);
      socket << text;
    };
    form = TPrimaryForm::Create(services);
    GV_IDRemote.set(QStringLiteral("100000001"));
    GV_MainLog.set(std::make_shared<TTxtFileLog>(LogFolder() + QStringLiteral("/main"), QStringLiteral(".log"), true));
    service.Apply();
    // Replaced before the window is shown, so that the pages' waits between retries pass in about
    // a millisecond each.
    form->Pages().Clock = std::make_shared<StepClock>();
    // Records a request to another computer as "ID|payload" instead of sending it.
    form->Pages().WakeOnLan->WolSend = [this](const QString& to, const QString& payload) {
      std::lock_guard<std::mutex> l(m);
      wol << to + QLatin1Char('|') + payload;
    };
    form->resize(1100, 760);
    form->show();
  }
  void TearDown() override {
    form->hide();
    // The page threads are stopped while the window still exists; only then is it released, and
    // the program root goes after both.
    form->StopPagesThreads();
    form.reset();
    GV_OperatorInfo.set({});
    root.reset();
    // Made anew once the root is gone, so that the log's folder is the one LogFolder() gives from
    // then on and not the removed root's.
    GV_MainLog.set(std::make_shared<TTxtFileLog>(LogFolder() + QStringLiteral("/main"), QStringLiteral(".log"), true));
  }
  // Row k: ID 2000000k, connected at 2026-12-0k 10:0k, k * 61 seconds long.
  void addRow(int k, const QString& name, const QString& mac = QString(), const QString& pub = "203.0.113.7",
              const QString& lan = "192.168.1.50") {
    // The number is padded to two digits: k = 3 gives the ID 200000003, the start 20261203100300
    // and 183 seconds. A larger k is a later connection, and k must stay a valid day of December.
    const QString id = QStringLiteral("2000000%1").arg(k, 2, 10, QLatin1Char('0'));
    GV_UserDB->InsertHistoryHostConnection(id, name, QStringLiteral("Descr %1").arg(k), QStringLiteral("Org"),
                                           QString(), pub, lan, "en", "Italy", "Linux 6.1", "user", "4.8.0.1",
                                           "1920", "1080", QStringLiteral("202612%1").arg(k, 2, 10, QLatin1Char('0')) + QStringLiteral("10%1").arg(k, 2, 10, QLatin1Char('0')) + "00",
                                           "0", k * 61, mac);
  }
  template <class T>
  T* child(const char* name) {
    return form->findChild<T*>(QString::fromLatin1(name));
  }
  QList<TFRHistoryWide*> cards() {
    auto list = form->Pages().History->HistoryCardBox()->findChildren<TFRHistoryWide*>();
    // The object name from its 15th character on is read as a number, so card 10 sorts after card
    // 2, which comparing the names as text would not do.
    std::sort(list.begin(), list.end(),
              [](auto* a, auto* b) { return a->objectName().mid(14).toInt() < b->objectName().mid(14).toInt(); });
    return list;
  }
  QStringList column(int c) {
    QStringList out;
    QTreeWidget* list = form->Pages().History->HistoryList();
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(c);
    return out;
  }
  // Making the page current fills it, so a test puts its rows, the stored view and the account in
  // place before this call.
  void openHistory() { form->PGV_Main()->setCurrentWidget(child<QWidget>("Page_Cronologia")); }
  void signIn() {
    CT_TOperatorInfo op;
    op.sOperatorRole = QStringLiteral("ADMIN");
    // The local service issues the token itself, so it recognises the requests made with it.
    op.sToken = QString::fromStdString(service.State().IssueToken("operator", 3600));
    GV_OperatorInfo.set(op);
  }
  void addComputer(const char* id, const char* state) {
    ComputerRecord c;
    c.id_remote = id;
    c.state = state;
    service.AddComputer(c);
  }

  // Declared first, so it is built before the members below. It is held by pointer so that
  // TearDown can remove it at a chosen moment.
  std::unique_ptr<ProgramRoot> root = std::make_unique<ProgramRoot>();
  LocalServiceFixture service;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  std::shared_ptr<TPrimaryForm> form;
  // Guards wol and socket.
  std::mutex m;
  QStringList wol;
  QStringList socket;  // texts written to the signalling websocket
};

TEST_F(HistoryPageTest, WithoutAnAccountTheListShowsTheLastFourWithTheirTexts) {
  // Row 2 has neither a name nor an alias, so its title below is the grouped ID.
  for (int k = 1; k <= 5; ++k) addRow(k, k == 2 ? QString() : QStringLiteral("PC%1").arg(k));
  GV_UserDB->InsertAlias(QStringLiteral("200000003"), QStringLiteral("Desk_3"));
  openHistory();
  ASSERT_TRUE(form->Pages().History->HistoryList()->isVisible());
  // Newest first and limited to four, so of the five rows the oldest, 200 000 001, is left out.
  EXPECT_EQ(column(0), (QStringList{"200 000 005", "200 000 004", "200 000 003", "200 000 002"}));
  EXPECT_EQ(column(1), (QStringList{"PC5", "PC4", "@Desk_3", "200 000 002"}));
  // Row 5 lasted 5 * 61 = 305 seconds, which is 5 minutes and 5 seconds.
  EXPECT_EQ(column(8).first(), QStringLiteral("05/12/2026 10:05 (05.05 m)"));
  EXPECT_EQ(column(9), (QStringList{"", "", "", ""}));  // no online state without an account
  EXPECT_EQ(column(12).first(), QStringLiteral("200000005"));
  EXPECT_FALSE(form->Pages().History->HistoryViewSwitch()->isChecked());
}

TEST_F(HistoryPageTest, CardsShowThumbnailsOfTheRightSizeOnly) {
  addRow(1, "PC1");
  addRow(2, "PC2");
  // Three bytes for each pixel, red first, without padding between rows: 160 * 90 * 3 = 43200
  // bytes. The pixel check below relies on this order.
  QByteArray rgb(160 * 90 * 3, char(0));
  for (int i = 0; i < rgb.size(); i += 3) rgb[i] = char(0xC8);  // red
  // This also replaces the duration that addRow stored: the card shows 3725 seconds, not 61.
  ASSERT_TRUE(GV_UserDB->UpdateHystory("200000001", 3725, rgb.constData(), rgb.size(), 160, 90));
  QByteArray small(80 * 45 * 3, char(0x40));
  ASSERT_TRUE(GV_UserDB->UpdateHystory("200000002", 7, small.constData(), small.size(), 80, 45));
  GV_UserDB->SetConfigValue(QStringLiteral("ListCronoType"), QStringLiteral("Card"), 1);
  openHistory();
  ASSERT_TRUE(pumpUntil([&] { return cards().size() == 2; }));
  const QList<TFRHistoryWide*> c = cards();
  // Newest first: PC2 then PC1.
  EXPECT_EQ(c[1]->scGPLabel_Duration->text(), QStringLiteral("01/12/2026 10:01 - duration: 01:02.05 h"));
  EXPECT_EQ(c[0]->scGPLabel_Duration->text(), QStringLiteral("02/12/2026 10:02 - duration: 07 s"));
  const QImage shown = c[1]->img_screenshot->pixmap().toImage();
  EXPECT_EQ(shown.size(), QSize(160, 90));
  EXPECT_EQ(shown.pixelColor(10, 10), QColor(0xC8, 0, 0));
  const QImage plain = c[0]->img_screenshot->pixmap().toImage();
  EXPECT_EQ(plain.size(), c[0]->img_screenshot->size());  // a plain picture in place of the 80 x 45 one
  EXPECT_TRUE(form->Pages().History->HistoryViewSwitch()->isChecked());
  const QString dir = QDir::temp().filePath(QStringLiteral("corvane-pages-shots"));
  QDir().mkpath(dir);
  form->Pages().History->HistoryCardBox()->grab().save(dir + QStringLiteral("/history-cards.png"));
}

TEST_F(HistoryPageTest, WithAnAccountOnlineStatesComeFromTheServiceAndMarkCardsAndRows) {
  // Only row 2 gets a MAC address, which its wake-on-LAN entry depends on.
  for (int k = 1; k <= 6; ++k) addRow(k, QStringLiteral("PC%1").arg(k), k == 2 ? "00:11:22:33:44:55" : "");
  addComputer("200000001", "true");
  addComputer("200000002", "false");
  signIn();
  GV_UserDB->SetConfigValue(QStringLiteral("ListCronoType"), QStringLiteral("Card"), 1);
  openHistory();
  ASSERT_TRUE(pumpUntil([&] { return cards().size() == 6; }));  // more than 4 with an account
  auto byId = [&](const char* id) {
    // Gives null when no card has the ID. The pointers hold only as long as the page does not
    // build its cards again.
    for (auto* c : cards())
      if (c->_idRemote == QLatin1String(id)) return c;
    return static_cast<TFRHistoryWide*>(nullptr);
  };
  TFRHistoryWide* on = byId("200000001");
  TFRHistoryWide* off = byId("200000002");
  // The cards appear before the service has answered, so each mark is waited for on its own.
  ASSERT_TRUE(pumpUntil([&] { return !on->scGPCharImage_ConnectionStatus->isHidden(); }));
  ASSERT_TRUE(pumpUntil([&] { return !off->Connect->isEnabled(); }));
  EXPECT_EQ(off->img_screenshot->toolTip(), QStringLiteral("Remote client is not connected"));
  EXPECT_TRUE(off->scGPCharImage_ConnectionStatus->isHidden());
  // The menu entries take the card's state only when the menu is updated, so this must come after
  // the online states have arrived.
  on->UpdateMenu();
  off->UpdateMenu();
  EXPECT_TRUE(on->Connect->isEnabled());
  EXPECT_FALSE(on->wakeonlan->isEnabled());
  EXPECT_TRUE(off->wakeonlan->isEnabled());  // offline with MAC addresses
  EXPECT_FALSE(byId("200000003")->wakeonlan->isEnabled());  // offline without

  // The list view takes the same answer into its rows.
  form->Pages().History->HistoryViewSwitch()->setChecked(false);
  // Waiting for the rows alone is not enough: column 9 is filled once the online states are there.
  ASSERT_TRUE(pumpUntil([&] { return form->Pages().History->HistoryList()->topLevelItemCount() == 6 && column(9).contains("1"); }));
  const QStringList ids = column(12), online = column(9);
  EXPECT_EQ(online[ids.indexOf("200000001")], QStringLiteral("1"));
  EXPECT_EQ(online[ids.indexOf("200000002")], QStringLiteral("0"));
  // Turning the switch off stored the list view, 0, over the 1 written at the start.
  EXPECT_EQ(GV_UserDB->GetConfigValueN(QStringLiteral("ListCronoType")), 0);
}

TEST_F(HistoryPageTest, AnEmptyAnswerChangesNothingAndIsAskedAgain) {
  addRow(1, "PC1");
  signIn();
  // With a server error there is no answer to read, which must not be taken for an answer that the
  // computer is offline.
  localservice::Fault serverError;
  serverError.status = 500;
  service.SetFault("/rest/api/computers/isonline", serverError);
  GV_UserDB->SetConfigValue(QStringLiteral("ListCronoType"), QStringLiteral("Card"), 1);
  openHistory();
  // A second request shows that the page asks again, and it means that the first failure is
  // already dealt with when the card is checked. The stepping clock keeps the wait between the two
  // short.
  ASSERT_TRUE(pumpUntil([&] {
    size_t n = 0;
    for (const auto& r : service.Requests()) n += r.path == "/rest/api/computers/isonline";
    return n >= 2;
  }));
  ASSERT_EQ(cards().size(), 1);
  EXPECT_TRUE(cards()[0]->scGPCharImage_ConnectionStatus->isHidden());
  EXPECT_TRUE(cards()[0]->scGPLabel_ID_White->styleSheet().isEmpty());
}

TEST_F(HistoryPageTest, AliasAndRemovalAreKeptInTheDatabase) {
  addRow(1, "PC1");
  addRow(2, "PC2");
  GV_UserDB->SetConfigValue(QStringLiteral("ListCronoType"), QStringLiteral("Card"), 1);
  openHistory();
  ASSERT_TRUE(pumpUntil([&] { return cards().size() == 2; }));
  TFRHistoryWide* card = cards()[1];  // PC1
  // The answer is set before the trigger because the box is opened and answered while trigger()
  // runs. One character is too short, so no alias may be stored.
  boxes.answer(MU_mrOk, QStringLiteral("x"));
  card->Alias->trigger();
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("The alias must be at least 2 characters long"));
  EXPECT_EQ(GV_UserDB->GetAliasFromId("200000001"), QString());
  boxes.answer(MU_mrOk, QStringLiteral("Front_desk"));
  card->Alias->trigger();
  EXPECT_EQ(card->scGPLabel_CompanyName->text(), QStringLiteral("@Front_desk"));
  EXPECT_EQ(GV_UserDB->GetAliasFromId("200000001"), QStringLiteral("Front_desk"));

  boxes.answer(MU_mrOk);
  cards()[0]->Removefromhistory->trigger();  // PC2
  EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Remove PC2 (200 000 002) from history ?"));
  // The page drops the card later, from the event loop. The cards are read afresh from here on, as
  // older pointers may be gone.
  ASSERT_TRUE(pumpUntil([&] { return cards().size() == 1; }));
  EXPECT_EQ(cards()[0]->scGPLabel_CompanyName->text(), QStringLiteral("@Front_desk"));
  form->Pages().History->HistoryViewSwitch()->setChecked(false);
  EXPECT_EQ(column(0), QStringList{"200 000 001"});
}

TEST_F(HistoryPageTest, TheHomePageListsTheLastThreeConnections) {
  for (int k = 1; k <= 4; ++k) addRow(k, QStringLiteral("PC%1").arg(k));
  GV_UserDB->InsertAlias(QStringLiteral("200000004"), QStringLiteral("Desk"));
  // Going through the history page makes the return home a real change of page; a stacked widget
  // does nothing when asked for the page it already shows.
  form->PGV_Main()->setCurrentWidget(child<QWidget>("Page_Cronologia"));
  form->PGV_Main()->setCurrentWidget(child<QWidget>("Page_Home"));
  ASSERT_NE(form->Pages().History->LastConnBox(), nullptr);
  auto items = form->Pages().History->LastConnBox()->findChildren<TFormLastConnItem*>();
  ASSERT_EQ(items.size(), 3);
  // With three items, sorting the names as text is enough. The newest comes first, so items 0 to 2
  // are rows 4, 3 and 2, and row 1 is left out.
  std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->objectName() < b->objectName(); });
  EXPECT_EQ(items[0]->text(), QStringLiteral("@Desk - Org - Descr 4\n200 000 004 on 04/12/2026 10:04"));
  EXPECT_EQ(items[2]->_idhost, QStringLiteral("200000002"));
  EXPECT_EQ(items[0]->toolTip(), QStringLiteral("Double click to connect to @Desk - Org - Descr 4 (200 000 004)"));

  // The line is the language's own: German says when with "am", not with an English word.
  GF_LoadLanguageIniFromResources(QStringLiteral("German"));
  form->PGV_Main()->setCurrentWidget(child<QWidget>("Page_Cronologia"));
  form->PGV_Main()->setCurrentWidget(child<QWidget>("Page_Home"));
  // Looked up again because filling the home page anew may have replaced the items found before.
  items = form->Pages().History->LastConnBox()->findChildren<TFormLastConnItem*>();
  // The language is global, so English is restored before the assertions: a failed ASSERT returns
  // at once and would leave German to the tests that follow.
  GF_LoadLanguageIniFromResources(QStringLiteral("English"));
  ASSERT_EQ(items.size(), 3);
  std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->objectName() < b->objectName(); });
  EXPECT_EQ(items[0]->text(), QStringLiteral("@Desk - Org - Descr 4\n200 000 004 am 04/12/2026 10:04"));
}

// A UDP receiver on an ephemeral port of 127.0.0.1.
struct Catcher {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  quint16 port = 0;
  Catcher() {
    // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname
    // then reads which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Catcher() { ::close(fd); }
  // Drains the socket and returns only what arrived since the last call; the poll timeout of 0
  // means it does not wait. Callers that wait for a packet must therefore add the results up.
  int count() {
    int n = 0;
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    while (::poll(&p, 1, 0) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) ++n;
    return n;
  }
};

TEST_F(HistoryPageTest, WakeOnLanFromACardGoesLocallyOrThroughAnotherComputer) {
  Catcher port;
  // With this address and port the packets reach the catcher instead of being broadcast on the
  // network.
  GV_UserDB->SetConfigValue(QStringLiteral("WakeOnLanAddress"), QStringLiteral("127.0.0.1"), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("WakeOnLanPorts"), QString::number(port.port), 0);
  CT_ComputerInfo own = GV_ComputerInfo.get();
  // All three rows share this public address, so the LAN address decides whether a computer can be
  // woken from here: 192.168.1.x is this computer's own /24.
  own.Ip = QStringLiteral("203.0.113.7");
  own.IpLan = QStringLiteral("192.168.1.10");
  GV_ComputerInfo.set(own);
  // "|" separates the addresses. The malformed one is passed over, so this row leads to exactly
  // one packet.
  addRow(1, "PC1", "00-11-22-33-44-55|bad", "203.0.113.7", "192.168.1.50");  // same LAN
  addRow(2, "PC2", "00-11-22-33-44-66", "203.0.113.7", "192.168.2.50");      // another /24
  addRow(3, "PC3", "bad", "203.0.113.7", "192.168.1.51");                    // no valid address
  // It shares the public address and the 192.168.2.x network with PC2, which makes it the computer
  // that can wake PC2 on this one's behalf.
  service.AddComputer([] {
    ComputerRecord c;
    c.id_remote = "300000001";
    c.ipaddress_public = "203.0.113.7";
    c.ipaddress_lan = "192.168.2.9";
    c.mac_address = "0A:0A:0A:0A:0A:0A";
    return c;
  }());
  // Only the REST token is set and no operator is signed in; three rows stay below the limit of
  // four that then holds.
  CT_TTokenRestApiInfo t;
  t.sToken = QString::fromStdString(service.State().IssueToken("operator", 3600));
  GV_TokenRestApiInfo.set(t);
  GV_UserDB->SetConfigValue(QStringLiteral("ListCronoType"), QStringLiteral("Card"), 1);
  openHistory();
  ASSERT_TRUE(pumpUntil([&] { return cards().size() == 3; }));
  const QList<TFRHistoryWide*> c = cards();  // PC3, PC2, PC1

  c[2]->wakeonlan->trigger();
  // The run happens apart from the test, so its end is awaited before the packets are counted.
  ASSERT_TRUE(pumpUntil([&] { return form->Pages().WakeOnLan->WolRunsFinished.load() == 1; }));
  EXPECT_EQ(port.count(), 1);
  EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Wake-On-Lan command sent to the computer"));

  c[0]->wakeonlan->trigger();
  ASSERT_TRUE(pumpUntil([&] { return form->Pages().WakeOnLan->WolRunsFinished.load() == 2; }));
  // PC3 is on the same LAN, but its only address is malformed, so nothing is sent and the box says
  // so.
  EXPECT_EQ(port.count(), 0);
  EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Unable to identify the computer on your lan"));

  c[1]->wakeonlan->trigger();
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard<std::mutex> l(m);
    return !wol.isEmpty();
  }));
  {
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(wol, QStringList{R"(300000001|{"mac_addresses":"0A:0A:0A:0A:0A:0A","giveSocketMsgBack":"1"})"});
  }
  EXPECT_EQ(port.count(), 0);
  // TearDown does not clear this token, so the test does it itself to keep it from the next ones.
  GV_TokenRestApiInfo.set({});

  // As a relay ("wol" from another computer, on another thread): the packet, and no box.
  const size_t shown = boxes.boxes.size();
  std::thread([&] { form->wakeonlan(nullptr, QStringLiteral("00-11-22-33-44-77"), false); }).join();
  int caught = 0;
  // The sum must be exactly 1 when it is looked at: without a packet, or with two arriving
  // together, the wait runs out and the test fails.
  ASSERT_TRUE(pumpUntil([&] { return (caught += port.count()) == 1; }));
  EXPECT_EQ(boxes.boxes.size(), shown);
}

TEST_F(HistoryPageTest, AWolFromAComputerOfTheAccountIsCarriedOutAndAnsweredOthersAreRefused) {
  Catcher port;
  GV_UserDB->SetConfigValue(QStringLiteral("WakeOnLanAddress"), QStringLiteral("127.0.0.1"), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("WakeOnLanPorts"), QString::number(port.port), 0);
  // The account's computers, as its address book holds them.
  service.State().Locked([](corvane::test::localservice::ServiceData& d) {
    d.groups = nlohmann::ordered_json::parse(
        R"([{"id_group":"g1","name_group":"Office","computers":[{"id_remote":"300000002","name":"Relay"}]}])");
    return 0;
  });
  const TSignalJson payload = {{"mac_addresses", "00:11:22:33:44:88"}, {"giveSocketMsgBack", "1"}};
  // Takes the lock and returns a filtered copy, so the result can be used after the lock is
  // released.
  auto answers = [&] {
    std::lock_guard<std::mutex> l(m);
    return socket.filter(QStringLiteral("\"wolok\""));
  };
  // The cases run in order on one window and one list of sent texts. The answers are therefore
  // counted from the start: the first case brings them to 1, and the two refused ones must leave
  // them there.
  struct Case {
    const char* what;
    const char* from;
    bool signedIn;
    int packets;
    int answersSoFar;  // "wolok" sent since the first case
  } cases[] = {
      {"a computer of the account", "300000002", true, 1, 1},
      {"a computer of another account", "300000009", true, 0, 1},
      {"no account signed in here", "300000002", false, 0, 1},
  };
  for (const Case& c : cases) {
    // Cleared in every round, or the account of the case before would still be signed in for the
    // last one.
    GV_OperatorInfo.set({});
    if (c.signedIn) signIn();
    form->ReceiveWol(QString::fromLatin1(c.from), payload);
    // The check and the packets run on the page's worker.
    ASSERT_TRUE(pumpUntil([&] { return form->Pages().WakeOnLan->PeerWolPending() == 0; })) << c.what;
    int caught = 0;
    // A packet that is due is waited for. Where none is due one look is enough, because the worker
    // has already finished the job.
    if (c.packets > 0) ASSERT_TRUE(pumpUntil([&] { return (caught += port.count()) >= c.packets; })) << c.what;
    else caught = port.count();
    EXPECT_EQ(caught, c.packets) << c.what;
    ASSERT_TRUE(pumpUntil([&] { return answers().size() >= c.answersSoFar; })) << c.what;
    EXPECT_EQ(answers().size(), c.answersSoFar) << c.what;
  }
  // The answer goes back to the sender, from this computer.
  const TSignalJson sent = TSignalJson::parse(answers().first().toStdString());
  EXPECT_EQ(sent.value("to", ""), "300000002");
  EXPECT_EQ(sent.value("type", ""), "wolok");
}

// Linux keeps one directory for each thread of the process here, so their number is the number of
// threads.
int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

TEST_F(HistoryPageTest, AFloodOfWolFromOnePeerIsBoundedAndAnInitAfterItIsHandled) {
  // Every check of the sender waits at the service until the service stops.
  signIn();
  corvane::test::localservice::Fault hold;
  // Ten minutes, far longer than the test runs, so the first check keeps the worker busy
  // throughout the flood.
  hold.delayMs = 600000;
  service.SetFault("/rest/api/computers", hold);
  service.SetFault("/rest/api/computers/", {});  // the paths below it answer as usual
  // Counts the exact path only, so requests to paths below it are not taken for checks of a
  // sender.
  auto checks = [&] {
    int n = 0;
    for (const auto& r : service.Requests()) n += r.path == "/rest/api/computers";
    return n;
  };

  // Taken after the window and the sign-in are set up, so the difference shows what the flood
  // itself added.
  const int threadsBefore = threadCount();
  TSignalOwnValues peer;
  peer.id = QStringLiteral("300000002");
  const int flood = 40;
  for (int i = 0; i < flood; ++i)
    form->DoOnPeerMessage(RE_WolMessage(peer, GV_IDRemote.get(), QStringLiteral("00:11:22:33:44:88"), QStringLiteral("1")));
  ASSERT_TRUE(pumpUntil([&] { return checks() >= 1; }));
  // One job in the worker's hands plus the most that may wait behind it; further messages of the
  // flood are dropped.
  const int bound = 1 + int(TWakeOnLanPart::kMaxWaitingPeerWol);
  EXPECT_LE(form->Pages().WakeOnLan->PeerWolPending(), size_t(bound));
  // A thread for each message would add about 40, so a margin of 4 tells the two apart and leaves
  // room for unrelated threads.
  EXPECT_LE(threadCount() - threadsBefore, 4);

  // Another computer's request is handled while the page's worker waits: it is put to the
  // user or answered.
  form->DoOnPeerMessage(QStringLiteral(R"({"msg":"message","from":"123456789","to":"100000001","type":"init",)"
                                       R"("computer_descr":"Front desk"})"));
  const auto answered = [&] {
    std::lock_guard<std::mutex> l(m);
    return !socket.filter(QStringLiteral(R"("to":"123456789")")).isEmpty();
  };
  EXPECT_TRUE(form->ApprovalDialogOf(QStringLiteral("123456789")) || answered());

  // Released, the jobs taken run out; the surplus never asked the service.
  service.Service().Stop();
  // Stopping the service ends the request that was held, so the worker can go through the jobs
  // still waiting and the count falls to zero.
  ASSERT_TRUE(pumpUntil([&] { return form->Pages().WakeOnLan->PeerWolPending() == 0; }));
  EXPECT_LE(checks(), bound);
  EXPECT_LE(threadCount() - threadsBefore, 4);
}

}  // namespace
