// The address-book part: the loads and their steps, the list view, connecting from an entry,
// the address-book password and lock, and the membership messages with the home page's list
// of address books this computer is in.

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QCheckBox>
#include <QToolButton>
#include <QTreeWidget>

#include "MessageUnit.h"
#include "UN_AddressBookCards.h"
#include "UN_AddressBookList.h"
#include "UN_AddressBookLock.h"
#include "UN_AddressBookMembership.h"
#include "UN_AddressBookPartState.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_PasswordPrompts.h"
#include "UN_SignallingProtocol.h"
#include "UN_StringFunctions.h"
#include "UN_ThreadKit.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

}  // namespace

// Puts both pagings back to their first page, as a position from an earlier search or group list
// has no meaning in a new one.
void TAddressBookPart::ResetPaging() {
  paging_.SetGroupPage(AB_GroupIndexDefault, AB_GroupOffsetDefault);
  paging_.SetComputerPage(AB_ComputerIndexDefault, AB_ComputerOffsetDefault);
}

// ---------------------------------------------------------------------------------------
// Loading

void TAddressBookPart::AddressBookControlsEnabled(bool Enabled) {
  // These controls can start another load or change what a running one reads, so LoadAddressBook
  // holds them disabled while it works.
  TAddressBookWidgets& w = *w_;
  for (QWidget* c :
       std::initializer_list<QWidget*>{w.SearchBox_Computers, w.scGPCharGlyphButton_RefreshAddressBook,
                                       w.scGPToggleSwitch_ListOrCard, w.scGPButton_List, w.scGPButton_Card})
    c->setEnabled(Enabled);
}

// Replaces the loader thread. The old one is ended and joined before its pointer is overwritten,
// and the flag is down meanwhile, so a step that runs then does nothing. The sender and the
// request number must be in place before the flag goes up, since LoadAddressBook reads both at its
// start.
void TAddressBookPart::RestartAddressBookLoader(const QString& SenderName, bool FirstLoad) {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  s._updateLoadAddressBook = false;
  if (s.THLoadAddressBook) {
    s.THLoadAddressBook->Terminate();
    s.THLoadAddressBook->Join();
  }
  w.scGPCharGlyphButton_AddressBook->setChecked(true);
  s.loaderSender = SenderName;
  // Lets a load that is still waiting for the server see that a newer one was asked for.
  ++s.loadRequest;
  s.THLoadAddressBook = std::make_unique<TAddressBookLoaderThread>(
      s._updateLoadAddressBook, [this] { LoadAddressBook(); },
      [alive = QPointer<QObject>(alive_.get())](TKitTask fn) {
        // The step is carried to the main thread because it works on widgets. The QPointer becomes
        // null when the guard object is deleted, so a late task can be told from a live one.
        UN_RunOnMainThread(alive, QStringLiteral("TTHLoadAddressBook"), std::move(fn));
      });
  s._updateLoadAddressBook = true;
  // Once set, AddressBookPageShown stops loading by itself. It passes false, so only
  // ReloadAddressBook sets the flag here.
  if (FirstLoad) s._firstLoadedAddressBook = true;
}

void TAddressBookPart::ReloadAddressBook(const QString& reason) {
  OnMain(QStringLiteral("TPrimaryForm.ReloadAddressBook"), [this, reason] {
    TAddressBookWidgets& w = *w_;
    // A search that is too short ends here, before the paging or the running loader is touched, so
    // the present list stays as it is.
    if (AB_SearchKind(w.search()) == TABSearch::TooShort) {
      MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Enter three or more characters"));
      return;
    }
    // A paging card asks for a particular page, which must survive the reload; any other reason
    // starts again from the default one.
    if (reason != QLatin1String(AB_PagingSender)) ResetPaging();
    RestartAddressBookLoader(reason, true);
  });
}

// Same pattern as RestartAddressBookLoader, for the computers of the chosen group only: end the
// old thread, build the new one, then raise the flag. The group list and the paging are left
// alone.
void TAddressBookPart::ReloadComputersInGroup() {
  OnMain(QStringLiteral("TPrimaryForm.ReloadComputersInGroup"), [this] {
    TState& s = *s_;
    TAddressBookWidgets& w = *w_;
    if (s.THLoadComputersInGroup) {
      s.THLoadComputersInGroup->Terminate();
      s.THLoadComputersInGroup->Join();
    }
    w.scGPCharGlyphButton_AddressBook->setChecked(true);
    s._updateLoadComputersInGroup = false;
    s.THLoadComputersInGroup = std::make_unique<TAddressBookLoaderThread>(
        s._updateLoadComputersInGroup, [this] { LoadComputersInGroup(); },
        [alive = QPointer<QObject>(alive_.get())](TKitTask fn) {
          UN_RunOnMainThread(alive, QStringLiteral("TTHLoadComputersInGroup"), std::move(fn));
        });
    s._updateLoadComputersInGroup = true;
  });
}

void TAddressBookPart::AddressBookPageShown() {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  // Cards are the default: only the stored value "List" selects the list view, so a missing
  // database or an unset value gives cards.
  const bool card = !GV_UserDB || GV_UserDB->GetConfigValueS(QStringLiteral("Listype")) != QLatin1String("List");
  if (w.scGPToggleSwitch_ListOrCard->isChecked() != card) {
    w.scGPToggleSwitch_ListOrCard->setChecked(card);  // its change handler reloads
    // Going on would start a second load on top of the one the handler has just requested.
    return;
  }
  if (s._firstLoadedAddressBook) return;
  ResetPaging();
  RestartAddressBookLoader(QString(), false);
}

// One step of the loader, run on the main thread. It fetches groups or search results if the
// sender calls for it, then draws them in the current view. The flag makes it run once per
// request, and loadStepRunning keeps it from being entered again while it waits.
void TAddressBookPart::LoadAddressBook() {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  if (!s._updateLoadAddressBook) return;
  // A step that arrives while a load waits for the server runs after it.
  if (s.loadStepRunning || s.data->Busy()) return;
  s.loadStepRunning = true;
  // Copied now, because a restart during the wait for the server replaces both.
  const int request = s.loadRequest;
  const QString sender = s.loaderSender;
  UN_Attempt(
      [&] {
        AddressBookControlsEnabled(false);
        w.scScrollBox_Groups->hide();
        w.scListView_Groups->hide();
        w.scGPPanel_SearchBoxGroupPB->show();
        const TABSearch kind = AB_SearchKind(w.search());
        // For other senders the view is redrawn from the data already held. A search that is too
        // short asks for nothing either.
        if (AB_SenderAsksServer(sender)) {
          if (kind == TABSearch::Search)
            s.data->PopulateFilteredComputerList2_0(w.search());
          else if (kind == TABSearch::Empty)
            s.data->PopulateGroupList2_0();
        }
        if (w.cardView()) {
          w.scListView_Groups->hide();
          w.scListView_Computers->hide();
          w.scGPPanel_ListComputers->layout()->setContentsMargins(0, 38, 0, 0);
          PopulateScrollBoxGroups();
          w.scScrollBox_Groups->show();
          w.scScrollBox_ComputerLIst->show();
        } else {
          w.scScrollBox_Groups->hide();
          w.scScrollBox_ComputerLIst->hide();
          w.scGPPanel_ListComputers->layout()->setContentsMargins(0, 10, 0, 0);
          PopulateGroupListView();
          w.scListView_Groups->show();
          // PopulateGroupListView empties the computers and refills them only for a group it
          // selects, so without a selection the list is still empty here and the hint takes its
          // place.
          if (w.scListView_Computers->topLevelItemCount() == 0) {
            auto* l =
                new TNoItemscGPLabel(w.scGPPanel_ListComputers,
                                     QStringLiteral(LF_TEXT("Click on single group to view the related computers")));
            l->setObjectName(QStringLiteral("TscGPLabel_NoComputerItem"));
            l->setFont(w.scGPPanel_ListComputers->font());
            // A child created after its parent is on screen stays hidden until it is shown
            // explicitly.
            l->show();
          }
        }
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TTHLoadAddressBook.LoadAddressBook] EX : ") + QString::fromUtf8(e.what()) +
                QStringLiteral(" "),
            true);
      });
  // If load 4 was waiting when a restart made the number 5, the flag now belongs to 5 and must
  // stay up, or the newer load would never run.
  if (request == s.loadRequest) s._updateLoadAddressBook = false;
  // Outside the attempt, so a failed load also gives the controls back and removes the progress
  // panel.
  AddressBookControlsEnabled(true);
  w.scGPPanel_SearchBoxGroupPB->hide();
  s.loadStepRunning = false;
}

void TAddressBookPart::LoadComputersInGroup() {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  // loadStepRunning is shared with LoadAddressBook, so the two loads do not run inside each other;
  // the one that comes second leaves its flag up.
  if (!s._updateLoadComputersInGroup || s.loadStepRunning || s.data->Busy()) return;
  s.loadStepRunning = true;
  UN_Attempt(
      [&] {
        w.scScrollBox_ComputerLIst->hide();
        // No card was clicked here, hence the null.
        SingleGroupFrameClick(nullptr);
      },
      [&](const std::exception& e) {
        log(QStringLiteral("TTHLoadComputersInGroup error raised, with message : ") + QString::fromUtf8(e.what()));
      });
  // Placed after the attempt so that the list reappears even when the load failed.
  w.scScrollBox_ComputerLIst->show();
  s._updateLoadComputersInGroup = false;
  s.loadStepRunning = false;
}

// ---------------------------------------------------------------------------------------
// List view

void TAddressBookPart::PopulateGroupListView() {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  // Marks selection changes made by this code, as opposed to those of the user; the matching load
  // is made once at the end.
  s.filling = true;
  w.scListView_Groups->setUpdatesEnabled(false);
  w.scListView_Groups->clear();
  w.scListView_Computers->clear();
  QTreeWidgetItem* selected = nullptr;
  const auto& groups = s.data->FilteredGruppi2_0;
  for (const auto& g : groups) {
    auto* row = new QTreeWidgetItem(w.scListView_Groups);
    row->setText(0, g->name_group + QStringLiteral(" (") + QString::number(g->num_computers) + QStringLiteral(")"));
    // The second column carries the group's key, which scListView_GroupsSelectItem reads back.
    row->setText(1, g->id_group);
    row->setSizeHint(0, QSize(0, 25));
    // A group that stands alone is selected whatever was chosen before, so its computers appear
    // without a click.
    if (g->id_group == s._lastGroupselected || groups.size() == 1) selected = row;
  }
  // Keeps 18 pixels free beside the column, and never goes negative: a width of 300 gives 282, a
  // width of 10 gives 0.
  w.scListView_Groups->setColumnWidth(0, std::max(0, w.scListView_Groups->width() - 18));
  if (selected) {
    w.scListView_Groups->setCurrentItem(selected);
    // The row must be both current and selected, as scListView_GroupsSelectItem tests for both.
    selected->setSelected(true);
  }
  w.scListView_Groups->setUpdatesEnabled(true);
  s.filling = false;
  if (selected) {
    w.scListView_Groups->scrollToItem(selected, QAbstractItemView::PositionAtCenter);
    // The selection made while filling loads its computers now that the fill has ended.
    scListView_GroupsSelectItem();
  }
}

// Shows the computers of the current group. The key is remembered first, so the next fill of the
// group list can select the same group. An empty key leaves the computer list empty, and an error
// is logged with the progress panel still taken away.
void TAddressBookPart::scListView_GroupsSelectItem() {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  QTreeWidgetItem* row = w.scListView_Groups->currentItem();
  if (!row || !row->isSelected()) return;
  const QString key = row->text(1);
  s._lastGroupselected = key;
  // The placeholder may sit in either container, depending on the view that made it. Only direct
  // children are searched.
  for (QWidget* parent : {w.scGPPanel_ListComputers, w.computersBox()})
    for (auto* l : parent->findChildren<TNoItemscGPLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      // deleteLater waits for the event loop, so hiding is what removes the label from view at
      // once.
      l->hide();
      l->deleteLater();
    }
  w.scListView_Computers->clear();
  w.scGPPanel_SearchBoxComputerPB->show();
  w.scGPCircledProgressBar_SearchBoxComputerPB->setMaximum(100);
  w.scGPCircledProgressBar_SearchBoxComputerPB->setValue(0);
  UN_Attempt(
      [&] {
        if (!key.isEmpty()) {
          // A search has already brought matches from several groups, so they are only filtered by
          // key. Otherwise the group's computers are fetched and the empty filter shows them all.
          if (AB_SearchKind(w.search()) == TABSearch::Search) {
            PopulateComputerListView(key);
          } else {
            s.data->PopulateComputerList2_0(key);
            PopulateComputerListView(QString());
          }
        }
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.scListView_GroupsSelectItem] ") + QString::fromUtf8(e.what()));
      });
  w.scListView_Computers->show();
  w.scGPCircledProgressBar_SearchBoxComputerPB->setValue(w.scGPCircledProgressBar_SearchBoxComputerPB->maximum());
  w.scGPPanel_SearchBoxComputerPB->hide();
}

// Rebuilds the rows from FilteredComputer2_0. An empty id_group means no filter; otherwise only
// computers of that group get a row.
void TAddressBookPart::PopulateComputerListView(const QString& id_group) {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  w.scListView_Computers->setUpdatesEnabled(false);
  w.scListView_Computers->clear();
  const QString own = GV_IDRemote.get();
  QList<QTreeWidgetItem*> rows;
  for (const auto& c : s.data->FilteredComputer2_0) {
    if (!id_group.isEmpty() && c->id_group != id_group) continue;
    // One step per listed computer, capped at the maximum: with a maximum of 100, the 101st
    // computer leaves the bar at 100. QProgressBar ignores values outside its range.
    w.scGPCircledProgressBar_SearchBoxComputerPB->setValue(
        std::min(w.scGPCircledProgressBar_SearchBoxComputerPB->value() + 1,
                 w.scGPCircledProgressBar_SearchBoxComputerPB->maximum()));
    const QStringList texts = AB_ComputerRowTexts(*c);
    auto* row = new QTreeWidgetItem(texts);
    row->setData(0, AB_ImageRole, int(AB_RowImageAtFill(*c)));
    row->setSizeHint(0, QSize(0, 25));
    if (c->is_protected == 1) row->setIcon(abcName, AB_LockIcon(AB_GreyTextColour()));
    const QString tip = AB_ComputerRowTip(texts[abcId], texts[abcName], texts[abcService], texts[abcState], own);
    // Tooltips belong to single cells, so the same text goes on each column.
    for (int i = 0; i < abcCount; ++i) row->setToolTip(i, tip);
    rows << row;
  }
  // The rows have no parent until now; adding them in one call hands their ownership to the tree.
  w.scListView_Computers->addTopLevelItems(rows);
  w.scListView_Computers->setUpdatesEnabled(true);
}

void TAddressBookPart::scListView_ComputersDblClick() {
  UN_Attempt(
      [&] {
        QTreeWidgetItem* row = w_->scListView_Computers->currentItem();
        // A double click on this computer's own entry does nothing, as it would mean connecting to
        // itself.
        if (!row || !row->isSelected() || AB_IsOwnId(row->text(abcId), GV_IDRemote.get())) return;
        // The entry's key is passed, not the displayed ID, because ConnectFromComputerCard looks
        // the computer up by it.
        ConnectFromComputerCard(row->text(abcComputer));
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.scListView_ComputersDblClick] EX ") + QString::fromUtf8(e.what()));
      });
}

// The menu acts on the current row, not on the one under Pos; Pos only places it. Without a
// selected row AB_ListMenu receives empty texts and decides whether a menu opens at all.
void TAddressBookPart::PopupMenu_AddressBookListPopup(const QPoint& Pos) {
  TAddressBookWidgets& w = *w_;
  QTreeWidgetItem* row = w.scListView_Computers->currentItem();
  const bool selected = row && row->isSelected();
  const TABMenu m =
      AB_ListMenu(selected, selected ? row->text(abcState) : QString(), selected ? row->text(abcMac) : QString());
  if (!m.open) return;
  w.ConnectAddBook->setEnabled(m.connect);
  w.WakeOnLanAddBook->setEnabled(m.wakeOnLan);
  // Pos is relative to the viewport, while popup expects screen coordinates.
  w.PopupMenu_AddressBookList->popup(w.scListView_Computers->viewport()->mapToGlobal(Pos));
}

void TAddressBookPart::scGPToggleSwitch_ListOrCardChangeState() {
  TAddressBookWidgets& w = *w_;
  LF_SetHeader(w.scListView_Computers, AB_ComputerColumnCaptions());
  for (QWidget* parent : {w.scGPPanel_ListComputers, w.computersBox()})
    for (auto* l : parent->findChildren<TNoItemscGPLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      l->hide();
      l->deleteLater();
    }
  const bool card = w.cardView();
  // AddressBookPageShown reads this text back to choose the view the next time.
  if (GV_UserDB)
    GV_UserDB->SetConfigValue(QStringLiteral("Listype"), card ? QStringLiteral("Card") : QStringLiteral("List"),
                              card ? 1 : 0);
  // The progress panel is centred over the group area of the view now in use. The cast gives both
  // branches one pointer type.
  QWidget* over = card ? w.scGPPanel_ListGroups : static_cast<QWidget*>(w.scListView_Groups);
  QWidget* pb = w.scGPPanel_SearchBoxGroupPB;
  pb->move(Scaled(over->width() / 2 - pb->width() / 2), Scaled(over->height() / 2 - pb->height() / 2));
  // Not the paging sender, so changing the view also returns to the first page.
  ReloadAddressBook(QStringLiteral("scGPToggleSwitch_ListOrCard"));
}

// ---------------------------------------------------------------------------------------
// Connecting

void TAddressBookPart::ConnectFromComputerCard(const QString& id_computer) {
  OnMain(QStringLiteral("TPrimaryForm.ConnectFromComputerCard"), [this, id_computer] {
    const auto c = s_->data->FindAddressBookComputer(id_computer);
    if (!c) return;
    if (c->is_host_connected != 1) {
      MU_ShowWarning(QStringLiteral("Not connected"), QStringLiteral("Selected computer is not connected"));
      return;
    }
    // Done before the unlock question, so the ID stays in the target field even when the user
    // cancels.
    place_.TargetId->setText(SF_FormatID(c->id_remote));
    if (c->is_protected == 1) {
      TFRM_REQUEST_PASSWORD dialog(place_.Window);
      dialog.SetCaption(LF_TradStr(QStringLiteral("Computer is password protected")));
      dialog.MessageLabel->setText(LF_TradStr(QStringLiteral("Enter the password to unlock the computer")));
      dialog.exec();
      // QString copies share their text until one is written, so overwriting the dialog's copy
      // leaves this one intact for the check. It is overwritten in turn as soon as AB_CheckUnlock
      // has used it.
      QString typed = dialog._pwd;
      dialog._pwd.fill(QChar(0));
      const TABUnlock u = AB_CheckUnlock(c->custom_password, typed);
      typed.fill(QChar(0));
      if (u == TABUnlock::Cancelled) return;
      if (u == TABUnlock::Wrong) {
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Wrong Password"));
        return;
      }
    }
    // The target field shows the formatted ID, while the connection takes it without spaces.
    const QString id = SF_RemoveSpaces(c->id_remote);
    // Stored before the connect call, so that the connection finds the origin and target of this
    // request already set.
    GV_NewConnectionParam.update([&](TNewConnectionParam& p) {
      p.isOnBook = true;
      p.IdTHost = id;
    });
    // The account's password leaves its encrypted store only for this call.
    QString pwd = s_->data->TakeConnectionPassword(id_computer);
    // When AddressBookConnect is set it takes the place of the host's own connect.
    if (AddressBookConnect)
      AddressBookConnect(id, pwd, QStringLiteral("1"));
    else
      host_->ConnectToHost(id, pwd, QStringLiteral("1"));
    pwd.fill(QChar(0));
  });
}

// ---------------------------------------------------------------------------------------
// Protection

void TAddressBookPart::scGPCharGlyphButton_AddressBookClick() {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  QWidget* target = place_.BookPage;
  // Without a database there is no stored password, so access is granted without a question.
  const QString stored = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("ABP")) : QString();
  bool cancelled = false;
  const TABAccess access = AB_AddressBookAccess(stored, GV_UnlockedAddressBookPassword.get(), [] {
    return MU_InputBox(QString(), QStringLiteral("Address book password"));
  });
  cancelled = access == TABAccess::Cancelled;
  if (access == TABAccess::Granted) {
    // Keeps the stored, encrypted value instead of the typed password. Being non-empty, it lets
    // the next click through without asking until the book is locked again.
    GV_UnlockedAddressBookPassword.set(stored);
    // Locking makes sense only when there is a password to ask for afterwards.
    if (!stored.isEmpty()) w.scGPCharGlyphButton_LockAddressBook->show();
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick]  open  address book "));
    w.scGPCharGlyphButton_AddressBook->setChecked(true);
    w.scGPPanel_RightButtonContainer->show();
  } else {
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] could not open  "));
    // A click on a checkable button has already changed its state, so it is set back here.
    w.scGPCharGlyphButton_AddressBook->setChecked(false);
    target = place_.HomePage;
    // A cancelled box is the user's own choice and gets no warning.
    if (!cancelled)
      MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Password not valid. You cannot access address book"));
  }
  if (!GV_OperatorInfo.get().sOperatorRole.isEmpty()) {
    place_.Pages->setCurrentWidget(target);
  } else {
    // The home page opens on the account's login; the chosen page comes after it. The book
    // belongs to an account: the person is told to sign in first.
    s._prevPagePGV_MainChangePage_ForLogin = target->objectName();
    place_.Pages->setCurrentWidget(place_.HomePage);
    // After a refusal or a cancel the target is the home page, and the request to sign in would be
    // out of place.
    if (target != place_.BookPage) return;
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] nobody signed in: asked to sign in first"),
        true);
    MU_ShowInfo(QStringLiteral("Address book"),
                QStringLiteral("Sign in with your account first: the address book belongs to it. The sign-in is on "
                               "the home page."));
  }
}

// With the unlocked value gone, the next click asks for the password again. Going to the home page
// takes the open book off the screen.
void TAddressBookPart::scGPCharGlyphButton_LockAddressBookClick() {
  GV_UnlockedAddressBookPassword.set(QString());
  w_->scGPCharGlyphButton_LockAddressBook->hide();
  place_.Pages->setCurrentWidget(place_.HomePage);
}

// ---------------------------------------------------------------------------------------
// Membership

bool TAddressBookPart::AddHostToAddressBook2(const QString& id_host, const QString& password_host,
                                             const QString& id_group) {
  log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook2] - GV_IDRemote: ") + GV_IDRemote.get());
  log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook2] - id_target: ") + id_host);
  return UN_Attempt(
      [&] {
        // Thrown so that a missing connection takes the same path as a failed send: logged, then
        // false.
        if (!host_->SocketConnected()) throw std::runtime_error("socket not connected");
        const QString text = SP_AddToBook(GV_IDRemote.get(), id_host, password_host, id_group);
        host_->SendToSocketServer(text);
        log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook2] - id_host: ") + id_host, true);
        return true;
      },
      [](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook2] - Except ") + QString::fromUtf8(e.what()), true);
        return false;
      });
}

// Like AddHostToAddressBook2, but the request names the owner by ma_username instead of this
// computer's ID, and no group is given.
bool TAddressBookPart::AddHostToAddressBookFromRebranding(const QString& ma_username, const QString& id_target,
                                                          const QString& password_target) {
  return UN_Attempt(
      [&] {
        log(QStringLiteral("[TPrimaryForm.AddHostToAddressBookFromRebranding] - ma_username ") + ma_username);
        log(QStringLiteral("[TPrimaryForm.AddHostToAddressBookFromRebranding] - id_host ") + id_target, true);
        if (!host_->SocketConnected()) throw std::runtime_error("socket not connected");
        host_->SendToSocketServer(SP_AutoAddToBook(ma_username, id_target, password_target));
        return true;
      },
      [](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.AddHostToAddressBookFromRebranding] - Errore(): ") +
                QString::fromUtf8(e.what()),
            true);
        return false;
      });
}

// Identifies this computer by ID and GUID, and the book by id. Nothing changes on the page here.
void TAddressBookPart::SendRemoveFromAddressBook(const QString& id) {
  UN_Guard(QStringLiteral("TPrimaryForm.SendRemoveFromAddressBook"),
           [&] { host_->SendToSocketServer(SP_RemFromBook(GV_IDRemote.get(), GV_GuidRemote.get(), id)); });
}

// Rebuilds the list of books from scratch instead of updating frames. With the window not showing
// it returns at once and leaves the old list untouched.
void TAddressBookPart::populateScrollBoxAddressBookRelation() {
  OnMain(QStringLiteral("TPrimaryForm.populateScrollBoxAddressBookRelation"), [this] {
    TAddressBookWidgets& w = *w_;
    if (!host_->WindowShowing()) {
      log(QStringLiteral("[populateScrollBoxAddressBookRelation] Exit "));
      return;
    }
    log(QStringLiteral("[populateScrollBoxAddressBookRelation] done "));
    w.scScrollBox_AddressBookRelations->hide();
    UN_Guard(QStringLiteral("populateScrollBoxAddressBookRelation"), [&] {
      if (w._flowPanelAddBook) {
        w._flowPanelAddBook->hide();
        w._flowPanelAddBook->deleteLater();
        // QScrollArea owns its widget, and setWidget below deletes the former one, so the pointer
        // must not outlive it.
        w._flowPanelAddBook = nullptr;
      }
      auto* flow = new QWidget();
      flow->setObjectName(QStringLiteral("_flowPanelAddBook"));
      auto* layout = new TFlowLayout(flow);
      layout->setContentsMargins(0, 0, 0, 0);
      // Without a provider the list counts as empty, which also hides the heading.
      const QList<CT_inAddresBookEl> books = AddressBookRelations ? AddressBookRelations() : QList<CT_inAddresBookEl>{};
      w.scGPPanel_TextShared->setVisible(!books.isEmpty());
      int k = 0;
      for (const CT_inAddresBookEl& b : books) {
        auto* f = new TFrameAddressBookRelItem(
            flow, [this](const QString& id) { SendRemoveFromAddressBook(id); }, b.id, b.Name);
        f->InitTexts(b.Name);
        f->setObjectName(QStringLiteral("addressbookrel") + QString::number(k++));
        layout->addWidget(f);
      }
      // The panel was created without a parent; the scroll area takes ownership here. Its layout
      // is already filled, so its size can be worked out at once.
      w.scScrollBox_AddressBookRelations->setWidget(flow);
      w._flowPanelAddBook = flow;
    });
    // Outside the guard, so the area returns even if the rebuild failed.
    w.scScrollBox_AddressBookRelations->show();
    const QFontMetrics fm(place_.Window->font());
    // The heading is as wide as its text in the window's font plus 15: a text of 100 pixels gives
    // 115 before scaling.
    w.scGPPanel_TextShared->setFixedWidth(Scaled(fm.horizontalAdvance(w.scGPPanel_TextShared->text()) + 15));
  });
}
