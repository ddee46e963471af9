#pragma once
// Monitors of the display and their modes (XRandR), and monitor power (DPMS, or a state of
// our own where the server has no DPMS).

#include <QRect>
#include <QString>

#include <memory>
#include <vector>

namespace corvane::platform {

struct DisplaySetting {
  int width = 0;
  int height = 0;
  int refreshHz = 0;
  int bitsPerPixel = 0;
  friend bool operator==(const DisplaySetting&, const DisplaySetting&) = default;
};

struct MonitorDevice {
  QString name;  // device name, at most 32 characters
  QRect rect;    // on the virtual desktop; left and top may be negative
  bool primary = false;
};

class MonitorProvider {
 public:
  virtual ~MonitorProvider() = default;
  // The monitors in the display's enumeration order.
  virtual std::vector<MonitorDevice> monitors() = 0;
  // The settings a monitor's device reports, in the order the display gives them.
  virtual std::vector<DisplaySetting> settings(const QString& device) = 0;
  // Whether the device could take the setting (nothing changes).
  virtual bool testSetting(const QString& device, const DisplaySetting& setting) = 0;
  // Applies the setting to the device.
  virtual bool applySetting(const QString& device, const DisplaySetting& setting) = 0;
  // Switches every monitor off or on.
  virtual bool setPower(bool on) = 0;
  virtual bool powerOn() = 0;

  // The XRandR backend on display (DISPLAY when empty); null without a display.
  static std::unique_ptr<MonitorProvider> create(const QString& display = QString());
};

}  // namespace corvane::platform
