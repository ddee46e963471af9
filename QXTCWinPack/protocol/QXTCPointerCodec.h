#pragma once
// The host's pointer: the position text its pointer thread sends every controller while it
// streams, and the cursor pack that carries a custom pointer image. The host writes them
// with the encoders below, the controller reads them with the parsers; both ends share this
// one file.
//
// Position text: "|Mouse|Position|" x "|" y "|" name "|" GUI/NoGUI "|" alt "|" caps "|" shell
// "|" alpha "|", where alt is always "0" and alpha always "1" from this host. The reader
// takes shorter texts too: a field a text leaves out is not read (older hosts send fewer).
//
// Cursor pack: the name's UTF-8 bytes, the hot spot as two big-endian 16-bit values, the
// PNG. The reader takes the name as the first 6 bytes (the pack only ever carries "CUSTOM").

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::protocol {

// ---- Position text ---------------------------------------------------------------------------

QString EncodePointerPosition(QPoint Position, const QString& Name, bool Gui, bool CapsLock, bool ShellRunning);

struct TPointerPosition {
  QPoint Position;          // a coordinate that is not a number reads as 0
  QString Name;             // the standard pointer name or "CUSTOM"; may be empty
  std::optional<bool> Gui;  // "GUI" / "NoGUI"; none when empty or another word
  std::optional<bool> AltKeyboard;  // field 7 == "1", when present
  std::optional<bool> CapsLock;     // field 8 == "1", when present
  std::optional<bool> ShellRunning; // field 9 == "1", when present
  bool AlphaCursor = false;         // field 10 == "1"
};

// The fields of a pipe text split at "|" (field 1 "Mouse"); none unless field 2 is
// "Position".
std::optional<TPointerPosition> ParsePointerPosition(const QStringList& Fields);
std::optional<TPointerPosition> ParsePointerPosition(const QString& Text);

// ---- Cursor pack -----------------------------------------------------------------------------

// Hot-spot values keep their low 16 bits.
QByteArray EncodeCursorPack(const QString& Name, int xHotspot, int yHotspot, const QByteArray& Png);

struct TCursorPack {
  QString Name;
  int xHotspot = 0;
  int yHotspot = 0;
  QByteArray Png;
};

// None for 10 bytes or fewer.
std::optional<TCursorPack> DecodeCursorPack(const QByteArray& Pack);

}  // namespace corvane::protocol
