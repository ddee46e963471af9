/*
 * Plain record of one computer in the older form: texts and whole numbers that start empty or zero
 * and are filled by the long constructor or one by one through the accessors. Nothing is checked
 * or converted on the way in, and the fields are public as well, so a value can also change
 * without its setter. TGroup holds these objects by shared pointer.
 */
#pragma once
// A computer of the older group-detail form.

#include <QString>

#include <cstdint>
#include <memory>

#include "UN_CloudProps.h"

class TComputer {
 public:
  TComputer() = default;
  // The first sixteen parameters are all QString, so two swapped arguments still compile; check a
  // call against this order. There is no parameter for _is_online, _device or _language, which
  // have to be set separately.
  TComputer(const QString& id, const QString& name, const QString& customName, const QString& description,
            const QString& ipaddress_lan, const QString& ipaddress_public, const QString& id_remote,
            const QString& version_remote, const QString& country, const QString& os_version_number,
            const QString& os_version_full, const QString& organization_name, const QString& password,
            const QString& id_setting, const QString& attribute, const QString& custom_password,
            int32_t service_remote, int32_t status, int32_t is_protected, const QString& idGroup,
            const QString& last_conn, const QString& group_name, const QString& last_connection_received);

  // Each line gives type, field, getter and setter. Accessor names do not always follow the field:
  // _service_remote goes with getService and _is_protected with getProtected.
  CLOUD_PROP_RW(QString, _id, getId, setId)
  CLOUD_PROP_RW(QString, _name, getName, setName)
  CLOUD_PROP_RW(QString, _customName, getCustomName, setCustomName)
  CLOUD_PROP_RW(QString, _description, getDescription, setDescription)
  CLOUD_PROP_RW(QString, _ipaddress_lan, getIpAddressLan, setIpAddressLan)
  CLOUD_PROP_RW(QString, _ipaddress_public, getIpAddressPublic, setIpAddressPublic)
  CLOUD_PROP_RW(QString, _id_remote, getIdRemote, setIdRemote)
  CLOUD_PROP_RW(QString, _version_remote, getVersionRemote, setVersionRemote)
  CLOUD_PROP_RW(QString, _country, getCountry, setCountry)
  CLOUD_PROP_RW(QString, _os_version_number, getOsVersionNumber, setOsVersionNumber)
  CLOUD_PROP_RW(QString, _os_version_full, getOsVersionFull, setOsVersionFull)
  CLOUD_PROP_RW(QString, _organization_name, getOrganizzationName, setOrganizzationName)
  CLOUD_PROP_RW(QString, _password, getPassword, setPassword)
  CLOUD_PROP_RW(QString, _id_setting, getIDSetting, setIDSetting)
  CLOUD_PROP_RW(QString, _attribute, getAttribute, setAttribute)
  CLOUD_PROP_RW(QString, _custom_password, getCustomPassword, setCustomPassword)
  CLOUD_PROP_RW(int32_t, _service_remote, getService, setService)
  CLOUD_PROP_RW(int32_t, _status, getStatus, setStatus)
  CLOUD_PROP_RW(int32_t, _is_protected, getProtected, setProtected)
  CLOUD_PROP_RW(QString, _idGroup, getIdGroup, setIdGroup)
  CLOUD_PROP_RW(QString, _last_conn, getLastConn, setLastConn)
  CLOUD_PROP_RW(QString, _group_name, getGroupName, setGroupName)
  CLOUD_PROP_RW(int32_t, _is_online, getIsOnline, setIsOnline)
  CLOUD_PROP_RW(QString, _device, getDevice, setDevice)
  CLOUD_PROP_RW(QString, _language, getLanguage, setLanguage)
  CLOUD_PROP_RW(QString, _last_connection_received, getLastConnectionReceived, setLastConnectionReceived)

  QString _id, _name, _customName, _description, _ipaddress_lan, _ipaddress_public, _id_remote, _version_remote,
      _country, _os_version_number, _os_version_full, _organization_name, _password, _id_setting, _attribute,
      _custom_password;
  // The zeros matter because the defaulted constructor would otherwise leave these numbers
  // indeterminate; a QString starts out null by itself.
  int32_t _service_remote = 0, _status = 0, _is_protected = 0;
  QString _idGroup, _last_conn, _group_name;
  int32_t _is_online = 0;
  QString _device, _language, _last_connection_received;
};
