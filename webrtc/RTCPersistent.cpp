/*
 * Default assignment between settings objects: Assign delegates to Source's AssignTo, whose base
 * form throws.
 */
#include "RTCPersistent.h"

void TPersistent::Assign(const TPersistent& Source) { Source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& Dest) const {
  throw EConvertError(QStringLiteral("Cannot assign a %1 to a %2").arg(ClassName(), Dest.ClassName()).toStdString());
}
