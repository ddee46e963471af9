#pragma once
// What the files of the settings page share (the page's own helpers).

#include <QBoxLayout>
#include <QCoreApplication>
#include <QThread>
#include <QVariant>
#include <QWidget>

namespace settings_page {

// The change flags of a control (its "Tag" bits).
constexpr int kM = 1;  // _modified
constexpr int kS = 2;  // _SouldSendModify
constexpr int kV = 4;  // _ShouldChangeServer

inline void checkMainThread(const char* where) {
  Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
             where, "must run on the main thread");
  (void)where;
}

// Adds a control to a sub-page (above its closing stretch) or to a panel.
inline void place(QWidget* parent, QWidget* w) {
  auto* l = static_cast<QBoxLayout*>(parent->layout());
  const bool subPage = parent->objectName().startsWith(QLatin1String("scGPPageViewerPage"));
  l->insertWidget(subPage ? l->count() - 1 : l->count(), w);
}

inline int tagOf(const QObject* o) { return o->property("Tag").toInt(); }
inline void setTag(QObject* o, int v) { o->setProperty("Tag", v); }

}  // namespace settings_page
