// The lines of the sibling pipes byte for byte: what the viewers write to the main program and
// what the main program writes to them. Key order, number-as-text and escapes are the peers'
// contract, so every line with fields is pinned here.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SiblingCommon.h"

using nlohmann::ordered_json;

namespace {

std::string line(const ordered_json& j) { return corvane::sibling::pipeLine(j).toStdString(); }

struct Golden {
  const char* name;
  std::string got;
  const char* want;
};

}  // namespace

TEST(PipeLines, GoldenBytesOfTheLinesAViewerWrites) {
  const Golden cases[] = {
      {"createsuccess", line({{"command", "createsuccess"}, {"type", "answer"}, {"sdp", "v=0\r\na=x/y\r\n"}}),
       R"({"command":"createsuccess","type":"answer","sdp":"v=0\r\na=x/y\r\n"})"},
      {"candidate",
       line({{"command", "candidate"}, {"label", std::to_string(0)}, {"id", "0"}, {"candidate", "candidate:1 1 UDP 9 127.0.0.1 5000 typ host"}}),
       R"({"command":"candidate","label":"0","id":"0","candidate":"candidate:1 1 UDP 9 127.0.0.1 5000 typ host"})"},
      {"CONTOHOST asked", line({{"command", "CONTOHOST"}, {"id", "123456789"}}),
       R"({"command":"CONTOHOST","id":"123456789"})"},
      {"UPDSST without picture",
       line({{"command", "UPDSST"}, {"id", "123456789"}, {"time_passed", "42"}, {"img_name", ""}}),
       R"({"command":"UPDSST","id":"123456789","time_passed":"42","img_name":""})"},
      {"UPDSST with picture",
       line({{"command", "UPDSST"}, {"id", "123456789"}, {"time_passed", "7"}, {"img_name", "CorvaneViewerThumbnail12"}, {"img_width", "4"}, {"img_height", "2"}, {"buff_size", "24"}}),
       R"({"command":"UPDSST","id":"123456789","time_passed":"7","img_name":"CorvaneViewerThumbnail12",)"
       R"("img_width":"4","img_height":"2","buff_size":"24"})"},
      {"DISTOHOST",
       line({{"command", "DISTOHOST"}, {"target_host_id", "123456789"}, {"effective_time", "42"}, {"session_id", "S-5"}}),
       R"({"command":"DISTOHOST","target_host_id":"123456789","effective_time":"42","session_id":"S-5"})"},
      {"FILETRANS",
       line({{"command", "FILETRANS"}, {"idfile", "AB12"}, {"FileName", "r\u00e9port.txt"}, {"destination", "/tmp/in/"},
             {"progress", "50"}, {"control", "123456789"}, {"operation", "SEND"}, {"status", "TRANSFERING"},
             {"filesize", "4096"}, {"OnClipboard", "0"}, {"DragDropFile", "1"}}),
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
