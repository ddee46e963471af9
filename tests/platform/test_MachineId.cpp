/*
 * Checks that the machine id has 32 characters, stays the same within a root and differs between
 * roots, and that its GUID form only adds dashes.
 */
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "MachineId.h"
#include "MachineRoot.h"
#include "TempRoot.h"

using namespace corvane::platform;

TEST(MachineId, StableWithinARootAndDifferentAcrossRoots) {
  QString first, again, other;
  {
    // The block ends this root before the next one is set up.
    corvane::test::TempRoot a;
    first = machineId();
    again = machineId();
  }
  {
    corvane::test::TempRoot b;
    other = machineId();
  }
  EXPECT_EQ(first.size(), 32);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

TEST(MachineId, GuidFormOfTheId) {
  corvane::test::TempRoot root;
  const QString guid = machineGuid();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                  .match(guid)
                  .hasMatch())
      << guid.toStdString();
  EXPECT_EQ(QString(guid).remove(QLatin1Char('-')), machineId());
}
