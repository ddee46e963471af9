/*
 * Writes the host's pointer state as a text of fields between bars and reads it back, and packs a
 * cursor image behind a 10-byte header. Splitting the text at the bars leaves an empty field 0
 * before the leading one, so the parser counts from field 1 and its numbers must follow the order
 * in the encoder's format string. No function keeps state between calls.
 */
#include "QXTCPointerCodec.h"

#include <cstdint>

namespace corvane::protocol {

namespace {

constexpr int kCursorPackNameBytes = 6;
constexpr int kCursorPackHeaderBytes = kCursorPackNameBytes + 4;

int NumberOrZero(const QString& Text) {
  bool ok = false;
  const int v = Text.trimmed().toInt(&ok);
  return ok ? v : 0;
}

QString Flag(bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); }

// Tells an absent field (none) from a present one, where anything but "1" is false. The empty
// piece after a final bar counts as present: a text ending in "|GUI|" has 8 pieces, so field 7
// gives false and field 8 none.
std::optional<bool> FlagAt(const QStringList& Fields, int Index) {
  if (Fields.size() <= Index) return std::nullopt;
  return Fields.at(Index) == QLatin1String("1");
}

}  // namespace

QString EncodePointerPosition(QPoint Position, const QString& Name, bool Gui, bool CapsLock, bool ShellRunning) {
  // The four strings go in through one arg call, so a "%5" inside Name stays text and is not
  // filled as a marker.
  return QStringLiteral("|Mouse|Position|%1|%2|%3|%4|0|%5|%6|1|")
      .arg(Position.x())
      .arg(Position.y())
      .arg(Name, Gui ? QStringLiteral("GUI") : QStringLiteral("NoGUI"), Flag(CapsLock), Flag(ShellRunning));
}

std::optional<TPointerPosition> ParsePointerPosition(const QStringList& Fields) {
  // value() gives an empty string past the end of the list, so short lists need no size check
  // here.
  if (Fields.value(1) != QLatin1String("Mouse") || Fields.value(2) != QLatin1String("Position")) return std::nullopt;
  TPointerPosition p;
  p.Position = QPoint(NumberOrZero(Fields.value(3)), NumberOrZero(Fields.value(4)));
  p.Name = Fields.value(5);
  const QString gui = Fields.value(6);
  if (gui == QLatin1String("GUI")) p.Gui = true;
  if (gui == QLatin1String("NoGUI")) p.Gui = false;
  p.AltKeyboard = FlagAt(Fields, 7);
  p.CapsLock = FlagAt(Fields, 8);
  p.ShellRunning = FlagAt(Fields, 9);
  p.AlphaCursor = Fields.value(10) == QLatin1String("1");
  return p;
}

std::optional<TPointerPosition> ParsePointerPosition(const QString& Text) {
  return ParsePointerPosition(Text.split(QLatin1Char('|')));
}

QByteArray EncodeCursorPack(const QString& Name, int xHotspot, int yHotspot, const QByteArray& Png) {
  QByteArray pack = Name.toUtf8();
  // A negative hot spot wraps: -1 is stored as 0xffff and decodes as 65535.
  const auto x = static_cast<std::uint16_t>(xHotspot & 0xffff);
  const auto y = static_cast<std::uint16_t>(yHotspot & 0xffff);
  // High byte first: 300 is stored as 1 and 44, and the decoder gets 1 * 256 + 44 back.
  pack.append(static_cast<char>(x >> 8));
  pack.append(static_cast<char>(x & 0xff));
  pack.append(static_cast<char>(y >> 8));
  pack.append(static_cast<char>(y & 0xff));
  pack.append(Png);
  return pack;
}

std::optional<TCursorPack> DecodeCursorPack(const QByteArray& Pack) {
  // A bare header is refused too, so the PNG part of a result is never empty and b[9] below is
  // within the pack.
  if (Pack.size() <= kCursorPackHeaderBytes) return std::nullopt;
  // Plain char may be signed, which would turn bytes above 127 into negative hot-spot parts.
  const auto* b = reinterpret_cast<const unsigned char*>(Pack.constData());
  TCursorPack r;
  r.Name = QString::fromLatin1(Pack.left(kCursorPackNameBytes));
  r.xHotspot = b[6] * 256 + b[7];
  r.yHotspot = b[8] * 256 + b[9];
  r.Png = Pack.mid(kCursorPackHeaderBytes);
  return r;
}

}  // namespace corvane::protocol
