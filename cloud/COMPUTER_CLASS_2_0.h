#pragma once
// One computer of the account as the current server API describes it. Every field carries
// the name of the JSON member that fills it.

#include <QString>

#include <cstdint>
#include <memory>
#include <QList>

#include <nlohmann/json.hpp>

class TComputer2_0 {
 public:
  QString id_remote;
  QString attribute;
  QString pc_status;
  QString id_computer;
  QString password_remote;
  int32_t is_protected = 0;
  QString name;
  QString cpu;
  QString organization_name;
  QString id_group;
  QString description;
  int32_t status = 0;
  QString device;
  QString last_login_time;
  QString version_remote;
  QString pc_name;
  QString language;
  QString device_guid;
  QString os_version_number;
  QString ipaddress_public;
  QString master_account_id;
  QString country;
  QString os_version_full;
  QString organization;
  QString custom_password;
  QString ipaddress_lan;
  QString id_setting;
  QString last_conn;
  int32_t is_host_connected = 0;
  int32_t service_remote = 0;
  QString mac_address;

  // JSON-to-object conversion: every member whose name is a field fills it; other fields keep
  // their initial value. nullptr for an empty text or JSON null; raises
  // std::invalid_argument for anything else that is not an object or a value that does not
  // convert.
  static std::shared_ptr<TComputer2_0> FromJson(const nlohmann::ordered_json& value);
  static std::shared_ptr<TComputer2_0> FromJsonText(const std::string& text);
};

using TComputer2_0List = QList<std::shared_ptr<TComputer2_0>>;
