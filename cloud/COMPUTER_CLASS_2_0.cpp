/*
 * Turns the JSON of one computer into a TComputer2_0. FromJsonText parses the text and passes the
 * value to FromJson, which walks the members once and stores those with a matching name through
 * FillText or FillInt. Unknown names are skipped, and a value that does not convert throws out of
 * the whole call, so no half-filled object reaches the caller.
 */
#include "COMPUTER_CLASS_2_0.h"

#include "JsonFill.h"
#include "QXTCJsonRead.h"

using corvane::cloud::FillInt;
using corvane::cloud::FillText;

std::shared_ptr<TComputer2_0> TComputer2_0::FromJson(const nlohmann::ordered_json& value) {
  if (value.is_null()) return nullptr;
  if (!value.is_object()) throw std::invalid_argument("computer is not a JSON object");
  auto c = std::make_shared<TComputer2_0>();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& k = it.key();
    const auto& v = it.value();
// #f makes the field's own name the JSON key, so renaming a field changes which member fills it.
// The continue must reach the member loop; inside a do-while wrapper it would only end the
// wrapper.
#define TEXT_FIELD(f) \
  if (k == #f) {      \
    FillText(c->f, v, #f); \
    continue;         \
  }
#define INT_FIELD(f) \
  if (k == #f) {     \
    FillInt(c->f, v, #f); \
    continue;        \
  }
    TEXT_FIELD(id_remote)
    TEXT_FIELD(attribute)
    TEXT_FIELD(pc_status)
    TEXT_FIELD(id_computer)
    TEXT_FIELD(password_remote)
    INT_FIELD(is_protected)
    TEXT_FIELD(name)
    TEXT_FIELD(cpu)
    TEXT_FIELD(organization_name)
    TEXT_FIELD(id_group)
    TEXT_FIELD(description)
    INT_FIELD(status)
    TEXT_FIELD(device)
    TEXT_FIELD(last_login_time)
    TEXT_FIELD(version_remote)
    TEXT_FIELD(pc_name)
    TEXT_FIELD(language)
    TEXT_FIELD(device_guid)
    TEXT_FIELD(os_version_number)
    TEXT_FIELD(ipaddress_public)
    TEXT_FIELD(master_account_id)
    TEXT_FIELD(country)
    TEXT_FIELD(os_version_full)
    TEXT_FIELD(organization)
    TEXT_FIELD(custom_password)
    TEXT_FIELD(ipaddress_lan)
    TEXT_FIELD(id_setting)
    TEXT_FIELD(last_conn)
    INT_FIELD(is_host_connected)
    INT_FIELD(service_remote)
    TEXT_FIELD(mac_address)
#undef TEXT_FIELD
#undef INT_FIELD
  }
  return c;
}

std::shared_ptr<TComputer2_0> TComputer2_0::FromJsonText(const std::string& text) {
  if (text.empty()) return nullptr;
  return FromJson(corvane::protocol::ReadJsonOrThrow<nlohmann::ordered_json>(text));
}
