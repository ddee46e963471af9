#pragma once
// The settings of the settings page as data: for each control its key, database, stored
// form, the value the control takes when the key has no row, and what takes effect when the
// page is saved. Filling the page and saving it both walk this table; rows whose form is
// Step are read and written by a named step of the fill and the save (passwords, accounts,
// proxy, restricted list), rows whose form is Handler only by their own change handler.
//
// A control value is a text: "1"/"0" for a switch, the text of an edit, the caption of a
// combo item (the item index for the codec and preset combos).

#include <QString>

#include <span>

#include "UN_ConfigKeys.h"

class TDBUser;

enum class TSettingDb {
  User,
  Machine,
  HostPassword,  // user database while running with -MULTIUSER, else the machine database
  Both,          // written to the user and the machine database, read from the user database
};

enum class TSettingForm {
  Switch,        // "1" or "0", number 0
  SwitchNumber,  // "1" with number 1, or "0" with number 0
  Inverted,      // "0" when the switch is on, "1" when off
  Text,          // the text, number 0
  Caption,       // caption of the chosen item, number 0
  CaptionIndex,  // caption of the chosen item, its index as the number
  Preset,        // the speed preset's text and number
  Console,       // "1SI" / "0NO" encrypted with the machine key
  Step,          // a named step of fill and save
  Handler,       // written by the control's change handler only
};

struct TSettingRow {
  const char* Control;  // object name of the control ("" for keys without a control)
  const char* Key;
  TSettingDb Db;
  TSettingForm Form;
  TFlagRule Rule;       // how a stored switch reads (OnWhen1, OnUnless0, NValue1)
  const char* Missing;  // control value when the key has no row
  const char* Effect;   // what takes it into use
};

std::span<const TSettingRow> ST_SettingsTable();
const TSettingRow* ST_Row(const QString& Key);

// The database of a row under the current multi-user switch (reading: the user database for
// Both); nullptr when it is not open.
TDBUser* ST_ReadDb(const TSettingRow& Row);

// The control value of a row from a stored row (Present false: no row).
QString ST_ControlValue(const TSettingRow& Row, bool Present, const QString& SValue, double NValue);
// Reads the row's key and gives the control value.
QString ST_ReadControlValue(const TSettingRow& Row);

// The stored form of a control value (Index: the chosen item of a combo).
struct TStoredValue {
  QString SValue;
  int NValue = 0;
};
TStoredValue ST_StoredValue(const TSettingRow& Row, const QString& ControlValue);

// A row of table Configs is present.
bool ST_KeyPresent(TDBUser* Db, const QString& Key);
