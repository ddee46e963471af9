// Keys typed at the controller's viewer, read back by the host's desktop-event executor: the
// host injects the same key (or the same character) that was typed, in a US and a German
// layout on both ends.

#include <QStringList>

#include "QXTCDesktopEventExecutor.h"
#include "RecordingInputInjector.h"
#include "ViewerFixture.h"

namespace pf = corvane::platform;

namespace {

struct RoundTripRow {
  const char* Layout;     // both ends
  const char* HostKlid;   // the host's keyboard
  quint16 Vk;
  Qt::KeyboardModifiers Mods;
  bool Standard;          // KeyDownSTD (layout-aware) instead of KeyDown_
  // What the host injects: the virtual key, or the character when it types by Unicode.
  quint16 ExpectVk;
  char16_t ExpectChar;
};

// The first key press the host injected: its virtual key, or its character for a Unicode input.
std::pair<quint16, char16_t> FirstPress(const std::vector<std::vector<pf::InjectedInput>>& calls) {
  for (const auto& batch : calls)
    for (const auto& i : batch) {
      if (i.kind != pf::InjectedInput::Kind::Key || !i.down()) continue;
      // Modifiers the event carries come first; the key itself follows them.
      if (i.vk == 16 || i.vk == 17 || i.vk == 18 || i.vk == 0xA0 || i.vk == 0xA1 || i.vk == 0xA2 ||
          i.vk == 0xA3 || i.vk == 0xA4 || i.vk == 0xA5)
        continue;
      if (i.flags & pf::KEYEVENTF_UNICODE) return {0, char16_t(i.scan)};
      return {quint16(i.vk), 0};
    }
  return {0, 0};
}

}  // namespace

TEST_F(ViewerTest, KeysTypedAtTheViewerAreTheKeysTheHostInjects) {
  const std::vector<RoundTripRow> rows = {
      {"us", "00000409", 'A', Qt::NoModifier, false, 'A', 0},
      {"us", "00000409", '5', Qt::NoModifier, false, '5', 0},
      {"us", "00000409", 0x70, Qt::NoModifier, false, 0x70, 0},
      {"us", "00000409", 'A', Qt::NoModifier, true, 'A', 0},
      {"us", "00000409", 0x2E, Qt::NoModifier, true, 0x2E, 0},
      {"de", "00000407", 'Z', Qt::NoModifier, false, 'Z', 0},
      {"de", "00000407", 'Z', Qt::NoModifier, true, 'Z', 0},
      {"de", "00000407", 0xBA, Qt::NoModifier, true, 0xBA, 0},
      {"us", "00000409", 0xBB, Qt::NoModifier, true, 0xBB, 0},
      {"de", "00000407", 0xBB, Qt::NoModifier, true, 0xBB, 0},
      {"de", "00000407", 0xBF, Qt::NoModifier, true, 0xBF, 0},
      {"de", "00000407", 'Q', Qt::GroupSwitchModifier, true, 'Q', 0},
  };
  AttachPeer();
  V->SetDesktop(1920, 1080);
  auto injector = std::make_shared<corvane::test::RecordingInputInjector>();
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(n++);
    Layout = QString::fromLatin1(row.Layout);
    V->Input().Reset_SYS_Key();
    quint16 vk = row.Vk;
    if (row.Standard)
      V->Input().KeyDownSTD(vk, row.Mods);
    else
      V->Input().KeyDown_(vk, row.Mods);
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);

    TDesktopEventHost host;
    host.TranslateCoordinatesOnActiveMonitor = [](int X, int Y) { return QPoint(X, Y); };
    host.PeerMayDropFiles = [](const QString&) { return false; };
    host.DropPath = [](const QString&) {};
    host.WriteLog = [](const QString&, bool, bool) {};
    const QString klid = QString::fromLatin1(row.HostKlid);
    const QString layout = QString::fromLatin1(row.Layout);
    host.HostKeyboardLayout = [klid, layout](QString& k, QString& code) {
      k = klid;
      code = layout.toUpper();
    };
    injector->clear();
    {
      TDesktopEventExecutor executor(injector, host);
      executor.DoDesktopEvent(events.front(), QStringLiteral("123456789"));
      executor.ReleaseHeldInput();
    }
    const auto [injectedVk, injectedChar] = FirstPress(injector->calls());
    EXPECT_EQ(injectedVk, row.ExpectVk) << events.front().toStdString();
    EXPECT_EQ(injectedChar, row.ExpectChar) << events.front().toStdString();
  }
}
