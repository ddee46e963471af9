#pragma once
// Names of the system's named objects (mutexes, events, file mappings, pipes) mapped to
// files of the machine root's runtime folder.
//
// "Global\Name" and plain names are machine-wide (one per root); "Local\Name" is per
// session and gets the session id appended; a pipe name "\\.\pipe\Name" is the bare name.
// Characters that are not letters, digits, '.', '_' or '-' become '_', and a short digest
// of the original name is then appended so that two names never share one file.

#include <QByteArray>
#include <QString>

namespace corvane::platform {

// File name (no folder) for a named object; empty for an empty name.
QString objectFileName(const QString& windowsName);

// Full path of the object's file in runtimeDir() with the given suffix (".lock", ".sock"...).
QString objectPath(const QString& windowsName, const QString& suffix);

// The kind of an object a program names after itself: the object's file name without this
// process's id at its end ("CorvaneRemote_Shutdown_" for "Global\CorvaneRemote_Shutdown_1234"
// in process 1234). Empty when the name does not end in this process's id, or the kind would end
// in a digit.
QString ownObjectKind(const QString& windowsName);

// The process id that ends the file name Name of an object of the kind Kind with the suffix
// Suffix ("<Kind><pid><Suffix>"); 0 when Name is not one.
qint64 objectProcessId(const QString& Name, const QString& Kind, const QString& Suffix);

// Removes the objects of the kind Kind (file names Kind followed by a process id other than
// this process's) that no handle holds any more, as a process killed while it held them leaves
// them: each one's ".ref" file and, when AlsoSuffix is given, its file with that suffix. Returns
// how many went.
int removeUnheldObjects(const QString& Kind, const QString& AlsoSuffix = {});

// One open handle to a named object. Every handle holds a shared lock on the object's
// ".ref" file for its whole life, so that "does any handle to this name exist?" has a
// reliable answer across processes, also after a holder was killed. The last handle that
// closes removes the file.
class NamedObjectRef {
 public:
  NamedObjectRef() = default;
  ~NamedObjectRef();
  NamedObjectRef(const NamedObjectRef&) = delete;
  NamedObjectRef& operator=(const NamedObjectRef&) = delete;

  // Opens the reference; `existed` tells whether another handle was open at that moment.
  // With mustExist, fails (false) when no other handle is open. `info` is written to the
  // file by the first handle and read back by later ones.
  bool open(const QString& windowsName, bool mustExist, bool* existed, QByteArray* info = nullptr);
  bool isOpen() const { return fd_ >= 0; }
  // Lets go of the handle (the destructor does). When no other handle is open, the ".ref" file
  // goes, and with it AlsoRemove (a file of the object's own) when given.
  void close(const QByteArray& AlsoRemove = {});

 private:
  int fd_ = -1;
  QByteArray path_;
};

}  // namespace corvane::platform
