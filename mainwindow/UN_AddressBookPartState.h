/*
 * Holds what the address-book part keeps between calls, in two structs: one for the account,
 * loading and selection state, one for pointers to the page's widgets. In TState the helpers lean
 * on each other: the token renewal works through the account object, the loads use the renewal,
 * and the data uses the loads. The loader threads come after them, so they are destroyed first.
 * The widget struct owns nothing, and its small accessors read the live state of the controls.
 */
#pragma once
// The fields of the address-book part, shared by its source files only.

#include <QString>

#include <atomic>
#include <memory>

#include "UN_AddressBookData.h"
#include "UN_AddressBookPart.h"
#include "UN_MasterAccountUtils.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QTreeWidget;
class TAddressBookProtectionPanel;
class TRestrictedIDIPPanel;

// What the token renewal needs of the window, with the one-time-code prompt of the address
// book.
class TAddressBookAccount : public IMasterAccountHost, public IOtpCodePrompt {
 public:
  // These answers are fixed: the renewal sees a window that exists and is connected, whatever the
  // real window is doing at that moment.
  bool MainFormExists() const override { return true; }
  CT_TClientState ClientState() const override { return CT_TClientState::Connected; }
  QString TempCurrentMA() const override { return QString(); }
  bool AskOtpCode(TAutenticationType, const QString& Instruction, QString& Code) override;
};

// Members are destroyed in reverse order, so data goes before loads, loads before maf, and maf
// before account. Each holds a reference to the one before it, so keep this order when adding
// fields.
struct TAddressBookPart::TState {
  std::unique_ptr<TAddressBookAccount> account = std::make_unique<TAddressBookAccount>();
  std::unique_ptr<TMasterAccountUtils> maf;
  std::unique_ptr<IABLoadHost> loads;
  std::unique_ptr<TAddressBookData> data;

  QString _lastSelectedGroupID;
  QString _lastGroupselected;
  // Atomic, so threads can read and set these two flags without a lock.
  std::atomic<bool> _updateLoadAddressBook{false};
  std::atomic<bool> _updateLoadComputersInGroup{false};
  bool _firstLoadedAddressBook = false;
  QString loaderSender;
  int loadRequest = 0;
  bool loadStepRunning = false;
  // While this is true, the selection handler of the group list does nothing.
  bool filling = false;
  std::unique_ptr<TAddressBookLoaderThread> THLoadAddressBook;
  std::unique_ptr<TAddressBookLoaderThread> THLoadComputersInGroup;
  QString _prevPagePGV_MainChangePage_ForLogin;
};

// Every pointer is null until BuildWidgets has run; Qt parents own the widgets, so nothing here is
// deleted by hand.
struct TAddressBookWidgets {
  // Page
  QWidget* page = nullptr;
  QLineEdit* SearchBox_Computers = nullptr;
  QAction* searchAction = nullptr;
  QToolButton* scGPCharGlyphButton_RefreshAddressBook = nullptr;
  QToolButton* scGPButton_List = nullptr;
  QCheckBox* scGPToggleSwitch_ListOrCard = nullptr;
  QToolButton* scGPButton_Card = nullptr;
  QWidget* scGPPanel_RightButtonContainer = nullptr;
  QPushButton* scGPCharGlyphButton_LockAddressBook = nullptr;
  QPushButton* scGPCharGlyphButton_AddressBook = nullptr;
  QWidget* scGPPanel_ListGroups = nullptr;
  QScrollArea* scScrollBox_Groups = nullptr;
  QTreeWidget* scListView_Groups = nullptr;
  QWidget* scGPPanel_SearchBoxGroupPB = nullptr;
  QProgressBar* scGPCircledProgressBar_SearchBoxGroupPB = nullptr;
  QWidget* scGPPanel_ComputersAndDetails = nullptr;
  QWidget* scGPPanel_ListComputers = nullptr;
  QScrollArea* scScrollBox_ComputerLIst = nullptr;
  QTreeWidget* scListView_Computers = nullptr;
  QWidget* scGPPanel_SearchBoxComputerPB = nullptr;
  QProgressBar* scGPCircledProgressBar_SearchBoxComputerPB = nullptr;
  QWidget* scGPPanel_ComputerDetail = nullptr;
  QMenu* PopupMenu_AddressBookList = nullptr;
  QAction* ConnectAddBook = nullptr;
  QAction* WakeOnLanAddBook = nullptr;
  TAddressBookProtectionPanel* protection = nullptr;
  TRestrictedIDIPPanel* restricted = nullptr;
  // Home page
  QScrollArea* scScrollBox_AddressBookRelations = nullptr;
  QLabel* scGPPanel_TextShared = nullptr;
  QWidget* _flowPanelAddBook = nullptr;

  QWidget* groupsBox() const;
  QWidget* computersBox() const;
  QString search() const;
  bool cardView() const;
};

// The data role of a computer row that holds its image at the fill.
inline constexpr int AB_ImageRole = 0x0100 + 1;  // Qt::UserRole + 1
