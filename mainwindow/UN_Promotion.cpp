/*
 * Builds the addresses opened by promotions and by the home page's product buttons.
 */
#include "UN_Promotion.h"

#include <QUrl>
#include <QUrlQuery>

#include "UN_LanguageFunction.h"
#include "UN_RebrandingPanel.h"

// Url must not have a query yet, because "?lang=" is appended as it stands; WebCode "it" adds
// "?lang=it".
QString PR_PromotionUrl(const QString& Url, const QString& WebCode) { return Url + QStringLiteral("?lang=") + WebCode; }

const std::array<TProductButton, 3>& PR_ProductButtons() {
  static const std::array<TProductButton, 3> buttons{{
      {"scGPButton_ProductMonitoring", LF_TEXT("Remote monitoring"), "/products/monitoring.aspx", "mf-monitoring"},
      {"scGPButton_ProductHelpdesk", LF_TEXT("Help desk"), "/products/helpdesk.aspx", "mf-helpdesk"},
      {"scGPButton_ProductBackup", LF_TEXT("Backup"), "/products/backup.aspx", "mf-backup"},
  }};
  return buttons;
}

QString PR_ProductUrl(const TProductButton& Button, const QString& UserLanguage) {
  // Each Path starts with a slash and the site address ends without one, so plain joining gives
  // exactly one.
  QUrl url(PG_WebSite() + QString::fromLatin1(Button.Path));
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("prov"), QStringLiteral("MainForm"));
  q.addQueryItem(QStringLiteral("pos"), QString::fromLatin1(Button.Tag));
  q.addQueryItem(QStringLiteral("lang"), UserLanguage);
  url.setQuery(q);
  return url.toString(QUrl::FullyEncoded);
}
