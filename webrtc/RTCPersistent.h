#pragma once
// Base of the transport's settings objects: copying one object's values into another of
// the same class with Assign; an object of another class may copy itself into the target
// (AssignTo), otherwise the assignment fails with EConvertError.

#include <QString>

#include <stdexcept>

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPersistent {
 public:
  virtual ~TPersistent() = default;

  // Copies Source's values into this object. The base form lets Source assign itself and
  // raises EConvertError when it cannot.
  virtual void Assign(const TPersistent& Source);

  virtual QString ClassName() const = 0;

 protected:
  TPersistent() = default;
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;

  // Copies this object's values into Dest; the base form raises EConvertError.
  virtual void AssignTo(TPersistent& Dest) const;
};
