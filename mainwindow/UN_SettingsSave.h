#pragma once
// Program-wide copies of the saved settings, and the one-transaction writer of the
// settings page.

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

#include "UN_GlobalVars.h"

class TDBUser;

extern std::atomic<bool> GV_bRememberControlWindowSize;
extern std::atomic<bool> GV_bConfirmClosingControlWindow;
extern std::atomic<bool> GV_bEnableSystemAudio;
extern std::atomic<bool> GV_bEnableOpenGL;
extern std::atomic<bool> GV_bFitToWindowAtConnection;
extern std::atomic<bool> GV_bAllowRemoveDesktopBackground;
extern std::atomic<bool> GV_bPromptForNote;
extern std::atomic<bool> GV_bAllowAutoRec;
extern TGuarded<QString> GV_CustomRecordingPath;

// One row to store: key, text and number into one database.
struct TSettingWrite {
  TDBUser* Db = nullptr;
  QString Key;
  QString SValue;
  int NValue = 0;
};

// Stores every write, and the restricted list into the machine database when given, as one
// unit: either everything is stored or nothing changes (a failure rolls back both databases;
// a failing second commit puts the first database's rows back). False with the reason.
bool SE_StoreAll(const std::vector<TSettingWrite>& Writes, TDBUser* Machine,
                 const std::optional<QStringList>& Restricted, QString& Why);
