/*
 * Shows a PDF as a column of page widgets and sends the file itself to CUPS or to a copy on disk.
 * Open loads the document, hands it to the model for the page sizes and builds one widget for each
 * page the model counts, without drawing any. Scrolling, resizing and showing the window go
 * through ScheduleView to UpdateView, which finds the pages in view, lets the model draw and drop
 * images, and repaints the widgets whose image changed. Widget i and model page i are the same
 * page, so both lists are rebuilt together. Printing and saving read path_ again, so the file has
 * to stay in place.
 */
#include "PrinterPreview.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <poppler-qt6.h>

#include <cups/cups.h>

#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"
#include "UN_ThreadKit.h"

namespace corvane::sibling {

namespace {
// A document with more pages shows only the first ones.
constexpr int kMaxPreviewPages = 200;
// The placeholder of a page too large to draw: as wide as A4 at the preview's resolution.
constexpr QSize kPlaceholderSize(794, 200);

// A page of the document: its image while the model holds it, else blank paper of its size.
class TPageView : public QWidget {
 public:
  TPageView(const TPreviewPages& Model, int Page, QWidget* Parent) : QWidget(Parent), model_(Model), page_(Page) {
    // The widget has the page's full pixel size from the start, so the layout and the scroll range
    // are right before any image is drawn.
    setFixedSize(Model.PixelSize(Page));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The image is asked for at each paint and its address is not kept: a later Show may drop it,
    // and Load rebuilds the entries. Painting itself draws no page from the document.
    if (const QImage* image = model_.Image(page_))
      p.drawImage(0, 0, *image);
    else
      p.fillRect(rect(), Qt::white);
  }

 private:
  const TPreviewPages& model_;
  const int page_;
};
}  // namespace

TPreviewStart PP_ParseStart(const QStringList& Arguments) {
  TPreviewStart s;
  // Without the program's name, the first argument decides the form: "4711 /tmp/a.pdf Offer" gives
  // MainPid 4711, that path and that title, while a leading "-" or no argument at all leads to the
  // switches below. value() gives an empty string for a missing argument, so a short list leaves
  // the pid 0 or the texts empty.
  const QStringList a = Arguments.mid(1);
  if (!a.isEmpty() && !a.first().startsWith(QLatin1Char('-'))) {
    s.MainPid = a.value(0).toLongLong();
    s.Path = a.value(1);
    s.Title = a.value(2);
    return s;
  }
  // mid(5) skips the five characters of "-pid=". The last such switch wins, and a value that is no
  // number gives 0.
  for (const QString& arg : a)
    if (arg.startsWith(QLatin1String("-pid="), Qt::CaseInsensitive)) s.MainPid = arg.mid(5).toLongLong();
  s.AskMainProgram = true;
  return s;
}

QStringList PP_LocalPrinters() {
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  QStringList list;
  for (int i = 0; i < n; ++i) {
    // An instance is a saved set of options for a queue that is listed by itself too, so taking it
    // would show the same queue twice.
    if (dests[i].instance || !dests[i].name) continue;
    const QString name = QString::fromUtf8(dests[i].name);
    if (dests[i].is_default)
      list.prepend(name);
    else
      list.append(name);
  }
  // The names were copied into the list above; the array of CUPS is freed whatever the number of
  // queues.
  cupsFreeDests(n, dests);
  return list;
}

TPrinterPreview::TPrinterPreview(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("PrinterPreview"));
  // As large as it needs, never larger than the screen.
  QSize size(700, 800);
  if (const QScreen* s = QGuiApplication::primaryScreen()) size = size.boundedTo(s->availableGeometry().size());
  resize(size);
  auto* root = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  printers_ = new QComboBox(this);
  printers_->setObjectName(QStringLiteral("cbPrinters"));
  printers_->addItems(PP_LocalPrinters());
  print_ = new QPushButton(LF_TradStr(QStringLiteral("Print")), this);
  print_->setObjectName(QStringLiteral("btnPrint"));
  save_ = new QPushButton(LF_TradStr(QStringLiteral("Save as")), this);
  save_->setObjectName(QStringLiteral("btnSaveAs"));
  bar->addWidget(printers_, 1);
  bar->addWidget(print_);
  bar->addWidget(save_);
  root->addLayout(bar);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("lblStatus"));
  root->addWidget(status_);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  content_ = new QWidget(scroll_);
  pages_ = new QVBoxLayout(content_);
  scroll_->setWidget(content_);
  root->addWidget(scroll_, 1);
  // A resize of the viewport or of the column can bring other pages into view without moving the
  // scroll bar, so both are watched besides the bar's value.
  scroll_->viewport()->installEventFilter(this);
  content_->installEventFilter(this);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ScheduleView(); });
  connect(print_, &QPushButton::clicked, this, [this] { PrintClick(); });
  connect(save_, &QPushButton::clicked, this, [this] { SaveClick(); });
  // Both buttons wait for a document; Open enables them, printing on condition that there is a
  // printer to choose.
  print_->setEnabled(false);
  save_->setEnabled(false);
}

TPrinterPreview::~TPrinterPreview() = default;

bool TPrinterPreview::Open(const QString& Path, const QString& Title) {
  path_ = Path;
  title_ = Title.isEmpty() ? QFileInfo(Path).completeBaseName() : Title;
  setWindowTitle(title_);
  document_ = Poppler::Document::load(Path);
  // A PDF that needs a password loads but stays locked, and is treated like a file that cannot be
  // read.
  if (!document_ || document_->isLocked()) {
    document_.reset();
    status_->setText(LF_TradStr(QStringLiteral("The document cannot be shown")));
    GF_WriteLog(QStringLiteral("[PrinterPreview] not a readable PDF: ") + Path, true);
    return false;
  }
  document_->setRenderHint(Poppler::Document::Antialiasing);
  document_->setRenderHint(Poppler::Document::TextAntialiasing);
  // The widgets are deleted first, then whatever the layout still holds, such as the stretch of an
  // earlier document, so that the new column starts empty.
  for (QWidget* w : pageViews_) delete w;
  pageViews_.clear();
  while (QLayoutItem* item = pages_->takeAt(0)) delete item;
  model_.Load(document_.get(), kMaxPreviewPages);
  for (int i = 0; i < model_.Count(); ++i) {
    QWidget* view = nullptr;
    if (model_.TooLarge(i)) {
      auto* placeholder = new QLabel(LF_TradStr(QStringLiteral("The page is too large to show")), content_);
      placeholder->setFixedSize(kPlaceholderSize);
      placeholder->setAlignment(Qt::AlignCenter);
      placeholder->setStyleSheet(QStringLiteral("background: white; color: black; border: 1px solid black;"));
      GF_WriteLog(QStringLiteral("[PrinterPreview] page %1 too large to show").arg(i + 1), true);
      view = placeholder;
    } else {
      view = new TPageView(model_, i, content_);
    }
    view->setObjectName(QStringLiteral("page%1").arg(i + 1));
    pages_->addWidget(view, 0, Qt::AlignHCenter);
    // Placeholders are entered as well: leaving one out would shift the later widgets against the
    // model's page numbers.
    pageViews_.push_back(view);
  }
  pages_->addStretch(1);
  ScheduleView();
  // This is the length of the whole document: a file of 500 pages says 500, though widgets exist
  // for the first 200.
  status_->setText(QString::number(document_->numPages()) + QLatin1Char(' ') + LF_TradStr(QStringLiteral("pages")));
  print_->setEnabled(printers_->count() > 0);
  save_->setEnabled(true);
  GF_WriteLog(QStringLiteral("[PrinterPreview] shown ") + Path + QStringLiteral(" pages ") +
                  QString::number(document_->numPages()),
              true);
  return true;
}

bool TPrinterPreview::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::Resize) ScheduleView();
  return QWidget::eventFilter(Watched, Event);
}

void TPrinterPreview::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // UpdateView does nothing while the window is hidden, so a document opened before show() gets
  // its first images through this call.
  ScheduleView();
}

void TPrinterPreview::ScheduleView() {
  if (viewPending_) return;
  viewPending_ = true;
  // After the events in hand: the layout has taken the new size by then.
  UN_RunOnMainThread(this, QStringLiteral("TPrinterPreview.UpdateView"), [this] {
    // Cleared before the update, so that a request raised while it runs is scheduled anew and not
    // lost.
    viewPending_ = false;
    UpdateView();
  });
}

void TPrinterPreview::UpdateView() {
  if (!isVisible() || pageViews_.empty()) return;
  // The part of the pages' column that the scroll area shows, in the column's coordinates.
  const QRect seen(-content_->pos(), scroll_->viewport()->size());
  // With the column at y = -1500 and a viewport 700 high, rows 1500 to 2199 are in view; if they
  // touch the second and third page, first is 1 and last is 2. A view that touches no page leaves
  // first at -1, and the images stay as they are.
  int first = -1, last = -1;
  for (int i = 0; i < int(pageViews_.size()); ++i) {
    if (!pageViews_[i]->geometry().intersects(seen)) continue;
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0) return;
  for (int i : model_.Show(first, last)) pageViews_[i]->update();
}

int TPrinterPreview::PageCount() const { return document_ ? document_->numPages() : 0; }

int TPrinterPreview::PrintTo(const QString& Printer) {
  // The job is made from the file at path_, and CUPS answers 0 when it takes none, which callers
  // test with job > 0.
  if (!document_ || Printer.isEmpty()) return 0;
  // The document goes to the queue as it is; the title is a job attribute, never a command.
  const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, Printer.toUtf8().constData(), QFile::encodeName(path_).constData(),
                                 title_.toUtf8().constData(), 0, nullptr);
  GF_WriteLog(QStringLiteral("[PrinterPreview] print on ") + Printer + QStringLiteral(": ") +
                  (job > 0 ? QString::number(job) : QString::fromUtf8(cupsLastErrorString())),
              true);
  return job;
}

bool TPrinterPreview::SaveAs(const QString& Target) {
  if (!document_ || Target.isEmpty()) return false;
  if (QFile::exists(Target)) QFile::remove(Target);
  return QFile::copy(path_, Target);
}

void TPrinterPreview::PrintClick() {
  const int job = PrintTo(printers_->currentText());
  // The error text is that of the latest CUPS call, so it is read here before another call can
  // replace it.
  status_->setText(job > 0 ? LF_TradStr(QStringLiteral("Sent to the printer"))
                           : LF_TradStr(QStringLiteral("The document was not printed")) + QStringLiteral(": ") +
                                 QString::fromUtf8(cupsLastErrorString()));
}

void TPrinterPreview::SaveClick() {
  const QString target = QFileDialog::getSaveFileName(this, LF_TradStr(QStringLiteral("Save as")),
                                                      title_ + QStringLiteral(".pdf"), QStringLiteral("PDF (*.pdf)"));
  // An empty name means the dialog was cancelled, which leaves the status line as it was.
  if (target.isEmpty()) return;
  if (!SaveAs(target)) status_->setText(LF_TradStr(QStringLiteral("The document was not saved")));
}

}  // namespace corvane::sibling
