/*
 * Keeps the panel place in one lock-free atomic, starting as tray, for any thread.
 */
#include "core/PanelPlace.h"

#include <atomic>

namespace quill {

namespace {
std::atomic<PanelPlace> place{PanelPlace::tray};
}

PanelPlace panelPlace() { return place.load(std::memory_order_relaxed); }

void setPanelPlace(PanelPlace p) { place.store(p, std::memory_order_relaxed); }

}  // namespace quill
