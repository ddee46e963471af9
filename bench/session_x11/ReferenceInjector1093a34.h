#pragma once
// The XTest injector of commit 1093a34, kept for comparison (ReferenceInjector1093a34.cpp).

#include <QString>

#include <memory>

#include "InputInjection.h"

namespace corvane::platform::reference1093a34 {

// The injector on display (DISPLAY when empty); null without a display or XTest.
std::unique_ptr<InputInjector> createInjector(const QString& display = QString());

}  // namespace corvane::platform::reference1093a34
