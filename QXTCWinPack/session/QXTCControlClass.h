/*
 * Holds what the host knows of one connected controller and lets several threads read and change
 * it without a lock of their own. Callers work through the IControlPC interface, and TControlPC
 * supplies the storage. Identity values are fixed at construction and read without a lock, flags
 * and counters are separate atomics, and the rewritable texts go through Read and Write under one
 * mutex. Each call is consistent in itself, but two calls in a row may straddle another thread's
 * change.
 */
#pragma once
// One connected controller on the host side, as the registry, the main window and the engine's
// threads share it.

#include <QString>

#include <cstdint>
#include <memory>

#include "UN_CustomTypes.h"

// State of a controller's entry in the main window's list of connected controllers.
enum class TControlStatusOnInterface : std::uint8_t { SCConnected = 0, SCDisplayed = 1, SCDisconnected = 2 };

// The setters show which values may change during a connection. The id, version, device and
// connection date have none.
class IControlPC {
 public:
  // Virtual so that deleting through the interface also destroys the strings and the mutex of the
  // implementation.
  virtual ~IControlPC() = default;

  virtual QString GetIdRemote() = 0;                                   // 3
  virtual bool GetAlive() = 0;                                         // 4
  virtual int GetAttempt() = 0;                                        // 5
  virtual bool GetIsGUIActive() = 0;                                   // 6
  virtual bool GetDisconnected() = 0;                                  // 7
  // Milliseconds since the object was made, not a time of day.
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
  // Stays 0.0 until SetLastContactDateTime is called for the first time.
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
  // Also sets the attempt count back to 0, so a caller needs no ResetAttempt after it.
  virtual void SetAlive() = 0;                                         // 34
  // Leaves the attempt count as it is.
  virtual void SetNotAlive() = 0;                                      // 35
};

#include <QElapsedTimer>

#include <atomic>
#include <mutex>

// The controller object. The five liveness flags are atomic; the texts are guarded by one
// lock, so a reader sees the old or the new value, never a torn one.
class TControlPC final : public IControlPC {
 public:
  TControlPC(const QString& id, const QString& ip, const QString& ip_lan, const QString& computer_name,
             const QString& computer_descr, const QString& organizzation, const QString& versionRemote,
             const QString& Device, int FullVersionRemote);
  ~TControlPC() override = default;
  TControlPC(const TControlPC&) = delete;
  // A copy would split the state: threads holding the copy would miss changes made to the
  // original.
  TControlPC& operator=(const TControlPC&) = delete;

  // Needs no lock because the field is const. The same holds for the version, date and device
  // below.
  QString GetIdRemote() override { return FIdRemote; }
  bool GetAlive() override { return FAliveInt.load() != 0; }
  int GetAttempt() override { return FAttempt.load(); }
  bool GetIsGUIActive() override { return FIsGUIActive.load() != 0; }
  bool GetDisconnected() override { return FDisconnected.load() != 0; }
  std::int64_t GetConnectionTime() override { return FConnectionTime.elapsed(); }
  QString GetIp() override { return Read(FIp); }
  QString GetIpLan() override { return Read(FIpLan); }
  QString GetComputerName() override { return Read(FComputer_name); }
  QString GetComputerDescr() override { return Read(FComputer_descr); }
  QString GetOrganizzation() override { return Read(FOrganizzation); }
  QString GetVersionRemote() override { return FVersion_remote; }
  QString GetConnectionDate() override { return FConnection_date; }
  QString GetConnectionDateFormatted() override;
  QString GetDevice() override { return FDevice; }
  int GetFullVersionRemote() override { return FFullVersionRemote; }
  TControlStatusOnInterface GetStatusOnInterface() override { return FStatus_on_interface.load(); }
  int GetAttemptToContact() override { return FAttemptToContact.load(); }
  TDateTime GetLastContactDateTime() override { return FLastContactDateTime.load(); }
  void SetIsGUIActive(bool Value) override { FIsGUIActive.store(Value ? 1 : 0); }
  void SetDisconnected(bool Value) override { FDisconnected.store(Value ? 1 : 0); }
  void SetStatusOnInterface(TControlStatusOnInterface Value) override { FStatus_on_interface.store(Value); }
  void SetIp(const QString& Value) override { Write(FIp, Value); }
  void SetIpLan(const QString& Value) override { Write(FIpLan, Value); }
  void SetComputerName(const QString& Value) override { Write(FComputer_name, Value); }
  void SetComputerDescr(const QString& Value) override { Write(FComputer_descr, Value); }
  void SetOrganizzation(const QString& Value) override { Write(FOrganizzation, Value); }
  void SetAttemptToContact(int Value) override { FAttemptToContact.store(Value); }
  void SetLastContactDateTime(TDateTime Value) override { FLastContactDateTime.store(Value); }
  void ResetAttempt() override { FAttempt.store(0); }
  // One atomic step, so two threads counting at once from 2 end at 4; a separate load and store
  // could lose one of them.
  void IncAttempt() override { FAttempt.fetch_add(1); }
  // Two separate stores: with a count of 3, another thread can for a moment read alive together
  // with 3 before it reads 0.
  void SetAlive() override {
    FAliveInt.store(1);
    FAttempt.store(0);
  }
  void SetNotAlive() override { FAliveInt.store(0); }

 private:
  // Returns a copy, made before the lock is released. A reference would let the caller read the
  // field while Write swaps it.
  QString Read(const QString& field) const {
    std::lock_guard lock(FTextLock);
    return field;
  }
  // The new value is copied before the lock is taken, so readers wait only for a swap. Pass only
  // the fields declared after FTextLock: the const texts are read without it.
  void Write(QString& field, const QString& value) {
    QString next(value);
    {
      std::lock_guard lock(FTextLock);
      field.swap(next);
    }
    // The old text is released here, outside the lock.
  }

  // Written once by the constructor.
  const QString FIdRemote;
  const QString FVersion_remote;
  // Local time as "yyyyMMddHHmm", so only exact to the minute. Use FConnectionTime for durations.
  const QString FConnection_date;
  const QString FDevice;
  const int FFullVersionRemote;
  // Not const because the constructor's body starts it. After that it is only read, which is why
  // GetConnectionTime takes no lock; a later restart would need one.
  QElapsedTimer FConnectionTime;
  // Liveness, any thread.
  std::atomic<int> FAliveInt{1};
  // Independent of FAttemptToContact, which SetAlive and ResetAttempt do not touch.
  std::atomic<int> FAttempt{0};
  std::atomic<int> FIsGUIActive{0};
  std::atomic<int> FDisconnected{0};
  std::atomic<TControlStatusOnInterface> FStatus_on_interface{TControlStatusOnInterface::SCConnected};
  std::atomic<int> FAttemptToContact{0};
  std::atomic<TDateTime> FLastContactDateTime{0.0};
  // Descriptive texts the main window and the dispatcher may rewrite.
  mutable std::mutex FTextLock;
  // The lock covers one field at a time. A reader that fetches FIp and then FIpLan can get the old
  // value of one and the new value of the other.
  QString FIp, FIpLan, FComputer_name, FComputer_descr, FOrganizzation;
};
