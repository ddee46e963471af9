/*
 * Decides whether the address book opens, whether a protected computer unlocks and whether a typed
 * ID or address may join the allowed list, and builds the two panels that edit these settings. The
 * free functions keep no state between calls. The panels report changes through std::function
 * members that may be left unset, so they are tested before each call. In the password panel the
 * "Tag" property of a field records whether its first key has arrived, while the list panel passes
 * typed text through AB_RestrictedEntry before it becomes a row.
 */
#include "UN_AddressBookLock.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "UN_StringFunctions.h"

TABAccess AB_AddressBookAccess(const QString& StoredABP, const QString& Unlocked, const std::function<QString()>& Ask) {
  if (StoredABP.isEmpty() || !Unlocked.isEmpty()) return TABAccess::Granted;
  GF_WriteLog(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] get password  "));
  // Without an Ask function the outcome is the same as for a cancelled box.
  const QString answer = Ask ? Ask() : QStringLiteral("Abort");
  GF_WriteLog(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_AddressBookClick] verify password  "));
  // Tested before the comparison, so a cancelled box neither decrypts the stored password nor
  // counts as a refusal.
  if (answer == QLatin1String("Abort")) return TABAccess::Cancelled;
  return answer == DecryptWithMachineKey(StoredABP) ? TABAccess::Granted : TABAccess::Refused;
}

TABUnlock AB_CheckUnlock(const QString& CustomPasswordDigest, const QString& Typed) {
  // Trimming serves this test only: the hash below takes Typed with its blanks, so " x" and "x"
  // give different digests.
  if (Typed.trimmed().isEmpty()) return TABUnlock::Cancelled;
  // An MD5 digest in hex has 32 characters and a SHA-256 one has 64, so the length tells the two
  // apart. An empty stored digest takes the MD5 branch and cannot equal its result, which gives
  // Wrong. The comparison is case-sensitive, so the stored digest must use the letter case of
  // these functions.
  const QString digest = CustomPasswordDigest.size() <= 32 ? MD5Hex(Typed) : SHA256Hex(Typed);
  return digest == CustomPasswordDigest ? TABUnlock::Right : TABUnlock::Wrong;
}

QString AB_RestrictedEntry(const QString& Typed) {
  const QString t = Typed.trimmed();
  if (t.isEmpty()) return QString();
  const QString id = SF_RemoveSpaces(t);
  const bool validId = id.size() == 9 && std::all_of(id.begin(), id.end(), [](QChar c) { return c.isDigit(); });
  // The ID test runs on the text without spaces, but the trimmed text is returned: " 123 456 789 "
  // is checked as "123456789" and comes back as "123 456 789", inner spaces kept.
  return validId || GF_IsValidIDOrIP(t) ? t : QString();
}

// ---- Protection panel ----

TAddressBookProtectionPanel::TAddressBookProtectionPanel(QWidget* Parent) : QFrame(Parent) {
  setObjectName(QStringLiteral("scPanel_AddressBookProtection"));
  auto* l = new QVBoxLayout(this);
  scGPToggleSwitch_AddressBookProtection = new QCheckBox(this);
  LF_SetText(scGPToggleSwitch_AddressBookProtection, QStringLiteral("Address book password"));
  scGPToggleSwitch_AddressBookProtection->setObjectName(QStringLiteral("scGPToggleSwitch_AddressBookProtection"));
  scGPPasswordEdit_AddressBook = new QLineEdit(this);
  scGPPasswordEdit_AddressBook->setObjectName(QStringLiteral("scGPPasswordEdit_AddressBook"));
  scGPPasswordEdit_AddressBook_Check = new QLineEdit(this);
  scGPPasswordEdit_AddressBook_Check->setObjectName(QStringLiteral("scGPPasswordEdit_AddressBook_Check"));
  scGPLabel_AddressBookPasswordNotMatch = new QLabel(this);
  LF_SetText(scGPLabel_AddressBookPasswordNotMatch, QStringLiteral("Passwords do not match"));
  scGPLabel_AddressBookPasswordNotMatch->setObjectName(QStringLiteral("scGPLabel_AddressBookPasswordNotMatch"));
  scGPLabel_AddressBookPasswordNotMatch->hide();
  for (QLineEdit* e : {scGPPasswordEdit_AddressBook, scGPPasswordEdit_AddressBook_Check}) {
    e->setEchoMode(QLineEdit::Password);
    // 0 means that the field may still show the stored password; firstKey sets 1 once the user
    // starts a new one.
    e->setProperty("Tag", 0);
    e->installEventFilter(this);
    e->setEnabled(false);
    // textEdited reports the user's edits only, so text set or cleared by code, as in firstKey,
    // does not run the comparison.
    connect(e, &QLineEdit::textEdited, this, [this] { compare(); });
  }
  l->addWidget(scGPToggleSwitch_AddressBookProtection);
  l->addWidget(scGPPasswordEdit_AddressBook);
  l->addWidget(scGPPasswordEdit_AddressBook_Check);
  l->addWidget(scGPLabel_AddressBookPasswordNotMatch);
  // toggled also fires when code changes the check state, so filling in a saved setting runs
  // ChangeState too if it flips the switch.
  connect(scGPToggleSwitch_AddressBookProtection, &QCheckBox::toggled, this, [this] { ChangeState(); });
}

void TAddressBookProtectionPanel::ChangeState() {
  GF_SetEditControlsColor(this, scGPToggleSwitch_AddressBookProtection->isChecked(),
                          QStringLiteral("scgptoggleswitch_addressbookprotection"), false);
  scGPToggleSwitch_AddressBookProtection->setProperty("Tag", 1);
  if (Modified) Modified();
}

bool TAddressBookProtectionPanel::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress) {
    auto* edit = qobject_cast<QLineEdit*>(Watched);
    auto* key = static_cast<QKeyEvent*>(Event);
    // The filter sees the key before the field does. Once firstKey has emptied the field, the
    // event goes on to it and the typed character becomes the first of the new password. Keys
    // without text, such as Shift, leave the stored one in place.
    if (edit && !key->text().isEmpty() && edit->property("Tag").toInt() == 0) firstKey(edit);
  }
  return QFrame::eventFilter(Watched, Event);
}

void TAddressBookProtectionPanel::firstKey(QLineEdit* Edit) {
  // A new password starts empty: the stored one is never edited in place.
  Edit->clear();
  // Set per field, so later keys append instead of clearing again, and the other field keeps its
  // own state.
  Edit->setProperty("Tag", 1);
  if (Modified) Modified();
}

// Runs after each user edit of either field. Two empty fields count as equal; with "a" in one and
// nothing in the other, the label appears and SaveAllEnabled receives false.
void TAddressBookProtectionPanel::compare() {
  const bool same = scGPPasswordEdit_AddressBook->text().compare(scGPPasswordEdit_AddressBook_Check->text(),
                                                                 Qt::CaseInsensitive) == 0;
  scGPLabel_AddressBookPasswordNotMatch->setVisible(!same);
  if (SaveAllEnabled) SaveAllEnabled(same);
}

// ---- Allowed IDs and addresses ----

TRestrictedIDIPPanel::TRestrictedIDIPPanel(QWidget* Parent) : QFrame(Parent) {
  setObjectName(QStringLiteral("scPanel_restrictedIDIP"));
  auto* l = new QVBoxLayout(this);
  scGPToggleSwitchRestrictIDIP = new QCheckBox(this);
  LF_SetText(scGPToggleSwitchRestrictIDIP, QStringLiteral("Allow connections only from"));
  scGPToggleSwitchRestrictIDIP->setObjectName(QStringLiteral("scGPToggleSwitchRestrictIDIP"));
  scGPEdit_RestrictIDIP = new QLineEdit(this);
  scGPEdit_RestrictIDIP->setObjectName(QStringLiteral("scGPEdit_RestrictIDIP"));
  scGPGlyphButton_addIPID = new QToolButton(this);
  scGPGlyphButton_addIPID->setObjectName(QStringLiteral("scGPGlyphButton_addIPID"));
  scGPGlyphButton_addIPID->setText(QStringLiteral("+"));
  // Matches the switch, which starts unchecked; its toggled handler below keeps the two in step.
  scGPGlyphButton_addIPID->setEnabled(false);
  scGPLabel_NotValidIDIP = new QLabel(this);
  LF_SetText(scGPLabel_NotValidIDIP, QStringLiteral("Insert valid ID or IP"));
  scGPLabel_NotValidIDIP->setObjectName(QStringLiteral("scGPLabel_NotValidIDIP"));
  scGPLabel_NotValidIDIP->hide();
  scListBox_RestrictedIDIP = new QListWidget(this);
  scListBox_RestrictedIDIP->setObjectName(QStringLiteral("scListBox_RestrictedIDIP"));
  scListBox_RestrictedIDIP->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With this policy the list's own actions form its context menu, so adding the action is enough
  // to offer "Delete" there.
  scListBox_RestrictedIDIP->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* del = new QAction(scListBox_RestrictedIDIP);
  LF_SetText(del, QStringLiteral("Delete"));
  scListBox_RestrictedIDIP->addAction(del);
  scGPGlyphButton_RemovePID = new QToolButton(this);
  scGPGlyphButton_RemovePID->setObjectName(QStringLiteral("scGPGlyphButton_RemovePID"));
  scGPGlyphButton_RemovePID->setText(QStringLiteral("-"));
  auto* row = new QHBoxLayout();
  row->addWidget(scGPEdit_RestrictIDIP, 1);
  row->addWidget(scGPGlyphButton_addIPID);
  row->addWidget(scGPGlyphButton_RemovePID);
  l->addWidget(scGPToggleSwitchRestrictIDIP);
  l->addLayout(row);
  l->addWidget(scGPLabel_NotValidIDIP);
  l->addWidget(scListBox_RestrictedIDIP);
  connect(scGPToggleSwitchRestrictIDIP, &QCheckBox::toggled, this, [this](bool on) {
    scGPGlyphButton_addIPID->setEnabled(on);
    modified();
  });
  // Enter adds even while the switch is off.
  connect(scGPEdit_RestrictIDIP, &QLineEdit::returnPressed, this, [this] { Add(); });
  connect(scGPGlyphButton_addIPID, &QToolButton::clicked, this, [this] { Add(); });
  connect(scGPGlyphButton_RemovePID, &QToolButton::clicked, this, [this] { RemoveSelected(); });
  connect(del, &QAction::triggered, this, [this] { RemoveSelected(); });
}

void TRestrictedIDIPPanel::modified() {
  if (Modified) Modified();
}

// Takes the text of the edit into the list. A rejected entry stays in the edit so that it can be
// corrected; the edit is cleared only after a row was added. Duplicates are not looked for: the
// same address entered twice gives two rows.
void TRestrictedIDIPPanel::Add() {
  scGPLabel_NotValidIDIP->hide();
  // An empty edit is ignored silently, while one holding only blanks goes on and shows the label,
  // since AB_RestrictedEntry returns empty for it.
  if (scGPEdit_RestrictIDIP->text().isEmpty()) return;
  const QString entry = AB_RestrictedEntry(scGPEdit_RestrictIDIP->text());
  if (entry.isEmpty()) {
    scGPLabel_NotValidIDIP->show();
    return;
  }
  scListBox_RestrictedIDIP->addItem(entry);
  modified();
  scGPEdit_RestrictIDIP->clear();
}

void TRestrictedIDIPPanel::RemoveSelected() {
  const auto selected = scListBox_RestrictedIDIP->selectedItems();
  // Deleting an item also takes it out of the list widget. The loop walks a separate list of
  // pointers, so the removals do not disturb it.
  for (QListWidgetItem* i : selected) delete i;
  modified();
}

QStringList TRestrictedIDIPPanel::Entries() const {
  QStringList out;
  for (int i = 0; i < scListBox_RestrictedIDIP->count(); ++i) out << scListBox_RestrictedIDIP->item(i)->text();
  return out;
}
