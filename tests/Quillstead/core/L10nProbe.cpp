// Prints what localisation chose in this process, for tests that run it in crafted folder
// layouts and environments: the bundle, the tag, the app's languages (comma-separated), then one
// lookup per argument.
#include <cstdio>
#include <string>

#include "core/L10n.h"

int main(int argc, char** argv) {
  // Read twice: the choice and its standard-error lines happen once per process.
  for (int round = 0; round < 2; ++round) {
    const std::string bundle = quill::L10n::bundle().string();
    const std::string& tag = quill::L10n::tag();
    if (round == 0) std::printf("BUNDLE %s\nTAG %s\n", bundle.c_str(), tag.c_str());
  }
  std::string languages;
  for (const std::string& language : quill::L10n::appLanguages())
    languages += (languages.empty() ? "" : ",") + language;
  std::printf("LANGUAGES %s\n", languages.c_str());
  for (int i = 1; i < argc; ++i) std::printf("TEXT %s\n", quill::L10n::lookup(argv[i]).c_str());
  return 0;
}
