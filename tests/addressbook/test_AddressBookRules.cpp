// The address book's rules without the window: pages and paging cards, load rules, row and
// card state, hover texts and menus, sorting in two locales, unlock and address-book
// passwords, and the protection and allowed-list panels.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCollator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QToolButton>

#include "UN_AddressBookData.h"
#include "UN_AddressBookList.h"
#include "UN_AddressBookLock.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"

namespace {

// Key presses as the window system delivers them.
void keys(QWidget* w, const QString& text) {
  // Each character goes out as its own event with key code 0, so a handler sees it only through
  // the event's text. sendEvent runs the handlers before it returns and does not take ownership,
  // so the event can live on the stack.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}
// The press carries the key code and no text, the reverse of keys().
void enter(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

// A page is an inclusive pair of positions. An empty list gives {0, -1}, so a loop from index to
// offset runs zero times.
TEST(AddressBookPages, GroupAndComputerPagesAreLimitedToTheList) {
  struct Case {
    bool computers;
    int index, offset, count;
    TABPage page;
  } cases[] = {
      {false, 0, 19, 25, {0, 19}},  {false, 0, 29, 25, {0, 24}}, {false, 0, 19, 0, {0, -1}},
      {false, 9, 49, 30, {9, 29}},  {true, 0, 14, 100, {0, 14}}, {true, 30, 74, 100, {30, 74}},
      {true, 30, 44, 12, {0, 11}},  {true, 15, 59, 20, {15, 19}}, {true, 0, 14, 0, {0, -1}},
  };
  // With 25 groups the request 0-29 is cut to 0-24. A start inside the list is kept: 9-49 of 30
  // becomes 9-29. A start past the end goes back to the top: 30-44 of 12 computers becomes 0-11.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.computers << " " << c.index << "-" << c.offset << " of " << c.count);
    const TABPage p = c.computers ? AB_ComputerPage(c.index, c.offset, c.count) : AB_GroupPage(c.index, c.offset, c.count);
    EXPECT_EQ(p, c.page);
  }
}

TEST(AddressBookPages, PagingCardsWalkForwardAndBack) {
  // Computers: 0-14, 0-29, 0-44, 15-59, 30-74, and back again.
  const TABPageMove forward[] = {{0, 29}, {0, 44}, {15, 59}, {30, 74}};
  // m carries each result into the next call, so the steps depend on each other. The range grows
  // by 15 up to 45 positions, then both ends slide by 15: 0-44 becomes 15-59.
  TABPageMove m{0, 14};
  for (const auto& want : forward) {
    m = AB_PageComputers(true, m.index, m.offset);
    EXPECT_EQ(m, want);
  }
  // This walk begins at 30-74, where the forward loop left m. The repeated {0, 14} checks that a
  // step back from the first page changes nothing.
  const TABPageMove back[] = {{15, 59}, {0, 44}, {0, 29}, {0, 14}, {0, 14}};
  for (const auto& want : back) {
    m = AB_PageComputers(false, m.index, m.offset);
    EXPECT_EQ(m, want);
  }
  // Groups: 0-19, 0-29, 0-39, 9-49, 19-59, and back.
  const TABPageMove gForward[] = {{0, 29}, {0, 39}, {9, 49}, {19, 59}};
  // Groups grow by 10 up to 0-39. The next start is 9 and not 10, so from there a page spans 41
  // positions: 9-49, then 19-59.
  m = {0, 19};
  for (const auto& want : gForward) {
    m = AB_PageGroups(true, m.index, m.offset);
    EXPECT_EQ(m, want);
  }
  // From 9-49 the start drops by 9 and the end by 10, which lands exactly on 0-39.
  const TABPageMove gBack[] = {{9, 49}, {0, 39}, {0, 29}, {0, 19}, {0, 19}};
  for (const auto& want : gBack) {
    m = AB_PageGroups(false, m.index, m.offset);
    EXPECT_EQ(m, want);
  }
  // 25 groups: one click shows positions 0-24 with no paging card left.
  m = AB_PageGroups(true, 0, 19);
  // The paging step gets no list length and answers 0-29. Only this call knows there are 25
  // groups, so its result is the range that can be shown.
  const TABPage p = AB_GroupPage(m.index, m.offset, 25);
  EXPECT_EQ(p, (TABPage{0, 24}));
}

TEST(AddressBookLoadRules, SearchSenderAndFilters) {
  // Empty and too short are separate results, and three characters is the first length that
  // searches.
  EXPECT_EQ(AB_SearchKind(""), TABSearch::Empty);
  EXPECT_EQ(AB_SearchKind("ab"), TABSearch::TooShort);
  EXPECT_EQ(AB_SearchKind("a"), TABSearch::TooShort);
  EXPECT_EQ(AB_SearchKind("abc"), TABSearch::Search);
  // An empty sender and the refresh button ask the server. The background panel and the group
  // paging cards do not, whatever number ends the card's name.
  EXPECT_TRUE(AB_SenderAsksServer(""));
  EXPECT_TRUE(AB_SenderAsksServer("scGPCharGlyphButton_RefreshAddressBook"));
  EXPECT_FALSE(AB_SenderAsksServer("scGPPanel_BackGround"));
  EXPECT_FALSE(AB_SenderAsksServer("FR_MoreGroupsItem_20"));
  EXPECT_FALSE(AB_SenderAsksServer("FR_LessGroupsItem_00"));
  // Both filters turn the flag around: true gives 0 and false gives 1.
  EXPECT_EQ(AB_OnlineFilter(true), 0);
  EXPECT_EQ(AB_OnlineFilter(false), 1);
  EXPECT_EQ(AB_NoGroupFilter(true), 0);
  EXPECT_EQ(AB_NoGroupFilter(false), 1);
  EXPECT_EQ(AB_ComputerCountText(1), "1 computer");
  EXPECT_EQ(AB_ComputerCountText(0), "0 computers");
  // A date without a time counts as unreadable and gives an empty text, as blanks do. For a full
  // timestamp only a non-empty result is required.
  EXPECT_EQ(AB_LastConnectionText("2026-01-05"), "");
  EXPECT_EQ(AB_LastConnectionText("   "), "");
  EXPECT_FALSE(AB_LastConnectionText("2026-01-05 10:20:30").isEmpty());
}

// The name is fixed to "Desk", which the hover text check relies on. The unlock digest and the
// last connection stay unset, so a test that needs them fills them in itself.
TComputer2_0 computer(const char* id, int online, int service, int isProtected = 0, const char* mac = "") {
  TComputer2_0 c;
  c.id_remote = id;
  c.id_computer = QStringLiteral("c-") + id;
  c.name = "Desk";
  c.is_host_connected = online;
  c.service_remote = service;
  c.is_protected = isProtected;
  c.mac_address = mac;
  return c;
}

TEST(AddressBookRows, RowTextsImagesLooksTipsAndMenus) {
  const QString own = "111222333";
  TComputer2_0 c = computer("123456789", 1, 1, 1, "aa:bb");
  c.last_conn = "2026-02-03 04:05:06";
  const QStringList t = AB_ComputerRowTexts(c);
  // This stops the test on a wrong size, because the lines below index the list by column.
  ASSERT_EQ(t.size(), abcCount);
  EXPECT_EQ(t[abcId], "123 456 789");
  EXPECT_EQ(t[abcService], "1");
  EXPECT_EQ(t[abcState], "1");
  EXPECT_EQ(t[abcComputer], "c-123456789");
  EXPECT_EQ(t[abcProtected], "1");
  EXPECT_EQ(t[abcMac], "aa:bb");
  EXPECT_FALSE(t[abcLastConnection].isEmpty());

  struct Case {
    const char* id;
    int online, service;
    // The image chosen from the record alone, before the selection or this computer's own ID plays
    // a part.
    TABRowImage fill;
    bool selected;
    // The look worked out later from the row's texts, the selection and the own ID.
    TABRowLook look;
    const char* tipEnd;
  } cases[] = {
      {"123456789", 1, 0, TABRowImage::Online, false, {false, false, TABRowImage::None}, ") connected"},
      {"123456789", 0, 0, TABRowImage::Offline, false, {true, false, TABRowImage::Offline}, ") not connected"},
      {"123456789", 1, 1, TABRowImage::ServiceOnline, false, {false, false, TABRowImage::ServiceOnline},
       ") connected in unattended mode"},
      {"123456789", 0, 1, TABRowImage::ServiceOffline, false, {true, false, TABRowImage::ServiceOffline},
       ") not connected"},
      {"123456789", 1, 1, TABRowImage::ServiceOnline, true, {false, true, TABRowImage::SelectedService},
       ") connected in unattended mode"},
      {"111222333", 1, 0, TABRowImage::Online, false, {true, false, TABRowImage::None}, ") is you"},
  };
  // The last case is this computer: its fill image is Online, yet its first look flag is set as
  // for an offline row.
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.id << " online " << k.online << " service " << k.service << " sel " << k.selected);
    const TComputer2_0 x = computer(k.id, k.online, k.service);
    const QStringList r = AB_ComputerRowTexts(x);
    EXPECT_EQ(AB_RowImageAtFill(x), k.fill);
    // The row text holds "111 222 333" while own is "111222333", so the own row is recognised only
    // if the spaces are ignored.
    EXPECT_EQ(AB_ComputerRowLook(r[abcId], r[abcService], r[abcState], k.selected, own), k.look);
    const QString tip = AB_ComputerRowTip(r[abcId], r[abcName], r[abcService], r[abcState], own);
    // Only the start and the end of the hover text are fixed; what stands between the name and the
    // closing bracket is not checked.
    EXPECT_TRUE(tip.startsWith(r[abcId] + " (Desk")) << tip.toStdString();
    EXPECT_TRUE(tip.endsWith(k.tipEnd)) << tip.toStdString();
  }

  struct MenuCase {
    bool selected;
    const char* state;
    const char* mac;
    TABMenu menu;
  } menus[] = {{false, "1", "aa", {false, false, false}},
               {true, "1", "aa", {true, true, false}},
               {true, "0", "aa", {true, false, true}},
               {true, "0", "", {true, false, false}}};
  // With no selection every entry is off, even for state "1" with a MAC address. The third flag
  // needs both state "0" and a MAC address.
  for (const auto& m : menus) EXPECT_EQ(AB_ListMenu(m.selected, m.state, m.mac), m.menu);
  // For a card, true as the first argument gives what a selected row with state "0" gives, so its
  // sense is the opposite of the row's state.
  EXPECT_EQ(AB_CardMenu(true, ""), (TABMenu{true, false, false}));
  EXPECT_EQ(AB_CardMenu(true, "aa"), (TABMenu{true, false, true}));
  EXPECT_EQ(AB_CardMenu(false, "aa"), (TABMenu{true, true, false}));
}

TEST(AddressBookCards, CardStateAndDetailConnect) {
  const QString own = "111222333";
  struct Case {
    TComputer2_0 c;
    bool online;
    TABCardIcon icon;
    const char* hint;
    bool connect, wol, dbl;
  } cases[] = {
      {computer("123456789", 1, 0), true, TABCardIcon::Online, "connected", true, false, true},
      {computer("123456789", 1, 1), true, TABCardIcon::Service, "connected as service (automatic start)", true, false,
       true},
      {computer("123456789", 0, 1), false, TABCardIcon::Offline, "not connected", false, true, false},
      {computer("111222333", 1, 0), false, TABCardIcon::Offline, "not connected", false, true, false},
  };
  // The own computer reports itself as connected but gets the state of an offline card. The
  // offline cases have no MAC address and still expect wakeOnLan, so that flag does not depend on
  // one.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.c.id_remote.toStdString() + " " + k.hint);
    const TABCardState s = AB_ComputerCardState(k.c, own);
    EXPECT_EQ(s.online, k.online);
    EXPECT_EQ(s.icon, k.icon);
    EXPECT_EQ(s.hint, k.hint);
    EXPECT_EQ(s.connect, k.connect);
    EXPECT_EQ(s.wakeOnLan, k.wol);
    EXPECT_EQ(s.doubleClickConnects, k.dbl);
    // The detail panel's connect button must agree with the card's online state, including for the
    // own computer.
    EXPECT_EQ(AB_DetailConnectEnabled(k.c, own), k.online);
  }
  TComputer2_0 locked = computer("123456789", 1, 0);
  EXPECT_FALSE(AB_ComputerCardState(locked, own).locked);
  // The lock follows the stored digest: is_protected is still 0 here.
  locked.custom_password = MD5Hex("x");
  EXPECT_TRUE(AB_ComputerCardState(locked, own).locked);
}

TEST(AddressBookSort, CompareListItemsInTwoLocales) {
  // Swedish sorts "ä" after "z"; German sorts it with "a".
  const QStringList a{"ärlig", "1.200", "05/01/2026 10:00"};
  const QStringList z{"zebra", "300", "04/01/2026 10:00"};
  const QStringList e{"", "", ""};
  // One flag per column; true turns the order of that column around.
  const QList<bool> none{false, false, false};
  const QList<bool> reversed{true, true, true};
  struct Case {
    const char* locale;
    int alpha;
  } locales[] = {{"de_DE", -1}, {"sv_SE", 1}};
  for (const auto& l : locales) {
    SCOPED_TRACE(l.locale);
    const QCollator col{QLocale(QString::fromLatin1(l.locale))};
    // Index -1 compares the first text of each list, and index 0 compares the second, the first
    // sub-item.
    EXPECT_EQ(CompareListItems(a, z, -1, TCustomSortStyle::cssAlphaNum, none, col), l.alpha);
    EXPECT_EQ(CompareListItems(a, z, -1, TCustomSortStyle::cssAlphaNum, reversed, col), -l.alpha);
    EXPECT_EQ(CompareListItems(a, a, -1, TCustomSortStyle::cssAlphaNum, none, col), 0);
    // Numbers sort descending under the same flag: 1200 > 300 gives -1.
    EXPECT_EQ(CompareListItems(a, z, 0, TCustomSortStyle::cssNumeric, none, col), -1);
    // Swapping the two sides must flip the sign, or a sort using this comparison would have no
    // consistent order.
    EXPECT_EQ(CompareListItems(z, a, 0, TCustomSortStyle::cssNumeric, none, col), 1);
    EXPECT_EQ(CompareListItems(a, z, 0, TCustomSortStyle::cssNumeric, reversed, col), 1);
    // An empty text is 0; two unreadable numbers are equal.
    EXPECT_EQ(CompareListItems(e, z, 0, TCustomSortStyle::cssNumeric, none, col), 1);
    // Index 0 picks "n/a" and "none", which differ as texts, so a result of 0 shows that they were
    // not compared as texts.
    const QStringList x{"", "n/a"}, y{"", "none"};
    EXPECT_EQ(CompareListItems(x, y, 0, TCustomSortStyle::cssNumeric, none, col), 0);
    // Dates: two unreadable texts are equal; a missing sub-item is empty.
    EXPECT_EQ(CompareListItems(x, y, 0, TCustomSortStyle::cssDateTime, none, col), 0);
    // Index 5 lies past the single text and also past the three flags, so both lookups have to
    // cope with a missing entry.
    EXPECT_EQ(CompareListItems(QStringList{"only"}, QStringList{"only"}, 5, TCustomSortStyle::cssAlphaNum, none, col), 0);
  }
}

TEST(AddressBookUnlock, DigestByLengthCaseAndBlanks) {
  const QString md5 = MD5Hex("Unlock-1");
  const QString sha = SHA256Hex(" Unlock-1");
  // The two digests differ in length, 32 against 64 hex digits, and that tells the check which
  // hash to apply to the typed text.
  ASSERT_EQ(md5.size(), 32);
  ASSERT_EQ(sha.size(), 64);
  struct Case {
    QString digest;
    const char* typed;
    TABUnlock result;
  } cases[] = {{md5, "Unlock-1", TABUnlock::Right},   {md5, "unlock-1", TABUnlock::Wrong},
               {md5, " Unlock-1", TABUnlock::Wrong},  {sha, " Unlock-1", TABUnlock::Right},
               {sha, "Unlock-1", TABUnlock::Wrong},   {md5, "   ", TABUnlock::Cancelled},
               {md5, "", TABUnlock::Cancelled}};
  // The SHA digest was made with a leading blank, so trimming the typed text would turn its Right
  // case into Wrong. Input of blanks alone still counts as Cancelled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(AB_CheckUnlock(c.digest, c.typed), c.result);
  }
}

TEST(AddressBookProtection, AccessWithAndWithoutPassword) {
  const QString stored = EncryptWithMachineKey("Book-Pass");
  int asked = 0;
  // Builds a prompt that returns a fixed text and counts its calls. The counter is captured by
  // reference, so all prompts share it.
  auto answer = [&](const char* typed) {
    return [&asked, typed] {
      ++asked;
      return QString::fromLatin1(typed);
    };
  };
  // With no stored password access is granted without a prompt. The same holds when the second
  // argument equals the stored value, which is how an unlocked book is recognised.
  EXPECT_EQ(AB_AddressBookAccess("", "", answer("x")), TABAccess::Granted);
  EXPECT_EQ(AB_AddressBookAccess(stored, stored, answer("x")), TABAccess::Granted);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(AB_AddressBookAccess(stored, "", answer("Book-Pass")), TABAccess::Granted);
  EXPECT_EQ(AB_AddressBookAccess(stored, "", answer("book-pass")), TABAccess::Refused);
  // The text "Abort" is the prompt's sign for a cancelled box, so it gives Cancelled and not
  // Refused.
  EXPECT_EQ(AB_AddressBookAccess(stored, "", answer("Abort")), TABAccess::Cancelled);
  EXPECT_EQ(asked, 3);
}

TEST(AddressBookProtection, AllowedEntries) {
  struct Case {
    const char* typed;
    const char* entry;
  } cases[] = {{"123 456 789", "123 456 789"}, {" 123456789 ", "123456789"}, {"10.0.0.1", "10.0.0.1"},
               {"10.0.1", ""},                 {"12345678", ""},            {"10.0.0.256", ""},
               {"abc", ""}};
  // Outer blanks are removed and inner ones kept. An empty result means refused: eight digits are
  // too few for an ID, and 256 is too large for an address part.
  for (const auto& c : cases) EXPECT_EQ(AB_RestrictedEntry(c.typed), c.entry) << c.typed;
}

TEST(AddressBookProtection, AllowedListPanel) {
  TRestrictedIDIPPanel p(nullptr);
  int modified = 0;
  // Set before the first change so that the count at the end covers the whole test.
  p.Modified = [&] { ++modified; };
  EXPECT_FALSE(p.scGPGlyphButton_addIPID->isEnabled());
  // With the switch off Enter still adds a valid entry.
  p.scGPEdit_RestrictIDIP->setText("123 456 789");
  enter(p.scGPEdit_RestrictIDIP);
  EXPECT_EQ(p.Entries(), QStringList{"123 456 789"});
  EXPECT_TRUE(p.scGPEdit_RestrictIDIP->text().isEmpty());
  // An invalid entry shows the notice and stays in the edit.
  p.scGPEdit_RestrictIDIP->setText("10.0.1");
  enter(p.scGPEdit_RestrictIDIP);
  // The panel is never shown, so isVisible() would be false either way; isHidden() tells whether
  // the label itself was hidden.
  EXPECT_FALSE(p.scGPLabel_NotValidIDIP->isHidden());
  EXPECT_EQ(p.scGPEdit_RestrictIDIP->text(), "10.0.1");
  EXPECT_EQ(p.Entries().size(), 1);
  p.scGPToggleSwitchRestrictIDIP->setChecked(true);
  EXPECT_TRUE(p.scGPGlyphButton_addIPID->isEnabled());
  p.scGPEdit_RestrictIDIP->setText("192.168.1.7");
  p.scGPGlyphButton_addIPID->click();
  EXPECT_TRUE(p.scGPLabel_NotValidIDIP->isHidden());
  // Stops here on a mismatch, since item(0) on an empty list would be a null pointer.
  ASSERT_EQ(p.Entries(), (QStringList{"123 456 789", "192.168.1.7"}));
  p.scListBox_RestrictedIDIP->item(0)->setSelected(true);
  p.scGPGlyphButton_RemovePID->click();
  EXPECT_EQ(p.Entries(), QStringList{"192.168.1.7"});
  // The rejected entry, the notice and the texts set in the edit add nothing to the count.
  EXPECT_EQ(modified, 4);  // two adds, the switch, the removal
}

TEST(AddressBookProtection, PasswordPairAndSwitch) {
  TAddressBookProtectionPanel p(nullptr);
  int modified = 0;
  // Starts as true, so the later false can only come from the panel calling its hook.
  bool saveEnabled = true;
  p.Modified = [&] { ++modified; };
  p.SaveAllEnabled = [&](bool on) { saveEnabled = on; };
  p.scGPPasswordEdit_AddressBook->setText("stored");
  p.scGPToggleSwitch_AddressBookProtection->setChecked(true);
  EXPECT_TRUE(p.scGPPasswordEdit_AddressBook->isEnabled());
  EXPECT_TRUE(p.scGPToggleSwitch_AddressBookProtection->isEnabled());
  // Only the switch has counted so far; filling in the stored text from code did not.
  EXPECT_EQ(modified, 1);
  // The first key empties the field; the comparison ignores letter case.
  keys(p.scGPPasswordEdit_AddressBook, "Abc");
  // The old text "stored" is gone and the later keys append: clearing on each key would leave "c".
  EXPECT_EQ(p.scGPPasswordEdit_AddressBook->text(), "Abc");
  // Three key presses raise the count by one only.
  EXPECT_EQ(modified, 2);
  // The check field is still empty, so the pair differs and saving is blocked until both match.
  EXPECT_FALSE(saveEnabled);
  EXPECT_FALSE(p.scGPLabel_AddressBookPasswordNotMatch->isHidden());
  keys(p.scGPPasswordEdit_AddressBook_Check, "aBC");
  EXPECT_TRUE(saveEnabled);
  EXPECT_TRUE(p.scGPLabel_AddressBookPasswordNotMatch->isHidden());
  p.scGPToggleSwitch_AddressBookProtection->setChecked(false);
  EXPECT_FALSE(p.scGPPasswordEdit_AddressBook->isEnabled());
  // The switch must stay usable after turning protection off, or it could not be turned on again.
  EXPECT_TRUE(p.scGPToggleSwitch_AddressBookProtection->isEnabled());
}

}  // namespace
