#include "PreviewPages.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace corvane::sibling {

namespace {
// An image of the preview: 4 bytes a pixel.
constexpr qint64 kBytesPerPixel = 4;
}  // namespace

void TPreviewPages::Load(Poppler::Document* Document, int MaxPages) {
  document_ = Document;
  pages_.clear();
  held_ = 0;
  if (!document_) return;
  const int n = std::min(document_->numPages(), MaxPages);
  pages_.resize(std::max(n, 0));
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<Poppler::Page> page = document_->page(i);
    TEntry& e = pages_[i];
    // Compared as doubles: a page of any size (or none) is refused before it becomes a number
    // of pixels.
    const QSizeF points = page ? page->pageSizeF() : QSizeF();
    const double w = std::round(points.width() * kDpi / 72.0);
    const double h = std::round(points.height() * kDpi / 72.0);
    e.tooLarge = !(w >= 1 && h >= 1 && w * h <= double(kMaxPagePixels));
    if (!e.tooLarge) e.size = QSize(int(w), int(h));
  }
}

QSize TPreviewPages::PixelSize(int Page) const {
  return Page >= 0 && Page < Count() ? pages_[Page].size : QSize();
}

bool TPreviewPages::TooLarge(int Page) const { return Page >= 0 && Page < Count() && pages_[Page].tooLarge; }

const QImage* TPreviewPages::Image(int Page) const {
  return Page >= 0 && Page < Count() && !pages_[Page].image.isNull() ? &pages_[Page].image : nullptr;
}

QList<int> TPreviewPages::HeldPages() const {
  QList<int> held;
  for (int i = 0; i < Count(); ++i)
    if (!pages_[i].image.isNull()) held << i;
  return held;
}

QList<int> TPreviewPages::Show(int First, int Last) {
  QList<int> changed;
  if (Count() == 0) return changed;
  First = std::clamp(First, 0, Count() - 1);
  Last = std::clamp(Last, First, Count() - 1);
  const int from = std::max(0, First - kPagesAround);
  const int to = std::min(Count() - 1, Last + kPagesAround);
  for (int i = 0; i < Count(); ++i) {
    TEntry& e = pages_[i];
    if ((i >= from && i <= to) || e.image.isNull()) continue;
    held_ -= e.image.sizeInBytes();
    e.image = QImage();
    changed << i;
  }
  // The pages in view, then those around them, nearest first.
  QList<int> order;
  for (int i = First; i <= Last; ++i) order << i;
  for (int d = 1; d <= kPagesAround; ++d) {
    if (Last + d <= to) order << Last + d;
    if (First - d >= from) order << First - d;
  }
  for (int i : order)
    if (Render(i)) changed << i;
  return changed;
}

bool TPreviewPages::Render(int Page) {
  TEntry& e = pages_[Page];
  if (e.tooLarge || !e.image.isNull()) return false;
  if (held_ + qint64(e.size.width()) * e.size.height() * kBytesPerPixel > kMaxHeldBytes) return false;
  std::unique_ptr<Poppler::Page> page = document_->page(Page);
  if (!page) return false;
  // The image is asked for at the size taken above, whatever the page says of itself now.
  QImage image = page->renderToImage(kDpi, kDpi, 0, 0, e.size.width(), e.size.height());
  if (image.isNull()) return false;
  held_ += image.sizeInBytes();
  e.image = std::move(image);
  return true;
}

}  // namespace corvane::sibling
