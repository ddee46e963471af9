// UN_GlobalFunctions: the routines that work on the program's widgets.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "UN_GlobalFunctions.h"

namespace {

// Derived classes match too. Other inputs, such as spin boxes, are still enabled or disabled but
// keep their colour.
bool isEditControl(QWidget* w) {
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QTextEdit*>(w) ||
         qobject_cast<QPlainTextEdit*>(w);
}

// A plain container: a frame or a bare widget that holds other widgets.
bool isPlainContainer(QWidget* w) {
  // The exact class name is compared because a cast to QWidget would match every child.
  const QByteArray cls = w->metaObject()->className();
  return cls == "QWidget" || cls == "QFrame";
}

void colourChildren(QWidget* container, bool enabled, const QString& skip, bool clearChecks, bool recurse) {
  const QColor colour = enabled ? container->palette().color(QPalette::Active, QPalette::Base)
                                : container->palette().color(QPalette::Active, QPalette::Button);
  const QList<QWidget*> children = container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    const QString name = child->objectName().toLower();
    // The child's name is searched inside the skip text, ignoring case: "edtPort" matches
    // "EDTNAME;EDTPORT". A skipped container is not entered either.
    if (!skip.isEmpty() && !name.isEmpty() && skip.toLower().contains(name)) continue;
    if (isEditControl(child)) {
      QPalette p = child->palette();
      p.setColor(QPalette::Base, colour);
      child->setPalette(p);
    } else if (auto* check = qobject_cast<QCheckBox*>(child)) {
      // Enabling again does not bring back the cleared ticks.
      if (clearChecks && !enabled) check->setChecked(false);
    } else if (qobject_cast<QGroupBox*>(child)) {
      // Its own children one level deep.
      colourChildren(child, enabled, skip, clearChecks, false);
    } else if (recurse && isPlainContainer(child)) {
      colourChildren(child, enabled, skip, clearChecks, true);
    }
    // Qt also disables the children of a disabled parent, so a skipped child inside a disabled
    // container cannot be used.
    child->setEnabled(enabled);
  }
}

}  // namespace

// The container's own state and colour stay as they are; its children are what changes.
void GF_SetEditControlsColor(QWidget* Container, bool Enabled, const QString& SkipNames, bool ClearChecks) {
  if (Container == nullptr) return;
  colourChildren(Container, Enabled, SkipNames, ClearChecks, true);
}
