#pragma once
// Protection of the address book: its own password ("ABP", encrypted with the machine key),
// the unlock password of a protected computer, and the two panels of controls that edit the
// protection and the list of IDs and addresses allowed to connect.

#include <QFrame>
#include <QString>

#include <functional>

#include "UN_GlobalVars.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

enum class TABAccess { Granted, Refused, Cancelled };
// Opening the address book: granted without a stored password or when it is already
// unlocked; otherwise Ask is called and its answer must equal the decrypted "ABP" exactly
// ("Abort" is a cancelled box).
TABAccess AB_AddressBookAccess(const QString& StoredABP, const QString& Unlocked, const std::function<QString()>& Ask);

enum class TABUnlock { Cancelled, Wrong, Right };
// The unlock password of a protected computer against the digest the account keeps: MD5 for
// a digest of up to 32 characters, else SHA-256, of the password as typed. A password of
// blanks only counts as cancelled.
TABUnlock AB_CheckUnlock(const QString& CustomPasswordDigest, const QString& Typed);

// An entry of the allowed list: a 9-digit ID (blanks ignored) or a dotted IPv4 address.
// The trimmed text when it is one, else empty.
QString AB_RestrictedEntry(const QString& Typed);

// The address book's protection: switch and password pair.
class TAddressBookProtectionPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TAddressBookProtectionPanel(QWidget* Parent);
  QCheckBox* scGPToggleSwitch_AddressBookProtection;
  QLineEdit* scGPPasswordEdit_AddressBook;
  QLineEdit* scGPPasswordEdit_AddressBook_Check;
  QLabel* scGPLabel_AddressBookPasswordNotMatch;
  // The settings changed; the "Save all" button is enabled or disabled.
  std::function<void()> Modified;
  std::function<void(bool)> SaveAllEnabled;

  void ChangeState();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void firstKey(QLineEdit* Edit);
  void compare();
};

// The IDs and addresses allowed to connect: switch, edit, add, list and remove.
class TRestrictedIDIPPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TRestrictedIDIPPanel(QWidget* Parent);
  QCheckBox* scGPToggleSwitchRestrictIDIP;
  QLineEdit* scGPEdit_RestrictIDIP;
  QLabel* scGPLabel_NotValidIDIP;
  QToolButton* scGPGlyphButton_addIPID;
  QListWidget* scListBox_RestrictedIDIP;
  QToolButton* scGPGlyphButton_RemovePID;
  std::function<void()> Modified;

  void Add();
  void RemoveSelected();
  QStringList Entries() const;

 private:
  void modified();
};
