#pragma once
// The cards of the address book's card view: a group card, a computer card with its menu, a
// paging card, the detail frame of one computer and the placeholder label of an empty list.
// Each card reports its clicks through the functions it is given; the window draws them.

#include <QFrame>
#include <QLabel>
#include <QString>

#include <functional>

class QMenu;
class QIcon;
class QAction;
class QPushButton;
class QToolButton;

// A small padlock: protected computers in both views.
QIcon AB_LockIcon(const QColor& Colour);

class TFormGroupItem : public QFrame {
  Q_OBJECT
 public:
  TFormGroupItem(QWidget* Parent, const QString& IdGroup, std::function<void(TFormGroupItem*)> OnClick);
  void SetSelected(bool Selected);
  bool Selected() const { return selected_; }

  QFrame* scGPPanel_FrameBackground;
  QLabel* scGPImage_Groups;
  QLabel* scGPLabel_NomeGruppo;
  QLabel* scGPLabel_DettagliGruppo;
  QString _idgroup;

 protected:
  void mousePressEvent(QMouseEvent* Event) override;

 private:
  std::function<void(TFormGroupItem*)> onClick_;
  bool selected_ = false;
};

class TFormComputerItem;

// What the clicks and the menu of a computer card ask of the address book.
class IComputerCardEvents {
 public:
  virtual ~IComputerCardEvents() = default;
  virtual void ComputerCardClick(TFormComputerItem* Card) = 0;
  // Only a card whose state lets a double click connect (SetState) raises it.
  virtual void ComputerCardDblClick(TFormComputerItem* Card) = 0;
  // The menu's "Connect", with the card's ID.
  virtual void ComputerCardConnect(const QString& IdRemote) = 0;
  // The menu's "Wake on lan".
  virtual void ComputerCardWakeOnLan(TFormComputerItem* Card) = 0;
};

class TFormComputerItem : public QFrame {
  Q_OBJECT
 public:
  // Events: outlives the card.
  TFormComputerItem(QWidget* Parent, const QString& IdRemote, const QString& GuidRemote, const QString& GuidGroup,
                    const QString& Macs, const QString& IpPublic, const QString& IpLan, IComputerCardEvents& Events);
  void SetSelected(bool Selected);
  bool Selected() const { return selected_; }
  // Offline: the state icon has the grey-text colour.
  void SetState(bool Offline, const QColor& Icon, const QString& Hint, bool DoubleClickConnects);
  bool Offline() const { return offline_; }
  void SetLocked(bool Locked);
  // Prepares the menu as it is about to open.
  void PopupMenu_ComputerPopup();

  QFrame* scGPPanel_Background;
  QLabel* scGPLabel_IdRemote;
  QLabel* scGPLabel_Name;
  QLabel* scGPLabel_IpWan;
  QLabel* scGPLabel_Description;
  QFrame* scGPPanel_Lock;
  QLabel* scGPCharImage_Lock;
  QLabel* scGPCharImage_ConnectionStatus;
  QToolButton* scGPCharGlyphButton_MoreVert;
  QMenu* PopupMenu_Computer;
  QAction* Connect1;
  QAction* Wakeonlan1;
  QString _idRemote, _guidRemote, _guidgroup, _mac_addresses, ipaddress_public, ipaddress_lan;

 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;

 private:
  void paintLook();
  IComputerCardEvents& events_;
  bool selected_ = false;
  bool offline_ = true;
  bool dblClick_ = false;
};

// A "Show previous items" or "Show more items" card; its object name says which.
class TFrameMoreItems : public QFrame {
  Q_OBJECT
 public:
  // Page: the new first and last position and the group key of a computers card.
  // Caption: English, shown in the current language (and again in the next one).
  TFrameMoreItems(QWidget* Parent, const QString& Caption, int Index, int Offset, const QString& IdGroup,
                  std::function<void(TFrameMoreItems*)> OnClick);
  void scGPPanel_BackGroundClick();

  QLabel* scGPPanel_BackGround;
  QString _idgroup;
  int thisIndex;
  int thisOffset;

 protected:
  void mousePressEvent(QMouseEvent* Event) override;

 private:
  std::function<void(TFrameMoreItems*)> onClick_;
};

class TFormComputerDetails : public QFrame {
  Q_OBJECT
 public:
  TFormComputerDetails(QWidget* Parent, const QString& IdComputer, std::function<void(const QString&)> Connect,
                       std::function<void()> Expand);
  QLabel *scGPLabel_NomeComputer, *scGPLabel_IdRemote, *scGPLabel_WindowsName, *scGPLabel_IntestOsVersion,
      *scGPLabel_OsVersion, *scGPLabel_IntestLastConn, *scGPLabel_LastConn, *scGPLabel_IntestVersion,
      *scGPLabel_Version, *scGPLabel_GroupName, *scGPLabel_IpAddress, *scGPLabel_Description, *scGPLabel_HiddenGuid;
  QPushButton* scGPButton_btnConnectPcDetails;
  QToolButton* scGPCharGlyphButton_ExpandPanel;
  QString _idcomputer;
  // The expand button shows the collapse glyph while the panel is wide.
  void SetWide(bool Wide);
};

// The placeholder of an empty list.
class TNoItemscGPLabel : public QLabel {
  Q_OBJECT
 public:
  // Shows English in the current language (and again in the next one).
  TNoItemscGPLabel(QWidget* Parent, const QString& English);
};
