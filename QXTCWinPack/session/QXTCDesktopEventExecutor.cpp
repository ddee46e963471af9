#include "QXTCDesktopEventExecutor.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>

#include "KeyboardLayout.h"
#include "QXTCGlobalFunctions.h"
#include "VirtualKeys.h"

namespace {

class TEventError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fields of an event text: field 0 is the empty text before the first bar; a field the text
// does not have is empty.
class TFields {
 public:
  explicit TFields(const QString& text) : parts_(text.split(QLatin1Char('|'))) {}
  QString operator[](qsizetype i) const { return i < parts_.size() ? parts_[i] : QString(); }
  qsizetype count() const { return parts_.size(); }
  int IntOr(qsizetype i, int def) const {
    bool ok = false;
    const int v = (*this)[i].toInt(&ok);
    return ok ? v : def;
  }
  int MustInt(qsizetype i) const {
    bool ok = false;
    const int v = (*this)[i].toInt(&ok);
    if (!ok) throw TEventError(QStringLiteral("'%1' is not a valid integer value").arg((*this)[i]).toStdString());
    return v;
  }
  bool Flag(qsizetype i) const { return (*this)[i] == QLatin1String("1"); }
  // First UTF-16 unit, or none.
  std::optional<QChar> Char(qsizetype i) const {
    const QString f = (*this)[i];
    if (f.isEmpty()) return std::nullopt;
    return f[0];
  }
  QChar MustChar(qsizetype i) const {
    const auto c = Char(i);
    if (!c) throw TEventError("empty character field");
    return *c;
  }

 private:
  QStringList parts_;
};

int ButtonOf(const QString& name) {
  if (name == QLatin1String("Left")) return 0;
  if (name == QLatin1String("Right")) return 1;
  if (name == QLatin1String("Middle")) return 2;
  return -1;
}

std::optional<TSystemButton> SystemButtonOf(const QString& name) {
  if (name == QLatin1String("SHIFT")) return TSystemButton::SYB_SHIFT;
  if (name == QLatin1String("CTRL")) return TSystemButton::SYB_CTRL;
  if (name == QLatin1String("ALT")) return TSystemButton::SYB_ALT;
  return std::nullopt;
}

}  // namespace

void HostKeyboardLayoutFromDisplay(QString& KLID, QString& LayoutCode) {
  std::array<QChar, 9> klid{};
  LayoutCode = GetKeyboardLayoutCode(klid);
  KLID.clear();
  for (QChar c : klid) {
    if (c.isNull()) break;
    KLID.append(c);
  }
  if (LayoutCode.isEmpty()) LayoutCode = corvane::platform::dosCodeOfLayoutId(corvane::platform::layoutIdOfXkb(KLID));
}

bool SameKeyboardLayout(const QString& A, const QString& B) {
  if (A == B) return true;
  if (A.isEmpty() || B.isEmpty()) return false;
  // A Windows layout id against an XKB layout name.
  const QString a = corvane::platform::xkbOfLayoutId(A);
  const QString b = corvane::platform::xkbOfLayoutId(B);
  return (!a.isEmpty() && a == B) || (!b.isEmpty() && b == A) || (!a.isEmpty() && a == b);
}

TDesktopEventExecutor::TDesktopEventExecutor(std::shared_ptr<InputInjector> Injector, TDesktopEventHost Host)
    : _Injector(std::move(Injector)), _Host(std::move(Host)) {}

void TDesktopEventExecutor::ReleaseHeldInput() {
  try {
    if (_Injector) DE_ReleaseHeldInput(*_Injector);
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTDesktopEvent.ReleaseHeldInput] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TDesktopEventExecutor::Log(const QString& msg, bool Error) {
  if (_Host.WriteLog) _Host.WriteLog(msg, Error, false);
}

void TDesktopEventExecutor::HostLayout(QString& KLID, QString& LayoutCode) {
  if (_Host.HostKeyboardLayout)
    _Host.HostKeyboardLayout(KLID, LayoutCode);
  else
    HostKeyboardLayoutFromDisplay(KLID, LayoutCode);
}

void TDesktopEventExecutor::DoDesktopEvent(const QString& cmdline, const QString& PeerId) {
  ++_counter;
  if (_Host.AttachThreadToInputDesktop) _Host.AttachThreadToInputDesktop();
  if (!_Injector) return;
  InputInjector& in = *_Injector;
  try {
    const TFields f(cmdline);
    const QString kind = f[1];
    const QString action = f[2];
    const bool down = action == QLatin1String("Down");
    const bool up = action == QLatin1String("Up");

    if (kind == QLatin1String("MouseTrap")) {
      if (_Host.PeerMayDropFiles && _Host.PeerMayDropFiles(PeerId) && _Host.DropPath) _Host.DropPath(PeerId);
      return;
    }
    if (kind == QLatin1String("Mouse")) {
      if (action == QLatin1String("DBLClick")) {
        Log(QStringLiteral("[TTDesktopEvent.DoDesktopEvent] DE_MouseDblClick_CurrentPos ") + cmdline);
        DE_MouseDblClick_CurrentPos(in);
        return;
      }
      QPoint p(f.IntOr(3, 0), f.IntOr(4, 0));
      if (_Host.TranslateCoordinatesOnActiveMonitor) p = _Host.TranslateCoordinatesOnActiveMonitor(p.x(), p.y());
      if (action == QLatin1String("Move")) {
        DE_MouseMoveEx(in, p.x(), p.y(), f.Flag(7), f.Flag(8), f.Flag(9));
      } else if (down || up) {
        const int button = ButtonOf(f[5]);
        if (button < 0) return;
        if (down)
          DE_MouseDownEX(in, button, p.x(), p.y(), f.Flag(8), f.Flag(9), f.Flag(10));
        else
          DE_MouseUpEX(in, button, p.x(), p.y(), f.Flag(8), f.Flag(9), f.Flag(10));
      } else if (action == QLatin1String("Wheel")) {
        DE_MouseWheelEx(in, p.x(), p.y(), f.IntOr(5, 0), f.Flag(8), f.Flag(9), f.Flag(10));
      }
      return;
    }

    auto translatedDown = [&](QChar ch) {
      _SpecialKeyTranslation = true;
      DE_TranslatedKeyDown(in, ch);
    };
    auto translatedUp = [&](QChar ch) {
      DE_TranslatedKeyUp(in, ch);
      _SpecialKeyTranslation = false;
    };

    if (kind == QLatin1String("KeySTD")) {
      if (!down && !up) return;
      const int code = f.IntOr(3, -1);
      const auto ch = f.Char(4);
      const QString klid = f[5];
      QString hostKlid, hostCode;
      HostLayout(hostKlid, hostCode);
      bool translate = klid != QLatin1String(" ") && ch && !SameKeyboardLayout(klid, hostKlid) && !IsDigitChar(*ch);
      if (translate && ((_AltDown && !_ShiftDown && !_CTRLDown) || (_CTRLDown && !_AltDown && !_ShiftDown)))
        translate = false;
      if (code < 0) return;
      if (!translate)
        down ? DE_KeyDown(in, code) : DE_KeyUp(in, code);
      else
        down ? translatedDown(*ch) : translatedUp(*ch);
      return;
    }
    if (kind == QLatin1String("KeySPE")) {
      if (!down && !up) return;
      const int code = f.IntOr(3, -1);
      const QChar ch = f.MustChar(4);
      if (code < 0) return;
      QString hostKlid, hostCode;
      HostLayout(hostKlid, hostCode);
      if (SameKeyboardLayout(f[5], hostKlid))
        down ? DE_KeyDown(in, code) : DE_KeyUp(in, code);
      else
        down ? translatedDown(ch) : translatedUp(ch);
      return;
    }
    if (kind == QLatin1String("KeyLNG")) {
      if (!down && !up) return;
      const int code = f.IntOr(3, -1);
      QString hostKlid, hostCode;
      HostLayout(hostKlid, hostCode);
      if (code >= 0 && SameKeyboardLayout(f[4], hostKlid)) down ? DE_KeyDown(in, code) : DE_KeyUp(in, code);
      return;
    }
    if (kind == QLatin1String("KeySYS")) {
      if (!down && !up) return;
      const int code = f.IntOr(3, -1);
      if (code < 0) return;
      if (code == 16 || code == 160 || code == 161) _ShiftDown = down;
      if (code == 17 || code == 162 || code == 163) _CTRLDown = down;
      if (code == 18 || code == 164 || code == 165) _AltDown = down;
      down ? DE_KeyDown(in, code) : DE_KeyUp(in, code);
      return;
    }
    if (kind == QLatin1String("PipeUp") || kind == QLatin1String("PipeDown")) {
      const bool pipeDown = kind == QLatin1String("PipeDown");
      const int code = f.IntOr(2, -1);
      if (code < 0) return;
      QString hostKlid, hostCode;
      HostLayout(hostKlid, hostCode);
      if (SameKeyboardLayout(f[3], hostKlid))
        pipeDown ? DE_KeyDown(in, code) : DE_KeyUp(in, code);
      else
        pipeDown ? (void)DE_TranslatedKeyDown(in, QLatin1Char('|')) : (void)DE_TranslatedKeyUp(in, QLatin1Char('|'));
      return;
    }
    if (kind == QLatin1String("Key")) {
      if (down || up) {
        const int code = f.MustInt(3);
        const auto ch = f.Char(4);
        QString hostKlid, hostCode;
        HostLayout(hostKlid, hostCode);
        if (f.count() <= 4 || f[5] == hostCode || !ch)
          down ? DE_KeyDownTracked(in, code) : DE_KeyUpTracked(in, code);
        else
          down ? DE_CharKeyDown(in, *ch, code) : DE_CharKeyUp(in, *ch, code);
      } else if (action == QLatin1String("UpEx")) {
        const int code = f.IntOr(3, -1);
        if (code >= 0) DE_KeyUpPlain(in, code);
      } else if (action == QLatin1String("UPSB") || action == QLatin1String("DWSB")) {
        const auto b = SystemButtonOf(f[3]);
        if (!b) return;
        action == QLatin1String("UPSB") ? DE_SystemButtonUp(in, *b) : DE_SystemButtonDown(in, *b);
      } else if (action == QLatin1String("Press")) {
        const int code = f.MustInt(3);
        DE_TypeText(in, f[4], code);
      } else if (action == QLatin1String("PressAC")) {
        const int n = f.IntOr(3, 0);
        if (n <= 0) return;
        if (n > f.count()) throw TEventError("character count beyond the event");
        QString chars;
        for (int i = 0; i < n; ++i) chars.append(f.MustChar(4 + i));
        DE_TypeWithAlt(in, chars);
      } else if (action == QLatin1String("PressU") || action == QLatin1String("PressS")) {
        // Read by position: the character may itself be a bar.
        constexpr qsizetype kCharAt = 12;
        if (cmdline.size() <= kCharAt) return;
        const QChar ch = cmdline[kCharAt];
        if (action == QLatin1String("PressS")) {
          DE_PressChar(in, ch, false, false, false, false);
          return;
        }
        auto flag = [&](qsizetype i) { return cmdline.size() > i && cmdline[i] == QLatin1Char('1'); };
        DE_PressChar(in, ch, flag(13), flag(14), flag(15), flag(16));
      } else if (action == QLatin1String("PressUI")) {
        const int code = f.IntOr(3, -1);
        if (code >= 34 && code <= 40) {
          DE_SendKey(in, code, true);
          DE_SendKey(in, code, false);
          return;
        }
        DE_PressKeyCode(in, code, f.Flag(4), f.Flag(5), f.Flag(6), f.Flag(7));
      } else if (action == QLatin1String("WCDown") || action == QLatin1String("WCup")) {
        const QChar ch = f.MustChar(3);
        const int code = f.MustInt(4);
        action == QLatin1String("WCDown") ? DE_CharKeyDown(in, ch, code) : DE_CharKeyUp(in, ch, code);
      }
      return;
    }
    if (kind == QLatin1String("RelSpecialKey")) {
      DE_ReleaseSpecialKeys(in);
      return;
    }
    if (kind == QLatin1String("SpecialKey")) {
      if (action == QLatin1String("WinKey"))
        DE_WinKey(in);
      else if (action == QLatin1String("CTRLATLCANC"))
        DE_SecureAttention();
      else if (action == QLatin1String("WINTAB"))
        DE_WinTab(in);
      else if (action == QLatin1String("ALTTAB"))
        DE_AltTab(in);
      else if (action == QLatin1String("ShowDesktop"))
        DE_ShowDesktop(in);
      else if (action == QLatin1String("Lock"))
        DE_LockDesktop(in);
      return;
    }
    if (kind == QLatin1String("ResetKey")) {
      DE_ReleaseModifiers(in, false, f[4] == QLatin1String("0"), f[2] == QLatin1String("0"),
                          f[3] == QLatin1String("0"));
      return;
    }
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEvent]: ") + cmdline + QStringLiteral(" EX ") +
        QString::fromUtf8(e.what()));
  } catch (...) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEvent]: ") + cmdline + QStringLiteral(" EX unknown"));
  }
}

void TDesktopEventExecutor::DoDesktopEventJSON(const QString& cmdline) {
  ++_counter;
  try {
    const auto obj = nlohmann::ordered_json::parse(cmdline.toStdString(), nullptr, false);
    if (obj.is_discarded() || !obj.is_object()) {
      Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] cmdJSon NIL"));
      return;
    }
    QString cmd;
    const auto c = obj.find("Command");
    if (c == obj.end()) {
      Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] Command not recognized"));
    } else if (c->is_string()) {
      cmd = QString::fromStdString(c->get<std::string>());
    }
    if (cmd.isEmpty()) {
      Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] cmd void"));
      return;
    }
    if (cmd != QLatin1String("SimulateInput")) return;
    const auto v = obj.find("Value");
    if (v == obj.end() || !v->is_string()) return;
    const QString value = QString::fromStdString(v->get<std::string>());
    if (value.isEmpty()) return;
    if (_Host.AttachThreadToInputDesktop) _Host.AttachThreadToInputDesktop();
    if (_Injector) DE_TypeUnicode(*_Injector, value);
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] EX: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] EX: unknown"));
  }
}
