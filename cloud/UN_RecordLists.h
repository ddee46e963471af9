#pragma once
// The three record lists of the cloud client: promotion messages, account computers in the
// same local network and groups in short form. Each list owns its records.

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "UN_CustomTypes.h"

struct TMarketingMessages {
  QString id;
  QString version_remote_start;
  QString version_remote_end;
  TDateTime dt_start_utc = 0;
  TDateTime dt_end_utc = 0;
  bool enabled = false;
  QString url;
  int32_t message_type = 0;
  QString event_code;
  int32_t priority = 0;
  QString scheduling;
  int32_t receiver_type = 0;
  int32_t occurrences = 0;
};

struct TClientsSameLan {
  QString id_remote;
  QString mac_address;
  QString ipaddress_lan;
};

struct TGroupLite {
  QString id_group;
  QString name_group;
};

template <class Record>
class TOwningRecordList {
 public:
  // Appends the record and returns its index.
  int32_t Add(std::unique_ptr<Record> Value) {
    records_.push_back(std::move(Value));
    return static_cast<int32_t>(records_.size() - 1);
  }
  // Raises std::out_of_range for an index outside the list.
  Record* Get(int32_t Index) const { return records_.at(static_cast<size_t>(Index)).get(); }
  Record* operator[](int32_t Index) const { return Get(Index); }
  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  // Takes a record out of the list; the list no longer frees it.
  std::unique_ptr<Record> Extract(int32_t Index) {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("record index");
    auto it = records_.begin() + Index;
    std::unique_ptr<Record> r = std::move(*it);
    records_.erase(it);
    return r;
  }
  void Clear() { records_.clear(); }

 private:
  std::vector<std::unique_ptr<Record>> records_;
};

class TMarketingMessagesList : public TOwningRecordList<TMarketingMessages> {};
class TClientsSameLanList : public TOwningRecordList<TClientsSameLan> {};
class TGroupLiteList : public TOwningRecordList<TGroupLite> {};
