#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

#include "core/CallDeleter.h"

namespace quill {

// One owned reference to a GObject; dropping the holder drops the reference.
template <class T>
using GRef = std::unique_ptr<T, Call<g_object_unref>>;

// Takes a reference of its own to an object that someone else owns.
template <class T>
GRef<T> shareRef(T* borrowed) {
  return GRef<T>(static_cast<T*>(g_object_ref(borrowed)));
}

// Owns a new object that may start out floating (widgets do): the holder's reference is a full one.
template <class T>
GRef<T> sinkRef(T* created) {
  return GRef<T>(static_cast<T*>(g_object_ref_sink(created)));
}

// A handler on a GObject's signal, disconnected when the holder goes, so that a signal emitted
// later never reaches a handler whose user data is gone.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
      : instance_(instance), id_(g_signal_connect(instance, signal, handler, data)) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_ && id_) g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace quill
