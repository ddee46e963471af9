// The lines of the sibling pipes byte for byte: what the viewers write to the main program and
// what the main program writes to them. Key order, number-as-text and escapes are the peers'
// contract, so every line with fields is pinned here.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QXTCPipeCodec.h"

using nlohmann::ordered_json;

namespace {

// The line as plain bytes for comparison; the expected texts show that it carries no line end of
// its own.
std::string line(const ordered_json& j) { return PipeLine(j).toStdString(); }

struct Golden {
  const char* name;
  // With got as a std::string the comparison with want is by content; two char pointers would be
  // compared by address.
  std::string got;
  const char* want;
};

}  // namespace

// A peer reads numbers and flags as texts, so the integer 0 given to PipeCandidate must come out
// as "0" and a true flag as "1".
TEST(PipeLines, GoldenBytesOfTheLinesAViewerWrites) {
  // Line ends in the sdp become \r\n escapes, which keeps the message on one line, and slashes
  // stay as they are. UPDSST always has img_name when its image flag is true, but the width,
  // height and buffer size follow only if that name is not empty. The rows built from bare key
  // lists, from CONSTAT on, pin what PipeLine itself does: it keeps the order in which keys were
  // given, where a plain nlohmann::json would sort them, and it doubles backslashes and escapes
  // quotes.
  const Golden cases[] = {
      {"createsuccess", line(PipeCreateSuccess("answer", "v=0\r\na=x/y\r\n")),
       R"({"command":"createsuccess","type":"answer","sdp":"v=0\r\na=x/y\r\n"})"},
      {"candidate",
       line(PipeCandidate(0, "0", "candidate:1 1 UDP 9 127.0.0.1 5000 typ host")),
       R"({"command":"candidate","label":"0","id":"0","candidate":"candidate:1 1 UDP 9 127.0.0.1 5000 typ host"})"},
      {"CONTOHOST asked", line(PipeConToHostAsk("123456789")),
       R"({"command":"CONTOHOST","id":"123456789"})"},
      {"UPDSST without picture",
       line(TPipeThumbnail{"123456789", 42, true, QString(), 0, 0, 0}.Encode()),
       R"({"command":"UPDSST","id":"123456789","time_passed":"42","img_name":""})"},
      {"UPDSST with picture",
       line(TPipeThumbnail{"123456789", 7, true, "CorvaneViewerThumbnail12", 4, 2, 24}.Encode()),
       R"({"command":"UPDSST","id":"123456789","time_passed":"7","img_name":"CorvaneViewerThumbnail12",)"
       R"("img_width":"4","img_height":"2","buff_size":"24"})"},
      {"DISTOHOST",
       line(PipeDisToHost("123456789", 42, "S-5")),
       R"({"command":"DISTOHOST","target_host_id":"123456789","effective_time":"42","session_id":"S-5"})"},
      {"FILETRANS",
       line(TPipeFileTrans{"AB12", QString::fromUtf8("r\u00e9port.txt"), "/tmp/in/", "123456789", "SEND", "TRANSFERING", 50, 4096,
                           false, true}
                .Encode()),
       "{\"command\":\"FILETRANS\",\"idfile\":\"AB12\",\"FileName\":\"r\xc3\xa9port.txt\",\"destination\":\"/tmp/in/\","
       "\"progress\":\"50\",\"control\":\"123456789\",\"operation\":\"SEND\",\"status\":\"TRANSFERING\","
       "\"filesize\":\"4096\",\"OnClipboard\":\"0\",\"DragDropFile\":\"1\"}"},
      {"CONSTAT",
       line({{"command", "CONSTAT"}, {"RemoteHost", "123456789"}, {"RemoteIP", "127.0.0.1"}, {"RemoteCandidateType", "host"},
             {"RemoteCandidateIp", "127.0.0.1"}, {"RemoteCandidateProtocol", "udp"}, {"LocalCandidateType", "srflx"},
             {"LocalCandidateIp", "127.0.0.1"}, {"LocalCandidateProtocol", "udp"}, {"GuidHost", "HG"}}),
       R"({"command":"CONSTAT","RemoteHost":"123456789","RemoteIP":"127.0.0.1","RemoteCandidateType":"host",)"
       R"("RemoteCandidateIp":"127.0.0.1","RemoteCandidateProtocol":"udp","LocalCandidateType":"srflx",)"
       R"("LocalCandidateIp":"127.0.0.1","LocalCandidateProtocol":"udp","GuidHost":"HG"})"},
      {"RIGHTS", line({{"command", "RIGHTS"}, {"AllowControl", "1"}, {"AllowFileSharing", "0"}, {"ShareClipboard", "1"}}),
       R"({"command":"RIGHTS","AllowControl":"1","AllowFileSharing":"0","ShareClipboard":"1"})"},
      {"REPREV",
       line({{"command", "REPREV"}, {"op", "OPSHOWP"}, {"Progress", "30"}, {"Sendign", "3"}, {"ToSend", "10"}}),
       R"({"command":"REPREV","op":"OPSHOWP","Progress":"30","Sendign":"3","ToSend":"10"})"},
      {"Answer", line({{"command", "Answer"}, {"id", "123456789"}, {"VideoQuality", "VQ_Lower"}}),
       R"({"command":"Answer","id":"123456789","VideoQuality":"VQ_Lower"})"},
      {"ADDNOTE",
       line({{"command", "ADDNOTE"}, {"id_host", "123456789"}, {"id_session", "S-5"}, {"note", "fixed \"it\""}}),
       R"({"command":"ADDNOTE","id_host":"123456789","id_session":"S-5","note":"fixed \"it\""})"},
      {"RECLFI",
       line({{"command", "RECLFI"}, {"peer", "123456789"}, {"completepath", "C:\\a\\b.txt"}, {"filesize", "12"}}),
       R"({"command":"RECLFI","peer":"123456789","completepath":"C:\\a\\b.txt","filesize":"12"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Seven fields are set and the others keep their defaults, so the line also pins what an unset
// field looks like: the key is still written, with an empty text or, for flags and active_monitor,
// "0".
TEST(PipeLines, TheHostsDescriptionGoesAndComesBackWhole) {
  TPipeConToHost h;
  h.ComputerDescr = "Lab PC";
  h.ComputerName = "lab";
  h.SessionId = "S-5";
  h.GuidHost = "HG";
  h.PcRam = 5;
  h.ServiceInstalled = true;
  h.NumMonitor = 2;
  const std::string bytes = line(h.Encode());
  EXPECT_EQ(bytes,
            R"({"command":"CONTOHOST","computer_descr":"Lab PC","computer_name":"lab","country":"","ipaddress_lan":"",)"
            R"("ipaddress_public":"","language":"","organization_name":"","os_version_number":"","os_version_full":"",)"
            R"("username":"","version_remote":"","screen_height":"","screen_width":"","ServiceInstalled":"1","device":"",)"
            R"("session_id":"S-5","pc_cpu":"","pc_ram":"5","NotAllowAddAddressbook":"0","isOnBook":"0",)"
            R"("active_monitor":"0","num_monitor":"2","mac_address":"","guid_host":"HG"})");
  // PipeParse gives an optional result; taking its value unchecked relies on the line having
  // matched the well-formed text above.
  const TPipeConToHost back = TPipeConToHost::Decode(*PipeParse(QString::fromStdString(bytes)));
  EXPECT_EQ(back.ComputerName, "lab");
  EXPECT_EQ(back.SessionId, "S-5");
  EXPECT_EQ(back.GuidHost, "HG");
  EXPECT_EQ(back.PcRam, 5u);
  EXPECT_TRUE(back.ServiceInstalled);
  EXPECT_EQ(back.NumMonitor, 2);
}

// Decode does not fail on a bad value: it brings the value into range or falls back to a default,
// so code behind it can use the numbers without checking these bounds again.
TEST(PipeLines, ReadersBoundWhatAPeerWrites) {
  struct Case {
    const char* line;
    int progress;
    qint64 size;
  };
  // Progress is kept within 0 to 100, so "250" reads as 100, and a size below zero reads as 0.
  // Text that is no number and a missing key both give 0. A real JSON number is taken as well as a
  // text: filesize 7 reads as 7.
  const Case files[] = {
      {R"({"command":"FILETRANS","progress":"50","filesize":"4096"})", 50, 4096},
      {R"({"command":"FILETRANS","progress":"250","filesize":"-3"})", 100, 0},
      {R"({"command":"FILETRANS","progress":"x","filesize":7})", 0, 7},
      {R"({"command":"FILETRANS"})", 0, 0},
  };
  for (const Case& c : files) {
    const TPipeFileTrans f = TPipeFileTrans::Decode(*PipeParse(c.line));
    EXPECT_EQ(f.Progress, c.progress) << c.line;
    EXPECT_EQ(f.FileSize, c.size) << c.line;
  }

  // A line without img_name says nothing about a picture, so HasImage is false. An img_name that
  // is present but empty sets HasImage, and the two cases must stay apart.
  const TPipeThumbnail none = TPipeThumbnail::Decode(*PipeParse(R"({"command":"UPDSST","id":"1","time_passed":"9"})"));
  EXPECT_FALSE(none.HasImage);
  EXPECT_EQ(none.Seconds, 9);
  const TPipeThumbnail empty =
      TPipeThumbnail::Decode(*PipeParse(R"({"command":"UPDSST","time_passed":"no","img_name":"","buff_size":"9"})"));
  EXPECT_TRUE(empty.HasImage);
  EXPECT_EQ(empty.Seconds, 0);
  EXPECT_EQ(empty.BufferSize, 0);  // no picture: no size
  const TPipeThumbnail negative =
      TPipeThumbnail::Decode(*PipeParse(R"({"command":"UPDSST","img_name":"m","buff_size":"-9"})"));
  // A negative size must not get through even when a picture is named, since it is meant as a byte
  // count.
  EXPECT_EQ(negative.BufferSize, 0);

  const TPipeHello hello = TPipeHello::Decode(*PipeParse(
      R"({"command":"HELLO","THUMBNAIL_WIDTH":"99999","THUMBNAIL_HEIGHT":"x","servers":[{"URL":""},{"URL":"u","port":"p"},7]})"));
  // 99999 is cut to 1024, and the text "x" gives 0. Of the three servers the one with an empty URL
  // and the bare number 7 are dropped, while the port "p" only turns into 0 and its server is
  // kept.
  EXPECT_EQ(hello.ThumbnailWidth, 1024);
  EXPECT_EQ(hello.ThumbnailHeight, 0);
  // ASSERT ends the test here if the list has another size, because the next lines index into it.
  ASSERT_EQ(hello.Servers.size(), 1u);
  EXPECT_EQ(hello.Servers[0].URL, "u");
  EXPECT_EQ(hello.Servers[0].Port, 0);

  // An array and a bare text are valid JSON, but a line has to be an object, so they are refused
  // like broken text.
  for (const char* broken : {"", "not json", "[1]", "\"text\"", "{\"command\":"}) EXPECT_FALSE(PipeParse(broken)) << broken;
  // A line nested deeper than any line is, however well formed, is no line.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The depth is hidden inside servers, so the outer object alone looks like an ordinary HELLO.
  EXPECT_FALSE(PipeParse(QString::fromStdString(R"({"command":"HELLO","servers":)" + deep + "}")));
}

namespace {

// A HELLO with every field set; the texts carry quotes, backslashes, line ends, "/" and
// non-ASCII, which the line must carry unchanged.
TPipeHello fullHello() {
  // Each field must differ from its default. HelloReadsBackWhatTheMainProgramWrites drops the keys
  // one by one and expects a change, and a field left at its default would show none.
  TPipeHello h;
  const QString awkward = QString::fromUtf8("a\"b\\c\r\nd/e \u00e8|;");
  h.HostPassword = "pw" + awkward;
  // The largest 64-bit value: passed through a double or a signed integer it would not come back
  // the same.
  h.MHandle = 18446744073709551615ull;
  // The reader caps the width at 1024, so a larger value here would not survive the round trip.
  h.ThumbnailWidth = 640;
  h.ThumbnailHeight = 1024;
  h.Language = "Italiano";
  h.DbUserPath = "/home/u/db" + awkward;
  h.VideoQuality = "VQ_Medium";
  h.ComputerName = "desk" + awkward;
  h.ComputerDescr = "Front desk";
  h.OrganizationName = "Acme";
  h.VersionRemote = "4.8.0.1";
  h.IpLan = "10.0.0.5";
  h.Ip = "203.0.113.7";
  h.HostLastDirectory = "/srv/h";
  h.RecordingPath = "/home/u/Video/";
  h.LocalSnapshotsPath = "/home/u/Snapshots/";
  h.LastPath = "/tmp/x";
  h.OperatorToken = "tok" + awkward;
  h.PromptForNote = h.AutoRecordingSession = h.FitToWindowAtConnection = h.ConfirmClosing = true;
  h.IsNotElevated = h.SystemAudioEnabled = true;
  h.DomainBasedOnLanguageName = "it";
  h.Rendering = "RenderOpenGL";
  // The second server has an empty name, user and password, which shows that empty texts inside a
  // server with a URL are kept. Values go by position, with the password sixth and the port last.
  h.Servers.push_back({"s1", "turn:relay.example.test", "turn", "tcp", "55AA", "66BB" + awkward, 443});
  h.Servers.push_back({"", "stun.example.test", "stun", "udp", "", "", 3478});
  return h;
}

std::string helloBytes(const TPipeHello& h) { return line(h.Encode()); }

}  // namespace

// The struct is compared through its encoded line: decoding and encoding again must give the same
// bytes, which covers the fields not named below. A field that both directions forget would not
// show there, so three values are also compared directly.
TEST(PipeLines, HelloReadsBackWhatTheMainProgramWrites) {
  const TPipeHello sent = fullHello();
  const std::string bytes = helloBytes(sent);
  const auto parsed = PipeParse(QString::fromStdString(bytes));
  ASSERT_TRUE(parsed);
  const TPipeHello got = TPipeHello::Decode(*parsed);
  EXPECT_EQ(helloBytes(got), bytes);
  EXPECT_EQ(got.HostPassword, sent.HostPassword);
  EXPECT_EQ(got.MHandle, sent.MHandle);
  EXPECT_EQ(got.Servers[1].Password, "");

  // Every key the line carries is read: without it the viewer's reading differs.
  for (const auto& [key, value] : parsed->items()) {
    // Encode writes the command word by itself, so dropping that key would change nothing in the
    // line that is compared.
    if (key == "command") continue;
    SCOPED_TRACE(key);
    // The key is erased from a copy, since erasing from the object being walked would break the
    // loop.
    TPipeJson without = *parsed;
    without.erase(key);
    // A dropped key leaves its field at the default, so the encoded line must differ. If it does
    // not, Decode never reads that key.
    EXPECT_NE(helloBytes(TPipeHello::Decode(without)), bytes);
  }

  // Rendering is left out unless set; servers are always there.
  TPipeHello plain;
  // Unset texts are empty and unset numbers and flags are "0", but their keys are still written.
  // The servers are a real array, not a text.
  EXPECT_EQ(helloBytes(plain),
            R"({"command":"HELLO","hostpassword":"","Mhandle":"0","THUMBNAIL_WIDTH":"0","THUMBNAIL_HEIGHT":"0",)"
            R"("language":"","dbuserpath":"","Videoquality":"","ComputerName":"","ComputerDescr":"",)"
            R"("OrganizzationName":"","VersionRemote":"","IpLan":"","Ip":"","HostLastDirectory":"",)"
            R"("RecordingPath":"","LocalSnapshotsPath":"","last_path":"","OperatorToken":"","PromptForNote":"0",)"
            R"("autoRecordingSession":"0","fitToWindowAtConnection":"0","ConfirmClosing":"0",)"
            R"("DomainBasedOnLanguageName":"","IsNotElevated":"0","SystemAudioEnabled":"0","servers":[]})");
}

TEST(PipeLines, TheCommandTableNamesEachCommandsRoadWayAndArguments) {
  // A word is looked up on its road and way: CONTOHOST is asked with an id and answered with
  // the host's description; WAKEUPME reaches the main program on both pipes.
  const TPipeCommandRow* ask = PipeCommandRowOf(TPipeRoad::Session, TPipeWay::ToMain, "CONTOHOST");
  const TPipeCommandRow* answer = PipeCommandRowOf(TPipeRoad::Session, TPipeWay::FromMain, "CONTOHOST");
  // A word that is not listed gives a null pointer, so both rows are checked before they are used.
  ASSERT_TRUE(ask && answer);
  // The row for asking takes the id and nothing else, so one word can have two key sets as long as
  // the way differs.
  EXPECT_EQ(ask->Keys, QSet<QString>{"id"});
  EXPECT_TRUE(answer->Keys.contains("guid_host"));
  EXPECT_TRUE(PipeCommandRowOf(TPipeRoad::Server, TPipeWay::ToMain, "WAKEUPME"));
  EXPECT_TRUE(PipeCommandRowOf(TPipeRoad::Session, TPipeWay::ToMain, "WAKEUPME"));
  // HELLO exists, but only from the main program to a viewer, and the lookup has to respect that.
  // The lower-case wakeupme below fails because words match by exact case.
  EXPECT_FALSE(PipeCommandRowOf(TPipeRoad::Server, TPipeWay::ToMain, "HELLO"));
  EXPECT_FALSE(PipeCommandRowOf(TPipeRoad::Session, TPipeWay::ToMain, "wakeupme"));

  // A word has one row per road and way.
  QSet<QString> seen;
  for (const TPipeCommandRow& r : PipeCommandRows()) {
    // Road, way and word joined as one key, so CONTOHOST may be listed twice with different ways,
    // but a true duplicate, whose second row a lookup might never reach, is caught.
    const QString id = QStringLiteral("%1/%2/%3").arg(int(r.Road)).arg(int(r.Way)).arg(QLatin1String(r.Word));
    EXPECT_FALSE(seen.contains(id)) << id.toStdString();
    seen.insert(id);
  }

  // The keys of HELLO's row are those the encoder writes.
  const TPipeCommandRow* hello = PipeCommandRowOf(TPipeRoad::Session, TPipeWay::FromMain, "HELLO");
  ASSERT_TRUE(hello);
  // fullHello sets Rendering, so this also checks the key that a plain HELLO leaves out. A new key
  // in the encoder needs its entry in the row.
  EXPECT_TRUE(PipeArgumentsFit(*hello, fullHello().Encode()));

  // One command shows both kinds of argument: peer must be a text, while files must be structured
  // and may be an array or an object. Arguments are optional, as the bare command fits.
  const TPipeCommandRow* abort = PipeCommandRowOf(TPipeRoad::Server, TPipeWay::ToMain, "ABORTCLIP");
  ASSERT_TRUE(abort);
  struct Case {
    const char* line;
    bool fits;
    const char* refused;
  } cases[] = {
      {R"({"command":"ABORTCLIP"})", true, ""},
      {R"({"command":"ABORTCLIP","peer":"1","files":[{"id":"x"}]})", true, ""},
      {R"({"command":"ABORTCLIP","files":{}})", true, ""},
      {R"({"command":"ABORTCLIP","peer":7})", false, "peer"},           // a text argument holds a number
      {R"({"command":"ABORTCLIP","peer":{"id":"1"}})", false, "peer"},  // or an object
      {R"({"command":"ABORTCLIP","files":"a"})", false, "files"},       // a structured one holds a text
      {R"({"command":"ABORTCLIP","peer":"1","zz":"1"})", false, "zz"},  // a key the command does not take
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QString refused;
    // A refusal names the key that caused it. When the line fits, the text stays empty, and it is
    // declared inside the loop so that no earlier key is left in it.
    EXPECT_EQ(PipeArgumentsFit(*abort, *PipeParse(c.line), &refused), c.fits);
    EXPECT_EQ(refused, c.refused);
  }
}

// Road and way are fixed when the set is made, and On checks each command against them. A handler
// for a command that could not arrive here is turned down with false at once.
TEST(PipeLines, HandlersAreTakenOnlyForTheCommandsOfTheirRoadAndWay) {
  TPipeHandlers<int> handlers(TPipeRoad::Session, TPipeWay::ToMain);
  EXPECT_TRUE(handlers.On(PipeCmd::GOFOGRD, 1));
  EXPECT_FALSE(handlers.On(PipeCmd::HELLO, 2));      // the viewer is told HELLO, it never sends it
  EXPECT_FALSE(handlers.On(PipeCmd::TERMINATE, 3));  // a command of the pipe server
  const auto found = handlers.Find("GOFOGRD");
  // Row and Run are separate pointers, and Run is checked before it is followed below.
  ASSERT_TRUE(found.Row && found.Run);
  EXPECT_EQ(*found.Run, 1);
  // A listed command without a handler here has its row and nothing to run.
  const auto listed = handlers.Find("ADDNOTE");
  EXPECT_TRUE(listed.Row);
  EXPECT_FALSE(listed.Run);
  // A word of another way has no row here, so a caller can tell it from a listed command that
  // merely has no handler.
  EXPECT_FALSE(handlers.Find("HELLO").Row);
}

// PipeText turns a value into text: 7 gives "7" and an object gives its compact JSON. PipeString
// takes only real texts and gives an empty one for the rest. Null, an empty text and a missing key
// look the same through both, so neither can tell whether a key was there.
TEST(PipeLines, MembersReadAsTextOrAsTextsOnly) {
  const TPipeJson l = *PipeParse(R"({"s":"a\"b","n":7,"z":null,"o":{"k":1},"e":""})");
  struct Case {
    const char* key;
    const char* text;    // any value as text
    const char* string;  // a text only
  } cases[] = {{"s", "a\"b", "a\"b"}, {"n", "7", ""}, {"z", "", ""}, {"o", R"({"k":1})", ""}, {"e", "", ""}, {"none", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(PipeText(l, c.key), c.text);
    EXPECT_EQ(PipeString(l, c.key), c.string);
  }
  // An array has no named members, so "0" is not taken as an index and the result is empty.
  EXPECT_EQ(PipeString(TPipeJson::array({"x"}), "0"), "");
}

// Dispatch returns true when a handler was run and false otherwise, so a caller can deal with an
// unknown line itself.
TEST(PipeLines, ATableRunsTheRowOfTheWordOnly) {
  TPipeCommandTable table;
  QStringList ran;
  // On gives the table back, so calls can be chained, and one handler may serve several words; it
  // then asks PipeCommandOf which of them came.
  table.On(PipeCmd::DISEXT, [&](const TPipeJson&) { ran << "DISEXT"; })
      .On({PipeCmd::SECLTXT, PipeCmd::SECLFIL}, [&](const TPipeJson& l) { ran << PipeCommandOf(l); });
  EXPECT_TRUE(table.Dispatch(*PipeParse(R"({"command":"SECLFIL"})")));
  // The extra key x does not stop the line: dispatching looks at the word and leaves the arguments
  // to the handler.
  EXPECT_TRUE(table.Dispatch(*PipeParse(R"({"command":"DISEXT","x":1})")));
  EXPECT_FALSE(table.Dispatch(*PipeParse(R"({"command":"disext"})")));  // words are case-sensitive
  // A command that is a number, or missing as in the next line, counts as no word and runs
  // nothing.
  EXPECT_FALSE(table.Dispatch(*PipeParse(R"({"command":7})")));
  EXPECT_FALSE(table.Dispatch(*PipeParse(R"({"type":"offer"})")));
  // The order is that of the lines and not that of registration, and the three lines turned down
  // have added nothing.
  EXPECT_EQ(ran, (QStringList{"SECLFIL", "DISEXT"}));
}
