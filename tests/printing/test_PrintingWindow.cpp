// Remote printing in the main window itself, with recording services and no CUPS scheduler:
// the settings page's printer part, the virtual printer's spool folder, the warning when no
// controller takes a document, and the interface operations from another thread.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QStackedWidget>
#include <QTcpServer>

#include <thread>

#include "../mainwindow/MainFormTestSupport.h"
#include "MachineRoot.h"
#include "PrintSpool.h"
#include "ScriptedMessageBoxes.h"
#include "UN_PrinterSettingsPanel.h"
#include "UN_RemotePrinting.h"
#include "PrintingTestSupport.h"

using namespace corvane::test;

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

bool windowOpen(TPrimaryForm& form) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return form.RemotePrinting()->Window() && form.RemotePrinting()->Window()->isVisible();
}

}  // namespace

TEST(PrintingWindow, WithoutCupsTheSpoolFolderRoadAndThePrinterPageWork) {
  // No scheduler answers on this port.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  qputenv("CUPS_SERVER", "127.0.0.1:" + QByteArray::number(closed.serverPort()));
  closed.close();
  GV_IsElevatedAsSystem = false;
  ProgramRoot root;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
  auto form = TPrimaryForm::Create(svc.make());

  // The printer part sits on the settings page and says the printer is not installed.
  ASSERT_NE(form->PrinterSettings(), nullptr);
  form->scGPCharGlyphButton_PrintersClick();
  EXPECT_EQ(form->PGV_Main()->currentWidget(), form->PrinterSettings()->parentWidget());
  EXPECT_EQ(form->PGV_Main()->currentWidget()->objectName(), QStringLiteral("Page_Opzioni"));
  EXPECT_EQ(form->PrinterSettings()->MessageLabel()->text(), QStringLiteral("The Remote printer is not installed"));

  // A job with no controller connected: the user is told, no window opens.
  ASSERT_TRUE(spoolJob("first.pdf", smallPdf("first")));
  ASSERT_TRUE(pumpUntil([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("There are no computers connected to which to send the document to print"));
  EXPECT_FALSE(windowOpen(*form));

  // With a controller that shares files the job opens the progress window.
  form->SetPrintControllersSource([] { return QList<TPrintController>{{QStringLiteral("111111111"), true}}; });
  ASSERT_TRUE(spoolJob("second.pdf", smallPdf("second")));
  ASSERT_TRUE(pumpUntil([&] { return windowOpen(*form); }));
  EXPECT_EQ(form->RemotePrinting()->Window()->Message(), QStringLiteral("Creating document to print"));

  // The interface operations reach the window from another thread; "OPCLOSE" closes it.
  std::thread other([&] { form->SendingfileToPrint(QStringLiteral("OPSHOWP"), 45, 2, 3); });
  ASSERT_TRUE(pumpUntil([&] {
    return form->RemotePrinting()->Window() &&
           form->RemotePrinting()->Window()->Message() == QStringLiteral("Sending document to print 45%  2/3");
  }));
  other.join();
  EXPECT_FALSE(form->IsSendFileControlPrinterStopped());
  form->StopRemotePrinter();
  EXPECT_TRUE(form->IsSendFileControlPrinterStopped());
  form->SendingfileToPrint(QStringLiteral("OPCLOSE"), 0, 0, 0);
  EXPECT_TRUE(pumpUntil([&] { return !windowOpen(*form); }));

  form->hide();
  form.reset();
}
