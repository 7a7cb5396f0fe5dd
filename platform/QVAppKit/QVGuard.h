#pragma once
// A guarded pointer to an object of class T (a QObject) that lets go of it as soon as it stops
// being a T. QPointer<T> lets go only when ~QObject begins: while the base destructors below T run
// (~QWidget hides the widget and deletes its children, which sends events to filters and
// observers), it still hands the object out, cast to the class it no longer is, and whoever asks
// then calls into the dying object as a T. QVGuard answers null from the moment T's own destructor
// has ended, so that code takes its "gone" path instead.
//
// Use it in place of QPointer<T> for views and windows that others observe while they may be torn
// down. Main thread only, like the objects it guards.
#include <QObject>
#include <QPointer>

template <class T>
class QVGuard {
 public:
  QVGuard() = default;
  QVGuard(T* object) : object_(object) {}  // NOLINT(google-explicit-constructor): a pointer stand-in
  QVGuard& operator=(T* object) {
    object_ = object;
    return *this;
  }

  // The object while it is still a T; null once it is deleted or its destruction has gone past T.
  // (dynamic_cast from QObject, a base of whatever part is still alive, is defined during
  // destruction and sees only that part.)
  T* data() const { return dynamic_cast<T*>(object_.data()); }
  operator T*() const { return data(); }  // NOLINT(google-explicit-constructor)
  T* operator->() const { return data(); }
  T& operator*() const { return *data(); }
  void clear() { object_.clear(); }

 private:
  QPointer<QObject> object_;
};
