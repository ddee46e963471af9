#pragma once
// The link argument "corvaneremote://": the maker's console starts the program with a link
// that carries, encrypted, a validity end, the 9-digit ID of a computer and its password.
// Start-up takes the first link as the pending automatic connection; a hand-over to a
// running instance passes every valid link on.
//
// The link key can be replaced in "corvane_keys.ini" of the program data folder, section
// [Keys], key "LinkKey"; without it the built-in value stays in force.

#include <QDateTime>
#include <QString>

enum class TLinkStatus { Valid, Expired, InvalidId, Undecodable };

struct TLinkContent {
  TLinkStatus Status = TLinkStatus::Undecodable;
  QDateTime ValidityEnd;  // local time
  QString Id;
  QString Password;
};

QString GF_LinkKey();
bool GF_IsLinkArgument(const QString& Argument);
// Decodes one link argument against the current time of GF_Clock().
TLinkContent GF_DecodeLinkArgument(const QString& Argument);
// Builds the link text a console would give (for tests and tools): validity end in UTC.
QString GF_MakeLinkArgument(const QDateTime& ValidityEndUtc, const QString& Id, const QString& Password);

// Takes the first link argument of the command line as the pending connection.
void GF_CheckCMDFromConsole();
