#pragma once
// The partner panel of a rebranded build, and the window's web links (through the pipe
// bridge, else the desktop; http and https only) and the sort arrows of its list headers.

#include <QFrame>
#include <QPixmap>
#include <QString>

#include <functional>

class QLabel;

// The partner as the rebranding data name it ("ci" fields 1 to 4, the flags "ro" and "ic").
struct TPartnerInfo {
  QString name, web, email, tel;
  bool ro = false;  // compact: the partner panel on the left
  bool ic = false;  // custom icon: partner boxes in the logo containers
  QPixmap icon;     // the large icon, when present
};
TPartnerInfo RB_PartnerFromRebranding();

// One partner box: name, web address, e-mail, telephone and the large icon.
class TFrameRebrandingInfo : public QFrame {
  Q_OBJECT
 public:
  TFrameRebrandingInfo(QWidget* Parent, const TPartnerInfo& Info);
  QLabel* scGPLabel_Factory = nullptr;
  QLabel* scGPLabel_Website = nullptr;
  QLabel* scGPLabel_Mail = nullptr;
  QLabel* scGPLabel_Phone = nullptr;
  QLabel* Image_LogoFrame = nullptr;
};

// The product web site and its pages.
QString PG_WebSite();
// "?lang=it" for the language "Italian", else "?lang=en".
QString PG_LanguageQuery(const QString& LanguageName);
QString PG_PrivacyPolicyUrl(const QString& LanguageName);
QString PG_EulaUrl(const QString& LanguageName);
// Opens Url through Bridge (the pipe bridge), else on the desktop. Addresses that are not
// http or https are refused (false).
bool PG_OpenWebLink(const QString& Url, const std::function<bool(const QString&)>& Bridge,
                    const std::function<bool(const QString&)>& Desktop);

// The sort column and direction shared by the address-book list and the history list.
struct TSortPair {
  int ColumnToSort = 0;
  bool Ascending = true;
};
// A click on Column: the same column inverts the direction, another starts ascending.
void PG_SortColumnClick(TSortPair& Pair, int Column);
