#pragma once
// The printer preview's window: the pages of one PDF document, a choice of the local printers,
// "Print" (the document goes to the chosen CUPS queue as it is) and "Save as". Pages are drawn
// when they come into view and dropped when they leave it (TPreviewPages); a page too large to
// draw shows a placeholder.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

#include "PreviewPages.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Poppler {
class Document;
}

namespace corvane::sibling {

// How the program was started: "<main pid> <path> <title>" (a document received whole), or
// the sibling command line ("-pid=" ...), after which it asks the main program for its document.
struct TPreviewStart {
  qint64 MainPid = 0;
  QString Path;
  QString Title;
  bool AskMainProgram = false;
};
TPreviewStart PP_ParseStart(const QStringList& Arguments);

// The local printers (CUPS queues), the default one first.
QStringList PP_LocalPrinters();

class TPrinterPreview : public QWidget {
  Q_OBJECT
 public:
  explicit TPrinterPreview(QWidget* Parent = nullptr);
  ~TPrinterPreview() override;
  // Loads and shows the document; false (with the reason in the window) when it is not a PDF.
  bool Open(const QString& Path, const QString& Title);
  int PageCount() const;
  QString Title() const { return title_; }
  // Sends the document to Printer; the job id, 0 on failure.
  int PrintTo(const QString& Printer);
  bool SaveAs(const QString& Target);
  // The pages with the images held for the view.
  const TPreviewPages& Pages() const { return model_; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  void PrintClick();
  void SaveClick();
  // Draws the pages in view (and a few around), drops the others; once per turn of the loop.
  void ScheduleView();
  void UpdateView();

  std::unique_ptr<Poppler::Document> document_;
  TPreviewPages model_;
  // One widget a page, in order.
  std::vector<QWidget*> pageViews_;
  bool viewPending_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QString path_;
  QString title_;
  QVBoxLayout* pages_ = nullptr;
  QLabel* status_ = nullptr;
  QComboBox* printers_ = nullptr;
  QPushButton* print_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace corvane::sibling
