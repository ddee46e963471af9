#pragma once
// Accessor-style properties of the cloud classes: each reads or writes one field directly.

#define CLOUD_PROP_R(Type, Field, Getter) \
  Type Getter() const { return Field; }
#define CLOUD_PROP_W(Type, Field, Setter) \
  void Setter(const Type& v) { Field = v; }
#define CLOUD_PROP_RW(Type, Field, Getter, Setter) \
  CLOUD_PROP_R(Type, Field, Getter)                \
  CLOUD_PROP_W(Type, Field, Setter)
