#pragma once
// A fake of the program's service on its pipe: records each line and answers it with a fixed
// reply (none when the reply is empty).

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>

#include "LocalPipe.h"
#include "UN_ServicePipe.h"

namespace corvane::test {

class FakeService {
 public:
  explicit FakeService(QString reply) : reply_(std::move(reply)) {
    platform::PipeServer::Handlers h;
    h.onLine = [this](int id, const QString& line) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_ << line;
      }
      if (!reply_.isEmpty()) server_.sendLine(id, reply_);
    };
    EXPECT_TRUE(server_.listen(QString::fromLatin1(CPipeToService::kPipeName), h));
  }
  // The server's thread ends before the lines it writes to go.
  ~FakeService() { server_.stop(); }
  QStringList lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  QString reply_;
  platform::PipeServer server_;
  mutable std::mutex mutex_;
  QStringList lines_;
};

}  // namespace corvane::test
