#pragma once
// Identity of this machine (one per machine root).

#include <QString>

namespace corvane::platform {

// 32 lowercase hexadecimal digits. With CORVANE_ROOT set: the file "machine-id" below the
// root, created with random digits on first use. Otherwise the system's own machine id
// (/etc/machine-id), falling back to the root's file. Empty only when nothing can be read or
// created.
QString machineId();

// The machine id in GUID form, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lowercase): what
// Windows keeps as the installation's MachineGuid.
QString machineGuid();

}  // namespace corvane::platform
