// TPrimaryForm: its remote-printing part, and what the part needs of the window.

#include <QStackedWidget>

#include "MainForm.h"
#include "UN_PrintingPart.h"
#include "UN_RemotePrinting.h"

// The window as the printing part sees it.
class TWindowPrintingHost final : public IPrintingPartHost {
 public:
  // Keeps only a reference, so the form must outlive this host.
  explicit TWindowPrintingHost(TPrimaryForm& Form) : f_(Form) {}

  QWidget* Window() override { return &f_; }
  // The page pointers are read from the form at each call, not copied at construction, so the
  // caller gets whatever the member holds at that moment.
  QWidget* OptionsPage() override { return f_.Page_Opzioni_; }
  QStackedWidget* Pages() override { return f_.PGV_Main_; }
  TMainFormEngines* Engines() override { return f_.Engines(); }
  void BringAppToFront(bool FirstExecution) override { f_.BringAppToFront(FirstExecution); }
  // Blocking goes through unchanged to the form's OnMain; Fn is moved, so it is empty or
  // unspecified here afterwards.
  void RunOnMain(std::function<void()> Fn, bool Blocking) override { f_.OnMain(std::move(Fn), Blocking); }

 private:
  TPrimaryForm& f_;
};

// The part comes with the widgets (BuildWidgets runs before FormCreate).
void TPrimaryForm::BuildPrinterSettings() {
  // The part receives ownership of the host, which points back to this form. The shared_ptr allows
  // further owners, but a copy kept past the form's life could still reach the host's dangling
  // reference.
  printingPart_ = std::make_shared<TPrintingPart>(std::make_unique<TWindowPrintingHost>(*this));
  printingPart_->BuildSettings();
}

// Like the other forwarders below, this dereferences printingPart_ without a null check, so
// BuildPrinterSettings must have run first.
void TPrimaryForm::CreateRemotePrinting() { printingPart_->Create(); }
void TPrimaryForm::StopRemotePrinting() { printingPart_->Stop(); }
void TPrimaryForm::SetPrintControllersSource(std::function<QList<TPrintController>()> Source) {
  printingPart_->SetPrintControllersSource(std::move(Source));
}
// The const covers the window's pointer to the part, not the object returned, which callers can
// still modify.
TRemotePrinting* TPrimaryForm::RemotePrinting() const { return printingPart_->RemotePrinting(); }
TPrinterSettingsPanel* TPrimaryForm::PrinterSettings() const { return printingPart_->PrinterSettings(); }
void TPrimaryForm::ShowRemotePrinterWindow(int32_t MessageType, int32_t Perc, int32_t SendingFileN,
                                           int32_t TotalFileToSend) {
  printingPart_->ShowRemotePrinterWindow(MessageType, Perc, SendingFileN, TotalFileToSend);
}
void TPrimaryForm::SendingfileToPrint(const QString& op, int32_t Progress, int32_t Sending, int32_t ToSend) {
  printingPart_->SendingfileToPrint(op, Progress, Sending, ToSend);
}
void TPrimaryForm::SendFileToControlPrinter(const QString& nf) { printingPart_->SendFileToControlPrinter(nf); }
void TPrimaryForm::StopRemotePrinter() { printingPart_->StopRemotePrinter(); }
bool TPrimaryForm::IsSendFileControlPrinterStopped() { return printingPart_->IsSendFileControlPrinterStopped(); }
// The two leading strings are dropped. The counts come as ToSend, then Sending, the reverse of
// SendingfileToPrint: 5 and 3 here would be 3 and 5 there. All are plain integers, so a swap
// compiles silently.
void TPrimaryForm::RTCDesktopControlSendingfileToPrint(const QString&, const QString&, TFileToPrintStatus Status,
                                                       int Progress, int ToSend, int Sending) {
  printingPart_->RTCDesktopControlSendingfileToPrint(Status, Progress, ToSend, Sending);
}
// Only the first string is dropped; idFile still reaches the part.
void TPrimaryForm::RTCDesktopControlReceiveFileToPrint(const QString&, const QString& idFile, const QString& TitleDoc,
                                                       TFileToPrintStatus Status, const QByteArray& fileToPrint) {
  printingPart_->RTCDesktopControlReceiveFileToPrint(idFile, TitleDoc, Status, fileToPrint);
}
void TPrimaryForm::PrintRecivedFile(const QString&, const QString& FileName) {
  printingPart_->PrintRecivedFile(FileName);
}
void TPrimaryForm::scGPCharGlyphButton_PrintersClick() { printingPart_->scGPCharGlyphButton_PrintersClick(); }
