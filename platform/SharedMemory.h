#pragma once
// Named file mappings: POSIX shared memory whose name carries a digest of the machine root,
// so two roots never see each other's mappings. The handle that created a mapping removes
// its name when it goes (as a Windows mapping vanishes with its handles); handles already
// open keep their view. A mapping that exists already is used only when it belongs to this
// process's user and nobody else may open it (mode 0600): one that another user placed
// under the name first, or that others may write, is refused and logged.

#include <QString>

#include <memory>

namespace corvane::platform {

class SharedMemory {
 public:
  // Creates the mapping (or opens it when it exists) with at least `size` bytes.
  static std::unique_ptr<SharedMemory> create(const QString& name, size_t size);
  // Opens an existing mapping for reading and writing; nothing when it does not exist or
  // is smaller than `size`.
  static std::unique_ptr<SharedMemory> open(const QString& name, size_t size);

  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }

  // The POSIX name used for a mapping name under the current root.
  static QByteArray posixName(const QString& name);

 private:
  SharedMemory() = default;
  void* data_ = nullptr;
  size_t size_ = 0;
  QByteArray posixName_;
  bool owner_ = false;
};

}  // namespace corvane::platform
