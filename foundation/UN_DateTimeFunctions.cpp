/*
 * Converts between TDateTime (days since 30 December 1899, time of day as the fraction), QDateTime
 * and several text forms. Nearly all conversions pass through DTF_ToQDateTime and
 * DTF_FromQDateTime, so the rules for range, rounding and negative values sit there. Nothing is
 * kept between calls. Failure is reported differently from function to function: 0, the current
 * time, the unchanged input or an exception, so check which one applies before swapping one call
 * for another.
 */
#include "UN_DateTimeFunctions.h"
#include "UN_GlobalFunctions.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace {

constexpr qint64 kMsPerDay = 86400000;

// Day 0 of the count; 1 January 1900 is therefore day 2.
QDate epoch() { return QDate(1899, 12, 30); }

// The locale's long time format without the zone name, which a TDateTime does not carry.
QString longTimeFormat(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  return format.trimmed();
}

// Two-digit years count within 50 years of the current year.
QDateTime fixTwoDigitYear(QDateTime value, const QString& format) {
  // With 2024 as current year, "30" becomes 2030, while "80" gives 2080, which is beyond 2074 and
  // so turns into 1980. Formats with "yyyy" already carry the century and pass unchanged.
  if (!value.isValid() || format.contains(QLatin1String("yyyy"))) return value;
  const int current = QDate::currentDate().year();
  int year = current / 100 * 100 + value.date().year() % 100;
  if (year > current + 50) year -= 100;
  return value.addYears(year - value.date().year());
}

bool parseNumber(const QString& text, int& value) {
  if (text.isEmpty()) return false;
  bool ok = false;
  value = text.toInt(&ok);
  return ok;
}

// Date and, with WithTime, time from fixed positions (0-based starts, two-character pieces
// except the year); 0 on any error.
TDateTime fromPieces(const QString& text, bool withTime, const int (&starts)[6]) {
  // A text that is too short yields empty pieces, which parseNumber refuses. Without time the last
  // three stay 0, which means midnight.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!parseNumber(text.mid(starts[0], 4), y) || !parseNumber(text.mid(starts[1], 2), mo) ||
      !parseNumber(text.mid(starts[2], 2), d))
    return 0;
  if (withTime && (!parseNumber(text.mid(starts[3], 2), h) ||
                   !parseNumber(text.mid(starts[4], 2), mi) ||
                   !parseNumber(text.mid(starts[5], 2), s)))
    return 0;
  const QDate date(y, mo, d);
  // Rejects days such as 31 February. Year 0 and below are shut out separately, because QDate
  // accepts negative years.
  if (y < 1 || !date.isValid()) return 0;
  if (!QTime::isValid(h, mi, s, 0)) return 0;
  return DTF_FromQDateTime(QDateTime(date, QTime(h, mi, s)));
}

}  // namespace

QDateTime DTF_ToQDateTime(TDateTime Value) {
  // NaN and infinity must be stopped before the rounding below. The limit of 3,000,000 days allows
  // roughly 8,200 years either side of day 0.
  if (!std::isfinite(Value) || std::fabs(Value) > 3e6) return QDateTime();
  const double whole = std::trunc(Value);
  // The fraction counts forward from midnight even for negative values: -1.25 is day -1 (29
  // December 1899) at 06:00, not 18:00 of the day before.
  qint64 ms = std::llround(std::fabs(Value - whole) * kMsPerDay);
  qint64 days = static_cast<qint64>(whole);
  // Rounding can reach a full 24 hours, which QTime cannot hold. The carry moves away from zero:
  // 1.9999999999 becomes day 2, -1.9999999999 becomes day -2, both at midnight.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += Value < 0 ? -1 : 1;
  }
  return QDateTime(epoch().addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

// Inverse of DTF_ToQDateTime. Values in another time zone are first turned into local time; an
// invalid one gives 0.
TDateTime DTF_FromQDateTime(const QDateTime& Value) {
  if (!Value.isValid()) return 0;
  const QDateTime local = Value.timeSpec() == Qt::LocalTime ? Value : Value.toLocalTime();
  const double days = static_cast<double>(epoch().daysTo(local.date()));
  const double fraction = static_cast<double>(local.time().msecsSinceStartOfDay()) / kMsPerDay;
  // Before day 0 the time is subtracted, so 29 December 1899 at 06:00 is -1.25, as DTF_ToQDateTime
  // expects.
  return days < 0 ? days - fraction : days + fraction;
}

TDateTime DTF_LocalToUTC(TDateTime Value) {
  const QDateTime local = DTF_ToQDateTime(Value);
  if (!local.isValid()) throw std::runtime_error("Invalid local date and time");
  // The offset is the one in force at that local moment, daylight saving included. At +2 hours,
  // 7,200,000 ms are 0.0833 days, so 12:00 becomes 10:00.
  const qint64 offsetMs = static_cast<qint64>(local.offsetFromUtc()) * 1000;
  return Value - static_cast<double>(offsetMs) / kMsPerDay;
}

// For callers that cannot handle an exception: a failure is logged and the local value comes back
// unshifted.
TDateTime DTF_LocalToUTCSafe(TDateTime Value) {
  try {
    return DTF_LocalToUTC(Value);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[DTF_LocalToUTCSafe] EX unknown exception"), true);
    return Value;
  }
}

TDateTime DTF_NowUTC() { return DTF_LocalToUTCSafe(DTF_FromQDateTime(QDateTime::currentDateTime())); }

TDateTime DTF_UTCToLocal(TDateTime Value) {
  const QDateTime wall = DTF_ToQDateTime(Value);
  if (!wall.isValid()) return Value;
  // The date and clock digits are labelled as UTC first; without that, toLocalTime would take them
  // for local time and shift nothing.
  return DTF_FromQDateTime(QDateTime(wall.date(), wall.time(), Qt::UTC).toLocalTime());
}

QString DTF_DateTimeToSystemText(TDateTime Value) {
  const QLocale locale = QLocale::system();
  const QDateTime value = DTF_ToQDateTime(Value);
  QString text = locale.toString(value.date(), locale.dateFormat(QLocale::ShortFormat));
  // Exact midnight counts as "no time given" and prints the date alone.
  if (value.time().msecsSinceStartOfDay() != 0)
    text += QLatin1Char(' ') + locale.toString(value.time(), longTimeFormat(locale));
  return text;
}

TDateTime DTF_TextToDateTime(const QString& Text) {
  const QString text = Text.trimmed();
  // The application's default locale is tried before the system's, each with long time, short time
  // and date only. The first match wins, so a text like 03/04/2024 is read in the day and month
  // order of the earlier locale.
  for (const QLocale& locale : {QLocale(), QLocale::system()}) {
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    const QString formats[] = {date + QLatin1Char(' ') + longTimeFormat(locale),
                               date + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat),
                               date};
    for (const QString& format : formats) {
      const QDateTime parsed = fixTwoDigitYear(locale.toDateTime(text, format), format);
      if (parsed.isValid()) return DTF_FromQDateTime(parsed);
    }
  }
  throw std::invalid_argument(QStringLiteral("'%1' is not a valid date and time").arg(Text).toStdString());
}

// Any part that cannot be read makes the result the current time, not 0 or an exception, so a
// caller cannot detect bad input from the value. A "Z" and what follows it are cut off and the
// clock digits are kept without a shift.
TDateTime DTF_ISO8601ToDateTime(const QString& Text) {
  QString text = Text;
  if (!text.contains(QLatin1Char('T'))) text += QLatin1String("T00:00:00.000");
  const qsizetype zone = text.indexOf(QLatin1Char('Z'));
  if (zone >= 0) text.truncate(zone);
  const qsizetype sep = text.indexOf(QLatin1Char('T'));
  const QDate date = QDate::fromString(text.left(sep), QStringLiteral("yyyy-MM-dd"));
  QString timeText = text.mid(sep + 1);
  // Fraction of a second, with the locale's or the ISO separator.
  int ms = 0;
  const qsizetype dot = timeText.indexOf(QRegularExpression(QStringLiteral("[.,]")));
  if (dot >= 0) {
    const QString fraction = timeText.mid(dot + 1);
    bool ok = !fraction.isEmpty() && fraction.size() <= 3;
    const int value = ok ? fraction.toInt(&ok) : 0;
    if (!ok) return DTF_FromQDateTime(QDateTime::currentDateTime());
    // The digits are scaled by their count: "5" is 500 ms, "25" is 250 ms, "125" is 125 ms.
    ms = value * (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
    timeText.truncate(dot);
  }
  QTime time = QTime::fromString(timeText, QStringLiteral("HH:mm:ss"));
  if (!time.isValid()) time = QTime::fromString(timeText, QStringLiteral("HH:mm"));
  if (!date.isValid() || !time.isValid())
    return DTF_FromQDateTime(QDateTime::currentDateTime());
  return DTF_FromQDateTime(QDateTime(date, time.addMSecs(ms)));
}

QString DTF_DateTimeToCompact(TDateTime Value) {
  return DTF_ToQDateTime(Value).toString(QStringLiteral("yyyyMMddHHmmss"));
}

// Positions for "20240131093000": year at 0, month at 4, day at 6, then hour, minute and second at
// 8, 10 and 12.
TDateTime DTF_CompactToDateTime(const QString& Text, bool WithTime) {
  static const int starts[6] = {0, 4, 6, 8, 10, 12};
  return fromPieces(Text, WithTime, starts);
}

// Positions for "2024-01-31 09:30:00". The separators are skipped, not checked, so a "T" before
// the time works as well.
TDateTime DTF_DashedToDateTime(const QString& Text, bool WithTime) {
  static const int starts[6] = {0, 5, 8, 11, 14, 17};
  return fromPieces(Text, WithTime, starts);
}

// Pure rearranging without validation: "20240131093000" becomes "31/01/2024 09:30", with the
// seconds dropped. An empty text still returns the separators.
QString DTF_CompactToDisplay(const QString& Compact) {
  return Compact.mid(6, 2) + QLatin1Char('/') + Compact.mid(4, 2) + QLatin1Char('/') +
         Compact.left(4) + QLatin1Char(' ') + Compact.mid(8, 2) + QLatin1Char(':') +
         Compact.mid(10, 2);
}

QString DTF_CompactToDashed(const QString& Compact) {
  // The fallback replaces only a piece that is missing altogether; a single leftover character is
  // kept as it is.
  auto piece = [&](int start, int length, const char* fallback) {
    const QString value = Compact.mid(start, length);
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
  };
  return piece(0, 4, "2000") + QLatin1Char('-') + piece(4, 2, "01") + QLatin1Char('-') +
         piece(6, 2, "01") + QLatin1Char(' ') + piece(8, 2, "00") + QLatin1Char(':') +
         piece(10, 2, "00") + QLatin1Char(':') + piece(12, 2, "50");
}

bool DTF_IsMorning(TDateTime Value) { return DTF_ToQDateTime(Value).time().hour() < 12; }

// Noon belongs to the afternoon and midnight to the morning. An invalid time has hour -1, which
// the lower bound excludes.
bool DTF_IsAfternoon(TDateTime Value) {
  const int hour = DTF_ToQDateTime(Value).time().hour();
  return hour >= 12 && hour <= 23;
}

// 0 is what the fixed-position parsers and DTF_FromQDateTime return for bad input, so midnight of
// 30 December 1899 cannot be told from "no date".
bool DTF_IsEmptyDate(TDateTime Value) { return Value == 0; }
