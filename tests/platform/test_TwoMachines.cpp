// Two processes with two roots are two computers, while both run.

#include <gtest/gtest.h>

#include "LocalPipe.h"
#include "MachineId.h"
#include "NamedMutex.h"
#include "PeerProcess.h"
#include "Registry.h"
#include "Services.h"
#include "TempRoot.h"

using namespace corvane::platform;
using corvane::test::PeerProcess;
using corvane::test::UseRoot;

// Each peer sets up the same names on its own root and reports the outcome as values. This process
// then enters each root in turn and must meet that peer's objects, not the other's.
TEST(TwoMachines, RootsKeepIdsRegistriesMutexesPipesAndServicesApart) {
  corvane::test::TempRoot base;
  const QString rootA = base.makeSibling(QStringLiteral("a"));
  const QString rootB = base.makeSibling(QStringLiteral("b"));
  PeerProcess a(rootA, {QStringLiteral("machine"), QStringLiteral("A")});
  PeerProcess b(rootB, {QStringLiteral("machine"), QStringLiteral("B")});
  // Waits until both peers have finished their setup; they keep running, so their mutexes and
  // pipes still exist in the loop further down.
  ASSERT_TRUE(a.readUntil(QStringLiteral("ready")));
  ASSERT_TRUE(b.readUntil(QStringLiteral("ready")));

  EXPECT_EQ(a.value(QStringLiteral("id")).size(), 32);
  EXPECT_NE(a.value(QStringLiteral("id")), b.value(QStringLiteral("id")));
  // Both created and own the same mutex name; both installed the same service name; both
  // serve the same pipe name.
  for (PeerProcess* p : {&a, &b}) {
    // Had the roots shared mutex names, the peer that came second would report 1 here.
    EXPECT_EQ(p->value(QStringLiteral("mutexExisted")), QStringLiteral("0"));
    EXPECT_EQ(p->value(QStringLiteral("mutexOwned")), QStringLiteral("1"));
    EXPECT_EQ(p->value(QStringLiteral("serviceInstalled")), QStringLiteral("1"));
    EXPECT_EQ(p->value(QStringLiteral("pipe")), QStringLiteral("1"));
  }
  // Both wrote under one registry name, so a shared registry would show the same tag twice.
  EXPECT_EQ(a.value(QStringLiteral("registry")), QStringLiteral("A"));
  EXPECT_EQ(b.value(QStringLiteral("registry")), QStringLiteral("B"));

  for (const auto& [root, tag, peer] : {std::tuple{rootA, QStringLiteral("A"), &a}, std::tuple{rootB, QStringLiteral("B"), &b}}) {
    // Made anew in each pass, so everything below it works on this peer's root.
    UseRoot use(root);
    EXPECT_EQ(machineId(), peer->value(QStringLiteral("id")));
    EXPECT_EQ(registry::readString(RegHive::LocalMachine, QStringLiteral("\\SOFTWARE\\CorvaneRemote"), QStringLiteral("who")),
              tag);
    // The peer still holds this mutex, so opening it here finds it existing and doesn't gain
    // ownership.
    NamedMutex mutex(QStringLiteral("Global\\CorvaneRemoteMainApp"), true);
    EXPECT_TRUE(mutex.alreadyExisted());
    EXPECT_FALSE(mutex.isOwned());
    EXPECT_TRUE(services::isInstalled(QStringLiteral("CorvaneService")));
    PipeClient client;
    ASSERT_TRUE(client.connect(QStringLiteral("clientremotepipeipworks1"), 3000));
    ASSERT_TRUE(client.sendLine(QStringLiteral("hello")));
    // The echo carries the tag of the peer that answered, which proves that the pipe name led to
    // the right process.
    EXPECT_EQ(client.readLine(5000), QStringLiteral("echo:hello|") + tag);
  }
}
