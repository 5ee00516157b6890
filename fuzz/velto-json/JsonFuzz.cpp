// Any bytes: the reader either refuses them or gives a value that the writer turns into
// text the reader takes back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velto::JSONParseResult first = velto::parseJSON(bytes);
  if (!first.ok()) return 0;
  for (std::optional<int> indent : {std::optional<int>(), std::optional<int>(2)}) {
    const std::string text = velto::writeJSON(first.value(), indent);
    velto::JSONParseResult again = velto::parseJSON(text);
    if (!again.ok() || velto::writeJSON(again.value(), indent) != text) std::abort();
  }
  return 0;
}
