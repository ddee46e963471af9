#pragma once
// The outgoing road's part that belongs to the window: the connection-in-progress dialog that
// holds the attempt's wait.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <functional>

#include "UN_OutgoingConnection.h"

class QLabel;
class QPushButton;
class QTimer;

// Borderless, centred on its parent: "Connection in progress" with the elapsed time, refreshed
// every second, and the button "Abort". While shown it calls Poll every 30 ms and closes itself
// when Poll gives true.
class TFMessageConnectionInProgress : public QDialog {
  Q_OBJECT
 public:
  TFMessageConnectionInProgress(QWidget* Parent, const QString& HostID, std::function<bool()> Poll,
                                std::function<void()> Abort);

  QString HostID;
  QLabel* lblTitle;
  QLabel* lblText;
  QPushButton* btnAbort;

  // The text shown after Elapsed milliseconds.
  static QString ProgressText(qint64 ElapsedMs, const QString& HostID);
  void Refresh();

 private:
  std::function<bool()> poll_;
  std::function<void()> abort_;
  QElapsedTimer stopwatch_;
  QTimer* pollTimer_;
  QTimer* refreshTimer_;
  bool shownLogged_ = false;
};

// RunInProgress of the hooks: the dialog above, shown modally over Parent.
std::function<void(const QString&, const std::function<bool()>&, const std::function<void()>&)>
OC_InProgressDialog(QWidget* Parent);
