// The file-transfer commands as they go on the wire, byte for byte, through both names they are
// written under (FT_Cmd_* of the file transfer, JsonCmd_* of the session), and the chunk
// header's 48 bytes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "QXTCFileTransferMessages.h"
#include "QXTCProtocolJson.h"

namespace {

// Thirty-two characters, the room the chunk header has for an id: caller 1 + id 32 + chunk number
// 9 + length 6 = 48 bytes. ChunkHeaderBytes cuts it to 31 to get a refusal, so its length must
// stay 32.
const QString kId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// text is what a writer returned and bytes is what it must become; name is only printed on a
// mismatch.
struct Row {
  const char* name;
  QString text;
  QByteArray bytes;  // UTF-8 on the wire
};

void ExpectRows(const std::initializer_list<Row>& rows) {
  // Whole byte arrays are compared, so a lost closing pipe or a changed key order fails as surely
  // as a wrong value. EXPECT_EQ lets the loop go on, and one run lists each broken row.
  for (const Row& r : rows) EXPECT_EQ(r.text.toUtf8(), r.bytes) << r.name;
}

// A false first argument picks the pipe form: the command word, then the fields by position, with
// a pipe before the first and after the last. There are no key names, so an empty field still has
// to hold its place: the empty destination of ReceiveFile gives the two pipes in a row before 3.
// Checkusum10OK and FT_Cmd_PipeId take no such flag.
TEST(FileTransferCommands, PipeFormsOfTheFileTransfer) {
  // The id is made of ASCII digits and letters, so Latin-1 and UTF-8 give the same bytes for it.
  const QByteArray id = kId.toLatin1();
  // Flags follow no single pattern here, so read the row before touching an argument. The closing
  // false, true of ReceiveFile goes out as 1|0, but that of VerFFailed as 0|1. InfoFile writes its
  // true before 128 as 0 and its false after 128 as 1, while ProgFile's true and false stay 1 and
  // 0. The sizes 9876543210 and 5000000000 are past 32 bits (4294967295), so a size narrowed on
  // the way would fail its row.
  ExpectRows({
      {"ReceiveFile", FT_Cmd_ReceiveFile(false, "/a/b c.txt", "", 3, 60000, 9876543210LL, false, true),
       "|ReceiveFile|/a/b c.txt||3|60000|9876543210|1|0|"},
      {"SendMeFile", FT_Cmd_SendMeFile(false, 'C', "/a/\xC3\xA9.txt", kId, "/d/", 1, 60000, true, false, "NCOMP"),
       "|SendMeFile|C|/a/\xC3\xA9.txt|" + id + "|/d/|1|60000|0|1|NCOMP|"},
      {"SendMeDir", FT_Cmd_SendMeDir(false, "/src/dir", "/dst/"), "|SendMeDir|/src/dir|/dst/|"},
      {"FileLocked", FT_Cmd_FileLocked(false, kId, false, 0), "|FileLocked|" + id + "|1|0|"},
      {"InfoFile",
       FT_Cmd_InfoFile(false, 'H', kId, 0, "", 0, 0, true, 128, false, "20261213101010", "ZLIB"),
       "|InfoFile|H|" + id + "|0||0|0|0|128|1|20261213101010|ZLIB|"},
      {"FileError", FT_Cmd_FileError(false, 'C', kId), "|FileError|C|" + id + "|"},
      {"SendFile", FT_Cmd_SendFile(false, 'H', kId), "|SendFile|H|" + id + "|"},
      {"SendMeChunk", FT_Cmd_SendMeChunk(false, 'H', kId, 0, "-1"), "|SendMeChunk|H|" + id + "|0|-1|"},
      {"Checkusum10OK", FT_Cmd_Checkusum10OK('C', kId, 999999999), "|Checkusum10OK|C|" + id + "|999999999|"},
      {"ProgFile",
       FT_Cmd_ProgFile(false, kId, "123456789", 5000000000LL, "f|g", "/d/", 'S', 1, 2, true, 'C', 0, 60000, false),
       "|ProgFile|" + id + "|123456789|5000000000|f|g|/d/|S|1|2|1|C|0|60000|0|"},
      {"CheckingFile", FT_Cmd_CheckingFile(false, 'H', kId), "|CheckingFile|H|" + id + "|"},
      {"FileComplete", FT_Cmd_FileComplete(false, 'H', kId, false), "|FileComplete|H|" + id + "|"},
      {"FileComplete finalised", FT_Cmd_FileComplete(false, 'H', kId, true), "|FileComplete|H|" + id + "|0|"},
      {"VerFFailed", FT_Cmd_VerFFailed(false, 'C', kId, false, "n", 0, 'U', false, true),
       "|VerFFailed|C|" + id + "|1|n|0|U|0|1|"},
      {"IsVerifyEnded", FT_Cmd_IsVerifyEnded(false, 'C', kId), "|IsVerifyEnded|C|" + id + "|"},
      {"StopTransferFile", FT_Cmd_StopTransferFile(false, kId), "|StopTransferFile|" + id + "|"},
      {"STCLFI", FT_Cmd_PipeId("STCLFI", kId), "|STCLFI|" + id + "|"},
      {"STRECLI", FT_Cmd_PipeId("STRECLI", kId), "|STRECLI|" + id + "|"},
      {"RCPFILE", FT_Cmd_RCPFILE(false, "/tmp/p.pdf", "PC"), "|RCPFILE|/tmp/p.pdf|PC|"},
  });
}

// The same writers with true first give an object with a fixed key order, in which numbers and
// flags are texts too: a size of 12 is "12", a false flag "0". Flags keep their sense here:
// FileLocked called with false writes OnFileTransfer as 0, where its pipe row has 1 right after
// the id. The flag that adds a last 0 to the pipe FileComplete adds no key here.
TEST(FileTransferCommands, JsonFormsOfTheFileTransfer) {
  const QByteArray id = kId.toLatin1();
  ExpectRows({
      {"ReceiveFile without a destination",
       FT_Cmd_ReceiveFile(true, "/a/\"q\".txt", "", 2, 60000, 12, false, true),
       R"({"Command":"ReceiveFile","Fname":"/a/\"q\".txt","FileSize":"12","Attempt":"2","LungChunk":"60000","OnFileTransfer":"0","OnClipboard":"1"})"},
      {"SendMeFile", FT_Cmd_SendMeFile(true, 'H', "/a/\xC3\xA9", kId, "/d/", 1, 60000, false, true, "ZLIB"),
       R"({"Command":"SendMeFile","CallerType":"H","FileId":")" + id +
           R"(","Fname":"/a/)" "\xC3\xA9" R"(","DestPath":"/d/","Attempt":"1","LungChunk":"60000","OnFileTransfer":"0","OnClipboard":"1","FileCompression":"ZLIB"})"},
      {"SendMeDir keeps an empty destination", FT_Cmd_SendMeDir(true, "/src", ""),
       R"({"Command":"SendMeDir","Fname":"/src","DestPath":""})"},
      {"FileLocked", FT_Cmd_FileLocked(true, kId, false, 77),
       R"({"Command":"FileLocked","FileId":")" + id + R"(","FileSize":"77","OnFileTransfer":"0"})"},
      {"FileError", FT_Cmd_FileError(true, 'C', kId),
       R"({"Command":"FileError","CallerType":"C","FileId":")" + id + R"("})"},
      {"SendFile", FT_Cmd_SendFile(true, 'H', kId),
       R"({"Command":"SendFile","CallerType":"H","FileId":")" + id + R"("})"},
      {"SendMeChunk", FT_Cmd_SendMeChunk(true, 'C', kId, 21, "abc"),
       R"({"Command":"SendMeChunk","CallerType":"C","FileId":")" + id + R"(","ReqChunk":"21","FCheckSum":"abc"})"},
      {"ProgFile", FT_Cmd_ProgFile(true, kId, "123", 100, "f", "/d/", 'R', 10, 20, true, 'H', 5, 7, false),
       R"({"Command":"ProgFile","CallerType":"H","TransferType":"R","FileId":")" + id +
           R"(","Fname":"f","FileSize":"100","DestPath":"/d/","FileProg":"20","ByteReceive":"10","MSEcToReceiveChunk":"5","RealLengthLastChunk":"7","OnFileTransfer":"0","OnClipboard":"1"})"},
      {"CheckingFile", FT_Cmd_CheckingFile(true, 'C', kId),
       R"({"Command":"CheckingFile","CallerType":"C","FileId":")" + id + R"("})"},
      {"FileComplete has one form", FT_Cmd_FileComplete(true, 'C', kId, true),
       R"({"Command":"FileComplete","FileId":")" + id + R"(","CallerType":"C"})"},
      {"VerFFailed", FT_Cmd_VerFFailed(true, 'H', kId, true, "n", 3, 'S', true, false),
       R"({"Command":"VerFFailed","CallerType":"H","FileId":")" + id +
           R"(","Fname":"n","FileSize":"3","FileInUse":"1","OnFileTransfer":"1","OnClipboard":"0","TransferType":"S"})"},
      {"IsVerifyEnded", FT_Cmd_IsVerifyEnded(true, 'H', kId),
       R"({"Command":"IsVerifyEnded","CallerType":"H","FileId":")" + id + R"("})"},
      {"StopTransferFile", FT_Cmd_StopTransferFile(true, kId),
       R"({"Command":"StopTransferFile","FileId":")" + id + R"("})"},
      {"RCPFILE", FT_Cmd_RCPFILE(true, "/tmp/p.pdf", "PC"),
       R"({"Command":"RCPFILE","Fname":"/tmp/p.pdf","DeviceType":"PC"})"},
  });
}

// The JsonCmd_* writers have no form flag and give JSON only. Their arguments stand in another
// order, and swapped integers still compile: in JsonCmd_ReceiveFile 3, 1, 60000 are size, attempt
// and chunk length, while in FT_Cmd_ReceiveFile 2, 60000, 12 are attempt, chunk length and size.
TEST(FileTransferCommands, JsonFormsOfTheSession) {
  const QByteArray id = kId.toLatin1();
  // The place of CallerType is pinned too: FileComplete writes it after FileId, the other rows
  // that have one write it right after Command. InfoFile takes the last chunk size, the text "7",
  // ahead of the file size 120007, yet writes FileSize first.
  ExpectRows({
      {"FileComplete", JsonCmd_FileComplete('H', kId),
       R"({"Command":"FileComplete","FileId":")" + id + R"(","CallerType":"H"})"},
      {"SendMeFile without a destination",
       JsonCmd_SendMeFile(kId, "/a/b", "", "C", 60000, "NCOMP", 1, true, false),
       R"({"Command":"SendMeFile","CallerType":"C","FileId":")" + id +
           R"(","Fname":"/a/b","Attempt":"1","LungChunk":"60000","OnFileTransfer":"1","OnClipboard":"0","FileCompression":"NCOMP"})"},
      {"SendMeDir", JsonCmd_SendMeDir("/src", "/dst/"), R"({"Command":"SendMeDir","Fname":"/src","DestPath":"/dst/"})"},
      {"ReceiveFile", JsonCmd_ReceiveFile("x", "/d/", 3, 1, 60000, true, false),
       R"({"Command":"ReceiveFile","Fname":"x","DestPath":"/d/","FileSize":"3","Attempt":"1","LungChunk":"60000","OnFileTransfer":"1","OnClipboard":"0"})"},
      {"FileLocked", JsonCmd_FileLocked(kId, 9, true),
       R"({"Command":"FileLocked","FileId":")" + id + R"(","FileSize":"9","OnFileTransfer":"1"})"},
      {"InfoFile", JsonCmd_InfoFile('C', kId, 2, "-1", "7", 120007, false, "32", "20240102030405", "ZLIB", true),
       R"({"Command":"InfoFile","CallerType":"C","FileId":")" + id +
           R"(","NChunks":"2","FCheckSum":"-1","FileSize":"120007","FLastChunkSize":"7","FileInUse":"0","FileAttribute":"32","FLastWrite":"20240102030405","FileCompression":"ZLIB","OnFileTransfer":"1"})"},
      {"SendMeChunk", JsonCmd_SendMeChunk('H', kId, 11, "sum"),
       R"({"Command":"SendMeChunk","CallerType":"H","FileId":")" + id + R"(","ReqChunk":"11","FCheckSum":"sum"})"},
      {"CheckingFile", JsonCmd_CheckingFile('C', kId),
       R"({"Command":"CheckingFile","CallerType":"C","FileId":")" + id + R"("})"},
      {"VerFFailed", JsonCmd_VerFFailed('C', 'R', kId, "n", 4, false, true, true),
       R"({"Command":"VerFFailed","CallerType":"C","FileId":")" + id +
           R"(","Fname":"n","FileSize":"4","FileInUse":"0","OnFileTransfer":"1","OnClipboard":"1","TransferType":"R"})"},
      {"StopTransferFile", JsonCmd_StopTransferFile(kId),
       R"({"Command":"StopTransferFile","FileId":")" + id + R"("})"},
      {"IsVerifyEnded", JsonCmd_IsVerifyEnded('C', kId),
       R"({"Command":"IsVerifyEnded","CallerType":"C","FileId":")" + id + R"("})"},
      {"SendFile", JsonCmd_SendFile('C', kId), R"({"Command":"SendFile","CallerType":"C","FileId":")" + id + R"("})"},
      {"FileError", JsonCmd_FileError('H', kId),
       R"({"Command":"FileError","CallerType":"H","FileId":")" + id + R"("})"},
      {"ProgFile", JsonCmd_ProgFile('C', 'S', kId, "/f\xC3\xA9", 1000000, "/tmp", 50, 500000, 20, 63000, true, false),
       R"({"Command":"ProgFile","CallerType":"C","TransferType":"S","FileId":")" + id +
           R"(","Fname":"/f)" "\xC3\xA9" R"(","FileSize":"1000000","DestPath":"/tmp","FileProg":"50","ByteReceive":"500000","MSEcToReceiveChunk":"20","RealLengthLastChunk":"63000","OnFileTransfer":"1","OnClipboard":"0"})"},
      {"RCPFILE", JsonCmd_RCPFILE("/tmp/p.pdf", "PC"),
       R"({"Command":"RCPFILE","Fname":"/tmp/p.pdf","DeviceType":"PC"})"},
      // A missing character is an empty text in the session's form.
      {"no caller", JsonCmd_CheckingFile(QChar(), kId),
       R"({"Command":"CheckingFile","CallerType":"","FileId":")" + id + R"("})"},
  });
}

// Two calls that mean the same must give equal text. The arguments are matched by meaning and not
// by place, so a change to either signature has to be carried over here by hand.
TEST(FileTransferCommands, BothNamesWriteTheSameJson) {
  EXPECT_EQ(JsonCmd_SendMeChunk('C', kId, 3, "s"), FT_Cmd_SendMeChunk(true, 'C', kId, 3, "s"));
  // The session passes the last chunk size and the attribute as texts, "5" and "0", the file
  // transfer as numbers. OnFileTransfer is the closing false of the first call and the false
  // before the empty last-write time in the second.
  EXPECT_EQ(JsonCmd_InfoFile('H', kId, 1, "x", "5", 5, true, "0", "", "NCOMP", false),
            FT_Cmd_InfoFile(true, 'H', kId, 1, "x", 5, 5, true, 0, false, "", "NCOMP"));
  // FileProg 4 and ByteReceive 3 change places between the signatures. The closing false, true
  // here are OnFileTransfer and OnClipboard; the other call has the clipboard's true before 'C'
  // and the false at its end.
  EXPECT_EQ(JsonCmd_ProgFile('C', 'R', kId, "f", 9, "/d", 4, 3, 2, 1, false, true),
            FT_Cmd_ProgFile(true, kId, "p", 9, "f", "/d", 'R', 3, 4, true, 'C', 2, 1, false));
}

// The header has no separators: a reader finds each part by its offset, so both numbers are padded
// with zeros on the left to a fixed width.
TEST(FileTransferCommands, ChunkHeaderBytes) {
  const QByteArray id = kId.toLatin1();
  EXPECT_EQ(FT_MakeChunkHeader('H', kId, 0, 0), "H" + id + "000000000000000");
  // Fifteen nines are nine for the chunk number and six for FT_MaxPayload, which is thus 999999,
  // the largest length its field can hold.
  EXPECT_EQ(FT_MakeChunkHeader('C', kId, 999999999, FT_MaxPayload), "C" + id + "999999999999999");
  QByteArray h = FT_MakeChunkHeader('C', kId, 12, 60000);
  EXPECT_EQ(h, "C" + id + "000000012060000");
  // The numbers are rewritten in the same array while caller and id stay, so one header can serve
  // chunk after chunk: 13 becomes 000000013 and 5 becomes 000005.
  FT_SetChunkHeaderNumbers(h, 13, 5);
  EXPECT_EQ(h, "C" + id + "000000013000005");
  // Numbers that do not fit leave the header as it was.
  FT_SetChunkHeaderNumbers(h, 1000000000, 5);
  // 1000000000 has ten digits for a field of nine, so the 13 of the call before is still there.
  EXPECT_EQ(h, "C" + id + "000000013000005");
  // Each case breaks one rule and keeps the other values in range, so the refusal can have no
  // other cause. FT_MaxPayload + 1 is 1000000, one digit too many.
  const struct {
    const char* name;
    QChar caller;
    QString fileId;
    int chunk, length;
  } refused[] = {
      {"negative chunk", 'C', kId, -1, 0},
      {"chunk over nine digits", 'C', kId, 1000000000, 0},
      {"negative length", 'C', kId, 0, -1},
      {"length over six digits", 'C', kId, 0, FT_MaxPayload + 1},
      {"id of 31", 'C', kId.left(31), 0, 0},
      {"caller outside ASCII", QChar(0x00E9), kId, 0, 0},
  };
  // An empty array is the sign of a refusal and nothing is thrown, so a caller has to test for it
  // before sending.
  for (const auto& r : refused) EXPECT_TRUE(FT_MakeChunkHeader(r.caller, r.fileId, r.chunk, r.length).isEmpty()) << r.name;
}

}  // namespace
