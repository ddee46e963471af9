#pragma once
// A user of the account with the GUIDs of its groups.

#include <QString>
#include <QStringList>

#include "UN_CloudProps.h"

class TUser {
 public:
  TUser() = default;
  TUser(const QString& id, const QString& username, const QString& email, const QString& firstname,
        const QString& lastname, const QString& password, const QString& role, const QString& status);

  // Appends the GUID unless an equal text (letter case respected) is already there.
  void addGroup(const QString& Guid);
  // Removes the first equal text, when there is one.
  void deleteGroup(const QString& Guid);

  CLOUD_PROP_RW(QString, _id, getId, setId)
  CLOUD_PROP_RW(QString, _username, getUserName, setUserName)
  CLOUD_PROP_RW(QString, _email, getEmail, setEmail)
  CLOUD_PROP_RW(QString, _firstname, getFirstName, setFirstName)
  CLOUD_PROP_RW(QString, _lastname, getLastname, setLastname)
  CLOUD_PROP_RW(QString, _password, getPassword, setPassword)
  CLOUD_PROP_RW(QString, _role, getRole, setRole)
  CLOUD_PROP_RW(QString, _status, getStatus, setStatus)
  CLOUD_PROP_RW(QString, _level, getLevel, setLevel)
  const QStringList& getGroups() const { return _groups; }

  QString _id, _username, _email, _firstname, _lastname, _password, _role;
  QString _status = QStringLiteral("0");
  QString _level = QStringLiteral("3");
  QStringList _groups;
};
