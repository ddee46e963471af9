#pragma once
// The inbox viewer's window: the list of received session invitations the main program sends
// (INVITELIST), asked for at start (GIVEMEINVITE). Connect (or Enter) hands the chosen
// invitation back to the main program (OTPCONN) and Delete (or the Delete key) removes it
// (DELETEBYID); Delete all removes every one (DELETEALL). A language change (CHANGELANG)
// translates the window.

#include <QString>
#include <QVector>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "QXTCPipeCodec.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace corvane::sibling {

class MainPipe;

struct TInboxInvite {
  QString id, code, note, remoteIdFrom, arrivalDate;
  QString allowFileSharing, allowOnlyVieving, shareClipboard, needApprovation;
};

class TInboxViewer : public QWidget {
 public:
  explicit TInboxViewer(MainPipe* Pipe);

  void HandleLine(const nlohmann::ordered_json& Line);
  // Asks the main program for the list.
  void AskForList();
  void ConnectSelected();
  void DeleteSelected();
  void DeleteAll();
  void Translate();

  int Count() const { return int(invites_.size()); }
  QTableWidget* Table() const { return table_; }

 protected:
  // Enter connects and the Delete key deletes the chosen invitation.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void FillCommands();
  TPipeCommandTable commands_;
  void ShowList(const nlohmann::ordered_json& Invites);
  int selectedRow() const;
  void removeRow(int Row);

  MainPipe* pipe_;
  QVector<TInboxInvite> invites_;
  QLabel* title_;
  QTableWidget* table_;
  QPushButton* connect_;
  QPushButton* delete_;
  QPushButton* deleteAll_;
};

}  // namespace corvane::sibling
