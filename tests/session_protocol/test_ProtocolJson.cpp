// The JSON words as they go on the wire, and how their members are read back.

#include <gtest/gtest.h>

#include <optional>

#include "QXTCDesktopControl.h"
#include "QXTCProtocolJson.h"
#include "QXTCProtocolWords.h"

namespace {

// Pins protocol text as exact strings, then checks how words are read, looked up and refused. A
// word travels either as pipe-separated fields, found through FindWordRule, or as a JSON object,
// found by its command name through FindJsonRule. Both lookups end in a TWordRule row, and
// WordRefusal weighs that row against the sender and the sharing settings, giving null or a
// reason. The tests share no state, so they can run in any order.
TEST(ProtocolJson, EveryBuilderWritesItsGoldenText) {
  // Whole texts are compared, so member order, spelling and quoting all count: numbers and flags
  // travel as strings, "1" or "0". An empty Text or DestPath is left out in these rows, while an
  // empty FileCompression is still written as "". The size 5000000000 does not fit in 32 bits, so
  // it shows that FileSize keeps its full value.
  const struct {
    QString built;
    const char* golden;
  } cases[] = {
      {JsonCmd_SimulateInput("K|65|1", "it-IT"),
       R"({"Command":"SimulateInput","Value":"K|65|1","KeyboardLayout":"it-IT"})"},
      {JsonCmd_LogonActive("pässwörd/1"), R"({"Command":"LogonActive","Text":"pässwörd/1"})"},
      {JsonCmd_LogonActiveStatus(true, "t"), R"({"Command":"LogonActive","Text":"t","Status":"1"})"},
      {JsonCmd_LogonActiveStatus(false, ""), R"({"Command":"LogonActive","Status":"0"})"},
      {JsonCmd_FileComplete('C', "F1"), R"({"Command":"FileComplete","FileId":"F1","CallerType":"C"})"},
      {JsonCmd_SendMeFile("F1", "/home/a b/x.txt", "", "H", 16000, "Z", 2, true, false),
       R"({"Command":"SendMeFile","CallerType":"H","FileId":"F1","Fname":"/home/a b/x.txt","Attempt":"2",)"
       R"("LungChunk":"16000","OnFileTransfer":"1","OnClipboard":"0","FileCompression":"Z"})"},
      {JsonCmd_SendMeFile("F1", "x", "/tmp/d", "C", 1, "", 1, false, true),
       R"({"Command":"SendMeFile","CallerType":"C","FileId":"F1","Fname":"x","DestPath":"/tmp/d","Attempt":"1",)"
       R"("LungChunk":"1","OnFileTransfer":"0","OnClipboard":"1","FileCompression":""})"},
      {JsonCmd_SendMeDir("/a", "/b"), R"({"Command":"SendMeDir","Fname":"/a","DestPath":"/b"})"},
      {JsonCmd_ReceiveFile("f", "", 5000000000LL, 3, 4, true, true),
       R"({"Command":"ReceiveFile","Fname":"f","FileSize":"5000000000","Attempt":"3","LungChunk":"4",)"
       R"("OnFileTransfer":"1","OnClipboard":"1"})"},
      {JsonCmd_FileLocked("F", 7, false), R"({"Command":"FileLocked","FileId":"F","FileSize":"7","OnFileTransfer":"0"})"},
      {JsonCmd_InfoFile('H', "F", 3, "abc", "12", 100, true, "32", "2026-01-02", "Z", true),
       R"({"Command":"InfoFile","CallerType":"H","FileId":"F","NChunks":"3","FCheckSum":"abc","FileSize":"100",)"
       R"("FLastChunkSize":"12","FileInUse":"1","FileAttribute":"32","FLastWrite":"2026-01-02",)"
       R"("FileCompression":"Z","OnFileTransfer":"1"})"},
      {JsonCmd_SendMeChunk('C', "F", 9, "ck"),
       R"({"Command":"SendMeChunk","CallerType":"C","FileId":"F","ReqChunk":"9","FCheckSum":"ck"})"},
      {JsonCmd_CheckingFile('C', "F"), R"({"Command":"CheckingFile","CallerType":"C","FileId":"F"})"},
      {JsonCmd_VerFFailed('H', 'R', "F", "n", 1, false, true, false),
       R"({"Command":"VerFFailed","CallerType":"H","FileId":"F","Fname":"n","FileSize":"1","FileInUse":"0",)"
       R"("OnFileTransfer":"1","OnClipboard":"0","TransferType":"R"})"},
      {JsonCmd_StopTransferFile("F"), R"({"Command":"StopTransferFile","FileId":"F"})"},
      {JsonCmd_IsVerifyEnded('C', "F"), R"({"Command":"IsVerifyEnded","CallerType":"C","FileId":"F"})"},
      {JsonCmd_SendFile('H', "F"), R"({"Command":"SendFile","CallerType":"H","FileId":"F"})"},
      {JsonCmd_FileError('C', "F"), R"({"Command":"FileError","CallerType":"C","FileId":"F"})"},
      {JsonCmd_ProgFile('C', 'S', "F", "n", 10, "/d", 50, 5, 20, 3, true, false),
       R"({"Command":"ProgFile","CallerType":"C","TransferType":"S","FileId":"F","Fname":"n","FileSize":"10",)"
       R"("DestPath":"/d","FileProg":"50","ByteReceive":"5","MSEcToReceiveChunk":"20","RealLengthLastChunk":"3",)"
       R"("OnFileTransfer":"1","OnClipboard":"0"})"},
      {JsonCmd_RCPFILE("/p/doc.pdf", "PC"), R"({"Command":"RCPFILE","Fname":"/p/doc.pdf","DeviceType":"PC"})"},
      // Quotes and backslashes are escaped, characters outside the BMP written as they are.
      {JsonCmd_LogonActive(QString::fromUtf8("a\"b\\c😀")), "{\"Command\":\"LogonActive\",\"Text\":\"a\\\"b\\\\c😀\"}"},
  };
  // toStdString gives UTF-8, so accented letters and the emoji are compared byte for byte with the
  // literals. EXPECT_EQ lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.built.toStdString(), std::string(c.golden));
}

TEST(ProtocolJson, OnlyJsonDocumentsParse) {
  // A pipe word, empty text, cut-off objects and a bare word are all refused. "{}x" shows that a
  // complete document followed by extra text is refused too.
  for (const char* text : {"|Exec|CCall|", "", "{", "{\"Command\":1", "Command", "{}x"})
    EXPECT_FALSE(ParseProtocolJson(QString::fromUtf8(text))) << text;
  // Any complete JSON value parses, even an array or a number. A successful parse therefore does
  // not prove that the value is an object or has a Command member.
  for (const char* text : {"{}", "[]", "42", "\"s\"", "{\"Command\":\"X\"}"})
    EXPECT_TRUE(ParseProtocolJson(QString::fromUtf8(text))) << text;
}

TEST(ProtocolJson, MembersReadWithTheirDefaults) {
  // The result is dereferenced without a check, so this text has to stay valid JSON.
  const auto j = *ParseProtocolJson(R"({"Command":"X","N":"12","Bad":"1x","Flag":"1","Zero":"0","C":"Hq","E":""})");
  EXPECT_EQ(JsonInt(j, "N", 1), 12);
  // A number has to be good as a whole: "1x" gives the default 7, not its leading 1.
  EXPECT_EQ(JsonInt(j, "Bad", 7), 7);
  EXPECT_EQ(JsonInt(j, "Missing", 5), 5);
  // The default is the opposite of the stored flag here and on the next line, so a reader that
  // merely returned its default would fail.
  EXPECT_TRUE(JsonFlag(j, "Flag", false));
  EXPECT_FALSE(JsonFlag(j, "Zero", true));
  EXPECT_TRUE(JsonFlag(j, "Missing", true));
  // Only the first character of "Hq" is taken. An empty member has none and reads as nullopt, just
  // like a missing one.
  EXPECT_EQ(JsonChar(j, "C"), QChar('H'));
  EXPECT_EQ(JsonChar(j, "E"), std::nullopt);
  EXPECT_EQ(JsonChar(j, "Missing"), std::nullopt);
  EXPECT_EQ(JsonText(j, "Missing", "d"), "d");
  // A builder's text reads back member for member.
  const auto back = *ParseProtocolJson(JsonCmd_SendMeFile("F", "x", "", "H", 0, "", 1, true, false));
  // The empty destination was never written. JsonText gives "" for it, as it would for an empty
  // member, so only JsonHas can tell the two apart.
  EXPECT_FALSE(JsonHas(back, "DestPath"));
  EXPECT_EQ(JsonText(back, "DestPath"), "");
  // A written "0" is a real value and must win over the default 1.
  EXPECT_EQ(JsonInt(back, "LungChunk", 1), 0);
}

TEST(ProtocolWords, HostAnswersKeepTheirForm) {
  EXPECT_EQ(RightsText(true, false, false), "|CORIGHTS|1|0|0|");
  EXPECT_EQ(RightsText(false, true, true), "|CORIGHTS|0|1|1|");
}

TEST(ProtocolWords, JsonCommandsAreFoundOnlyInTheirOwnForm) {
  const TWordRule* input = FindJsonRule(u"SimulateInput");
  // ASSERT ends the test here on a null row, before the lines below dereference it.
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->Parser, TWordParser::Json);
  EXPECT_EQ(input->Right, TWordRight::Control);
  EXPECT_EQ(input->From, TWordFrom::Control);
  ASSERT_NE(FindJsonRule(u"LogonActive"), nullptr);
  // The pipe form of a JSON command is no word, and a pipe word is no JSON command.
  EXPECT_EQ(FindWordRule(QStringLiteral("|SimulateInput|x|").split('|')), nullptr);
  EXPECT_EQ(FindWordRule(QStringLiteral("|LogonActive|x|").split('|')), nullptr);
  EXPECT_EQ(FindJsonRule(u"GetClip"), nullptr);
  EXPECT_EQ(FindJsonRule(u"simulateinput"), nullptr);
}

TEST(ProtocolWords, TheTableFindsWordsAndTheirSubWords) {
  // Splitting "|Exec|CCall|" gives "", "Exec", "CCall", "", so the word sits at index 1 and its
  // sub-word at index 2.
  const auto rule = [](const char* text) { return FindWordRule(QString::fromUtf8(text).split('|')); };
  ASSERT_NE(rule("|Exec|CRebPC|"), nullptr);
  EXPECT_EQ(rule("|Exec|CRebPC|")->Right, TWordRight::Control);
  EXPECT_EQ(rule("|Exec|CCall|")->Right, TWordRight::None);
  // An unknown sub-word finds no row at all; it does not fall back to another Exec row with that
  // row's right.
  EXPECT_EQ(rule("|Exec|Unknown|"), nullptr);
  // The field after the word can decide the right: CRBlScr with 0 needs Control, with 2 it needs
  // none.
  EXPECT_EQ(rule("|CRBlScr|0|")->Right, TWordRight::Control);
  EXPECT_EQ(rule("|CRBlScr|2|")->Right, TWordRight::None);
  EXPECT_EQ(rule("|exec|CCall|"), nullptr);  // words compare case-sensitively
  // Without the leading pipe the word lands at index 0, where it is not recognised.
  EXPECT_EQ(rule("Exec"), nullptr);
  EXPECT_TRUE(IsFileWord(u"SendMeFile"));
  EXPECT_FALSE(IsFileWord(u"GetClip"));
}

// The file words are rows of the one table: who may send each, and the refusal the dispatcher
// logs. A file a controller sends back for this side's clipboard goes with the clipboard's
// sharing, without file sharing; every other offer still needs file sharing.
TEST(ProtocolWords, FileWordsAreRefusedByTheirRows) {
  // The flags are positional. The cases below show their effect: clearing the last one brings "no
  // file sharing", clearing the fourth as well brings "view only", and with all four false the
  // sender is unknown.
  const TQXTCWordSender files{"C", true, false, true, true};
  const TQXTCWordSender noFiles{"C", true, false, true, false};
  const TQXTCWordSender viewOnly{"C", true, false, false, false};
  const TQXTCWordSender host{"H", false, true, false, false};
  const TQXTCWordSender stranger{"U", false, false, false, false};
  // After the split, index 7 holds the clipboard flag "1" and index 8 the transfer flag "0".
  // Dropping the final pipe removes only the empty last field, so both flags keep their places.
  const QString clip = "|ReceiveFile|/c/a.txt||1|1000|5|1|0|";
  // The argument for %1 brings its own trailing comma, so an empty argument leaves valid JSON with
  // OnFileTransfer absent.
  const QString json = R"({"Command":"ReceiveFile","Fname":"/c/a.txt",%1"OnClipboard":"1"})";
  struct Case {
    const char* name;
    QString text;  // a pipe word, or a JSON command
    TQXTCWordSender from;
    bool shareClipboard;
    // Null means the word is let through; otherwise this is the exact reason expected.
    const char* why;
  };
  // Several senders fail more than one check, which fixes the order of the reasons: unknown
  // sender, then wrong direction, then view only, then no file sharing. For example, viewOnly also
  // lacks file sharing, yet browsing reports "view only".
  const Case cases[] = {
      {"browse", "|DFile|/x|", files, false, nullptr},
      {"browse without file sharing", "|DFile|/x|", noFiles, true, "no file sharing"},
      {"browse, view only", "|DFile|/x|", viewOnly, true, "view only"},
      {"browse from a host", "|DFile|/x|", host, true, "wrong direction"},
      {"browse from a stranger", "|DFile|/x|", stranger, true, "unknown sender"},
      {"a browse answer from a controller", "|FsDeleted|/x|", files, true, "wrong direction"},
      {"a host's request (its own checks follow)", "|SendMeFile|H|/x|", host, false, nullptr},
      {"a request without file sharing", "|SendMeFile|C|/x|", noFiles, true, "no file sharing"},
      {"a host pushes", "|ReceiveFile|/x|/in|1|1000|5|0|1|", host, true, "wrong direction"},
      {"a host's clipboard stop from a controller", "|STCLFI|id|", files, true, "wrong direction"},
      {"a transfer word from a stranger", "|InfoFile|C|id|", stranger, true, "unknown sender"},
      {"a transfer word, view only", "|InfoFile|C|id|", viewOnly, false, nullptr},
      {"clipboard file", clip, noFiles, true, nullptr},
      {"clipboard file, seven fields", "|ReceiveFile|/c/a.txt||1|1000|5|1|0", noFiles, true, nullptr},
      {"clipboard file with file sharing", clip, files, false, nullptr},
      {"plain file", "|ReceiveFile|/c/a.txt|/in|1|1000|5|0|1|", noFiles, true, "no file sharing"},
      {"both flags", "|ReceiveFile|/c/a.txt|/in|1|1000|5|0|0|", noFiles, true, "no file sharing"},
      {"clipboard flag, transfer flag absent", "|ReceiveFile|/c/a.txt|", noFiles, true, "no file sharing"},
      {"clipboard not shared", clip, noFiles, false, "no file sharing"},
      {"clipboard file, view only", clip, viewOnly, true, "view only"},
      {"clipboard file from a host", clip, host, true, "wrong direction"},
      {"JSON clipboard file", json.arg(R"("OnFileTransfer":"0",)"), noFiles, true, nullptr},
      {"JSON plain file", json.arg(R"("OnFileTransfer":"1",)"), noFiles, true, "no file sharing"},
      {"JSON, transfer flag absent", json.arg(""), noFiles, true, "no file sharing"},
  };
  for (const Case& c : cases) {
    const QStringList parts = c.text.split('|');
    std::optional<nlohmann::ordered_json> j;
    if (c.text.startsWith('{')) j = nlohmann::ordered_json::parse(c.text.toStdString());
    // The JSON name is fixed because every JSON case is built from the one ReceiveFile template.
    const TWordRule* rule = j ? FindJsonRule(u"ReceiveFile") : FindWordRule(parts);
    ASSERT_NE(rule, nullptr) << c.name;
    // EXPECT_STREQ accepts null against null and fails null against text, so one check covers both
    // outcomes. The last argument is null for a pipe word.
    EXPECT_STREQ(WordRefusal(*rule, c.from, c.from.Files, c.shareClipboard, parts, j ? &*j : nullptr), c.why)
        << c.name;
  }
  // The file-transfer words name their handler in the file transfer; the browse words do not.
  ASSERT_NE(FindFileTransferRule(u"Checkusum10OK"), nullptr);
  EXPECT_EQ(FindFileTransferRule(u"Checkusum10OK")->Command, TFileCommand::GroupHeld);
  // DFile has a row in the word table, as the browse cases show, yet this lookup must not return
  // it.
  EXPECT_EQ(FindFileTransferRule(u"DFile"), nullptr);
  EXPECT_EQ(FindFileTransferRule(u"GetClip"), nullptr);
}

}  // namespace
