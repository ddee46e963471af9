// The address-book part: the card view. The group column, the computer grid, their paging
// cards and the detail panel.

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QCheckBox>
#include <QToolButton>

#include "UN_AddressBookCards.h"
#include "UN_AddressBookList.h"
#include "UN_AddressBookPartState.h"
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

namespace {

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

constexpr int kGroupCardHeight = 50;
// The grid has three columns, so 3 * 170 = 510 is also the width given to the paging cards of the
// computer grid below; a new card width has to be carried over there.
constexpr int kComputerCardWidth = 170;
constexpr int kComputerCardHeight = 110;

}  // namespace

// ---------------------------------------------------------------------------------------
// Card view

void TAddressBookPart::ClearScrollBox(QWidget* Box) {
  // Removed at once from the view; deleted when the event loop is back at this level, so a
  // card whose own handler is still running stays valid until it returns.
  for (QWidget* w : Box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    // Detaching takes effect at once, while deleteLater only queues the deletion. The populate
    // methods ask the box for its direct children to decide whether it is empty, and the click
    // handlers look cards up by name, so old cards still attached would be counted and matched.
    w->setParent(nullptr);
    w->deleteLater();
  }
  Box->resize(0, 0);
}

// Uses the same detach-then-delete-later order as ClearScrollBox, because the details form's own
// buttons call back into the part and the form must outlive such a call. The panel itself and its
// other children stay.
void TAddressBookPart::EmptyDetailPanel() {
  QWidget* panel = w_->scGPPanel_ComputerDetail;
  for (auto* f : panel->findChildren<TFormComputerDetails*>(QString(), Qt::FindDirectChildrenOnly)) {
    f->scGPCharGlyphButton_ExpandPanel->hide();
    for (QLabel* l : f->findChildren<QLabel*>()) l->clear();
    f->hide();
    f->setParent(nullptr);
    f->deleteLater();
  }
}

// Rebuilds the view from the left: both columns and the detail panel are emptied, one page of
// groups is drawn, and then the remembered group is clicked in code, which fills the computer
// grid. The groups come from FilteredGruppi2_0 as it stands; nothing is loaded here.
void TAddressBookPart::PopulateScrollBoxGroups() {
  OnMain(QStringLiteral("TPrimaryForm.PopulateScrollBoxGroups"), [this] {
    TState& s = *s_;
    TAddressBookWidgets& w = *w_;
    const int count = int(s.data->FilteredGruppi2_0.size());
    const TABPaging paging = paging_.Get();
    const TABPage page = AB_GroupPage(paging.groupIndex, paging.groupOffset, count);
    ClearScrollBox(w.groupsBox());
    ClearScrollBox(w.computersBox());
    EmptyDetailPanel();
    int h0 = 0;
    int cards = 0;
    UN_Attempt(
        [&] {
          if (page.first > 0) {
            auto* less = new TFrameMoreItems(w.groupsBox(), QStringLiteral(LF_TEXT("Show previous items")), page.first,
                                             page.last, QString(), [this](TFrameMoreItems* c) { PagingCardClick(c); });
            // The name is working data: PagingCardClick tells groups from computers by "Groups" in
            // it and the direction by "More", so renaming a paging card changes what it does.
            less->setObjectName(QStringLiteral("FR_LessGroupsItem_00"));
            less->setGeometry(0, 0, 183, less->height());
            less->show();
            h0 = less->height();
          }
          for (int i = page.first; i <= page.last && i < count; ++i, ++cards) {
            const auto& g = s.data->FilteredGruppi2_0[i];
            // With no group remembered yet, the first one on the page becomes the remembered one,
            // so the selection at the end has a card to find. A remembered group that lies on
            // another page is kept, and then no card matches it.
            if (i == page.first && s._lastSelectedGroupID.isEmpty()) s._lastSelectedGroupID = g->id_group;
            auto* card =
                new TFormGroupItem(w.groupsBox(), g->id_group, [this](TFormGroupItem* c) { SingleGroupFrameClick(c); });
            card->scGPLabel_NomeGruppo->setText(g->name_group);
            card->scGPLabel_DettagliGruppo->setText(AB_ComputerCountText(g->num_computers));
            // The name carries the index in the whole list, while the position below uses the
            // count on this page. For a page starting at 20, its first card is FR_GroupItem_20 but
            // sits at the top, just under the "previous" card.
            card->setObjectName(QStringLiteral("FR_GroupItem_") + QString::number(i));
            card->move(0, cards * kGroupCardHeight + h0);
            card->show();
          }
        },
        [&](const std::exception& e) {
          log(QStringLiteral("[TPrimaryForm.PopulateScrollBoxGroups] - std::exception error raised, with message : ") +
                  QString::fromUtf8(e.what()),
              true);
        });
    // Computed outside the guarded block from the cards finished so far, so a failure halfway
    // still leaves a column of the right height. For example, 20 cards without a "previous" card
    // give 20 * 50 = 1000, and the "more" card then goes to y = 1000.
    int height = cards * kGroupCardHeight + h0;
    // page.last is inclusive, so the last possible position is count - 1: with 45 groups, a page
    // ending at 19 gets the card and one ending at 44 does not.
    if (page.last < count - 1) {
      auto* more = new TFrameMoreItems(w.groupsBox(), QStringLiteral(LF_TEXT("Show more items")), page.first, page.last,
                                       QString(), [this](TFrameMoreItems* c) { PagingCardClick(c); });
      more->setObjectName(QStringLiteral("FR_MoreGroupsItem_") + QString::number(cards));
      more->setGeometry(0, height, 183, more->height());
      more->show();
      height += more->height();
    }
    if (w.groupsBox()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
      auto* l = new TNoItemscGPLabel(w.groupsBox(), QStringLiteral(LF_TEXT("No groups found")));
      l->setObjectName(QStringLiteral("TscGPLabel_NoGroupItem_") +
                       QString::number(QRandomGenerator::global()->bounded(1, 100)));
      l->move(0, 0);
      l->show();
      height = std::max(height, 100);
    }
    w.groupsBox()->resize(183, std::max(height, 1));
    // The grid was cleared above, so this hint goes in on each rebuild. It stays only when the
    // selection below draws no computers; otherwise PopulateScrollBoxComputer clears it away
    // again.
    if (w.computersBox()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
      auto* l = new TNoItemscGPLabel(w.computersBox(),
                                     QStringLiteral(LF_TEXT("Click on single group to view the related computers")));
      l->setObjectName(QStringLiteral("TscGPLabel_NoComputerItem_") +
                       QString::number(QRandomGenerator::global()->bounded(1, 100)));
      l->setFont(w.scScrollBox_ComputerLIst->font());
      l->move(0, 0);
      l->show();
      w.computersBox()->resize(std::max(l->width(), 1), 100);
      w.scScrollBox_ComputerLIst->show();
    }
    if (s.THLoadComputersInGroup) s.THLoadComputersInGroup->Terminate();
    // Has to follow the drawing of the cards, since it searches the group column for the
    // remembered id.
    SelectLastGroupSelectedInScrollBox();
    w.scGPCharGlyphButton_AddressBook->setChecked(true);
  });
}

// Goes through the same path as a user's click, so the highlight, the computer list and the grid
// follow together. It stops at the first match, and without a match it changes nothing.
void TAddressBookPart::SelectLastGroupSelectedInScrollBox() {
  UN_Attempt(
      [&] {
        const auto cards = w_->groupsBox()->findChildren<TFormGroupItem*>(QString(), Qt::FindDirectChildrenOnly);
        for (int i = int(cards.size()) - 1; i >= 0; --i)
          if (cards[i]->_idgroup == s_->_lastSelectedGroupID) {
            SingleGroupFrameClick(cards[i]);
            return;
          }
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.SelectLastGroupSelectedInScrollBox()] error ") + QString::fromUtf8(e.what()),
            true);
      });
}

// Turns a group into the current one: finds its card, refills the computer list, draws it and
// remembers the id for later rebuilds. The busy test comes before the grid is hidden, so a refused
// click leaves the view as it was.
void TAddressBookPart::SingleGroupFrameClick(TFormGroupItem* Sender) {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  // One load at a time: a click while a load waits for the server is not taken.
  if (s.data->Busy()) return;
  w.scScrollBox_ComputerLIst->hide();
  // "scrollbody" only closes a wide detail panel and never opens a narrow one, because the
  // computer shown there may not belong to the group being selected.
  ToggleComputerDetailsPanel(QStringLiteral("scrollbody"));
  QString id;
  UN_Attempt(
      [&] {
        for (TFormGroupItem* card :
             w.groupsBox()->findChildren<TFormGroupItem*>(QString(), Qt::FindDirectChildrenOnly)) {
          // A real click is matched by the card's name, a null Sender by the remembered group id.
          // The loop visits the other cards too, so that the earlier selection is cleared.
          const bool target =
              Sender ? card->objectName() == Sender->objectName() : card->_idgroup == s._lastSelectedGroupID;
          card->SetSelected(target);
          if (target) id = card->_idgroup;
        }
      },
      [&](const std::exception& e) {
        log(QStringLiteral("[TPrimaryForm.SingleGroupFrameClick] - ") + QString::fromUtf8(e.what()));
      });
  if (id.isEmpty()) return;
  // The grid draws FilteredComputer2_0, so the list must be refilled for this group first. During
  // a search it is left alone, as refilling it would replace the entries it holds.
  if (AB_SearchKind(w.search()) != TABSearch::Search) s.data->PopulateComputerList2_0(id);
  PopulateScrollBoxComputer(id);
  s._lastSelectedGroupID = id;
  w.scScrollBox_ComputerLIst->show();
}

// Draws the current page of FilteredComputer2_0, three cards to a row. idGroup does not filter
// anything here; it is only handed to the paging cards, so the caller must have prepared the list
// for that group.
void TAddressBookPart::PopulateScrollBoxComputer(const QString& idGroup) {
  // idGroup is captured by value because the step may be queued and run after the caller's string
  // is gone.
  OnMain(QStringLiteral("TPrimaryForm.PopulateScrollBoxComputer"), [this, idGroup] {
    TState& s = *s_;
    TAddressBookWidgets& w = *w_;
    const auto& list = s.data->FilteredComputer2_0;
    const int count = int(list.size());
    w.scGPCircledProgressBar_SearchBoxComputerPB->setValue(0);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy animation, so an empty list
    // still gets a maximum of 1.
    w.scGPCircledProgressBar_SearchBoxComputerPB->setMaximum(std::max(count, 1));
    w.scScrollBox_ComputerLIst->hide();
    ClearScrollBox(w.computersBox());
    EmptyDetailPanel();
    w.scGPPanel_SearchBoxComputerPB->show();
    int rows = 0;
    int h0 = 0;
    UN_Attempt(
        [&] {
          const TABPaging paging = paging_.Get();
          const TABPage page = AB_ComputerPage(paging.computerIndex, paging.computerOffset, count);
          if (page.first > 0) {
            auto* less =
                new TFrameMoreItems(w.computersBox(), QStringLiteral(LF_TEXT("Show previous items")), page.first,
                                    page.last, idGroup, [this](TFrameMoreItems* c) { PagingCardClick(c); });
            less->setObjectName(QStringLiteral("FR_LessItemComputers_00"));
            less->setGeometry(0, 0, 510, less->height());
            less->show();
            h0 = less->height();
          }
          const QString own = GV_IDRemote.get();
          // n counts the cards on this page and sets their place; j is the index in the whole list
          // and goes into the card's name.
          int n = 0;
          for (int j = page.first; j <= page.last && j < count; ++j, ++n) {
            const TComputer2_0& c = *list[j];
            w.scGPCircledProgressBar_SearchBoxComputerPB->setValue(std::min(n + 1, count));
            const TABCardState st = AB_ComputerCardState(c, own);
            auto* card = new TFormComputerItem(w.computersBox(), c.id_remote, c.id_computer, c.id_group, c.mac_address,
                                               c.ipaddress_public, c.ipaddress_lan, *this);
            card->scGPLabel_Name->setText(c.pc_name.isEmpty() ? LF_TradStr(QStringLiteral("<name not set>"))
                                                              : c.pc_name);
            card->scGPLabel_IdRemote->setText(SF_FormatID(c.id_remote));
            card->scGPLabel_IpWan->setText(c.ipaddress_public);
            card->scGPLabel_Description->setText(card->scGPLabel_Description->fontMetrics().elidedText(
                c.description, Qt::ElideRight, card->scGPLabel_Description->width()));
            card->setObjectName(QStringLiteral("FR_ComputerItem_") + QString::number(j));
            // Filled row by row: the fifth card has n = 4, so column 4 % 3 = 1 and row 4 / 3 = 1,
            // which puts it at x = 170, y = 110 plus the height of a "previous" card.
            card->move((n % 3) * kComputerCardWidth, (n / 3) * kComputerCardHeight + h0);
            const QColor icon = st.icon == TABCardIcon::Offline  ? AB_GreyTextColour()
                                : st.icon == TABCardIcon::Online ? AB_OnlineColour()
                                                                 : AB_HighlightColour();
            // The first argument is the inverse of online. The icon colour is chosen separately
            // from st.icon, where anything other than Offline or Online gets the highlight colour.
            card->SetState(!st.online, icon, st.hint, st.doubleClickConnects);
            card->SetLocked(st.locked);
            card->show();
          }
          // Rounds up to whole rows: 7 cards give 7 / 3 = 2 plus 1 for the remainder, so 3 rows
          // and 330 pixels, while 6 cards give exactly 2.
          rows = n / 3 + (n % 3 != 0 ? 1 : 0);
          int height = rows * kComputerCardHeight + h0;
          if (page.last < count - 1) {
            auto* more = new TFrameMoreItems(w.computersBox(), QStringLiteral(LF_TEXT("Show more items")), page.first,
                                             page.last, idGroup, [this](TFrameMoreItems* c) { PagingCardClick(c); });
            more->setObjectName(QStringLiteral("FR_MoreItemComputers_") + QString::number(rows));
            more->setGeometry(0, height, 510, more->height());
            more->show();
            height += more->height();
          }
          w.computersBox()->resize(3 * kComputerCardWidth, std::max(height, 1));
          // Paging cards count as children too, so this branch is for a grid with nothing in it at
          // all. The label gets its text only when the group column holds something; otherwise it
          // stays blank.
          if (w.computersBox()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
            auto* l = new QLabel(w.computersBox());
            l->setFont(w.scScrollBox_ComputerLIst->font());
            if (!w.groupsBox()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
              LF_SetText(l, QStringLiteral("Click on single group to view the related computers"));
              l->adjustSize();
              // Puts the label's lower edge at half the panel's height: a panel of 600 and a label
              // of 20 give y = 280. The limit of 0 keeps it inside the box when the panel is very
              // low.
              l->move(0, std::max(0, w.scGPPanel_ListComputers->height() / 2 - l->height()));
            }
            w.computersBox()->resize(std::max(l->width(), 1), std::max(l->y() + l->height(), 1));
            l->show();
          }
        },
        [&](const std::exception& e) {
          log(QStringLiteral("[TPrimaryForm.PopulateScrollBoxComputer] - ") + QString::fromUtf8(e.what()));
        });
    // These last steps stand outside the guarded block, so the progress panel goes away and the
    // grid comes back even when drawing failed partway.
    w.scGPCircledProgressBar_SearchBoxComputerPB->setValue(w.scGPCircledProgressBar_SearchBoxComputerPB->maximum());
    w.scGPPanel_SearchBoxComputerPB->hide();
    w.scScrollBox_ComputerLIst->show();
  });
}

// The new position is stored before the reload, because the populate methods read the page from
// paging_ when they draw. The move is worked out from the positions the card was created with, not
// from paging_.
void TAddressBookPart::PagingCardClick(TFrameMoreItems* Card) {
  const QString name = Card->objectName();
  const bool more = name.contains(QLatin1String("More"));
  if (name.contains(QLatin1String("Groups"))) {
    const TABPageMove m = AB_PageGroups(more, Card->thisIndex, Card->thisOffset);
    paging_.SetGroupPage(m.index, m.offset);
    ReloadAddressBook(QLatin1String(AB_PagingSender));
  } else {
    const TABPageMove m = AB_PageComputers(more, Card->thisIndex, Card->thisOffset);
    paging_.SetComputerPage(m.index, m.offset);
    ReloadComputersInGroup();
  }
}

// Selects the clicked card, clears the others and shows its details. The details are skipped when
// either id is empty, since ShowComputerDetails needs both to find the entry.
void TAddressBookPart::ComputerCardClick(TFormComputerItem* Card) {
  QString guid, group;
  for (TFormComputerItem* c :
       w_->computersBox()->findChildren<TFormComputerItem*>(QString(), Qt::FindDirectChildrenOnly)) {
    const bool target = c->objectName() == Card->objectName();
    c->SetSelected(target);
    if (target) {
      guid = c->_guidRemote;
      group = c->_guidgroup;
    }
  }
  if (!guid.isEmpty() && !group.isEmpty()) ShowComputerDetails(guid, group);
}

// Connects by remote id with an empty password and "0" for Hashed, going straight to the host
// instead of through ConnectFromComputerCard as a double click does.
void TAddressBookPart::ComputerCardConnect(const QString& IdRemote) {
  host_->ConnectToHost(IdRemote, QString(), QStringLiteral("0"));
}

void TAddressBookPart::ComputerCardWakeOnLan(TFormComputerItem* Card) {
  host_->WakeOnLan(Card->ipaddress_public, Card->ipaddress_lan, Card->_guidRemote);
}

// The card is selected and its details are drawn before connecting. The connection is looked up by
// the computer's guid, not by its remote id.
void TAddressBookPart::ComputerCardDblClick(TFormComputerItem* Card) {
  const QString guid = Card->_guidRemote;
  ComputerCardClick(Card);
  ConnectFromComputerCard(guid);
}

// Replaces the contents of the detail panel with the entry that matches both computer and group.
// It searches the filtered list the grid was drawn from, and if nothing matches, the panel stays
// empty.
void TAddressBookPart::ShowComputerDetails(const QString& id_computer, const QString& id_group) {
  TState& s = *s_;
  TAddressBookWidgets& w = *w_;
  EmptyDetailPanel();
  const auto& list = s.data->FilteredComputer2_0;
  const QString own = GV_IDRemote.get();
  for (int i = 0; i < list.size(); ++i) {
    const TComputer2_0& c = *list[i];
    if (c.id_computer != id_computer || c.id_group != id_group) continue;
    auto* f = new TFormComputerDetails(
        w.scGPPanel_ComputerDetail, id_computer, [this](const QString& id) { ConnectFromComputerCard(id); },
        [this] { ToggleComputerDetailsPanel(QString()); });
    f->setObjectName(QStringLiteral("FR_ComputerDetailsItem_") + QString::number(i));
    f->scGPCharGlyphButton_ExpandPanel->show();
    f->scGPLabel_IdRemote->setText(SF_FormatID(c.id_remote));
    f->scGPLabel_NomeComputer->setText(c.name);
    f->scGPLabel_WindowsName->setText(QStringLiteral("(") + c.pc_name + QStringLiteral(")"));
    const auto group = s.data->groups2_0.Find(c.id_group);
    // A group id that is not found leaves the name blank instead of stopping the details from
    // being shown.
    f->scGPLabel_GroupName->setText(group ? group->name_group : QString());
    f->scGPLabel_Description->setText(c.description);
    f->scGPLabel_IpAddress->setText(c.ipaddress_public);
    f->scGPLabel_IntestVersion->setText(GF_GetProgramName());
    f->scGPLabel_Version->setText(LF_TradStr(QStringLiteral("Ver.")) + QLatin1Char(' ') + c.version_remote);
    LF_SetText(f->scGPLabel_IntestLastConn, QStringLiteral("Last connection"));
    if (!c.last_conn.isEmpty())
      f->scGPLabel_LastConn->setText(DTF_DateTimeToSystemText(DTF_ISO8601ToDateTime(c.last_conn)));
    LF_SetText(f->scGPLabel_IntestOsVersion, QStringLiteral("OS version"));
    f->scGPLabel_OsVersion->setText(c.os_version_full);
    f->scGPButton_btnConnectPcDetails->setEnabled(AB_DetailConnectEnabled(c, own));
    f->scGPButton_btnConnectPcDetails->setVisible(true);
    // A new form has to take over the panel's present state, because ToggleComputerDetailsPanel
    // only updates forms that exist when it runs.
    f->SetWide(w.scGPPanel_ComputerDetail->property("Tag").toInt() == 1);
    w.scGPPanel_ComputerDetail->layout()->addWidget(f);
    f->show();
  }
}

// Flips the detail area between narrow and wide; with "scrollbody" it can only go from wide to
// narrow. Other values of id all act alike, as a plain toggle.
void TAddressBookPart::ToggleComputerDetailsPanel(const QString& id) {
  OnMain(QStringLiteral("TPrimaryForm.ToggleComputerDetailsPanel"), [this, id] {
    TAddressBookWidgets& w = *w_;
    const bool onlyNarrow = id == QLatin1String("scrollbody");
    struct TPanel {
      QWidget* w;
      int narrow, wide;
      bool minimum;
    } panels[] = {{w.scGPPanel_ComputersAndDetails, 570, 770, true}, {w.scGPPanel_ComputerDetail, 30, 230, false}};
    for (const TPanel& p : panels) {
      // The state lives in each panel's "Tag" property, 1 for wide. A property never set reads as
      // 0, so a panel starts out as narrow.
      const bool wide = p.w->property("Tag").toInt() == 1;
      if (onlyNarrow && !wide) continue;
      const bool becomeWide = !wide;
      const int width = Scaled(becomeWide ? p.wide : p.narrow);
      if (p.minimum)
        p.w->setMinimumWidth(width);
      else
        p.w->setFixedWidth(width);
      p.w->setProperty("Tag", becomeWide ? 1 : 0);
      for (auto* f :
           w.scGPPanel_ComputerDetail->findChildren<TFormComputerDetails*>(QString(), Qt::FindDirectChildrenOnly))
        f->SetWide(becomeWide);
      // The list/card switch is hidden and disabled while the details are wide, and comes back
      // when they are narrowed.
      for (QWidget* c :
           std::initializer_list<QWidget*>{w.scGPButton_List, w.scGPToggleSwitch_ListOrCard, w.scGPButton_Card}) {
        c->setVisible(!becomeWide);
        c->setEnabled(!becomeWide);
      }
    }
  });
}
