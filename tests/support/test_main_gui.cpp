#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The tests' services live in the emulated table unless a test asks for the system's.
  if (std::getenv("CORVANE_SERVICE_TABLE") == nullptr) setenv("CORVANE_SERVICE_TABLE", "emulated", 1);
  // Widget tests run without a display unless the test process was given one on purpose.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
