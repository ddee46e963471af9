#pragma once
// The session engine's interface with neutral answers; tests derive from it and replace what
// the file transfer uses.

#include "NullDesktopControl.h"

class TDesktopControlStub : public session_test::NullDesktopControl {
 public:
  TQXTCFileTrasnferStatus FileTransferStatus(const QString& idFile, QChar CallerType) override { return {}; }
};
