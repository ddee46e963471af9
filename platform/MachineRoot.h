#pragma once
// The machine root: every machine-wide piece of state of one installation (program data,
// registry hives, service table, machine id, named objects, sockets) lives below one folder.
// Two processes with two roots behave like two computers.
//
// The root comes from the environment variable CORVANE_ROOT. Without it, a process running
// as root uses the system location (/var/lib/corvaneremote); any other user gets a folder
// in its own data folder (XDG_DATA_HOME, else ~/.local/share).

#include <QString>

#include <sys/types.h>

namespace corvane::platform {

// Name of the environment variable that selects the machine root.
inline constexpr const char* kRootEnvVar = "CORVANE_ROOT";

// Name of the environment variable that selects the machine root of the copy this program runs
// as root through the elevation prompt (a folder only root may change).
inline constexpr const char* kAdminRootEnvVar = "CORVANE_ADMIN_ROOT";

// The machine root a copy of this program run as root through the elevation prompt uses: the
// one CORVANE_ADMIN_ROOT names, else root's own system location. Never the root of a user who
// is not root: root keeps nothing where another user could change it.
QString elevatedMachineRoot();

// Absolute path of the machine root, without a trailing slash. Computed once per process
// unless resetForTests() is called.
QString machineRoot();

// True when the root was given explicitly through CORVANE_ROOT.
bool rootFromEnvironment();

// Machine-wide folders below the root (never created by these calls).
QString programDataDir();   // program data: databases, INI files, extracted libraries
QString logDir();           // the program's log folder
QString registryDir();      // registry hives, one file each
QString serviceDir();       // emulated service table
QString runtimeDir();       // sockets, lock files, named objects
// The runtime folder of another machine root (as runtimeDir() is of this process's).
QString runtimeDirOf(const QString& root);
QString machineTempDir();   // machine-wide temporary files

// Per-user folders of the current user. With CORVANE_ROOT set they live below the root
// (users/<name>/...), so that a test never writes outside its root; otherwise they follow
// the XDG base directory conventions.
QString userDataDir();
QString userConfigDir();
QString userCacheDir();
QString userTempDir();

// The folders of one user. With CORVANE_ROOT set they live below the root
// (users/<name>/...); otherwise in the user's home, after the XDG conventions (the XDG
// variables of the environment count only for the user running this process).
struct UserFolders {
  QString profile;  // the home folder
  QString desktop;
  QString data;     // local application data
  QString config;   // roaming application data
  QString cache;
  QString temp;
};
UserFolders userFoldersFor(const QString& userName, const QString& home);

// The current user's desktop folder.
QString userDesktopDir();

// Shared folders of the machine: the common application data folder (holding
// programDataDir()), the public documents, and the folder programs are installed below.
QString commonAppDataDir();
QString publicDocumentsDir();
QString programFilesDir();

// Name of the account the process runs under.
QString currentUserName();

// Creates the folder and its parents when missing. New folders get mode 0700 unless
// `shared` is set (0755), whatever the umask; nothing created here is ever group- or
// world-writable. Returns false when the folder does not exist afterwards, and for a private
// folder that is not isPrivateFolder (one made by another user, open to others, or below a
// folder someone else controls).
bool ensureDir(const QString& path, bool shared = false);

// True when ensureDir(path) could have the private folder as far as the folders above it go: it
// is there already, or the nearest folder above it that is there is one that ensureDir makes a
// private folder in (nobody else can change it or a folder above it). Makes nothing. With the
// reason otherwise.
bool privateFolderMayBeMade(const QString& path, QString* why = nullptr);

// True when the folder belongs to this user and nobody else may write into it, and every
// folder above it belongs to this user or to root and is open to everyone only when sticky
// (as /tmp). Links on the way count only when owned by this user or root.
bool isPrivateFolder(const QString& path);

// True when no other user than root and this process's own can change the file or folder:
// it belongs to one of them and nobody else may write it, and so does every folder up to "/",
// where a folder open to others counts only when sticky (as /tmp), so that an entry of ours
// in it cannot be moved away. Links on the way count only when root or this user made them,
// and the folders of the link's target are held to the same rule. With the reason otherwise.
// What runs as root runs only what passes this test.
bool noOtherUserCanWrite(const QString& path, QString* why = nullptr);
// The same for the user `user` in place of this process's own: nobody but root and that user
// can change the file or folder.
bool noOtherUserCanWriteFor(uid_t user, const QString& path, QString* why = nullptr);

// The machine roots of the users for whom the service starts the program in their sessions,
// kept in the service's program data ("CorvaneService.roots" in programDataDir(), one line
// "<uid>=<folder>" each): the root each user's own program had when that user turned
// unattended access on. Written by root only.
QString userRootsFile();
// The folder recorded for that user in the file's text; empty when none.
QString recordedUserRoot(const QByteArray& text, uid_t user);
// The text with the user's folder put in place of any earlier one (the other users' kept).
QByteArray withUserRoot(const QByteArray& text, uid_t user, const QString& root);
// The machine root the program started for that user runs on: the recorded folder when it is
// a folder of that user that nobody but root and that user can change; empty when none is
// recorded (the program's own default for the user). A recorded folder that fails the test is
// refused: empty, with the reason in `refused`.
QString userRootForService(uid_t user, const QString& recorded, QString* refused);

// For the copy that runs as root because another user asked for it (whose environment named its
// machine root): true when nobody but this process's user can change the machine root, held to
// noOtherUserCanWrite (the folder, every folder above it, links and their targets), nor the
// folders of program data, logs, named objects, registry and user data below it (of a missing
// one, the nearest folder above it that is there). A missing root is made folder by folder (mode 0755), each one only inside a folder
// that passed and checked again once made, so nothing is made where another user could. With
// the reason otherwise; nothing below the root has been written then.
bool noOtherUserCanChangeMachineRoot(QString* why = nullptr);

// Replaces the file's content as one step: a new file of exactly `mode` (whatever the umask)
// beside it, renamed over it once complete, so a reader sees the old content or the new one
// and nobody can hold the file open for writing while it is made. With directFallback, a
// folder where no new file can be made (but the file itself may be written) gets the file
// rewritten in place. False (errno set) when nothing was written.
bool writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode, bool directFallback = false);

// Keeps a damaged file under a new name beside it: "<file>_<stamp>", or "<file>_<stamp>_<n>"
// (n from 2) when that name is taken; an existing file is never replaced. The new path, or
// nothing when the file could not be moved.
QString setAsideFile(const QString& file, const QString& stamp);

// Joins two path parts with exactly one slash between them.
QString joinPath(const QString& a, const QString& b);

// Forgets the cached root so the next call reads CORVANE_ROOT again (tests only).
void resetForTests();

}  // namespace corvane::platform
