#pragma once
// What the printing tests share: remote printing on links that record what the window, the
// session engine and the desktop were asked to do, and small PDF documents.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

#include "MachineRoot.h"
#include "PrintSpool.h"
#include "Processes.h"
#include "UN_RemotePrinting.h"
#include "EventPump.h"

namespace corvane::test {

struct RecordingPrintLinks {
  QList<TPrintController> controllers;
  QString lastAction;
  bool stopped = false;
  int startSending = 0;
  int stopSending = 0;
  std::mutex lock;
  QStringList warnings;
  // Receiver, path and the document's bytes when it was handed over.
  struct Sent {
    QString control, path;
    QByteArray bytes;
  };
  std::vector<Sent> sent;
  std::vector<TPreviewArguments> previews;
  QString receiveFolder;

  TRemotePrintingLinks links() {
    TRemotePrintingLinks l;
    l.Controllers = [this] {
      std::lock_guard g(lock);
      return controllers;
    };
    l.LastActionController = [this] {
      std::lock_guard g(lock);
      return lastAction;
    };
    l.Send = [this](const QString& c, const QString& p) {
      QFile f(p);
      const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
      std::lock_guard g(lock);
      sent.push_back({c, p, bytes});
      return true;
    };
    l.StartSending = [this] {
      std::lock_guard g(lock);
      ++startSending;
      stopped = false;
    };
    l.StopSending = [this] {
      std::lock_guard g(lock);
      ++stopSending;
      stopped = true;
    };
    l.Stopped = [this] {
      std::lock_guard g(lock);
      return stopped;
    };
    l.Warn = [this](const QString&, const QString& text) {
      std::lock_guard g(lock);
      warnings << text;
    };
    l.StartPreview = [this](const TPreviewArguments& a) -> uint32_t {
      std::lock_guard g(lock);
      previews.push_back(a);
      return 1;
    };
    l.ReceiveFolder = [this] { return receiveFolder; };
    return l;
  }
  size_t sentCount() {
    std::lock_guard g(lock);
    return sent.size();
  }
};

// A PDF file of the objects (numbered from 1, the first the catalogue) with a valid
// cross-reference table.
inline QByteArray assemblePdf(const QList<QByteArray>& objects) {
  QByteArray pdf = "%PDF-1.4\n";
  QList<int> offsets;
  for (int i = 0; i < objects.size(); ++i) {
    offsets << pdf.size();
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const int xref = pdf.size();
  pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (int o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

// A PDF of pages of the given sizes in points, each drawn by the content stream beside it.
struct PdfPage {
  int width = 595, height = 842;  // A4
  QByteArray content = "0 0 0 rg 72 72 451 698 re f BT /F1 36 Tf 72 750 Td (A4) Tj ET";
};
inline QByteArray pagesPdf(const QList<PdfPage>& pages) {
  QByteArray kids;
  QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (const PdfPage& p : pages) {
    const int page = int(objects.size()) + 1;
    kids += QByteArray::number(page) + " 0 R ";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(p.width) + " " +
                   QByteArray::number(p.height) + "] /Contents " + QByteArray::number(page + 1) +
                   " 0 R /Resources << /Font << /F1 3 0 R >> >> >>"
            << "<< /Length " + QByteArray::number(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
  return assemblePdf(objects);
}

// A one-page PDF with the text on it.
inline QByteArray smallPdf(const QByteArray& text) {
  QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  const QByteArray stream = "BT /F1 36 Tf 20 90 Td (" + text + ") Tj ET";
  objects[3] = "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
  return assemblePdf(objects);
}

// A one-page PDF whose page is an uncompressed image of about Bytes bytes of noise (a
// document that no compression makes much smaller).
inline QByteArray imagePdf(int Bytes, quint32 Seed = 7) {
  int side = 1;
  while (side * side * 3 < Bytes) ++side;
  QByteArray pixels(side * side * 3, '\0');
  quint32 x = Seed;
  for (char& c : pixels) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  const QByteArray content = "q 400 0 0 400 100 200 cm /Im1 Do Q";
  QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /XObject << /Im1 5 0 R >> >> >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(side) + " /Height " + QByteArray::number(side) +
          " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + QByteArray::number(pixels.size()) +
          " >>\nstream\n" + pixels + "\nendstream"};
  return assemblePdf(objects);
}

// Waits for the condition while this thread's events are processed; false when the bound
// passed first.
template <class F>
bool waitPumping(F condition, int timeoutMs = 60000) {
  return corvane::test::pumpUntil(condition, timeoutMs);
}

// A job of the virtual printer in this root's spool folder (or in Folder), written under
// another name and renamed when whole, as the printer does.
inline bool spoolJob(const QString& name, const QByteArray& pdf, const QString& Folder = platform::printSpoolDir()) {
  const QString job = platform::joinPath(Folder, name);
  QFile part(job + ".part");
  if (!part.open(QIODevice::WriteOnly)) return false;
  part.write(pdf);
  part.close();
  return QFile::rename(job + ".part", job);
}

// Takes a screenshot of the X display into File (the tests' screen_grab program) and tells
// whether it shows a drawn page: much white paper with dark text on it.
inline bool screenShowsPage(const QString& Display, const QString& File) {
  platform::LaunchOptions o;
  o.program = qEnvironmentVariable("CORVANE_TEST_BINARY_DIR") + QStringLiteral("/tests/printing/screen_grab");
  o.arguments = {File};
  o.display = Display;
  o.environment << QStringLiteral("QT_QPA_PLATFORM=xcb");
  qint64 pid = 0;
  int code = -1;
  if (!platform::startProcess(o, &pid) || !platform::waitForChild(pid, 20000, &code) || code != 0) return false;
  QImage image;
  if (!image.load(File)) return false;
  int white = 0, dark = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      const int g = qGray(image.pixel(x, y));
      white += g > 245;
      dark += g < 60;
    }
  return white > 5000 && dark > 50;
}

}  // namespace corvane::test
