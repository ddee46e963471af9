#pragma once
// What the account dialogs need of the main window and of the account functions. The main
// window implements IAccountFormsHost; TMasterAccountFunctions hands the account test and
// save to the program's TMasterAccountUtils (tests pass fakes of both).

#include <QString>

#include <cstdint>

class TMasterAccountUtils;

class IAccountFormsHost {
 public:
  virtual ~IAccountFormsHost() = default;
  virtual void ShowThreadBar() = 0;
  virtual void HideThreadBar() = 0;
  virtual void RiempiComboboxAccounts(bool bKeepSelected) = 0;
  virtual void UpdateLogin(bool value) = 0;
  // The settings area shows its account page.
  virtual bool AccountPageShown() = 0;
  // Greys the account section's edits and combos, clears its check boxes and turns
  // "Use the following account:" off.
  virtual void DisableAccountSection() = 0;
};

class IAccountFunctions {
 public:
  virtual ~IAccountFunctions() = default;
  virtual uint8_t MAF_CheckAccount(const QString& user, const QString& password, bool passwordEncrypted) = 0;
  virtual bool MAF_SaveAccount(const QString& user, const QString& password, bool passwordEncrypted) = 0;
};

class TMasterAccountFunctions : public IAccountFunctions {
 public:
  explicit TMasterAccountFunctions(TMasterAccountUtils& Utils) : utils_(Utils) {}
  uint8_t MAF_CheckAccount(const QString& user, const QString& password, bool passwordEncrypted) override;
  bool MAF_SaveAccount(const QString& user, const QString& password, bool passwordEncrypted) override;

 private:
  TMasterAccountUtils& utils_;
};
