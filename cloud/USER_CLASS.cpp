/*
 * Fills a user from eight texts, leaving _level at its default and the groups empty; as addGroup
 * refuses duplicates, removing the first match is enough for GUIDs added through it.
 */
#include "USER_CLASS.h"

TUser::TUser(const QString& id, const QString& username, const QString& email, const QString& firstname,
             const QString& lastname, const QString& password, const QString& role, const QString& status)
    : _id(id),
      _username(username),
      _email(email),
      _firstname(firstname),
      _lastname(lastname),
      _password(password),
      _role(role),
      _status(status) {}

void TUser::addGroup(const QString& Guid) {
  if (!_groups.contains(Guid, Qt::CaseSensitive)) _groups.append(Guid);
}

void TUser::deleteGroup(const QString& Guid) {
  const qsizetype i = _groups.indexOf(Guid);
  if (i >= 0) _groups.removeAt(i);
}
