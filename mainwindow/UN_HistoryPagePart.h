#pragma once
// The history page (cards and list, aliases, removal, wake-on-LAN from a computer of the
// history), the online state of its computers, the sort arrows of the two list views and the
// home page's last connections.

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

#include "UN_PagesParts.h"
#include "UN_RebrandingPanel.h"

class QCheckBox;
class QMenu;
class QProgressBar;
class QScrollArea;
class QTreeWidget;
class TFRHistoryWide;
class TTHUpdateHistoryHostsConnectionState;

class THistoryPagePart : public QObject {
 public:
  // Builds the page into Widgets.History, the side-bar history button and the last
  // connections into Widgets.Home.
  THistoryPagePart(IPagesHost& Host, TWakeOnLanPart& WakeOnLan, const TPagesWidgets& Widgets);
  ~THistoryPagePart() override;

  // What a page change does here: the history's first filling, the home page's last
  // connections.
  void PageChanged(QWidget* Now);
  // The first showing fills the view the stored "ListCronoType" chooses.
  void HistoryPageShown();
  void scGPCharGlyphButton_UpdateHistoryClick();
  void scGPToggleSwitch_ListCronoChangeState();
  void PopulateHistoryCards();
  void PopulateHistoryList();
  // Asks whether to remove Id (shown as Name) and removes it from the history (any thread).
  void RemoveHostFromHistory(const QString& id, const QString& name);
  // Shows the online states last answered on the cards and in the list (any thread).
  void PopulateChrono();
  void PopulateSearchBoxLastConnHosts();
  // Sort arrows of the address-book list and the history list (one shared column and
  // direction).
  void SetComputerListSortColumn(int Column);
  void SetHistoryListSortColumn(int Column);
  // Stops and joins the online-state thread (the window's close).
  void Stop();

  QTreeWidget* HistoryList() const { return list_; }
  QWidget* HistoryCardBox() const { return cardGrid_; }
  QCheckBox* HistoryViewSwitch() const { return viewSwitch_; }
  QWidget* LastConnBox() const { return lastConnPanel_; }
  QScrollArea* LastConnList() const { return lastConnList_; }

 private:
  void Build();
  void ApplyOnlineStateToList();
  void StartOnlineStateThread(const QString& Ids);
  void HistoryCardWakeOnLan(const QString& Public, const QString& Lan, const QString& Macs, const QString& Id);
  void HistoryListMenu(const QPoint& Pos);
  // "Set alias" of the list's menu: asks for the alias of Id and keeps it.
  void HistoryListAlias(const QString& Id);
  void HistoryCardMenu(TFRHistoryWide* Card, const QPoint& Pos);
  void HistoryCardConnect(TFRHistoryWide* Card);
  void HistoryCardAlias(TFRHistoryWide* Card);

  IPagesHost& host_;
  TWakeOnLanPart& wol_;
  const TPagesWidgets w_;
  QPushButton* updateButton_ = nullptr;
  QPushButton* listButton_ = nullptr;
  QPushButton* cardButton_ = nullptr;
  QCheckBox* viewSwitch_ = nullptr;
  QPushButton* sideButton_ = nullptr;
  QWidget* progressPanel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QScrollArea* cardBox_ = nullptr;
  QWidget* cardGrid_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QMenu* listMenu_ = nullptr;
  QScrollArea* lastConnList_ = nullptr;
  QWidget* lastConnPanel_ = nullptr;
  bool _firstLoadedHistory = false;
  std::atomic<bool> _updateHistoryConnStatus{false};
  TSortPair sort_;
  std::unique_ptr<TTHUpdateHistoryHostsConnectionState> THUpdateHistoryHostsConnectionState;
};
