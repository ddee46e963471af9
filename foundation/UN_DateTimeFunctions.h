#pragma once
// Date and time helpers (DTF_ prefix). Date-times are TDateTime values in local time unless
// a name says UTC. Fixed text forms: compact "yyyymmddhhnnss" (databases, connection codes),
// dashed "yyyy-mm-dd hh:nn:ss" (database conditions, REST data), display "dd/mm/yyyy hh:nn".

#include <QDateTime>
#include <QString>

#include "UN_CustomTypes.h"

// Conversions between TDateTime (days since 30 December 1899, local wall time) and Qt's
// date-time. The result of DTF_ToQDateTime is in local time; invalid for out-of-range values.
QDateTime DTF_ToQDateTime(TDateTime Value);
TDateTime DTF_FromQDateTime(const QDateTime& Value);

// Local time to UTC by the zone's offset in force at that moment; the input when the zone
// cannot tell (DTF_LocalToUTC raises std::runtime_error instead).
TDateTime DTF_LocalToUTCSafe(TDateTime Value);
TDateTime DTF_LocalToUTC(TDateTime Value);
TDateTime DTF_NowUTC();
TDateTime DTF_UTCToLocal(TDateTime Value);

// The system locale's short date, a blank and its long time (no time at exact midnight).
QString DTF_DateTimeToSystemText(TDateTime Value);
// Parses with the program's locale, then with the system locale; raises
// std::invalid_argument when neither parses.
TDateTime DTF_TextToDateTime(const QString& Text);
// "yyyy-mm-dd", "yyyy-mm-ddThh:nn[:ss[.zzz]]" with an optional "Z" (dropped, no zone
// conversion); the current local time when the text cannot be parsed.
TDateTime DTF_ISO8601ToDateTime(const QString& Text);

QString DTF_DateTimeToCompact(TDateTime Value);
// 0 when a piece is not a number or the date or time is invalid.
TDateTime DTF_CompactToDateTime(const QString& Text, bool WithTime);
TDateTime DTF_DashedToDateTime(const QString& Text, bool WithTime);
// "dd/mm/yyyy hh:nn" from a compact text; the input is not checked.
QString DTF_CompactToDisplay(const QString& Compact);
// "yyyy-mm-dd hh:nn:ss" from a compact text; missing pieces take "2000", "01", "01", "00",
// "00" and "50".
QString DTF_CompactToDashed(const QString& Compact);

bool DTF_IsMorning(TDateTime Value);
bool DTF_IsAfternoon(TDateTime Value);
bool DTF_IsEmptyDate(TDateTime Value);
