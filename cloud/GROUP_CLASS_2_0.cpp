/*
 * Turns the JSON of one group into a TGroup2_0: FromJsonText parses, and FromJson picks the three
 * known members and skips the rest.
 */
#include "GROUP_CLASS_2_0.h"

#include "JsonFill.h"
#include "QXTCJsonRead.h"

std::shared_ptr<TGroup2_0> TGroup2_0::FromJson(const nlohmann::ordered_json& value) {
  if (value.is_null()) return nullptr;
  if (!value.is_object()) throw std::invalid_argument("group is not a JSON object");
  auto g = std::make_shared<TGroup2_0>();
  for (auto it = value.begin(); it != value.end(); ++it) {
    // The literal passed as last argument only names the member in the error text, so keep it
    // equal to the compared key.
    if (it.key() == "id_group") corvane::cloud::FillText(g->id_group, it.value(), "id_group");
    else if (it.key() == "name_group") corvane::cloud::FillText(g->name_group, it.value(), "name_group");
    else if (it.key() == "num_computers") corvane::cloud::FillInt(g->num_computers, it.value(), "num_computers");
  }
  return g;
}

std::shared_ptr<TGroup2_0> TGroup2_0::FromJsonText(const std::string& text) {
  if (text.empty()) return nullptr;
  return FromJson(corvane::protocol::ReadJsonOrThrow<nlohmann::ordered_json>(text));
}
