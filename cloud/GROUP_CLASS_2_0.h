#pragma once
// One group of the account as the current server API describes it.

#include <QString>

#include <cstdint>
#include <memory>
#include <QList>
#include <optional>

#include <nlohmann/json.hpp>

#include "COMPUTER_CLASS_2_0.h"

class TGroup2_0 {
 public:
  QString id_group;
  QString name_group;
  int32_t num_computers = 0;

  // The conversion of TComputer2_0::FromJson.
  static std::shared_ptr<TGroup2_0> FromJson(const nlohmann::ordered_json& value);
  static std::shared_ptr<TGroup2_0> FromJsonText(const std::string& text);
};

using TGroup2_0List = QList<std::shared_ptr<TGroup2_0>>;

#include "UN_CustomTypes.h"  // TListCostResult: both lists of the filtered computer search
