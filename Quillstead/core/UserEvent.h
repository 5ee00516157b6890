#pragma once

#include <optional>

namespace quill {

// A real input event from a pointer or keyboard that the desktop is delivering to one of our
// windows. Decisions that must come from a person (an upload answer, recording consent) count a
// press only while such an event is being dispatched; a press made by program finds none.
struct UserEvent {
  enum class Type { buttonDown = 1, buttonUp = 2, keyDown = 10, keyUp = 11 };
  Type type = Type::buttonDown;
  // The event's own time stamp on the uptime clock (CLOCK_MONOTONIC), in seconds.
  double time = 0;
  // Position in the window's coordinates; 0, 0 for keys.
  double x = 0;
  double y = 0;
  // Button presses in a row (1 for a single click); 0 for keys.
  int clicks = 0;
  // Identity of the window that received it; compare only, never dereference.
  const void* window = nullptr;
  // The receiving window had the keyboard focus.
  bool windowFocused = false;

  static const char* typeName(Type t);
  bool isKey() const { return type == Type::keyDown || type == Type::keyUp; }
};

// What the desktop is dispatching now. Main thread only.
class InputEvents {
 public:
  virtual ~InputEvents() = default;
  // The input event being delivered at this moment, if any.
  virtual std::optional<UserEvent> current() const = 0;
  // Seconds on the clock of `UserEvent::time`.
  virtual double uptime() const = 0;
  // One of our windows has the keyboard focus.
  virtual bool appActive() const = 0;
};

inline const char* UserEvent::typeName(Type t) {
  switch (t) {
    case Type::buttonDown: return "mouse down";
    case Type::buttonUp: return "mouse up";
    case Type::keyDown: return "key down";
    case Type::keyUp: return "key up";
  }
  return "other";
}

}  // namespace quill
