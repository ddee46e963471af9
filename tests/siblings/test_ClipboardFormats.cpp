// What the clipboard watcher finds in clipboard content, from one look at its formats.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

#include "SiblingCommon.h"

namespace {

using corvane::sibling::clipboardFormats;

// Content whose formats are asked of the X11 clipboard as Qt asks them: while the clipboard
// has no owner every question gets no format and nothing is kept; once an owner (here a window
// of the program writing a peer's text) has taken it, its list is kept.
class OwnerTakesOverMeanwhile : public QMimeData {
 public:
  QStringList formats() const override {
    if (asked_++ == 0) return {};
    return {QStringLiteral("CorvaneRemote_DataObject"), QStringLiteral("text/plain")};
  }

 private:
  mutable int asked_ = 0;
};

TEST(ClipboardFormats, APeersWriteTakingAnEmptyClipboardMeanwhileIsNotTakenForACopy) {
  OwnerTakesOverMeanwhile data;
  const auto f = clipboardFormats(&data);
  // The look found no owner: nothing to report. The text is not reported without its mark.
  EXPECT_TRUE(f.Empty);
  EXPECT_FALSE(f.Text);
}

TEST(ClipboardFormats, TheMarkAddressesAndText) {
  QMimeData peer;
  peer.setData(QStringLiteral("CorvaneRemote_DataObject"), QByteArray());
  peer.setText(QStringLiteral("from a peer"));
  QMimeData copied;
  copied.setText(QStringLiteral("copied"));
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
  QMimeData image;
  image.setData(QStringLiteral("image/png"), QByteArray("png"));
  const struct {
    const char* name;
    const QMimeData* data;
    bool empty, fromPeer, urls, text;
  } cases[] = {
      {"none", nullptr, true, false, false, false},
      {"a peer's text", &peer, false, true, false, true},
      {"a person's copy", &copied, false, false, false, true},
      {"files", &files, false, false, true, true},
      {"an image only", &image, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = clipboardFormats(c.data);
    EXPECT_EQ(f.Empty, c.empty);
    EXPECT_EQ(f.FromPeer, c.fromPeer);
    EXPECT_EQ(f.Urls, c.urls);
    EXPECT_EQ(f.Text, c.text);
    if (c.data) {
      EXPECT_EQ(f.Text, c.data->hasText());
    }
  }
}

}  // namespace
