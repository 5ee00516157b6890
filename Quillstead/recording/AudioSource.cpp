/*
 * Labels a source by its application's stored name, else translated all-system text.
 */
#include "recording/AudioSource.h"

#include "core/L10n.h"

namespace quill {

std::string AudioSource::label() const {
  if (const App* app = application()) return app->name;
  return tr("All system audio");
}

}  // namespace quill
