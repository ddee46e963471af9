#pragma once
// The window's side of promotions: whether one may be shown now, the address a promotion
// opens with, and the home page's three buttons to the maker's other products.

#include <QString>

#include <array>

// What decides whether a promotion may be shown; the site is asked last, and only when all
// the rest hold.
struct TPromotionGate {
  bool MostlyController = false;    // this computer is used mostly to control others
  bool PromoNotificationsOn = false;  // "Enable promo notifications"
  bool Minimised = false;           // the application's main window is minimised
  bool Visible = false;             // the window is visible
  bool ListDownloaded = false;      // the downloaded promotion list exists
};
// True only when every condition holds; SiteResponds is called only then.
template <class SiteCheck>
bool PR_PromotionAllowed(const TPromotionGate& G, SiteCheck&& SiteResponds) {
  return G.MostlyController && G.PromoNotificationsOn && !G.Minimised && G.Visible && G.ListDownloaded &&
         SiteResponds();
}

// The promotion's address with the language of the window: Url + "?lang=" + WebCode.
QString PR_PromotionUrl(const QString& Url, const QString& WebCode);

// One button of the home page's product panel: its object name, caption and page.
struct TProductButton {
  const char* Name;
  const char* Caption;
  const char* Path;  // below the maker's web site
  const char* Tag;   // the tracking tag ("pos")
};
const std::array<TProductButton, 3>& PR_ProductButtons();
// The page of one product button: its path with "prov" = "MainForm", "pos" = its tag and
// "lang" = the user's language name.
QString PR_ProductUrl(const TProductButton& Button, const QString& UserLanguage);
