// The window's address book against the local REST service: an account of 3 groups and 40
// computers loaded, paged, searched, after a 401 and after a two-factor demand; the card
// view and the list view show the same computers; connecting from a protected entry; the
// address-book password and lock; the membership messages and the list of address books
// this computer is in.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <set>
#include <stdexcept>

#include "FakeFormHooks.h"
#include "../foundation/LogFiles.h"
#include "../mainwindow/MainFormTestSupport.h"
#include "CloudTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "UN_AddressBookCards.h"
#include "UN_AddressBookData.h"
#include "UN_AddressBookMembership.h"
#include "UN_AddressBookPart.h"
#include "UN_AccountPanel.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_DateTimeFunctions.h"
#include "UN_PasswordPrompts.h"
#include "UN_StringFunctions.h"
#include "UN_TxtFileLog.h"
#include "UN_SignallingClient.h"

// Readable failures.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

using namespace corvane::test;
using namespace corvane::test::cloud;
using corvane::test::localservice::AccountRecord;
using json = nlohmann::ordered_json;

constexpr const char* kAccountPassword = "book-operator-pass";
constexpr const char* kComputerPassword = "acct-saved-digest-7";
constexpr const char* kUnlock = "Unlock-me-9";

// Groups "Office" (34 computers), "Lab" (4) and "Home" (2): 40 in all. Computer k has the ID
// 100000000 + k; every fifth is offline (k % 5 == 4); the second of "Lab" is protected.
json seed() {
  const struct {
    const char* id;
    const char* name;
    int count;
  } groups[] = {{"g-office", "Office", 34}, {"g-lab", "Lab", 4}, {"g-home", "Home", 2}};
  json out = json::array();
  int k = 0;
  for (const auto& g : groups) {
    json computers = json::array();
    for (int i = 0; i < g.count; ++i, ++k) {
      const std::string n = std::to_string(k);
      json c{{"id_remote", std::to_string(100000000 + k)},
             {"id_computer", "pc-" + n},
             {"id_group", g.id},
             {"name", "Desk-" + n},
             {"pc_name", "WS" + n},
             {"description", "Desk number " + n},
             {"organization_name", "Org"},
             {"ipaddress_public", "203.0.113." + n},
             {"ipaddress_lan", "192.168.1." + n},
             {"os_version_full", "Linux"},
             {"version_remote", "4.8.0.1"},
             {"mac_address", "00:11:22:33:44:" + n},
             {"is_host_connected", k % 5 == 4 ? 0 : 1},
             {"service_remote", k % 7 == 3 ? 1 : 0},
             {"password_remote", kComputerPassword}};
      if (std::string(g.id) == "g-lab" && i == 1) {
        c["is_protected"] = 1;
        c["custom_password"] = MD5Hex(kUnlock).toStdString();
      }
      computers.push_back(c);
    }
    out.push_back(json{{"id_group", g.id}, {"name_group", g.name}, {"computers", computers}});
  }
  return out;
}

std::string text(const QStringList& l) { return l.join(QLatin1Char(',')).toStdString(); }
QStringList ids(int from, int to);

class AddressBookWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_bAppTerminating = false;
    GV_bStartedByService = false;
    GV_MultiUser = false;
    GV_bSessionUserKnown = true;
    GV_bIsRebranded = false;
    GV_UnlockedAddressBookPassword.set(QString());
    AccountRecord a;
    a.username = "operator";
    a.password = kAccountPassword;
    a.otpCode = "424242";
    service.AddAccount(a);
    RegisterSecret(kComputerPassword);
    RegisterSecret(kUnlock);
    service.State().Seed(json{{"groups", seed()}});
    GV_UserDB->SetConfigValue(QStringLiteral("CurrentMA"),
                              QStringLiteral("operator|") + EncryptWithMachineKey(kAccountPassword), 0);
    CT_TOperatorInfo op;
    op.sOperatorRole = QStringLiteral("ADMIN");
    op.username = QStringLiteral("operator");
    GV_OperatorInfo.set(op);
    GV_TokenRestApiInfo.set({});
    TMainFormServices s = svc.make();
    svc.signalling->Send = [this](const QString& t) {
      if (sendFails) throw std::runtime_error("socket gone");
      sent << t;
    };
    form = TPrimaryForm::Create(std::move(s));
    // The window reads its identity from the databases: this computer is set after it.
    GV_IDRemote.set(QStringLiteral("100000001"));
    GV_GuidRemote.set(QStringLiteral("own-guid-1"));
    // The program log goes where the secret check reads it.
    GV_MainLog.set(std::make_shared<TTxtFileLog>(LogFolder() + QStringLiteral("/main"), QStringLiteral(".log"), true));
    service.Apply();
    form->resize(1100, 760);
    form->show();
    form->AddressBookPart()->AddressBookConnect = [this](const QString& id, const QString& pwd, const QString& hashed) {
      connects << id + "|" + pwd + "|" + hashed;
    };
  }
  void TearDown() override {
    form->hide();
    form.reset();
    root.reset();
    GV_MainLog.set(std::make_shared<TTxtFileLog>(LogFolder() + QStringLiteral("/main"), QStringLiteral(".log"), true));
  }

  template <class T>
  T* child(const char* name) {
    return form->findChild<T*>(QString::fromLatin1(name));
  }
  QWidget* groupsBox() { return child<QWidget>("scScrollBox_GroupsContent"); }
  QWidget* computersBox() { return child<QWidget>("scScrollBox_ComputerLIstContent"); }
  template <class T>
  QList<T*> cards(QWidget* box) {
    return box->findChildren<T*>(QString(), Qt::FindDirectChildrenOnly);
  }
  // The computer cards in position order, as their ID labels.
  QStringList cardIds() {
    std::map<QString, QString> byName;
    QStringList out;
    auto list = cards<TFormComputerItem>(computersBox());
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) {
      return a->objectName().mid(16).toInt() < b->objectName().mid(16).toInt();
    });
    for (auto* c : list) out << c->scGPLabel_IdRemote->text();
    return out;
  }
  QStringList rowIds() {
    QStringList out;
    auto* list = child<QTreeWidget>("scListView_Computers");
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
  }
  bool idle() { return !form->AddressBook()->Busy() && child<QWidget>("SearchBox_Computers")->isEnabled(); }
  // Shows the page and waits for the first load and the first group's computers.
  void open() {
    form->PGV_Main()->setCurrentWidget(child<QWidget>("Page_Rubrica"));
    ASSERT_TRUE(pumpUntil([&] { return cards<TFormGroupItem>(groupsBox()).size() == 3 && !cardIds().isEmpty() && idle(); }));
  }
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : service.Requests()) n += r.path == path;
    return n;
  }
  TFrameMoreItems* pagingCard(const char* prefix) {
    for (auto* c : cards<TFrameMoreItems>(computersBox()))
      if (c->objectName().startsWith(QLatin1String(prefix))) return c;
    return nullptr;
  }
  // Clicks a paging card and waits until the grid shows the computers first..last.
  void page(const char* prefix, int first, int last) {
    TFrameMoreItems* c = pagingCard(prefix);
    ASSERT_NE(c, nullptr) << prefix;
    c->scGPPanel_BackGroundClick();
    ASSERT_TRUE(pumpUntil([&] { return cardIds() == ids(first, last) && idle(); })) << text(cardIds());
  }
  // The share of pixels of a screenshot in the accent colour.
  static int accentPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == QColor(0xF4, 0x43, 0x0C);
    return n;
  }
  QImage screenshot(const char* name) {
    const QImage img = child<QWidget>("scGPPanel_AddressBook")->grab().toImage();
    const QString dir = QDir::temp().filePath(QStringLiteral("corvane-addressbook-shots"));
    QDir().mkpath(dir);
    img.save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    return img;
  }

  std::unique_ptr<ProgramRoot> root = std::make_unique<ProgramRoot>();
  LocalServiceFixture service;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  QStringList sent;
  bool sendFails = false;
  QStringList connects;
  std::shared_ptr<TPrimaryForm> form;
};

QStringList ids(int from, int to) {
  QStringList out;
  for (int k = from; k <= to; ++k) out << SF_FormatID(QString::number(100000000 + k));
  return out;
}

TEST_F(AddressBookWindowTest, FirstLoadPagesSearchAndBothViewsShowTheSameComputers) {
  open();
  // Groups in the server's order; the first is selected and shows its first 15 computers.
  const auto groups = cards<TFormGroupItem>(groupsBox());
  EXPECT_EQ(groups[0]->scGPLabel_NomeGruppo->text(), "Office");
  EXPECT_EQ(groups[0]->scGPLabel_DettagliGruppo->text(), "34 computers");
  EXPECT_TRUE(groups[0]->Selected());
  EXPECT_EQ(text(cardIds()), text(ids(0, 14)));
  EXPECT_EQ(pagingCard("FR_LessItemComputers"), nullptr);
  // The labels say what their names say: the public address on the card.
  auto* first = computersBox()->findChild<TFormComputerItem*>("FR_ComputerItem_0");
  EXPECT_EQ(first->scGPLabel_IpWan->text(), "203.0.113.0");
  EXPECT_EQ(first->scGPLabel_Name->text(), "WS0");
  // This computer's own card is offline; an online service card is highlighted.
  EXPECT_TRUE(computersBox()->findChild<TFormComputerItem*>("FR_ComputerItem_1")->Offline());
  EXPECT_FALSE(computersBox()->findChild<TFormComputerItem*>("FR_ComputerItem_3")->Offline());
  EXPECT_TRUE(computersBox()->findChild<TFormComputerItem*>("FR_ComputerItem_4")->Offline());

  // Forwards: 0-29, then 0-33 without a further card; each page asks for the group again.
  service.ClearRequests();
  page("FR_MoreItemComputers", 0, 29);
  page("FR_MoreItemComputers", 0, 33);
  EXPECT_EQ(pagingCard("FR_MoreItemComputers"), nullptr);
  EXPECT_EQ(requestsTo("/rest/api/computers/group/g-office"), 2u);
  // Back from a later page: 15-29 goes to 0-14.
  form->SetComputerIndex(15);
  form->SetComputerOffSet(29);
  form->ReloadComputersInGroup(QString());
  ASSERT_TRUE(pumpUntil([&] { return cardIds() == ids(15, 29) && idle(); }));
  page("FR_LessItemComputers", 0, 14);

  // A detail panel of the clicked card, with the group's name.
  auto* card = computersBox()->findChild<TFormComputerItem*>("FR_ComputerItem_2");
  ASSERT_NE(card, nullptr);
  form->ComputerCardClick(card);
  auto* details = form->findChild<TFormComputerDetails*>("FR_ComputerDetailsItem_2");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->scGPLabel_GroupName->text(), "Office");
  EXPECT_EQ(details->scGPLabel_IpAddress->text(), "203.0.113.2");
  EXPECT_TRUE(details->scGPButton_btnConnectPcDetails->isEnabled());
  EXPECT_TRUE(card->Selected());

  // Another group: its computers, from its first position.
  form->SingleGroupFrameClick(cards<TFormGroupItem>(groupsBox())[1]);
  ASSERT_TRUE(pumpUntil([&] { return cardIds() == ids(34, 37) && idle(); }));
  const QStringList cardView = cardIds();
  const QImage cardShot = screenshot("card-view");
  EXPECT_GT(accentPixels(cardShot), 500);  // the selected group card

  // The list view shows the same computers of the remembered group.
  child<QCheckBox>("scGPToggleSwitch_ListOrCard")->setChecked(false);
  auto* groupList = child<QTreeWidget>("scListView_Groups");
  ASSERT_TRUE(pumpUntil([&] { return groupList->topLevelItemCount() == 3 && idle(); }));
  EXPECT_EQ(groupList->topLevelItem(0)->text(0), "Office (34)");
  EXPECT_EQ(rowIds().size(), 0);  // no row chosen in this view yet
  groupList->setCurrentItem(groupList->topLevelItem(1));
  ASSERT_TRUE(pumpUntil([&] { return rowIds().size() == 4 && idle(); }));
  EXPECT_EQ(text(rowIds()), text(cardView));
  EXPECT_EQ(GV_UserDB->GetConfigValueS("Listype"), "List");
  const QImage listShot = screenshot("list-view");
  EXPECT_GT(accentPixels(listShot), 500);  // the selected group row
  // The protected entry shows the lock; the hover text names the state.
  auto* rows = child<QTreeWidget>("scListView_Computers");
  EXPECT_TRUE(rows->topLevelItem(0)->icon(1).isNull());
  EXPECT_FALSE(rows->topLevelItem(1)->icon(1).isNull());
  EXPECT_TRUE(rows->topLevelItem(0)->toolTip(0).endsWith(") not connected"));
  EXPECT_TRUE(rows->topLevelItem(1)->toolTip(0).endsWith(") connected"));
  // A refill selects the remembered row while it fills; its computers are asked for once,
  // after the fill.
  service.ClearRequests();
  form->ReloadAddressBook(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook"));
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/rest/api/groupslite") == 1 && rowIds().size() == 4 && idle(); }));
  EXPECT_EQ(requestsTo("/rest/api/computers/group/g-lab"), 1u);
  EXPECT_TRUE(groupList->topLevelItem(1)->isSelected());

  // Search: three characters ask the server once and show every match.
  service.ClearRequests();
  child<QLineEdit>("SearchBox_Computers")->setText("Desk-3");
  form->ReloadAddressBook(QStringLiteral("SearchBox_Computers"));
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/rest/api/computers") == 1 && idle(); }));
  // "Desk-3" and "Desk-30".."Desk-39": groups Office and Lab and Home hold them.
  EXPECT_EQ(groupList->topLevelItemCount(), 3);
  EXPECT_EQ(requestsTo("/rest/api/groupslite"), 0u);
  // Two characters: a warning and nothing loads.
  child<QLineEdit>("SearchBox_Computers")->setText("De");
  service.ClearRequests();
  form->ReloadAddressBook(QStringLiteral("SearchBox_Computers"));
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text, "Enter three or more characters");
  EXPECT_TRUE(service.Requests().empty());
  // The saved connection password never reached a widget.
  for (QLabel* l : form->findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains(kComputerPassword));
}

TEST_F(AddressBookWindowTest, RenewsTheTokenAfterA401AndCompletesATwoFactorDemand) {
  // A token the server does not know: the first request gets 401, the saved account signs
  // in again and the load is repeated once.
  CT_TTokenRestApiInfo stale;
  stale.sToken = QStringLiteral("stale-token-0");
  stale.iToken_expires = 3600;
  stale.dToken_start = DTF_FromQDateTime(QDateTime::currentDateTime());
  GV_TokenRestApiInfo.set(stale);
  open();
  EXPECT_EQ(requestsTo("/rest/api/groupslite"), 2u);
  EXPECT_EQ(requestsTo("/rest/api/oauth/clogin"), 1u);
  EXPECT_NE(GV_TokenRestApiInfo.get().sToken, stale.sToken);

  // The account now demands a second factor and the token is gone: the code is asked for
  // and the load repeated with the new token.
  service.State().Locked([](localservice::ServiceData& d) {
    d.accounts[0].requires2fa = true;
    d.tokens.clear();
  });
  GV_TokenRestApiInfo.set({});
  service.ClearRequests();
  boxes.answer(MU_mrOk, QStringLiteral("424242"));
  form->ReloadAddressBook(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook"));
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/rest/api/oauth/mfa/login") == 1 && idle() &&
                                     cards<TFormGroupItem>(groupsBox()).size() == 3; }));
  EXPECT_EQ(requestsTo("/rest/api/groupslite"), 1u);

  // A refused code leaves the lists empty and shows the empty placeholder.
  service.State().Locked([](localservice::ServiceData& d) { d.tokens.clear(); });
  GV_TokenRestApiInfo.set({});
  boxes.answer(MU_mrOk, QStringLiteral("000000"));
  form->ReloadAddressBook(QStringLiteral("scGPCharGlyphButton_RefreshAddressBook"));
  ASSERT_TRUE(pumpUntil([&] {
    return idle() && form->AddressBook()->FilteredGruppi2_0.isEmpty() &&
           groupsBox()->findChild<QLabel*>() != nullptr && cards<TFormGroupItem>(groupsBox()).isEmpty();
  }));
  EXPECT_TRUE(form->AddressBook()->groups2_0.isEmpty());
}

// An account signed in without "Keep me logged in" is saved nowhere: the loads sign in with
// it, as the window holds it, when there is no token yet.
TEST_F(AddressBookWindowTest, AnAccountSignedInWithoutSavingLoadsTheBook) {
  GV_UserDB->SetConfigValue(QStringLiteral("CurrentMA"), QString(), 0);
  form->AccountPanel()->_tempCurrentMA = QStringLiteral("operator|") + EncryptWithMachineKey(kAccountPassword);
  open();
  EXPECT_EQ(requestsTo("/rest/api/groupslite"), 1u);
}

// Answers the unlock dialog once it is up.
void answerUnlockDialog(QObject* owner, const QString& typed) {
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [timer, typed] {
    auto* d = qobject_cast<TFRM_REQUEST_PASSWORD*>(QApplication::activeModalWidget());
    if (!d) return;
    timer->stop();
    timer->deleteLater();
    if (typed.isEmpty()) {
      d->reject();
      return;
    }
    d->edtPassword->setText(typed);
    d->btnOKClick();
  });
  timer->start(10);
}

TEST_F(AddressBookWindowTest, ProtectedEntryAsksForItsUnlockPassword) {
  open();
  form->SingleGroupFrameClick(cards<TFormGroupItem>(groupsBox())[1]);
  ASSERT_TRUE(pumpUntil([&] { return cardIds() == ids(34, 37) && idle(); }));
  EXPECT_FALSE(computersBox()->findChild<TFormComputerItem*>("FR_ComputerItem_1")->scGPCharImage_Lock->isHidden());
  EXPECT_TRUE(computersBox()->findChild<TFormComputerItem*>("FR_ComputerItem_2")->scGPCharImage_Lock->isHidden());
  // Wrong, then cancelled: no connection.
  answerUnlockDialog(form.get(), QStringLiteral("unlock-me-9"));
  form->ConnectFromComputerCard(QStringLiteral("pc-35"));
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text, "Wrong Password");
  EXPECT_EQ(form->EdIDTargetHost()->text(), "100 000 035");
  answerUnlockDialog(form.get(), QString());
  form->ConnectFromComputerCard(QStringLiteral("pc-35"));
  EXPECT_TRUE(connects.isEmpty());
  // Right: the connection starts with the account's saved password, hashed.
  answerUnlockDialog(form.get(), QString::fromLatin1(kUnlock));
  form->ConnectFromComputerCard(QStringLiteral("pc-35"));
  ASSERT_EQ(connects, QStringList{QStringLiteral("100000035|") + kComputerPassword + "|1"});
  EXPECT_TRUE(GV_NewConnectionParam.get().isOnBook);
  EXPECT_EQ(GV_NewConnectionParam.get().IdTHost, "100000035");
  // An unprotected entry connects at once; an offline one warns; an unknown one does nothing.
  form->ConnectFromComputerCard(QStringLiteral("pc-36"));
  EXPECT_EQ(connects.size(), 2);
  const size_t before = boxes.boxes.size();
  form->ConnectFromComputerCard(QStringLiteral("pc-34"));  // offline
  ASSERT_EQ(boxes.boxes.size(), before + 1);
  EXPECT_EQ(boxes.boxes.back().text, "Selected computer is not connected");
  form->ConnectFromComputerCard(QStringLiteral("pc-0"));  // not in the loaded group
  EXPECT_EQ(connects.size(), 2);
  EXPECT_EQ(boxes.boxes.size(), before + 1);
}

TEST_F(AddressBookWindowTest, AddressBookPasswordAndLock) {
  GV_UserDB->SetConfigValue(QStringLiteral("ABP"), EncryptWithMachineKey(QStringLiteral("Book-Pass-1")), 0);
  auto* button = child<QPushButton>("scGPCharGlyphButton_AddressBook");
  auto* lock = child<QPushButton>("scGPCharGlyphButton_LockAddressBook");
  boxes.answer(MU_mrOk, QStringLiteral("book-pass-1"));
  button->click();
  EXPECT_EQ(boxes.boxes.back().text, "Password not valid. You cannot access address book");
  EXPECT_EQ(form->PGV_Main()->currentWidget()->objectName(), "Page_Home");
  boxes.answer(MU_mrOk, QStringLiteral("Book-Pass-1"));
  button->click();
  EXPECT_EQ(form->PGV_Main()->currentWidget()->objectName(), "Page_Rubrica");
  EXPECT_FALSE(lock->isHidden());
  // Unlocked: the second visit asks nothing.
  form->PGV_Main()->setCurrentIndex(0);
  const size_t asked = boxes.boxes.size();
  button->click();
  EXPECT_EQ(boxes.boxes.size(), asked);
  EXPECT_EQ(form->PGV_Main()->currentWidget()->objectName(), "Page_Rubrica");
  // Locked again: it asks again; a cancelled box says nothing.
  lock->click();
  EXPECT_EQ(form->PGV_Main()->currentWidget()->objectName(), "Page_Home");
  EXPECT_TRUE(lock->isHidden());
  boxes.answer(MU_mrAbort, QString());
  button->click();
  EXPECT_EQ(boxes.boxes.size(), asked + 1);  // the input box only
  EXPECT_EQ(form->PGV_Main()->currentWidget()->objectName(), "Page_Home");
  // Without a signed-in account the home page opens even with the right password.
  GV_OperatorInfo.set({});
  boxes.answer(MU_mrOk, QStringLiteral("Book-Pass-1"));
  button->click();
  EXPECT_EQ(form->PGV_Main()->currentWidget()->objectName(), "Page_Home");
}

TEST_F(AddressBookWindowTest, MembershipMessagesAndNotifications) {
  // Golden messages of the three requests.
  EXPECT_TRUE(form->AddHostToAddressBook2("987654321", "d1g/est", ""));
  EXPECT_TRUE(form->AddHostToAddressBook2("987654321", "d1g/est", "g-lab"));
  const QString sha(64, QLatin1Char('a'));
  EXPECT_TRUE(form->AddHostToAddressBookFromRebranding("partner", "987654321", sha));
  EXPECT_TRUE(form->AddHostToAddressBookFromRebranding("partner", "987654321", "plain"));
  form->SendRemoveFromAddressBook("lic-7");
  const QStringList golden{
      R"({"msg":"addtobook","id_remote":"100000001","id_target":"987654321","password_target":"d1g/est","hashed_password":"1"})",
      R"({"msg":"addtobook","id_remote":"100000001","id_target":"987654321","password_target":"d1g/est","hashed_password":"1","id_group":"g-lab"})",
      R"({"msg":"autoaddtobook","ma_username":"partner","id_target":"987654321","password_target":")" + sha +
          R"(","hashed_password":"1"})",
      R"({"msg":"autoaddtobook","ma_username":"partner","id_target":"987654321","password_target":"plain","hashed_password":"0"})",
      R"({"msg":"remfrombook","id_remote":"100000001","id_computer":"own-guid-1","id_license":"lic-7"})"};
  EXPECT_EQ(sent, golden);
  // Not connected: nothing is sent and the answer is false.
  svc.socketConnected = false;
  EXPECT_FALSE(form->AddHostToAddressBook2("987654321", "x", ""));
  EXPECT_FALSE(form->AddHostToAddressBookFromRebranding("partner", "987654321", "x"));
  EXPECT_EQ(sent.size(), golden.size());

  // A notification adds a relation and another removes it again.
  TFakeSignallingFormHooks h;
  h.AddressBooksChangedFn = [this] { form->populateScrollBoxAddressBookRelation(); };
  TSignallingClient client(nullptr, std::make_unique<TFakeSignallingFormHooks>(std::move(h)));
  form->AddressBookPart()->AddressBookRelations = [&client] { return client.InAddressBooks(); };
  auto frames = [&] { return form->findChildren<TFrameAddressBookRelItem*>(); };
  auto* caption = child<QLabel>("scGPPanel_TextShared");
  form->populateScrollBoxAddressBookRelation();
  EXPECT_TRUE(frames().isEmpty());
  EXPECT_TRUE(caption->isHidden());
  client.ClientMessage(R"({"msg":"notification","type":"hostinbook","from":"Dana Co","id_master_account":"ma-7"})");
  ASSERT_TRUE(pumpUntil([&] { return frames().size() == 1; }));
  EXPECT_EQ(frames()[0]->objectName(), "addressbookrel0");
  EXPECT_EQ(frames()[0]->scGPPanel_Relation->text(), "dana co");
  EXPECT_FALSE(caption->isHidden());
  // The remove button asks and sends the request; the frame stays until the server answers.
  sent.clear();
  svc.socketConnected = true;
  boxes.answer(MU_mrOk);
  frames()[0]->scGPGlyphButton_UnRelate->click();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_TRUE(sent[0].contains(R"("id_license":"ma-7")"));
  EXPECT_EQ(frames().size(), 1);
  client.ClientMessage(R"({"msg":"notification","type":"remfrombook","from":"ma-7"})");
  ASSERT_TRUE(pumpUntil([&] { return frames().isEmpty(); }));
  EXPECT_TRUE(caption->isHidden());
}

// A failure behind a menu action, a remove button or a membership notice is logged as one
// line and the window goes on.
TEST_F(AddressBookWindowTest, AFailureBehindAnActionIsLoggedAndTheWindowGoesOn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  GV_MainLog.set(std::make_shared<TTxtFileLog>(dir.filePath(QStringLiteral("main")), QStringLiteral(".log"), false));
  const QString logPath = dir.filePath(QStringLiteral("main.log"));
  auto* relations = child<QWidget>("scScrollBox_AddressBookRelations");
  struct Case {
    const char* name;
    std::function<void()> act;
    QByteArray line;
  };
  const Case cases[] = {
      {"remove from a book, the socket fails",
       [&] {
         sendFails = true;
         form->SendRemoveFromAddressBook("lic-7");
         sendFails = false;
       },
       "[TPrimaryForm.SendRemoveFromAddressBook] EX socket gone"},
      {"the relations cannot be read",
       [&] {
         form->AddressBookPart()->AddressBookRelations = []() -> QList<CT_inAddresBookEl> { throw std::runtime_error("no relations"); };
         form->populateScrollBoxAddressBookRelation();
         EXPECT_FALSE(relations->isHidden());
       },
       "[populateScrollBoxAddressBookRelation] EX no relations"},
      {"connect from the list menu, the connection fails",
       [&] {
         form->AddressBookPart()->AddressBookConnect = [](const QString&, const QString&, const QString&) {
           throw std::runtime_error("cannot connect");
         };
         open();
         child<QCheckBox>("scGPToggleSwitch_ListOrCard")->setChecked(false);
         auto* groupList = child<QTreeWidget>("scListView_Groups");
         ASSERT_TRUE(pumpUntil([&] { return groupList->topLevelItemCount() == 3 && idle(); }));
         groupList->setCurrentItem(groupList->topLevelItem(1));
         ASSERT_TRUE(pumpUntil([&] { return rowIds().size() == 4 && idle(); }));
         auto* rows = child<QTreeWidget>("scListView_Computers");
         QTreeWidgetItem* unprotected = nullptr;  // the online entry without a lock
         for (int i = 0; i < rows->topLevelItemCount(); ++i)
           if (SF_RemoveSpaces(rows->topLevelItem(i)->text(0)) == "100000036") unprotected = rows->topLevelItem(i);
         ASSERT_NE(unprotected, nullptr) << text(rowIds());
         rows->setCurrentItem(unprotected);
         unprotected->setSelected(true);
         form->findChild<QAction*>(QStringLiteral("ConnectAddBook"))->trigger();
       },
       "[TPrimaryForm.ConnectAddBookClick] EX cannot connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_TRUE(corvane::test::waitForContent(logPath, c.line));
  }
  EXPECT_TRUE(connects.isEmpty());
}

}  // namespace
