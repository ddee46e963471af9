#pragma once
// What the source files of the file transfer share: the caller and list letters and two small
// helpers of its records.

#include <QChar>
#include <QString>

#include <algorithm>
#include <memory>

#include "QXTCInterfaces.h"

namespace ft_shared {

inline constexpr QChar kC = QLatin1Char('C');
inline constexpr QChar kH = QLatin1Char('H');
inline constexpr QChar kQ = QLatin1Char('Q');
inline constexpr QChar kR = QLatin1Char('R');

inline bool IsDragAndDrop(const std::shared_ptr<IFileControl>& r) {
  return !r->GetOnFileTransfer() && !r->GetOnClipboard();
}

inline QString FileNamePart(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

}  // namespace ft_shared
