#pragma once

#include <map>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _GListModel GListModel;

namespace quill::desktop {

// Follows GTK's list of toplevel windows, those made later included, and one property of each.
// Main thread only.
class ToplevelWatch {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // A window entered the list: it is still being constructed, and nothing has realised it.
    virtual void windowJoined(GtkWindow*) {}
    // The watched property of `window` changed.
    virtual void windowChanged(GtkWindow* window) = 0;
    // After each change of the list (and once at the start).
    virtual void listChanged() {}
  };

  // Tells `listener` (which must outlive the watch) of changes of `property` on every window.
  ToplevelWatch(const char* property, Listener& listener);
  ~ToplevelWatch();
  ToplevelWatch(const ToplevelWatch&) = delete;
  ToplevelWatch& operator=(const ToplevelWatch&) = delete;

 private:
  void rewatch();
  static void onItemsChanged(GListModel*, unsigned, unsigned, unsigned, void* self);
  static void onNotify(void* window, void* property, void* self);

  std::string signal_;
  Listener& listener_;
  GListModel* toplevels_ = nullptr;
  unsigned long itemsChanged_ = 0;
  std::map<GtkWindow*, unsigned long> watched_;
};

}  // namespace quill::desktop
