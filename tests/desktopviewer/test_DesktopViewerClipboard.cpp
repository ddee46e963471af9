// The host's clipboard file list as the viewer hands it to the main program: the entries keep
// their sizes, so that the main program keeps the files.

#include <gtest/gtest.h>

#include "DesktopViewerClipboard.h"

namespace {

using nlohmann::ordered_json;

// The host's list as its main program writes it for a controller.
QString hostList(const ordered_json& List) { return QString::fromStdString(List.dump()); }

struct Case {
  const char* name;
  QString values;
  ordered_json files;
};

TEST(DesktopViewerClipboard, TheHostsFileListKeepsEachEntrysSizeAndPlace) {
  const ordered_json file = {{"filename", "/home/ann/report.pdf"}, {"type", "F"}, {"fSize", "1234"},
                             {"lastWrite", "2026-12-01 10:00:00"}};
  const ordered_json folder = {{"filename", "docs"}, {"folder", "/home/ann/docs"}, {"relativepath", "a/"},
                               {"type", "D"}, {"fSize", "0"}, {"lastWrite", "2026-12-02 11:00:00"}};
  const ordered_json fileOut = {{"filename", "/home/ann/report.pdf"}, {"relativepath", ""}, {"folder", ""},
                                {"filesize", "1234"}, {"lastWrite", "2026-12-01 10:00:00"}, {"type", "F"}};
  const ordered_json folderOut = {{"filename", "docs"}, {"relativepath", "a/"}, {"folder", "/home/ann/docs"},
                                  {"filesize", "0"}, {"lastWrite", "2026-12-02 11:00:00"}, {"type", "D"}};
  const Case cases[] = {
      {"a file and a folder",
       hostList({{"command", "CLIPCHANGE"}, {"numfiles", "2"}, {"file0", file}, {"file1", folder}}),
       ordered_json::array({fileOut, folderOut})},
      // "numfiles" counts the entries the host left out too (an empty file): the list has fewer.
      {"fewer entries than counted",
       hostList({{"command", "CLIPCHANGE"}, {"numfiles", "3"}, {"file0", file}}), ordered_json::array({fileOut})},
      {"a count far beyond the list",
       hostList({{"command", "CLIPCHANGE"}, {"numfiles", "2000000000"}, {"file0", file}}),
       ordered_json::array({fileOut})},
      {"a count that is no number", hostList({{"command", "CLIPCHANGE"}, {"numfiles", "x"}, {"file0", file}}),
       ordered_json::array()},
      {"an entry that is no object",
       hostList({{"command", "CLIPCHANGE"}, {"numfiles", "2"}, {"file0", "text"}, {"file1", file}}),
       ordered_json::array({fileOut})},
      // An older host's paths, ended by NUL, a folder marked by '.': no sizes to carry.
      {"an older host's paths", QStringLiteral("/home/ann/report.pdf") + QChar(0) + QStringLiteral("./home/ann/docs") +
                                    QChar(0) + QChar(0),
       ordered_json::array({{{"filename", "report.pdf"}, {"relativepath", ""}, {"folder", "/home/ann"},
                             {"filesize", ""}, {"lastWrite", ""}, {"type", "F"}},
                            {{"filename", "docs"}, {"relativepath", ""}, {"folder", "/home/ann/docs"},
                             {"filesize", ""}, {"lastWrite", ""}, {"type", "D"}}})},
      {"nothing", QString(), ordered_json::array()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktopviewer::HostClipboardFiles(c.values).dump(), c.files.dump()) << c.name;
}

}  // namespace
