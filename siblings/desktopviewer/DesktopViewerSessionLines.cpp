// The session's events handed to the window's parts (thumbnails and statistics, the host's
// chat, clipboard and print jobs, the reconnection), the status bar, and the lines a person's
// requests send to the main program (address book, elevation, the session's note).

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "ControllerLink.h"
#include "DesktopViewerProgram.h"
#include "DesktopViewerText.h"
#include "QXTCClass.h"
#include "QXTCDesktopControl.h"
#include "QXTCPipeCodec.h"
#include "QXTCWinViewer.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "WebrtcClientVcl.h"

using nlohmann::ordered_json;

namespace {

using desktopviewer::onMain;
using desktopviewer::text;
using desktopviewer::u8;

// Shows a dialog of a person's request in front (SEMEFO).
void showInFront(QWidget* Dialog, TSessionPipe& Pipe) {
  // show() returns at once, so callers connect the dialog's signals before coming here, and the
  // dialog outlives the function that built it.
  Dialog->show();
  Dialog->raise();
  Dialog->activateWindow();
  // The main program may give the foreground away: it hands it to the dialog.
  Pipe.Send(ordered_json{{"command", PipeCmd::SEMEFO}, {"WinHandle", std::to_string(Dialog->winId())}});
}

}  // namespace

// Connects the events of the engine and the viewer to the window's parts. Both _link and _viewer
// must exist by now, as they are dereferenced here. Handlers copy their arguments into the work
// given to onMain, because the references they receive need not outlive the callback. Statistics
// are the exception: they go straight to _reports, whose OnStatsValue takes its own lock.
void TDesktopViewerWindow::WireSessionEvents() {
  QPointer<TDesktopViewerWindow> self(this);
  const auto& dc = _link->Dc();
  _link->Client()->OnGetStats.Set([self, this](const TPeerSender&, const QString& id, std::int64_t,
                                               const QString& type, const QString& key, const QString& value) {
    if (self) _reports.OnStatsValue(id, type, key, value);
  });
  dc->OnReceiveChatMessage.Set([self](const QString&, const QString& Msg) {
    onMain(self, [Msg](TDesktopViewerWindow& w) { w._hostLines.OnHostChatMessage(Msg); });
  });
  dc->OnReceiveClipboard.Set([self](const TPeerRef&, const QString& Format, const QString& Values) {
    onMain(self, [Format, Values](TDesktopViewerWindow& w) { w._hostLines.OnHostClipboard(Format, Values); });
  });
  dc->OnReceiveRigths.Set([self](const TPeerRef& peer, bool AllowControl, bool AllowFileSharing) {
    // The peer is read here, inside the callback, and only the resulting flag travels on. Without
    // a peer the clipboard counts as shared.
    const bool share = peer ? peer->GetShareClipboard() : true;
    onMain(self, [=](TDesktopViewerWindow& w) {
      // The window applies the file right itself before the main program hears of it, so the files
      // window does not depend on an answer.
      w.OnFileSharingRight(AllowFileSharing);
      w.SendLine(ordered_json{{"command", PipeCmd::RIGHTS},
                              {"AllowControl", AllowControl ? "1" : "0"},
                              {"AllowFileSharing", AllowFileSharing ? "1" : "0"},
                              {"ShareClipboard", share ? "1" : "0"}});
    });
  });
  dc->OnReceiveFileToPrint.Set([self](const QString&, const QString&, const QString& TitleDoc,
                                       TFileToPrintStatus Status, const QByteArray& Data) {
    onMain(self, [=](TDesktopViewerWindow& w) { w._hostLines.OnPrintFile(TitleDoc, Status, Data); });
  });
  dc->OnSendingfileToPrint.Set(
      [self](const QString&, const QString&, TFileToPrintStatus Status, int Progress, int ToSend, int Sending) {
        onMain(self,
               [=](TDesktopViewerWindow& w) { w._hostLines.OnPrintProgress(Status, Progress, ToSend, Sending); });
      });
  _viewer->Link().OnReconnection = [self](IWinViewer*, int Attempt) {
    onMain(self, [Attempt](TDesktopViewerWindow& w) { w._connection.OnReconnecting(Attempt); });
  };
}

void TDesktopViewerWindow::OnConnectedToHost() {
  // Only the first connection asks for the host's history row and for the foreground; a later call
  // just renews the status, the rights request and the reports. The answer to the first line
  // brings _reports the session id and the GUID it needs for the candidates line.
  if (!_reportedStart) {
    _reportedStart = true;
    SendLine(PipeConToHostAsk(_args.IdHost));
    // The host's picture is ready: the main program brings this window forward.
    SendLine(ordered_json{{"command", PipeCmd::WAKEUPME}, {"handle", std::to_string(winId())}});
  }
  ShowStatus(LF_TEXT("Connected to @1"), {_args.IdHost});
  // The host answers with this session's rights; its secure send waits, so not on this thread.
  QThreadPool::globalInstance()->start([weak = std::weak_ptr<TQXTCWinViewer>(_viewer)] {
    // The queued work holds only a weak reference: if the viewer is gone when a pool thread gets
    // to it, nothing is requested. Once locked, the viewer stays alive until the request returns.
    if (const auto v = weak.lock()) v->Link().RequestControlRights();
  });
  // Thumbnails from now on, and the connection's statistics.
  _reports.OnConnected();
}

// ---- the status bar -------------------------------------------------------------------------

void TDesktopViewerWindow::ShowStatus(const char* English, const QStringList& Values) {
  // The English text and its values are kept apart, not the translated result, so that
  // ShowStatusInLanguage can build the message anew after a change of language. With the value
  // "123456789", "Connected to @1" becomes "Connected to 123456789" in English.
  _statusEnglish = QString::fromUtf8(English);
  _statusValues = Values;
  ShowStatusInLanguage();
}

void TDesktopViewerWindow::ShowStatusInLanguage() {
  if (_statusEnglish.isEmpty()) return;
  const QString text = LF_TradStrParams(_statusEnglish, _statusValues);
  // A message already on display is neither shown nor logged again, so repeated calls with the
  // same state do not fill the log.
  if (statusBar()->currentMessage() == text) return;
  statusBar()->showMessage(text);
  GF_WriteLog(QStringLiteral("[DesktopViewer] status shown: ") + text, true);
}

// ---- a person's requests --------------------------------------------------------------------

void TDesktopViewerWindow::OnGroups(const ordered_json& Answer) {
  // Builds the dialog from the groups in the main program's answer. The dialog deletes itself when
  // closed, and its widgets go with it as its children.
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  LF_SetTitle(dialog, QStringLiteral("Add to address book"));
  auto* form = new QFormLayout(dialog);
  auto* groups = new QComboBox(dialog);
  // When "groups" is absent or not an array the list stays empty, and accepting then sends an
  // empty "idgroup". Each entry shows the group's name but carries its id as data, which is what
  // goes back.
  if (const auto g = Answer.find("groups"); g != Answer.end() && g->is_array())
    for (const auto& e : *g) groups->addItem(text(e, "name_group"), text(e, "id_group"));
  form->addRow(LF_TradStr(QStringLiteral("Host")), new QLabel(_args.IdHost, dialog));
  form->addRow(LF_TradStr(QStringLiteral("Group")), groups);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // The combo box can still be read here: Qt defers the deletion of a closed dialog to the event
  // loop. Cancelling sends nothing.
  connect(dialog, &QDialog::accepted, this, [this, groups] {
    SendLine(ordered_json{{"command", PipeCmd::ADDTAB},
                      {"idhost", u8(_args.IdHost)},
                      {"passwordhost", u8(_hostPassword)},
                      {"idgroup", u8(groups->currentData().toString())}});
  });
  showInFront(dialog, _pipe);
}

void TDesktopViewerWindow::AskElevation() {
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  LF_SetTitle(dialog, QStringLiteral("Restart the host with administrator rights"));
  auto* form = new QFormLayout(dialog);
  auto* user = new QLineEdit(dialog);
  auto* password = new QLineEdit(dialog);
  password->setEchoMode(QLineEdit::Password);
  auto* domain = new QLineEdit(dialog);
  form->addRow(LF_TradStr(QStringLiteral("User name")), user);
  form->addRow(LF_TradStr(QStringLiteral("Password")), password);
  form->addRow(LF_TradStr(QStringLiteral("Domain")), domain);
  auto* missing = new QLabel(dialog);
  missing->setStyleSheet(QStringLiteral("color: #c00000;"));
  missing->hide();
  form->addRow(missing);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  form->addRow(buttons);
  // The host restarts only with an administrator's name and password: without either the
  // question stays and says what is missing.
  connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, user, password, missing] {
    // Only this branch accepts the dialog, so the AUTOELEVATE line below is never sent without a
    // name and a password. The domain is optional and goes out empty when left blank.
    if (!user->text().isEmpty() && !password->text().isEmpty()) {
      dialog->accept();
      return;
    }
    missing->setText(LF_TradStr(QStringLiteral("Username or password not set")));
    missing->show();
    GF_WriteLog(QStringLiteral("[DesktopViewer] elevation not requested: ") + missing->text(), true);
    (user->text().isEmpty() ? user : password)->setFocus();
  });
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(dialog, &QDialog::accepted, this, [this, user, password, domain] {
    SendLine(ordered_json{{"command", PipeCmd::AUTOELEVATE},
                      {"username", u8(user->text())},
                      {"password", u8(password->text())},
                      {"domain", u8(domain->text())}});
  });
  user->setFocus();
  showInFront(dialog, _pipe);
}

// Every way out of this dialog leads to Finish, so the program ends whether or not a note was
// written. The note itself is sent only on OK.
void TDesktopViewerWindow::AskNoteThenFinish() {
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  LF_SetTitle(dialog, QStringLiteral("Note for this session"));
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(LF_TradStrParams(QStringLiteral("A note for the session with @1"), {_args.IdHost}), dialog));
  auto* note = new QLineEdit(dialog);
  layout->addWidget(note);
  auto* never = new QCheckBox(LF_TradStr(QStringLiteral("Do not ask again")), dialog);
  layout->addWidget(never);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(dialog, &QDialog::accepted, this, [this, note] {
    // A note of blanks alone counts as none; otherwise the text goes out as typed, untrimmed. The
    // session id is the one _reports took from the CONTOHOST answer, and is empty if none came.
    if (!note->text().trimmed().isEmpty())
      SendLine(ordered_json{{"command", PipeCmd::ADDNOTE},
                        {"id_host", u8(_args.IdHost)},
                        {"id_session", u8(_reports.SessionId())},
                        {"note", u8(note->text())}});
  });
  // The finished signal comes for OK, Cancel and closing the dialog alike, so the check box counts
  // even when the note is cancelled. Finish quits only from a later timer tick, so a note from the
  // same click is handed to the pipe first, whichever signal Qt emits first.
  connect(dialog, &QDialog::finished, this, [this, never](int) {
    if (never->isChecked()) SendLine(ordered_json{{"command", PipeCmd::DISNOTE}});
    Finish();
  });
  note->setFocus();
  showInFront(dialog, _pipe);
}

void TDesktopViewerWindow::Finish() {
  // A second call must not start another timer or renew the waiting time.
  if (_finishing) return;
  _finishing = true;
  hide();
  // The main program reads the last thumbnail before its mapping goes with this program (its
  // worker may still be busy with the viewer's earlier requests: up to thirty seconds), and the
  // last lines are handed to the system before the pipe closes: then the program ends.
  auto* wait = new QTimer(this);
  // The lambda outlives this function, so the start time is held by shared ownership.
  auto started = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch());
  connect(wait, &QTimer::timeout, this, [this, wait, started] {
    const bool waited = QDateTime::currentMSecsSinceEpoch() - *started > 30000;
    // Unanswered thumbnails are worth waiting for only while the main program is connected; after
    // that no answer can lower the count.
    const bool thumbnail = _reports.ThumbnailsPending() > 0 && _pipe.Connected();
    // Either an unanswered thumbnail or an unsent line keeps the program alive, but not beyond the
    // limit: with one report open it stays at 5000 ms and quits at the first tick past 30000 ms.
    if ((thumbnail || !_pipe.Sent()) && !waited) return;
    wait->stop();
    qApp->quit();
  });
  // The state is polled from the event loop instead of blocking, because the answers that lower
  // the pending count are themselves handled on this thread.
  wait->start(20);
}
