#pragma once
// The printer preview's window: the pages of one PDF document, a choice of the local printers,
// "Print" (the document goes to the chosen CUPS queue as it is) and "Save as".

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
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

 private:
  void PrintClick();
  void SaveClick();

  std::unique_ptr<Poppler::Document> document_;
  QString path_;
  QString title_;
  QVBoxLayout* pages_ = nullptr;
  QLabel* status_ = nullptr;
  QComboBox* printers_ = nullptr;
  QPushButton* print_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace corvane::sibling
