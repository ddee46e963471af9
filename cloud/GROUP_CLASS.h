/*
 * Record of one group in the older form, together with the computers and users that belong to it.
 * The texts are plain values behind accessors, while the two lists hold shared pointers, so an
 * object put into a group stays the same object for its other holders. Adding and deleting go
 * through methods that work on object identity; readers get the lists by const reference.
 */
#pragma once
// A group of the older group-detail form, with references to its computers and users.

#include <QString>

#include <memory>
#include <vector>

#include "COMPUTER_CLASS.h"
#include "UN_CloudProps.h"
#include "USER_CLASS.h"

class TGroup {
 public:
  TGroup() = default;
  // All eleven parameters are QString, so a wrong order compiles. _status has no parameter and
  // stays null until it is set.
  TGroup(const QString& id, const QString& name, const QString& address, const QString& email, const QString& notes,
         const QString& phone_number, const QString& attribute, const QString& video_colordepth,
         const QString& video_framerate, const QString& video_resolution, const QString& video_scale);

  // Append unless that same object is already in the list; delete removes the reference only.
  void addComputer(const std::shared_ptr<TComputer>& computer);
  void deleteComputer(const std::shared_ptr<TComputer>& computer);
  void addUser(const std::shared_ptr<TUser>& user);
  void deleteUser(const std::shared_ptr<TUser>& user);
  // Drops the group's references only; a computer that someone else still holds lives on.
  void deleteAllComputers() { _computers.clear(); }

  CLOUD_PROP_RW(QString, _id, getID, setID)
  CLOUD_PROP_RW(QString, _name, getName, setName)
  CLOUD_PROP_RW(QString, _address, getAddress, setAddress)
  CLOUD_PROP_RW(QString, _email, getEmail, setEmail)
  CLOUD_PROP_RW(QString, _notes, getNotes, setNotes)
  CLOUD_PROP_RW(QString, _phone_number, getPhoneNumber, setPhoneNumber)
  CLOUD_PROP_RW(QString, _video_colordepth, getColorDepth, setColorDepth)
  CLOUD_PROP_RW(QString, _video_framerate, getFramerate, setFramerate)
  CLOUD_PROP_RW(QString, _video_resolution, getResoultion, setResoultion)
  CLOUD_PROP_RW(QString, _video_scale, getVideoScale, setVideoScale)
  CLOUD_PROP_RW(QString, _attribute, getAttribute, setAttribute)
  CLOUD_PROP_RW(QString, _status, getStatus, setStatus)
  const std::vector<std::shared_ptr<TComputer>>& getComputers() const { return _computers; }
  // This refers to the live list, not a copy: it must not outlive the group, and calling addUser
  // or deleteUser while looping over it can invalidate the iterators.
  const std::vector<std::shared_ptr<TUser>>& getUsers() const { return _users; }

  QString _id, _name, _address, _email, _notes, _phone_number, _video_colordepth, _video_framerate,
      _video_resolution, _video_scale, _attribute, _status;
  std::vector<std::shared_ptr<TComputer>> _computers;
  std::vector<std::shared_ptr<TUser>> _users;
};

using TGroupList = std::vector<std::shared_ptr<TGroup>>;
