/*
 * Takes a comma-separated list of IDs, a validity, a note and four permissions, and turns them
 * into one call of fmain_ per ID. The public permission fields fill the switches when the dialog
 * is shown and are read back from them on sending. A change of the ID box runs ValidateInviteIds,
 * which alone enables Send, so the click handler splits the text without checking its form again.
 * The position in the validity box is an index into Durations(), on which both showEvent and the
 * click handler rely.
 */
#include "InviteToSession.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>

#include "MessageUnit.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_LanguageFunction.h"

namespace {
QString withoutSpaces(QString s) { return s.remove(QLatin1Char(' ')); }

// Spaces may group the digits: "123 456 789" passes. The length test refuses "12345678", the
// conversion refuses letters, and n > 0 refuses "000000000" and "-12345678", which has nine
// characters and converts.
bool validId(const QString& part) {
  const QString id = withoutSpaces(part);
  bool ok = false;
  const qlonglong n = id.toLongLong(&ok);
  return id.size() == 9 && ok && n > 0;
}

QString templateOf(CT_TimeUnit u) {
  switch (u) {
    case CT_TimeUnit::minutes: return QStringLiteral("@1 minutes");
    case CT_TimeUnit::hours: return QStringLiteral("@1 hours");
    case CT_TimeUnit::days: return QStringLiteral("@1 days");
    default: return QStringLiteral("@1 seconds");
  }
}
}  // namespace

// Reordering the entries changes the box and the meaning of its index together, as the box stores
// no other key; the first entry is the preselected one.
const std::vector<TInviteDuration>& TForm_InviteToSession::Durations() {
  static const std::vector<TInviteDuration> list = {
      {CT_TimeUnit::minutes, 10}, {CT_TimeUnit::minutes, 30}, {CT_TimeUnit::minutes, 60}, {CT_TimeUnit::hours, 2},
      {CT_TimeUnit::hours, 4},    {CT_TimeUnit::hours, 12},   {CT_TimeUnit::hours, 24},   {CT_TimeUnit::days, 2},
      {CT_TimeUnit::days, 5},     {CT_TimeUnit::days, 7}};
  return list;
}

TForm_InviteToSession::TForm_InviteToSession(QWidget* PWindow, ISessionInviteSender& pf)
    : TFramedDialog(PWindow, QStringLiteral("Form_InviteToSession"), QStringLiteral("Connection request"), 538, 469),
      fmain_(pf) {
  auto add = [&](QWidget* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    BodyLayout()->addWidget(w);
  };
  scGPEdit_ToClientID = new QLineEdit(Body());
  scGPEdit_ToClientID->setPlaceholderText(QStringLiteral("Remote client IDs separated by commas"));
  // Room for five IDs without spaces: 5 * 9 digits and 4 commas are 49 characters. Written as "123
  // 456 789" only four fit, 4 * 11 + 3 = 47.
  scGPEdit_ToClientID->setMaxLength(49);
  add(scGPEdit_ToClientID, "scGPEdit_ToClientID");
  scGPComboBox_Validity = new QComboBox(Body());
  scGPComboBox_Validity->setMaxVisibleItems(7);
  add(scGPComboBox_Validity, "scGPComboBox_Validity");
  scGPMemo_InvitationNote = new QPlainTextEdit(Body());
  scGPMemo_InvitationNote->setFixedHeight(75);
  scGPMemo_InvitationNote->clear();
  add(scGPMemo_InvitationNote, "scGPMemo_InvitationNote");
  auto* perms = new QFrame(Body());
  perms->setObjectName(QStringLiteral("scPanel_IncomingConnections"));
  auto* pl = new QVBoxLayout(perms);
  auto* title = new QLabel(QStringLiteral("Permissions"), perms);
  title->setObjectName(QStringLiteral("scLabel_TextIncomingConnections"));
  pl->addWidget(title);
  auto toggle = [&](const char* name, const char* text) {
    auto* c = new QCheckBox(QString::fromUtf8(text), perms);
    c->setObjectName(QString::fromLatin1(name));
    pl->addWidget(c);
    return c;
  };
  scGPToggleSwitch_allowFileSharing = toggle("scGPToggleSwitch_allowFileSharing", "Allow file sharing");
  scCheckBox_AllowRemoteControl = toggle("scCheckBox_AllowRemoteControl", "Allow remote control (mouse, keyboard)");
  scGPToggleSwitch_ShareClipboard = toggle("scGPToggleSwitch_ShareClipboard", "Share the clipboard");
  scGPToggleSwitch_requireConfirmInConn =
      toggle("scGPToggleSwitch_requireConfirmInConn", "Request confirmation for incoming connections");
  BodyLayout()->addWidget(perms);
  btnAnnulla = new QPushButton(QStringLiteral("Cancel"), ButtonRow());
  btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  btnSendInvite = new QPushButton(QStringLiteral("Send invitation"), ButtonRow());
  btnSendInvite->setObjectName(QStringLiteral("btnSendInvite"));
  btnSendInvite->setEnabled(false);
  ButtonLayout()->addWidget(btnAnnulla);
  ButtonLayout()->addWidget(btnSendInvite);
  LF_TradForm(this);

  connect(scGPEdit_ToClientID, &QLineEdit::textChanged, this, [this] { ValidateInviteIds(); });
  connect(scGPMemo_InvitationNote, &QPlainTextEdit::textChanged, this, [this] {
    const QString t = scGPMemo_InvitationNote->toPlainText();
    // setPlainText raises textChanged again; the second pass finds no more than 250 characters and
    // does nothing, so the recursion ends.
    if (t.size() > kMaxNote) scGPMemo_InvitationNote->setPlainText(t.left(kMaxNote));
  });
  connect(btnSendInvite, &QPushButton::clicked, this, &TForm_InviteToSession::btnSendInviteClick);
  connect(btnAnnulla, &QPushButton::clicked, this, &QDialog::reject);
  connect(CloseButton(), &QToolButton::clicked, this, &QDialog::reject);
}

void TForm_InviteToSession::showEvent(QShowEvent* e) {
  scGPToggleSwitch_allowFileSharing->setChecked(AllowFileSharing);
  scCheckBox_AllowRemoteControl->setChecked(!AllowOnlyVieving);
  scGPToggleSwitch_ShareClipboard->setChecked(ShareClipboard);
  scGPToggleSwitch_requireConfirmInConn->setChecked(NeedApprovation);
  // Emptied first, since each showing adds the ten entries anew. Before the first showing the box
  // is empty, and ValidateInviteIds keeps Send disabled.
  scGPComboBox_Validity->clear();
  for (const TInviteDuration& d : Durations())
    scGPComboBox_Validity->addItem(LF_TradStrParams(templateOf(d.Units), {QString::number(d.Value)}));
  scGPComboBox_Validity->setCurrentIndex(0);
  CentreOnOwner();
  TFramedDialog::showEvent(e);
}

void TForm_InviteToSession::ValidateInviteIds() {
  btnSendInvite->setEnabled(false);
  if (scGPComboBox_Validity->currentText().isEmpty() || scGPEdit_ToClientID->text().isEmpty()) return;
  const QStringList parts = scGPEdit_ToClientID->text().split(QLatin1Char(','));
  // The button follows the last part checked: in "123456789,12" the first part enables it, the
  // second disables it and ends the loop. A trailing comma leaves an empty part, which is refused
  // too.
  for (const QString& p : parts) {
    if (!validId(p)) {
      btnSendInvite->setEnabled(false);
      return;
    }
    btnSendInvite->setEnabled(true);
  }
}

void TForm_InviteToSession::btnSendInviteClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // A second click during the sending would send the invitations again.
  btnSendInvite->setEnabled(false);
  btnAnnulla->setEnabled(false);
  CloseButton()->setEnabled(false);
  try {
    // The invitation grants what the switches show.
    AllowFileSharing = scGPToggleSwitch_allowFileSharing->isChecked();
    AllowOnlyVieving = !scCheckBox_AllowRemoteControl->isChecked();
    ShareClipboard = scGPToggleSwitch_ShareClipboard->isChecked();
    NeedApprovation = scGPToggleSwitch_requireConfirmInConn->isChecked();
    // Spaces go before the split, so grouped IDs compare equal to own and are sent as bare digits.
    const QStringList ids = withoutSpaces(scGPEdit_ToClientID->text()).split(QLatin1Char(','));
    const QString own = withoutSpaces(GV_IDRemote.get());
    const int entry = scGPComboBox_Validity->currentIndex();
    // The computer's own ID anywhere in the list stops the whole sending, not only that entry.
    if (ids.contains(own)) {
      // Cursor overrides stack up in Qt: one is removed for the message and one is set again, so
      // the restore at the end has its partner.
      QApplication::restoreOverrideCursor();
      MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Cannot send invite to yourself, please remove your Id"));
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (entry >= 0 && entry < int(Durations().size())) {
      const TInviteDuration d = Durations()[size_t(entry)];
      QStringList failed;
      for (const QString& id : ids) {
        // One ID per call lets the others go out when one is refused, and tells which one failed.
        if (!fmain_.SendInviteToSession({id}, d.Units, d.Value, scGPMemo_InvitationNote->toPlainText(),
                                        AllowFileSharing, AllowOnlyVieving, ShareClipboard, NeedApprovation))
          failed << id;
      }
      if (!failed.isEmpty()) {
        QApplication::restoreOverrideCursor();
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("The invitation could not be sent to: @1"),
                       {failed.join(QStringLiteral(", "))});
        QApplication::setOverrideCursor(Qt::WaitCursor);
      }
    }
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TForm_InviteToSession.btnOKClick] EX: ") + QString::fromUtf8(e.what()), true);
  }
  QApplication::restoreOverrideCursor();
  accept();
}
