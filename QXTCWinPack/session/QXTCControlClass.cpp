/*
 * Builds a controller's entry and formats its connection date; the constructor fixes the identity
 * and the start time, which have no setters afterwards.
 */
#include "QXTCControlClass.h"

#include <QDateTime>

#include "QXTCGlobalFunctions.h"

TControlPC::TControlPC(const QString& id, const QString& ip, const QString& ip_lan, const QString& computer_name,
                       const QString& computer_descr, const QString& organizzation, const QString& versionRemote,
                       const QString& Device, int FullVersionRemote)
    : FIdRemote(id),
      FVersion_remote(versionRemote),
      FConnection_date(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"))),
      FDevice(Device),
      FFullVersionRemote(FullVersionRemote),
      FIp(ip),
      FIpLan(ip_lan),
      FComputer_name(computer_name),
      FComputer_descr(computer_descr),
      FOrganizzation(organizzation) {
  // GetConnectionTime reads this timer, and elapsed() is undefined on a timer never started.
  FConnectionTime.start();
}

QString TControlPC::GetConnectionDateFormatted() {
  return FConnection_date.isEmpty() ? QString() : FormatConnectionDate(FConnection_date);
}
