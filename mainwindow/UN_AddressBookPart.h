#pragma once
// The address book of the main window: its page with the card view and the list view, the
// loads and their loader threads, connecting from an entry, the address-book password and
// lock, and the home page's list of other accounts' address books that this computer is in.
// The window owns one; the part reaches the window only through IAddressBookHost and the
// widgets of TAddressBookPlace. Everything here runs on the main thread; the operations that
// may be asked from another thread (see the window's interface) hop there first.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "UN_AddressBookCards.h"
#include "UN_CustomTypes.h"

class QLineEdit;
class QPoint;
class QStackedWidget;
class QWidget;
class TAddressBookData;
class TRestThread;
struct TAddressBookWidgets;

// The four page positions the views draw from (first and last position, both inclusive).
struct TABPaging {
  int32_t groupIndex = 0;
  int32_t groupOffset = 0;
  int32_t computerIndex = 0;
  int32_t computerOffset = 0;
};

// The page positions as the part keeps them: the reloads and the paging cards move them on the
// main thread; the window's interface reads and writes them from any thread.
struct TABPagingPositions {
  std::atomic<int32_t> groupIndex{0}, groupOffset{0}, computerIndex{0}, computerOffset{0};

  TABPaging Get() const { return {groupIndex.load(), groupOffset.load(), computerIndex.load(), computerOffset.load()}; }
  void Set(const TABPaging& P) {
    SetGroupPage(P.groupIndex, P.groupOffset);
    SetComputerPage(P.computerIndex, P.computerOffset);
  }
  void SetGroupPage(int32_t Index, int32_t Offset) {
    groupIndex = Index;
    groupOffset = Offset;
  }
  void SetComputerPage(int32_t Index, int32_t Offset) {
    computerIndex = Index;
    computerOffset = Offset;
  }
};

// What the address book needs of the window.
class IAddressBookHost {
 public:
  virtual ~IAddressBookHost() = default;
  // The outgoing connection with no sender and no permission overrides.
  virtual void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed) = 0;
  // Wakes the computer of the card or row (its public and LAN address and its key).
  virtual void WakeOnLan(const QString& PublicIp, const QString& LanIp, const QString& IdComputer) = 0;
  // One text frame to the signalling server; raises when it cannot be written.
  virtual void SendToSocketServer(const QString& Msg) = 0;
  virtual bool SocketConnected() = 0;
  // The window is showing.
  virtual bool WindowShowing() = 0;
  // Starts a request of a load and waits for its end while the window keeps running.
  virtual bool RunRequest(TRestThread& Thread) = 0;
  // The account signed in without saving ("user|encrypted password"), or empty.
  virtual QString TempCurrentMA() = 0;
};

// The window's widgets the address book is built into and works with.
struct TAddressBookPlace {
  QWidget* Window = nullptr;        // dialogs' owner, font and pixels per inch
  QStackedWidget* Pages = nullptr;  // the window's pages
  QWidget* BookPage = nullptr;      // "Page_Rubrica" (a vertical layout with its title first)
  QWidget* HomePage = nullptr;      // "Page_Home" (a vertical layout ending with a stretch)
  QLineEdit* TargetId = nullptr;    // the home page's "connect to" field
};

class TAddressBookPart : public IComputerCardEvents {
 public:
  TAddressBookPart(std::unique_ptr<IAddressBookHost> Host, TAddressBookPlace Place);
  // Stops and joins the loader threads.
  ~TAddressBookPart() override;
  TAddressBookPart(const TAddressBookPart&) = delete;
  TAddressBookPart& operator=(const TAddressBookPart&) = delete;

  // The page, the side-bar button and the home page's list of address books (with the
  // window's widgets).
  void BuildWidgets();
  // The loaded address book and its loads (with the window).
  void CreateData();
  // Stops and joins the two loader threads.
  void StopThreads();
  TAddressBookData* Data() const;
  // The page positions the card views draw from (the window's interface hands them here).
  TABPagingPositions& Paging() { return paging_; }

  // ---- Loading ----
  void ReloadAddressBook(const QString& Reason);
  void ReloadComputersInGroup();
  // ---- Card view ----
  void PopulateScrollBoxGroups();
  void PopulateScrollBoxComputer(const QString& IdGroup);
  // Selects a group card (null: the remembered group) and shows its computers.
  void SingleGroupFrameClick(TFormGroupItem* Sender);
  void ComputerCardClick(TFormComputerItem* Card) override;
  void ShowComputerDetails(const QString& IdComputer, const QString& IdGroup);
  void ToggleComputerDetailsPanel(const QString& Id);
  // ---- List view ----
  void PopulateGroupListView();
  void PopulateComputerListView(const QString& IdGroup);
  void scGPToggleSwitch_ListOrCardChangeState();
  // ---- Connecting, protection, membership ----
  void ConnectFromComputerCard(const QString& IdComputer);
  void scGPCharGlyphButton_AddressBookClick();
  void scGPCharGlyphButton_LockAddressBookClick();
  bool AddHostToAddressBook2(const QString& IdHost, const QString& PasswordHost, const QString& IdGroup);
  bool AddHostToAddressBookFromRebranding(const QString& MaUsername, const QString& IdTarget,
                                          const QString& PasswordTarget);
  void SendRemoveFromAddressBook(const QString& Id);
  void populateScrollBoxAddressBookRelation();

  // Where a connection from the address book goes (unset: the host's ConnectToHost).
  std::function<void(const QString& HostId, const QString& Pwd, const QString& Hashed)> AddressBookConnect;
  // The address books this computer is in (the window sets the signalling service's list;
  // unset: none).
  std::function<QList<CT_inAddresBookEl>()> AddressBookRelations;

 private:
  struct TState;

  // Runs Fn at once on the main thread, else queued there (dropped when the part is gone).
  void OnMain(const QString& Where, std::function<void()> Fn);
  int Scaled(int Value) const;
  void ResetPaging();
  void BuildEvents();
  void TranslateTexts();
  void AddressBookControlsEnabled(bool Enabled);
  void RestartAddressBookLoader(const QString& SenderName, bool FirstLoad);
  void AddressBookPageShown();
  void LoadAddressBook();
  void LoadComputersInGroup();
  void ClearScrollBox(QWidget* Box);
  void EmptyDetailPanel();
  void SelectLastGroupSelectedInScrollBox();
  void PagingCardClick(TFrameMoreItems* Card);
  void ComputerCardDblClick(TFormComputerItem* Card) override;
  void ComputerCardConnect(const QString& IdRemote) override;
  void ComputerCardWakeOnLan(TFormComputerItem* Card) override;
  void scListView_GroupsSelectItem();
  void scListView_ComputersDblClick();
  void PopupMenu_AddressBookListPopup(const QPoint& Pos);

  std::unique_ptr<IAddressBookHost> host_;
  TAddressBookPlace place_;
  std::unique_ptr<TState> s_;
  std::unique_ptr<TAddressBookWidgets> w_;
  TABPagingPositions paging_;
  // The receiver of queued steps and the context of every connection: it goes first, so
  // nothing queued or connected reaches a part that is being destroyed.
  std::unique_ptr<QObject> alive_ = std::make_unique<QObject>();
};
