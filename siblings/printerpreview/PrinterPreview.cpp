#include "PrinterPreview.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <poppler-qt6.h>

#include <cups/cups.h>

#include "UN_GlobalFunctions.h"
#include "UN_LanguageFunction.h"

namespace corvane::sibling {

namespace {
// Pages are drawn at this resolution; the window scrolls through them.
constexpr double kPreviewDpi = 96.0;
// A document with more pages shows only the first ones.
constexpr int kMaxPreviewPages = 200;
}  // namespace

TPreviewStart PP_ParseStart(const QStringList& Arguments) {
  TPreviewStart s;
  const QStringList a = Arguments.mid(1);
  if (!a.isEmpty() && !a.first().startsWith(QLatin1Char('-'))) {
    s.MainPid = a.value(0).toLongLong();
    s.Path = a.value(1);
    s.Title = a.value(2);
    return s;
  }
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
    if (dests[i].instance || !dests[i].name) continue;
    const QString name = QString::fromUtf8(dests[i].name);
    if (dests[i].is_default)
      list.prepend(name);
    else
      list.append(name);
  }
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
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  pages_ = new QVBoxLayout(content);
  scroll->setWidget(content);
  root->addWidget(scroll, 1);
  connect(print_, &QPushButton::clicked, this, [this] { PrintClick(); });
  connect(save_, &QPushButton::clicked, this, [this] { SaveClick(); });
  print_->setEnabled(false);
  save_->setEnabled(false);
}

TPrinterPreview::~TPrinterPreview() = default;

bool TPrinterPreview::Open(const QString& Path, const QString& Title) {
  path_ = Path;
  title_ = Title.isEmpty() ? QFileInfo(Path).completeBaseName() : Title;
  setWindowTitle(title_);
  document_ = Poppler::Document::load(Path);
  if (!document_ || document_->isLocked()) {
    document_.reset();
    status_->setText(LF_TradStr(QStringLiteral("The document cannot be shown")));
    GF_WriteLog(QStringLiteral("[PrinterPreview] not a readable PDF: ") + Path, true);
    return false;
  }
  document_->setRenderHint(Poppler::Document::Antialiasing);
  document_->setRenderHint(Poppler::Document::TextAntialiasing);
  const int shown = std::min(document_->numPages(), kMaxPreviewPages);
  for (int i = 0; i < shown; ++i) {
    std::unique_ptr<Poppler::Page> page = document_->page(i);
    if (!page) continue;
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("page%1").arg(i + 1));
    label->setPixmap(QPixmap::fromImage(page->renderToImage(kPreviewDpi, kPreviewDpi)));
    label->setAlignment(Qt::AlignHCenter);
    pages_->addWidget(label);
  }
  pages_->addStretch(1);
  status_->setText(QString::number(document_->numPages()) + QLatin1Char(' ') + LF_TradStr(QStringLiteral("pages")));
  print_->setEnabled(printers_->count() > 0);
  save_->setEnabled(true);
  GF_WriteLog(QStringLiteral("[PrinterPreview] shown ") + Path + QStringLiteral(" pages ") +
                  QString::number(document_->numPages()),
              true);
  return true;
}

int TPrinterPreview::PageCount() const { return document_ ? document_->numPages() : 0; }

int TPrinterPreview::PrintTo(const QString& Printer) {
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
  status_->setText(job > 0 ? LF_TradStr(QStringLiteral("Sent to the printer"))
                           : LF_TradStr(QStringLiteral("The document was not printed")) + QStringLiteral(": ") +
                                 QString::fromUtf8(cupsLastErrorString()));
}

void TPrinterPreview::SaveClick() {
  const QString target = QFileDialog::getSaveFileName(this, LF_TradStr(QStringLiteral("Save as")),
                                                      title_ + QStringLiteral(".pdf"), QStringLiteral("PDF (*.pdf)"));
  if (target.isEmpty()) return;
  if (!SaveAs(target)) status_->setText(LF_TradStr(QStringLiteral("The document was not saved")));
}

}  // namespace corvane::sibling
