// The uninstall entry and the colouring of edit controls.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "Registry.h"
#include "TempRoot.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

namespace pf = corvane::platform;

namespace {
// The path is relative to the LocalMachine hive and has to match the key that
// GF_UpdateUninstallRegistry looks for.
const QString kUninstall = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Remote_is1");
}

TEST(UninstallEntry, WrittenOnlyWhenTheInstallerKeyExists) {
  corvane::test::TempRoot root;
  GV_ProgramVersion.Major = 4;
  GV_ProgramVersion.Minor = 8;
  GV_ProgramVersion.Release = 0;
  GV_ProgramVersion.Build = 17;
  GF_UpdateUninstallRegistry();
  EXPECT_FALSE(pf::registry::keyExists(pf::RegHive::LocalMachine, kUninstall)) << "never created";

  // Plays the part of the installer: with the key present, the same call now writes its values.
  ASSERT_TRUE(pf::registry::createKey(pf::RegHive::LocalMachine, kUninstall));
  GF_UpdateUninstallRegistry();
  EXPECT_EQ(pf::registry::readString(pf::RegHive::LocalMachine, kUninstall, QStringLiteral("DisplayVersion")),
            QStringLiteral("4.8.0.17"));
  // The result is an optional, so its presence is asserted before it is dereferenced.
  const auto name = pf::registry::readString(pf::RegHive::LocalMachine, kUninstall, QStringLiteral("DisplayName"));
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(name->startsWith(GF_GetProgramName() + QLatin1Char(' '))) << name->toStdString();
  EXPECT_TRUE(name->endsWith(QStringLiteral(" 4.8.0.17 (64 bit)"))) << name->toStdString();
}

TEST(EditControls, DisableColoursEditsClearsChecksAndSkipsNamedChildren) {
  // Owns every control below through the parent links, so nothing has to be deleted by hand.
  QWidget form;
  auto* edit = new QLineEdit(&form);
  edit->setObjectName(QStringLiteral("edName"));
  auto* kept = new QLineEdit(&form);
  kept->setObjectName(QStringLiteral("edKept"));
  auto* check = new QCheckBox(&form);
  check->setObjectName(QStringLiteral("cbOption"));
  check->setChecked(true);
  auto* panel = new QWidget(&form);
  auto* inner = new QLineEdit(panel);
  inner->setObjectName(QStringLiteral("edInner"));
  // Holds one edit directly and one inside a further panel, to show how deep the colouring
  // reaches.
  auto* group = new QGroupBox(&form);
  auto* groupEdit = new QLineEdit(group);
  auto* groupPanel = new QWidget(group);
  auto* deep = new QLineEdit(groupPanel);

  const QColor button = form.palette().color(QPalette::Active, QPalette::Button);
  const QColor base = form.palette().color(QPalette::Active, QPalette::Base);
  // If the theme used one colour for both roles, the comparisons below would prove nothing.
  ASSERT_NE(button, base);
  // The names to skip form one text separated by semicolons, and case is ignored: "edkept"
  // protects edKept.
  GF_SetEditControlsColor(&form, false, QStringLiteral("xx;edkept;yy"), true);
  // A disabled edit takes the button colour as its background, which makes it look like part of
  // the form.
  EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Base), button);
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_TRUE(kept->isEnabled()) << "skipped by name";
  EXPECT_FALSE(check->isChecked());
  EXPECT_EQ(inner->palette().color(QPalette::Active, QPalette::Base), button) << "plain containers recursively";
  EXPECT_EQ(groupEdit->palette().color(QPalette::Active, QPalette::Base), button) << "group box one level deep";
  EXPECT_NE(deep->palette().color(QPalette::Active, QPalette::Base), button) << "not deeper inside a group box";

  // An empty list skips nothing, and enabling brings back the form's own Base colour.
  GF_SetEditControlsColor(&form, true, QString(), true);
  EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Base), base);
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_FALSE(check->isChecked()) << "checks are cleared only when disabling";
}
