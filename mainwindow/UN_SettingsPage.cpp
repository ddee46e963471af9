// The settings area: the values of its controls, the password pairs, access with the
// configuration password and the page-change question (the building is in
// UN_SettingsPageBuild.cpp, the filling and the switches in UN_SettingsPageFill.cpp).

#include "UN_SettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

#include "MessageUnit.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"
#include "UN_LanguageFunction.h"
#include "UN_LanguageMenu.h"
#include "UN_NetFunctions.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_SettingsSave.h"
#include "UN_SettingsTable.h"
#include "UN_SpeedPresets.h"

#include "UN_SettingsPageKit.h"

using namespace settings_page;

// Atomic, so it can be tested without a lock. The address book and privacy switches look at it
// before they record a change.
std::atomic<bool> GV_SettingsLoading{false};

namespace {

// Guards g_proxy. Its fields belong together: without the lock a reader could pair the host of one
// setting with the port of another.
std::mutex g_proxyMutex;
TWebSocketProxy g_proxy;

void log(const QString& text, bool forced = false) { GF_WriteLog(text, forced); }

// Equal when they differ at most in the case of the letters a to z.
bool sameIgnoringAsciiCase(const QString& a, const QString& b) {
  // Lengths are compared first, so the loop can index both strings with the same i.
  if (a.size() != b.size()) return false;
  // Folds only A to Z by adding 32, so 'A' (65) becomes 'a' (97). "Pass1" equals "pASS1", while
  // letters outside that range, such as an accented capital and its small form, still differ.
  for (qsizetype i = 0; i < a.size(); ++i) {
    QChar x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = QChar(x.unicode() + 32);
    if (y >= u'A' && y <= u'Z') y = QChar(y.unicode() + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Returns a copy made under the lock, so the caller keeps one consistent set of values even if the
// settings are replaced right after.
TWebSocketProxy SE_WebSocketProxy() {
  std::lock_guard<std::mutex> lock(g_proxyMutex);
  return g_proxy;
}

void SE_SetWebSocketProxy(const TWebSocketProxy& P) {
  std::lock_guard<std::mutex> lock(g_proxyMutex);
  g_proxy = P;
}

// ---------------------------------------------------------------------------------------
// Control values

QString TSettingsPage::ControlValue(const QString& Name) const {
  // A missing control leaves o null, every cast below then fails, and the result is the empty
  // string. An unknown name therefore looks the same as an empty edit.
  QObject* o = findChild<QObject*>(Name);
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
  if (auto* e = qobject_cast<QLineEdit*>(o)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    // Only a row of the Caption form yields the text shown. A combo with another form, or with no
    // row at all, yields its index as text, "2" for the third item.
    const TSettingRow* row = nullptr;
    for (const TSettingRow& r : ST_SettingsTable())
      if (Name == QLatin1String(r.Control)) row = &r;
    if (row && row->Form == TSettingForm::Caption) return c->currentText();
    return QString::number(c->currentIndex());
  }
  return QString();
}

void TSettingsPage::SetControlValue(const QString& Name, const QString& Value) {
  QObject* o = findChild<QObject*>(Name);
  // Only the exact text "1" switches a button on; "0", "true" and the empty string all switch it
  // off. The setters here emit the usual change signals, so handlers tied to them run as they do
  // for a user's edit.
  if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setChecked(Value == QLatin1String("1"));
  else if (auto* e = qobject_cast<QLineEdit*>(o)) e->setText(Value);
  else if (auto* c = qobject_cast<QComboBox*>(o)) {
    // Both readings of Value are prepared, and the row's form decides which one counts. A Caption
    // row falls back to item 0 when the text is not found. Otherwise a value that is no number or
    // is out of range, such as "7" in a combo of six items, leaves the choice as it was.
    const int byCaption = c->findText(Value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    bool number = false;
    const int index = Value.toInt(&number);
    const TSettingRow* row = nullptr;
    for (const TSettingRow& r : ST_SettingsTable())
      if (Name == QLatin1String(r.Control)) row = &r;
    if (row && row->Form == TSettingForm::Caption) c->setCurrentIndex(byCaption >= 0 ? byCaption : 0);
    else if (number && index >= 0 && index < c->count()) c->setCurrentIndex(index);
  }
}

// ---------------------------------------------------------------------------------------
// Password fields

void TSettingsPage::ResetPair(Pair& P, const QString& Text) {
  // Puts both fields back to the untouched state. Tag 0 says the text was set by the program, so
  // the next key press clears it and PairsAgree passes the pair over. The echo mode is set again
  // in case an eye button had left the text readable.
  for (QLineEdit* e : {P.first, P.check}) {
    e->setText(Text);
    setTag(e, 0);
    e->setEchoMode(QLineEdit::Password);
  }
  P.eye1->hide();
  P.eye2->hide();
  P.mismatch->hide();
}

// Watches the fields AddPair registered. The event is always handed on to QWidget, so a key is
// handled here first and then reaches the edit.
bool TSettingsPage::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::KeyPress && Event->type() != QEvent::KeyRelease)
    return QWidget::eventFilter(Watched, Event);
  for (auto& p : pairs_) {
    if (Watched != p->first && Watched != p->check) continue;
    auto* field = static_cast<QLineEdit*>(Watched);
    if (Event->type() == QEvent::KeyPress) {
      // The first key typed replaces the stored value: the field starts empty.
      if (tagOf(field) == 0) {
        (field == p->first ? p->eye1 : p->eye2)->show();
        // Cleared before the edit sees the key, so that key becomes the first character of the new
        // text. Tag 1 keeps the later keys from clearing it again.
        field->clear();
        setTag(field, 1);
        _modified = true;
      }
    } else {
      // Compared on release, when the edit already holds the character; on press the text would
      // still lack it.
      const bool same = sameIgnoringAsciiCase(p->first->text(), p->check->text());
      p->mismatch->setVisible(!same);
      saveAll_->setEnabled(same);
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

// A pair whose password was typed saves only when both fields agree and a switched-on pair
// holds a password.
bool TSettingsPage::PairsAgree(QString* Why) const {
  // Passes over pairs still holding the program's text, pairs without a switch and pairs switched
  // off, so their content cannot block a save. Why may be null when the caller only needs the
  // answer.
  for (const auto& p : pairs_) {
    const bool typed = tagOf(p->first) == 1 || tagOf(p->check) == 1;
    if (!typed || !p->sw || !p->sw->isChecked()) continue;
    if (!sameIgnoringAsciiCase(p->first->text(), p->check->text())) {
      if (Why) *Why = QStringLiteral("Passwords do not match");
      return false;
    }
    if (p->first->text().isEmpty()) {
      if (Why) *Why = QStringLiteral("The password cannot be empty");
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Access and page changes

void TSettingsPage::scGPCharGlyphButton_OptionsClick() {
  checkMainThread("scGPCharGlyphButton_OptionsClick");
  // The stored value is encrypted; an empty one means no password is set and access is granted at
  // once. A non-empty GV_UnlockedConfigPassword means it was already given, so it is not asked for
  // again.
  const QString cp = GV_UserDB ? GV_UserDB->GetConfigValueS(QStringLiteral("CP")) : QString();
  bool granted = cp.isEmpty() || !GV_UnlockedConfigPassword.get().isEmpty();
  if (!granted) {
    const QString answer = MU_InputBox(GF_GetProgramName(), QStringLiteral("Program configuration password"));
    log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick] verify password  "));
    // "Abort" is handled as a cancelled question: access is refused, but without the warning a
    // wrong password gets.
    granted = answer != QLatin1String("Abort") && answer == DecryptWithMachineKey(cp);
    if (!granted) {
      log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_OptionsClick] could not open  "));
      if (answer != QLatin1String("Abort"))
        MU_ShowWarning(QStringLiteral("Warning"), QStringLiteral("Password not valid. You cannot access program settings"));
      return;
    }
  }
  // Keeps the stored, still encrypted value as the mark of an unlocked page, not the text typed.
  // Without a password this is empty, and the lock button stays hidden as there is nothing to
  // lock.
  GV_UnlockedConfigPassword.set(cp);
  lockButton_->setVisible(!cp.isEmpty());
  ShowSubPage(TSettingsSubPage::General);
  saveContainer_->show();
  if (PGV_Main_ && PageOpzioni_) PGV_Main_->setCurrentWidget(PageOpzioni_);
}

void TSettingsPage::scGPCharGlyphButton_LockOptionsClick() {
  checkPendingSettings(PageHome_);
  // The user may have chosen to stay with unsaved changes. Locking only after the page was really
  // left keeps the settings from being locked while still in view.
  if (PGV_Main_ && PGV_Main_->currentWidget() != PageOpzioni_) {
    GV_UnlockedConfigPassword.set(QString());
    lockButton_->hide();
  }
}

void TSettingsPage::ShowHome(QWidget* Page) {
  if (PGV_Main_ && Page) PGV_Main_->setCurrentWidget(Page);
}

void TSettingsPage::checkPendingSettings(QWidget* Page) {
  if (!_modified || !PGV_Main_ || PGV_Main_->currentWidget() != PageOpzioni_) {
    ShowHome(Page);
    return;
  }
  if (MU_ShowConfirm(QStringLiteral("Settings not saved"),
                     QStringLiteral("Changes you made may not be saved. Continue anyway ?")) == MU_mrOk) {
    // Refilling throws the edits away. The flag is cleared afterwards because the writes of a
    // refill can raise it again through the change handlers.
    SetAllSettingsFields(QStringLiteral("checkPendingSettings"));
    _modified = false;
    _donotcheckagain = true;
    ShowHome(Page);
  } else {
    PGV_Main_->setCurrentWidget(PageOpzioni_);
  }
}

void TSettingsPage::ChangePageWithSettingsCheck(QWidget* Page) {
  if (!_modified || !PGV_Main_ || PGV_Main_->currentWidget() != PageOpzioni_) {
    ShowHome(Page);
    return;
  }
  if (MU_ShowConfirm(QStringLiteral("Settings not saved"),
                     QStringLiteral("Changes you made may not be saved. Continue anyway ?")) == MU_mrOk) {
    // The edits stay in the controls.
    _modified = false;
    _donotcheckagain = true;
    ShowHome(Page);
  } else {
    PGV_Main_->setCurrentWidget(PageOpzioni_);
  }
}

void TSettingsPage::AskedPageChange(int Index) {
  // The signal comes after the stack has switched, so the page left is known only from this
  // member. It is updated before any early return, or the next change would compare with a stale
  // page.
  const int left = prevMainIndex_;
  prevMainIndex_ = Index;
  if (inPageChange_ || !PGV_Main_) return;
  if (!_modified || _donotcheckagain || left < 0 || PGV_Main_->widget(left) != PageOpzioni_) return;
  if (MU_ShowConfirm(QStringLiteral("Settings not saved"),
                     QStringLiteral("Changes you made may not be saved. Continue anyway ?")) == MU_mrOk)
    return;
  _donotcheckagain = true;
  // Going back emits the same signal again. Leaving page 2 for page 0 gives left 2; on refusal the
  // nested call sets prevMainIndex_ back to 2 and returns at this flag without a second question.
  inPageChange_ = true;
  PGV_Main_->setCurrentIndex(left);
  inPageChange_ = false;
}


// ---------------------------------------------------------------------------------------
// Start

void TSettingsPage::FormCreate() {
  // Once the start has chosen the language.
  QTimer::singleShot(0, this, [this] {
    // The language menu and texts come before the fill, which needs the items of the combo in
    // place to select one. With this page as the timer's context, nothing runs if the page is
    // destroyed first.
    CreateLangMenu();
    TranslateTexts();
    LoadCustomProgramSettings();
    SetAllSettingsFields(QStringLiteral("FormShow"));
  });
}
