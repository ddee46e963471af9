#pragma once
// The rules of the address book's rows and cards as plain functions: the texts of a computer
// row, its image and colours, its hover text, the menus of a row and of a card, the state of
// a computer card, and the comparison with which a list sorts its columns. The views only
// draw what these say.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include "COMPUTER_CLASS_2_0.h"

class QCollator;

// Colours of the address book (accent: selected card or row; online: state icon).
QColor AB_AccentColour();
QColor AB_OnlineColour();
QColor AB_GreyTextColour();
QColor AB_HighlightColour();

// ---- Computer rows of the list view ----

// Positions in a row's texts: the caption (0) and its sub-items (k + 1).
enum TABColumn {
  abcId = 0,
  abcName,
  abcDescription,
  abcOrganization,
  abcOs,
  abcVersion,
  abcPublicIp,
  abcPrivateIp,
  abcLastConnection,
  abcService,    // sub-item 8
  abcState,      // sub-item 9
  abcComputer,   // sub-item 10
  abcProtected,  // sub-item 11
  abcMac,        // sub-item 12, without a column
  abcCount
};
// The row of a computer: caption and sub-items as listed above.
QStringList AB_ComputerRowTexts(const TComputer2_0& c);
// The captions of the visible columns (untranslated) and their widths.
QStringList AB_ComputerColumnCaptions();
QList<int> AB_ComputerColumnWidths();

enum class TABRowImage { None, Offline, Online, ServiceOnline, ServiceOffline, SelectedService };
// The image of a new row.
TABRowImage AB_RowImageAtFill(const TComputer2_0& c);

struct TABRowLook {
  bool grey = false;        // font grey (else the window-text colour)
  bool accent = false;      // accent background and white font
  TABRowImage image = TABRowImage::None;  // None: the row keeps its image
  bool operator==(const TABRowLook&) const = default;
};
// How a row is drawn: its ID (caption with spaces), service and state sub-items, selection.
TABRowLook AB_ComputerRowLook(const QString& Caption, const QString& Service, const QString& State, bool Selected,
                              const QString& OwnId);
// The hover text of a row (translated).
QString AB_ComputerRowTip(const QString& Caption, const QString& Name, const QString& Service, const QString& State,
                          const QString& OwnId);
// This computer's own row or card.
bool AB_IsOwnId(const QString& Id, const QString& OwnId);

struct TABMenu {
  bool open = false;
  bool connect = false;
  bool wakeOnLan = false;
  bool operator==(const TABMenu&) const = default;
};
// The menu of the computer list: nothing without a selected row.
TABMenu AB_ListMenu(bool RowSelected, const QString& State, const QString& Mac);

// ---- Computer cards ----

enum class TABCardIcon { Offline, Online, Service };
struct TABCardState {
  bool online = false;
  TABCardIcon icon = TABCardIcon::Offline;
  QString hint;             // untranslated
  bool connect = false;     // "Connect" of the card's menu
  bool wakeOnLan = false;   // "Wake on lan" of the card's menu
  bool doubleClickConnects = false;
  bool locked = false;      // the lock icon
};
TABCardState AB_ComputerCardState(const TComputer2_0& c, const QString& OwnId);
// The card's menu as it opens: from the state icon's colour (grey = offline) and the MACs.
TABMenu AB_CardMenu(bool Offline, const QString& Mac);
// The detail panel's "CONNECT" button is enabled.
bool AB_DetailConnectEnabled(const TComputer2_0& c, const QString& OwnId);

// ---- Sorting ----

enum class TCustomSortStyle { cssAlphaNum, cssNumeric, cssDateTime };
// Rows as their texts (caption first). Column -1 is the caption, else a sub-item index.
// Order holds one flag per column, the caption column first; true reverses the result.
int CompareListItems(const QStringList& Row1, const QStringList& Row2, int Column, TCustomSortStyle Style,
                     const QList<bool>& Order, const QCollator& Collator);
