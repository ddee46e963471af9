#pragma once
// Who may read the files of a machine root, and the machine roots the service keeps for users
// (defined with the rest of the machine root, MachineRoot.cpp).

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace corvane::platform {

// Takes every right of the group and of others from a file or folder of this process's user
// (never through a link): a file that holds a password, key, ID or GUID, and the folder that
// holds such files, are read by their owner (and root) alone, whatever the umask made them.
// True when nobody but the owner may reach it afterwards; a path of another user is left as
// it is, and a missing one or a link is false.
bool keepToOwner(const QString& path);
// Closes to others what an older version may have left open in the machine root and in this
// user's data folder: the program data folder, the machine id, this user's data folder and the
// databases in them (keepToOwner each; defined with the machine id, MachineId.cpp).
void keepSecretsToOwner();
// ensureDir (shared, so that no trust is asked of the folders above), then keepToOwner: a
// folder of this user of mode 0700.
bool ensureOwnerOnlyDir(const QString& path);

// The text of the service's roots file (userRootsFile()) without the user's line, the other
// users' kept.
QByteArray withoutUserRoot(const QByteArray& text, uid_t user);

}  // namespace corvane::platform
