/*
 * Answers the monitor interface from lists in memory. A test fills them with addMonitor and
 * failTest, runs the code under test, then reads applied and powerOn. One mutex guards all the
 * state and the getters return copies, so calls may come from several threads.
 */
#pragma once
// A stand-in for the monitors of a display: monitors and settings as the test sets them,
// settings that fail their test, and a record of applied settings and power changes.

#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "Monitors.h"

namespace corvane::test {

class FakeMonitorProvider : public corvane::platform::MonitorProvider {
 public:
  using Setting = corvane::platform::DisplaySetting;
  using Device = corvane::platform::MonitorDevice;

  std::vector<Device> monitors() override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  std::vector<Setting> settings(const QString& device) override {
    std::lock_guard lock(mutex_);
    auto it = settings_.find(device);
    // A device that was not added gives an empty list, not an error.
    return it == settings_.end() ? std::vector<Setting>{} : it->second;
  }
  bool testSetting(const QString& device, const Setting& s) override {
    std::lock_guard lock(mutex_);
    tested_.push_back({device, s});
    // The device plays no part: after failTest(1920, 1080, 60) that mode fails on every monitor.
    return !failing_.count({s.width, s.height, s.refreshHz});
  }
  bool applySetting(const QString& device, const Setting& s) override {
    std::lock_guard lock(mutex_);
    // Only records: the monitor list stays as it was, and a mode marked as failing is accepted
    // here too.
    applied_.push_back({device, s});
    return true;
  }
  bool setPower(bool on) override {
    std::lock_guard lock(mutex_);
    power_ = on;
    return true;
  }
  bool powerOn() override {
    std::lock_guard lock(mutex_);
    return power_;
  }

  void addMonitor(const Device& d, std::vector<Setting> s) {
    std::lock_guard lock(mutex_);
    monitors_.push_back(d);
    // Adding the same name again replaces its settings but lists the monitor twice.
    settings_[d.name] = std::move(s);
  }
  void failTest(int w, int h, int hz) {
    std::lock_guard lock(mutex_);
    failing_.insert({w, h, hz});
  }
  std::vector<std::pair<QString, Setting>> applied() {
    std::lock_guard lock(mutex_);
    return applied_;
  }

 private:
  struct Key {
    int w, h, hz;
    // std::set needs a strict order: width first, then height, then rate.
    bool operator<(const Key& o) const { return std::tie(w, h, hz) < std::tie(o.w, o.h, o.hz); }
  };
  std::mutex mutex_;
  std::vector<Device> monitors_;
  std::map<QString, std::vector<Setting>> settings_;
  std::set<Key> failing_;
  std::vector<std::pair<QString, Setting>> tested_;
  std::vector<std::pair<QString, Setting>> applied_;
  bool power_ = true;
};

}  // namespace corvane::test
