// The shared declarations: ordinals are stored and compared, so they must not move; reasons
// cross between the program-wide and the engine's enumeration by member name.

#include <gtest/gtest.h>

#include "QXTCClass.h"
#include "QXTCControlClass.h"
#include "QXTCGlobalConstants.h"
#include "QXTCInterfaces.h"
#include "QXTCUtils.h"

namespace {

// Scoped enumerations don't convert to int by themselves, so the cast lets a test compare a member
// with a plain number, and a failure prints that number.
template <class E>
int Ord(E e) {
  return static_cast<int>(e);
}

TEST(Declarations, PackTypeOrdinals) {
  // Each member is paired with a literal number, not with its place in the table. A member
  // inserted before PkT_Icon would make it 5 where 4 is expected, while one appended after
  // PkT_FileListOO moves nothing and passes.
  const std::pair<TPackType, int> cases[] = {
      {TPackType::PkT_TXT, 0},       {TPackType::PkT_CLipTXT, 1},          {TPackType::PkT_ClipFile, 2},
      {TPackType::PkT_FileChunk, 3}, {TPackType::PkT_Icon, 4},             {TPackType::PkT_DesktopEvent, 5},
      {TPackType::PkT_ChatMSG, 6},   {TPackType::PkT_FileToPrintChunk, 7}, {TPackType::PkT_FileList, 8},
      {TPackType::PkT_FileListOO, 9}};
  // EXPECT_EQ goes on after a failure, so one run shows all the members that moved.
  for (const auto& [member, ordinal] : cases) EXPECT_EQ(Ord(member), ordinal);
}

TEST(Declarations, SmallEnumerationOrdinals) {
  EXPECT_EQ(Ord(TPerrEvent::TPE_Msg), 0);
  EXPECT_EQ(Ord(TPerrEvent::TPE_DeskEvent), 3);
  // Three engine reasons in a row are pinned at 3, 4 and 5, because this is where the program-wide
  // enumeration starts to number differently.
  EXPECT_EQ(Ord(TReasonsToDisconnect::toIstallService), 3);
  EXPECT_EQ(Ord(TReasonsToDisconnect::toChangeDisplaySettings), 4);
  EXPECT_EQ(Ord(TReasonsToDisconnect::toRestartSystem), 5);
  EXPECT_EQ(Ord(TQXTCFileTrasnferStatus::FTS_FileInUse), 5);
  EXPECT_EQ(Ord(TTRansferType::TTUnknow), 2);
  EXPECT_EQ(Ord(TFileToPrintStatus::Complete), 4);
  EXPECT_EQ(Ord(TControlStatusOnInterface::SCDisconnected), 2);
}

TEST(Declarations, ViewerStatusOrdinals) {
  // The pinned members are spread from 0 to 18, so a shift in between shows at the next one.
  // ConnectionFailed is the 18 that a recording viewer reports as "SetStatus 18".
  const std::pair<ViewerStatus, int> cases[] = {{ViewerStatus::Disconnected, 0},
                                                {ViewerStatus::Unknow, 5},
                                                {ViewerStatus::DisconnectedByHost, 6},
                                                {ViewerStatus::AutoConnectionFailed, 12},
                                                {ViewerStatus::ChangingScreen, 14},
                                                {ViewerStatus::DisconnectedToChangeIDUser, 16},
                                                {ViewerStatus::ConnectionFailed, 18}};
  for (const auto& [member, ordinal] : cases) EXPECT_EQ(Ord(member), ordinal);
}

TEST(Declarations, ReasonsPassByMemberName) {
  struct Case {
    CT_TReasonsToDisconnect program;
    // Empty for a program reason that has no engine counterpart; its name is then "" and is not
    // compared.
    std::optional<TReasonsToDisconnect> engine;
    const char* name;
  };
  const Case cases[] = {
      {CT_TReasonsToDisconnect::toUpdate, TReasonsToDisconnect::toUpdate, "toUpdate"},
      {CT_TReasonsToDisconnect::toRestart, TReasonsToDisconnect::toRestart, "toRestart"},
      {CT_TReasonsToDisconnect::toDisconnect, TReasonsToDisconnect::toDisconnect, "toDisconnect"},
      {CT_TReasonsToDisconnect::toIstallService, TReasonsToDisconnect::toIstallService, "toIstallService"},
      {CT_TReasonsToDisconnect::toRefreshConnection, std::nullopt, ""},
      {CT_TReasonsToDisconnect::toChangeServer, std::nullopt, ""},
      {CT_TReasonsToDisconnect::toChangeDisplaySettings, TReasonsToDisconnect::toChangeDisplaySettings,
       "toChangeDisplaySettings"},
      {CT_TReasonsToDisconnect::toRestartSystem, TReasonsToDisconnect::toRestartSystem, "toRestartSystem"},
  };
  for (const auto& c : cases) {
    const auto engine = EngineReasonFromProgram(c.program);
    // Compared before the empty case is skipped, so a reason that wrongly gains a counterpart
    // fails here too.
    EXPECT_EQ(engine, c.engine) << c.name;
    // Without an engine reason there is no name or way back to check, and the dereferences below
    // need a value.
    if (!engine) continue;
    EXPECT_EQ(ReasonName(*engine), QString::fromLatin1(c.name));
    // The way back must give the same member: toChangeDisplaySettings goes from 6 to 4 and back to
    // 6, which a cast by number would not do.
    EXPECT_EQ(ProgramReasonFromEngine(*engine), c.program) << c.name;
  }
  // The ordinals differ from toChangeDisplaySettings on: 6 in the one, 4 in the other.
  EXPECT_EQ(Ord(CT_TReasonsToDisconnect::toChangeDisplaySettings), 6);
  EXPECT_EQ(Ord(*EngineReasonFromProgram(CT_TReasonsToDisconnect::toChangeDisplaySettings)), 4);
}

TEST(Declarations, ProtocolWords) {
  // The text counts, not the constant's name: GC_PrivateMode is "PRVMode" and GC_ConnCloseDS is
  // "CCloseDS". Case and spelling are part of the word, as in "Checkusum10OK".
  const std::pair<QLatin1StringView, const char*> cases[] = {
      {GC_CHeartBeat, "HeartBeat"}, {GC_CMouse, "Mouse"},         {GC_CNoGUI, "NoGUI"},
      {GC_RERIGHTS, "RERIGHTS"},    {GC_CORIGHTS, "CORIGHTS"},    {GC_ConnCloseDS, "CCloseDS"},
      {GC_MonRES, "MonRes"},        {GC_MonCHA, "MonCHA"},        {GC_FileLocked, "FileLocked"},
      {GC_Checkusum10OK, "Checkusum10OK"}, {GC_RCPFILE, "RCPFILE"}, {GC_PrivateMode, "PRVMode"},
      {GC_CLIPTXT, "CLIPTXT"},      {GC_CLIPFILE, "CLIPFILE"}};
  for (const auto& [word, text] : cases) EXPECT_EQ(QString(word), QString::fromLatin1(text));
  EXPECT_EQ(GC_IsHost, QChar(u'H'));
  EXPECT_EQ(GC_Control, QChar(u'C'));
}

TEST(Declarations, HostDescriptionFromItsSixteenValues) {
  // Fourteen texts and then two flags are passed by position, so the compiler accepts two swapped
  // texts. All the texts differ and the flags are opposite, so a swap fails in the getters below.
  const THostPC pc("123456789", "pw", "desk", "the desk", "192.168.1.2", "203.0.113.9", "40703004", "IT", "10.0",
                   "Windows 10 Pro", "Acme", "anna", "1920", "1080", true, false);
  EXPECT_EQ(pc.getIdRemote(), "123456789");
  EXPECT_EQ(pc.getPasswordRemote(), "pw");
  EXPECT_EQ(pc.getPCName(), "desk");
  EXPECT_EQ(pc.getPCDescription(), "the desk");
  EXPECT_EQ(pc.getIpAddressLan(), "192.168.1.2");
  EXPECT_EQ(pc.getIpAddressPublic(), "203.0.113.9");
  EXPECT_EQ(pc.getVersionRemote(), "40703004");
  EXPECT_EQ(pc.getCountry(), "IT");
  EXPECT_EQ(pc.getOsVersionNumber(), "10.0");
  EXPECT_EQ(pc.getOsVersionFull(), "Windows 10 Pro");
  EXPECT_EQ(pc.getOrganizzationName(), "Acme");
  EXPECT_EQ(pc.getUsername(), "anna");
  EXPECT_EQ(pc.getScreenWidth(), "1920");
  EXPECT_EQ(pc.getScreenHeight(), "1080");
  EXPECT_TRUE(pc.getServiceInstalled());
  EXPECT_FALSE(pc.getShareFiles());
  // What the values do not name keeps its start.
  EXPECT_EQ(pc.getNumMonitor(), 1);
  // Unset texts start empty and the RAM at 0, while the monitor count starts at 1.
  EXPECT_TRUE(pc.getGuidRemote().isEmpty());
  EXPECT_TRUE(pc.getLanguage().isEmpty());
  EXPECT_FALSE(pc.getIsOnBook());
  EXPECT_EQ(pc.getPcRam(), 0);
}

}  // namespace
