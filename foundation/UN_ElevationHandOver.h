#pragma once
// What the copy of the program that polkit's pkexec runs as root takes over from the copy that
// asked for it: the computer's ID, its remote GUID and device secret, the password in force
// and, for the service install, its control values. The elevated copy keeps its own machine
// root (one only root may change), so these values are handed over, once, on its standard
// input, which pkexec passes on: never on a command line or in an environment, which other
// users of the computer can read. One "NAME=value" line each; the elevated copy takes only
// the names it knows, each checked for its form, or nothing at all. It uses them for its own
// run only, in memory: the administrator who allowed it saw none of them, so root's stored
// identity and passwords stay as they are.

#include <QByteArray>
#include <QMap>
#include <QString>

// Tells the elevated copy to read the hand-over from its standard input.
QString GF_HandOverSwitch();

// The hand-over of this copy: the identity and passwords of the program-wide state, with
// Extra's values added (names as GF_HandedOverValue reads them).
QByteArray GF_ElevationHandOver(const QMap<QString, QString>& Extra = {});

// Checks the text and, when every line is one of the known names with a value of its form,
// keeps every value for this run (GF_HandedOverValue); a GUID without an ID is dropped.
// Nothing is written anywhere. False (logged, nothing kept, an earlier hand-over forgotten)
// otherwise.
bool GF_TakeElevationHandOver(const QByteArray& Text);

// This run took a hand-over: its ID (when one came), remote GUID, device GUID, host password
// and temporary password are the handed-over ones, which live in memory only.
bool GF_HandOverTaken();

// A value taken over with the hand-over: "ID", "GUID", "DEVICE", "HP" (the host password),
// "THP" (the temporary password shown), "CONSOLE" and "INSTALLER", the service install's
// control values, "ROOT", the machine root of the copy that asked (an absolute path), and
// "PIDTOKILL", the process id of the instance a start that elevates itself replaces. Empty
// when none came.
QString GF_HandedOverValue(const QString& Name);

// Changes a value of this run's hand-over in memory (empty: none); nothing is stored.
void GF_KeepHandedOverValue(const QString& Name, const QString& Value);

// A copy that elevates itself at its start has not read its identity yet (its window reads
// it): the ID, remote GUID and device GUID its databases hold are read into the program-wide
// state, so that GF_ElevationHandOver hands them over. Nothing is made or written; an identity
// already read is kept.
void GF_ReadIdentityForHandOver();

// Reads the descriptor to its end, within TimeoutMs and at most 16 KiB; empty when it takes
// longer or holds more.
QByteArray GF_ReadHandOverInput(int Fd, int TimeoutMs);
