/*
 * Shows the rebranding partner's contact data in a frame, builds the addresses of the maker's
 * legal pages, opens web links and keeps the sort state of a list. These helpers share no state;
 * what they need comes as arguments or from the global rebranding settings.
 */
#include "UN_RebrandingPanel.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

TPartnerInfo RB_PartnerFromRebranding() {
  TPartnerInfo p;
  p.name = GF_GetRebrandingContactName();
  p.web = GF_GetRebrandingContactWeb();
  p.email = GF_GetRebrandingContactEmail();
  p.tel = GF_GetRebrandingContactTel();
  p.ro = GF_GetRebrandingFlagRO();
  p.ic = GF_GetRebrandingCustomIcon();
  p.icon = GV_RebrandingLargeIcon();
  return p;
}

TFrameRebrandingInfo::TFrameRebrandingInfo(QWidget* Parent, const TPartnerInfo& Info) : QFrame(Parent) {
  setObjectName(QStringLiteral("FrameRebrandingInfo"));
  setFrameShape(QFrame::StyledPanel);
  auto* v = new QVBoxLayout(this);
  Image_LogoFrame = new QLabel(this);
  Image_LogoFrame->setObjectName(QStringLiteral("Image_LogoFrame"));
  if (!Info.icon.isNull()) {
    // Keeps the proportions: an icon of 192 by 96 becomes 96 by 48.
    Image_LogoFrame->setPixmap(Info.icon.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    Image_LogoFrame->hide();
  }
  v->addWidget(Image_LogoFrame, 0, Qt::AlignHCenter);
  auto label = [this, v](const char* name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(l);
    return l;
  };
  scGPLabel_Factory = label("scGPLabel_Factory", Info.name);
  scGPLabel_Factory->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14pt;"));
  scGPLabel_Website = label("scGPLabel_Website", Info.web);
  scGPLabel_Mail = label("scGPLabel_Mail", Info.email);
  scGPLabel_Phone = label("scGPLabel_Phone", Info.tel);
}

QString PG_WebSite() { return QStringLiteral("https://www.corvaneremote.com"); }

// The comparison is exact, so "Italian" gives "?lang=it", while "italian" and every other name
// give "?lang=en".
QString PG_LanguageQuery(const QString& LanguageName) {
  return LanguageName == QLatin1String("Italian") ? QStringLiteral("?lang=it") : QStringLiteral("?lang=en");
}

QString PG_PrivacyPolicyUrl(const QString& LanguageName) {
  return PG_WebSite() + QStringLiteral("/privacy-gdpr.aspx") + PG_LanguageQuery(LanguageName);
}

QString PG_EulaUrl(const QString& LanguageName) {
  return PG_WebSite() + QStringLiteral("/eula.aspx") + PG_LanguageQuery(LanguageName);
}

// Bridge is tried first; Desktop gets the link only when Bridge is empty or returns false. The
// result is false when neither takes it.
bool PG_OpenWebLink(const QString& Url, const std::function<bool(const QString&)>& Bridge,
                    const std::function<bool(const QString&)>& Desktop) {
  const QUrl u(Url, QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  // Checked before either opener sees the link: a file or mailto link fails on its scheme, and so
  // does text without a scheme.
  if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty()) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.OpenWebLink] refused: not an http or https address"), true);
    return false;
  }
  if (Bridge && Bridge(Url)) return true;
  return Desktop && Desktop(Url);
}

// Starting from column 2 ascending, a click on 2 makes it descending, and a click on 5 then sorts
// column 5 ascending.
void PG_SortColumnClick(TSortPair& Pair, int Column) {
  if (Column == Pair.ColumnToSort) {
    Pair.Ascending = !Pair.Ascending;
  } else {
    Pair.ColumnToSort = Column;
    Pair.Ascending = true;
  }
}
