#pragma once
// The pages of a document as the preview draws them. A document comes from another computer, so
// what it may cost here is bounded: a page larger than kMaxPagePixels at the preview's
// resolution is never drawn, only the pages in view and a few around them are drawn, and the
// images held together never pass kMaxHeldBytes.

#include <QImage>
#include <QList>
#include <QSize>

#include <vector>

namespace Poppler {
class Document;
}

namespace corvane::sibling {

class TPreviewPages {
 public:
  // Pages are drawn at this resolution.
  static constexpr double kDpi = 96.0;
  // 4 million pixels (16 MB as an image): A3 at 96 dpi is 1.8 million, A2 3.6 million.
  static constexpr qint64 kMaxPagePixels = 4'000'000;
  // All images held at once: 64 MiB, four of the largest pages or eighteen A4 pages.
  static constexpr qint64 kMaxHeldBytes = 64LL * 1024 * 1024;
  // Pages drawn before and after the ones in view, so that scrolling finds them ready.
  static constexpr int kPagesAround = 2;

  // Takes the sizes of the first MaxPages pages of Document, which outlives this; holds no image.
  void Load(Poppler::Document* Document, int MaxPages);
  int Count() const { return int(pages_.size()); }
  // The page's size in pixels at kDpi; empty for a page too large to draw.
  QSize PixelSize(int Page) const;
  bool TooLarge(int Page) const;
  // Holds the images of the pages First to Last and of kPagesAround on either side, as far as
  // kMaxHeldBytes allows, the pages in view first; drops every other image. The pages whose
  // image came or went.
  QList<int> Show(int First, int Last);
  // The page's image, null while it is not held.
  const QImage* Image(int Page) const;
  qint64 HeldBytes() const { return held_; }
  QList<int> HeldPages() const;

 private:
  struct TEntry {
    QSize size;
    bool tooLarge = false;
    QImage image;
  };
  bool Render(int Page);

  Poppler::Document* document_ = nullptr;
  std::vector<TEntry> pages_;
  qint64 held_ = 0;
};

}  // namespace corvane::sibling
