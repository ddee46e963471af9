#pragma once
// The progress dialog of long procedures (a document prepared and sent to the remote
// printer): a title, a message, a progress bar that a refresh thread keeps at the value the
// procedure sets, and "Abort".

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

#include "UN_ThreadKit.h"

class QLabel;
class QProgressBar;
class QPushButton;
namespace corvane::platform {
class Clock;
}

// Ends every refresh thread of a progress dialog.
extern std::atomic<bool> GV_bProgressStop;

class TFHideProceduresInfo;

// Sets the dialog's bar to its _perc about every 250 ms until GV_bProgressStop or Terminate
// (which ends its wait at once). The dialog owns it and joins it when it closes.
class TTHProgress {
 public:
  TTHProgress(TFHideProceduresInfo* Dialog, std::shared_ptr<corvane::platform::Clock> Clock);
  ~TTHProgress();
  TTHProgress(const TTHProgress&) = delete;
  TTHProgress& operator=(const TTHProgress&) = delete;
  void Start();
  void Terminate() { stop_.Stop(); }
  bool Terminated() const { return stop_.Stopped(); }
  void WaitFor();
  bool Running() const { return running_.load(); }

 private:
  void Execute();
  QPointer<TFHideProceduresInfo> _FHideProceduresInfo;
  TStopSignal stop_;
  std::atomic<bool> running_{false};
  TOwnedThread thread_;
};

class TFHideProceduresInfo : public QDialog {
  Q_OBJECT
 public:
  // StopProcedure: what "Abort" does for the procedure type "REMOTEPRINTER".
  explicit TFHideProceduresInfo(QWidget* Parent, std::function<void()> StopProcedure = {},
                                std::shared_ptr<corvane::platform::Clock> Clock = {});
  ~TFHideProceduresInfo() override;

  QString _procedureType;
  std::atomic<int> _perc{0};
  std::unique_ptr<TTHProgress> _THProgress;

  QWidget* pan_title = nullptr;
  QLabel* pan_titleText = nullptr;
  QLabel* MessageLabel = nullptr;
  QProgressBar* cPb = nullptr;
  QPushButton* btnAnnulla = nullptr;

  void SetWindowTitle(const QString& Title);
  QString WindowMessage() const;
  void SetWindowMessageText(const QString& Text);
  // Kind 0 "Creating document to print", 1 "Sending document to print ", else empty; a
  // suffix follows after a blank.
  void SetWindowMessage(int Kind, const QString& Suffix);
  void btnAnnullaClick();
  // The bar's value as the refresh thread sets it (main thread).
  void RefreshBar();

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void FormClose();
  std::function<void()> stopProcedure_;
  bool closed_ = false;
};
