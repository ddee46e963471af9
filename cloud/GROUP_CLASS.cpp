/*
 * Builds a group from its texts and edits its computer and user lists. The add and delete methods
 * share two templates that compare shared pointers, so what counts is the object itself and not an
 * equal id.
 */
#include "GROUP_CLASS.h"

#include <algorithm>

TGroup::TGroup(const QString& id, const QString& name, const QString& address, const QString& email,
               const QString& notes, const QString& phone_number, const QString& attribute,
               const QString& video_colordepth, const QString& video_framerate, const QString& video_resolution,
               const QString& video_scale)
    : _id(id),
      _name(name),
      _address(address),
      _email(email),
      _notes(notes),
      _phone_number(phone_number),
      _video_colordepth(video_colordepth),
      _video_framerate(video_framerate),
      _video_resolution(video_resolution),
      _video_scale(video_scale),
      _attribute(attribute) {}

namespace {
// A null item is dropped. Two separate objects with the same id both get in, since their pointers
// differ.
template <class T>
void addOnce(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  if (item && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}
template <class T>
void removeSame(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  // Erasing end() is undefined behaviour, so an item that is not found leaves the list as it was.
  const auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}
}  // namespace

void TGroup::addComputer(const std::shared_ptr<TComputer>& computer) { addOnce(_computers, computer); }
void TGroup::deleteComputer(const std::shared_ptr<TComputer>& computer) { removeSame(_computers, computer); }
void TGroup::addUser(const std::shared_ptr<TUser>& user) { addOnce(_users, user); }
void TGroup::deleteUser(const std::shared_ptr<TUser>& user) { removeSame(_users, user); }
