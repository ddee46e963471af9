#pragma once
// One connected controller on the host side, as the registry, the main window and the engine's
// threads share it.

#include <QString>

#include <cstdint>
#include <memory>

#include "UN_CustomTypes.h"

// State of a controller's entry in the main window's list of connected controllers.
enum class TControlStatusOnInterface : std::uint8_t { SCConnected = 0, SCDisplayed = 1, SCDisconnected = 2 };

class IControlPC {
 public:
  virtual ~IControlPC() = default;

  virtual QString GetIdRemote() = 0;                                   // 3
  virtual bool GetAlive() = 0;                                         // 4
  virtual int GetAttempt() = 0;                                        // 5
  virtual bool GetIsGUIActive() = 0;                                   // 6
  virtual bool GetDisconnected() = 0;                                  // 7
  virtual std::int64_t GetConnectionTime() = 0;                        // 8
  virtual QString GetIp() = 0;                                         // 9
  virtual QString GetIpLan() = 0;                                      // 10
  virtual QString GetComputerName() = 0;                               // 11
  virtual QString GetComputerDescr() = 0;                              // 12
  virtual QString GetOrganizzation() = 0;                              // 13
  virtual QString GetVersionRemote() = 0;                              // 14
  virtual QString GetConnectionDate() = 0;                             // 15
  virtual QString GetConnectionDateFormatted() = 0;                    // 16
  virtual QString GetDevice() = 0;                                     // 17
  virtual int GetFullVersionRemote() = 0;                              // 18
  virtual TControlStatusOnInterface GetStatusOnInterface() = 0;        // 19
  virtual int GetAttemptToContact() = 0;                               // 20
  virtual TDateTime GetLastContactDateTime() = 0;                      // 21
  virtual void SetIsGUIActive(bool Value) = 0;                         // 22
  virtual void SetDisconnected(bool Value) = 0;                        // 23
  virtual void SetStatusOnInterface(TControlStatusOnInterface Value) = 0;  // 24
  virtual void SetIp(const QString& Value) = 0;                        // 25
  virtual void SetIpLan(const QString& Value) = 0;                     // 26
  virtual void SetComputerName(const QString& Value) = 0;              // 27
  virtual void SetComputerDescr(const QString& Value) = 0;             // 28
  virtual void SetOrganizzation(const QString& Value) = 0;             // 29
  virtual void SetAttemptToContact(int Value) = 0;                     // 30
  virtual void SetLastContactDateTime(TDateTime Value) = 0;            // 31
  virtual void ResetAttempt() = 0;                                     // 32
  virtual void IncAttempt() = 0;                                       // 33
  virtual void SetAlive() = 0;                                         // 34
  virtual void SetNotAlive() = 0;                                      // 35
};
