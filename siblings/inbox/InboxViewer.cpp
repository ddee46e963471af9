/*
 * Shows received invitations in a table and turns the user's choice into a command for the main
 * program. Incoming lines pass through the command table to ShowList, which rebuilds the table and
 * invites_ together, so that row n of one is always entry n of the other. Buttons, double-click
 * and keys end in the same ConnectSelected and DeleteSelected, which look up the entry by row,
 * send its id and then drop the row here without waiting for an answer.
 */
#include "InboxViewer.h"
#include "QXTCPipeCodec.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "SiblingCommon.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"

namespace corvane::sibling {

namespace {
void log(const QString& text) { GF_WriteLog(QStringLiteral("[Inbox] ") + text, true); }
}  // namespace

// Builds the empty window; rows come only later, through ShowList. The command table is filled
// first, so HandleLine can be called as soon as the object exists.
TInboxViewer::TInboxViewer(MainPipe* Pipe) : pipe_(Pipe) {
  FillCommands();
  setObjectName(QStringLiteral("InboxViewer"));
  resize(620, 360);
  auto* v = new QVBoxLayout(this);
  title_ = new QLabel(this);
  v->addWidget(title_);
  table_ = new QTableWidget(0, 3, this);
  table_->setObjectName(QStringLiteral("lstInvites"));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One row at a time, because selectedRow looks only at the current row.
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells stay read-only: double-click and Enter mean connect here, and an edited cell would no
  // longer match its entry in invites_.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  v->addWidget(table_, 1);
  auto* row = new QHBoxLayout;
  connect_ = new QPushButton(this);
  delete_ = new QPushButton(this);
  deleteAll_ = new QPushButton(this);
  row->addStretch(1);
  row->addWidget(deleteAll_);
  row->addWidget(delete_);
  row->addWidget(connect_);
  v->addLayout(row);
  QObject::connect(connect_, &QPushButton::clicked, this, [this] { ConnectSelected(); });
  QObject::connect(delete_, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  QObject::connect(deleteAll_, &QPushButton::clicked, this, [this] { DeleteAll(); });
  QObject::connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { ConnectSelected(); });
  table_->installEventFilter(this);
  // Must come after all widgets are made, since it sets the text of each of them.
  Translate();
}

// Sets only the fixed captions, so it can run again at any time; the rows hold data from the
// sender and stay as they are.
void TInboxViewer::Translate() {
  setWindowTitle(LF_TradStr(QStringLiteral("Received invitations")));
  title_->setText(LF_TradStr(QStringLiteral("Invitations to connect that this computer received")));
  table_->setHorizontalHeaderLabels(
      {LF_TradStr(QStringLiteral("From")), LF_TradStr(QStringLiteral("Arrived")), LF_TradStr(QStringLiteral("Note"))});
  connect_->setText(LF_TradStr(QStringLiteral("Connect")));
  delete_->setText(LF_TradStr(QStringLiteral("Delete")));
  deleteAll_->setText(LF_TradStr(QStringLiteral("Delete all")));
}

void TInboxViewer::AskForList() { pipe_->send({{"command", PipeCmd::GIVEMEINVITE}}); }

void TInboxViewer::HandleLine(const nlohmann::ordered_json& Line) { commands_.Dispatch(Line); }

void TInboxViewer::FillCommands() {
  commands_
      .On(PipeCmd::INVITELIST,
          [this](const nlohmann::ordered_json& l) {
            // A line without "invites" counts as an empty list: the table is emptied and the
            // window still comes to the front.
            ShowList(l.contains("invites") ? l["invites"] : nlohmann::ordered_json::array());
          })
      .On(PipeCmd::CHANGELANG, [this](const nlohmann::ordered_json& l) {
        const QString language = text(l, "language");
        // An unknown language name leaves the current language in place.
        if (!LF_LanguageNames.contains(language)) return;
        GF_ApplyLanguage(language);
        Translate();
        log(QStringLiteral("language ") + language);
      });
}

// Replaces the whole list, never merges. A value that is not an array empties the table and
// returns before the window is raised.
void TInboxViewer::ShowList(const nlohmann::ordered_json& Invites) {
  invites_.clear();
  table_->setRowCount(0);
  if (!Invites.is_array()) return;
  for (const auto& i : Invites) {
    if (!i.is_object()) continue;
    TInboxInvite v{text(i, "id"),           text(i, "code"),           text(i, "note"),
                   text(i, "remoteIdFrom"), text(i, "arrivalDate"),    text(i, "allowFileSharing"),
                   text(i, "allowOnlyVieving"), text(i, "shareClipboard"), text(i, "needApprovation")};
    // The id is what connect and delete send back, so an entry without one could not be acted on.
    // Skipping it before insertRow keeps both lists in step: of three entries with the second
    // lacking an id, rows 0 and 1 hold the first and the third.
    if (v.id.isEmpty()) continue;
    // The sender is shown only as the nine digits it must be.
    if (!isPeerId(v.remoteIdFrom)) v.remoteIdFrom.clear();
    const int r = table_->rowCount();
    table_->insertRow(r);
    table_->setItem(r, 0, new QTableWidgetItem(v.remoteIdFrom));
    table_->setItem(r, 1, new QTableWidgetItem(v.arrivalDate));
    table_->setItem(r, 2, new QTableWidgetItem(v.note));
    invites_.push_back(v);
  }
  if (!invites_.isEmpty()) table_->selectRow(0);
  // The key handling in eventFilter watches the table alone, so it needs the focus for Enter and
  // Delete to work at once.
  table_->setFocus();
  log(QStringLiteral("list of %1 invitations").arg(invites_.size()));
  show();
  raise();
  activateWindow();
}

// Gives -1 when no row is current, which the callers take as nothing to do.
int TInboxViewer::selectedRow() const {
  const int r = table_->currentRow();
  return r >= 0 && r < invites_.size() ? r : -1;
}

// Removes the entry from both lists and selects the one that moved up, or the new last one:
// removing row 2 of 3 leaves 2 entries, and min(2, 1) selects row 1.
void TInboxViewer::removeRow(int Row) {
  invites_.remove(Row);
  table_->removeRow(Row);
  if (!invites_.isEmpty()) table_->selectRow(std::min(Row, int(invites_.size()) - 1));
}

void TInboxViewer::ConnectSelected() {
  const int r = selectedRow();
  if (r < 0) return;
  // A reference into invites_, valid only until removeRow takes the entry out, so sending and
  // logging come first.
  const TInboxInvite& v = invites_[r];
  // The code and the four permission values go back as the text they arrived as; this window does
  // not interpret them.
  pipe_->send({{"command", PipeCmd::OTPCONN},
               {"id", v.id.toStdString()},
               {"code", v.code.toStdString()},
               {"AllowFileSharing", v.allowFileSharing.toStdString()},
               {"AllowOnlyVieving", v.allowOnlyVieving.toStdString()},
               {"ShareClipboard", v.shareClipboard.toStdString()},
               {"NeedApprovation", v.needApprovation.toStdString()}});
  log(QStringLiteral("connect ") + v.id);
  removeRow(r);  // the main program marks it as viewed
}

void TInboxViewer::DeleteSelected() {
  const int r = selectedRow();
  if (r < 0) return;
  pipe_->send({{"command", PipeCmd::DELETEBYID}, {"id", invites_[r].id.toStdString()}});
  log(QStringLiteral("delete ") + invites_[r].id);
  removeRow(r);
}

void TInboxViewer::DeleteAll() {
  pipe_->send({{"command", PipeCmd::DELETEALL}});
  log(QStringLiteral("delete all"));
  invites_.clear();
  table_->setRowCount(0);
}

// Sees the table's key presses before the table does. Returning true ends the handling of that
// key; other events go on as usual.
bool TInboxViewer::eventFilter(QObject* watched, QEvent* e) {
  if (watched == table_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Delete) {
      DeleteSelected();
      return true;
    }
    // Key_Return is the main key, Key_Enter the one on the number pad.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ConnectSelected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace corvane::sibling
