#pragma once
// Fixtures of the identity and helper tests: a machine root of the test's own with both
// local databases open as the program-wide objects.

#include <QDir>
#include <QString>

#include <memory>

#include "MachineRoot.h"
#include "TempRoot.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"

namespace idstest {

// Opens the system and user databases of the current machine root as GV_SystemDB and
// GV_UserDB and points GV_ProgramDataPath at the root's program data folder. Closing (or
// the destructor) releases them, which is what ending the program does.
class OpenDatabases {
 public:
  OpenDatabases() { open(); }
  ~OpenDatabases() { close(); }
  OpenDatabases(const OpenDatabases&) = delete;
  OpenDatabases& operator=(const OpenDatabases&) = delete;

  void open() {
    GV_ProgramDataPath = DB_SystemDBFolder();
    QDir().mkpath(DB_SystemDBFolder());
    QDir().mkpath(DB_UserDBFolder());
    GV_SystemDB = std::make_unique<TDBUser>(DB_SystemDBFolder());
    GV_SystemDB->ConnectDB();
    GV_UserDB = std::make_unique<TDBUser>(DB_UserDBFolder());
    GV_UserDB->ConnectDB();
  }
  void close() {
    GV_SystemDB.reset();
    GV_UserDB.reset();
  }
};

// A machine root with its databases open.
struct Machine {
  corvane::test::TempRoot root;
  OpenDatabases dbs;
};

}  // namespace idstest
