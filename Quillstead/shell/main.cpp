#include <cstdio>
#include <cstring>
#include <string>

#include "core/L10n.h"
#include "permissions/AppRelaunch.h"

int main(int argc, char** argv) {
  // Noted first, before anything can replace the program file: a relaunch starts it again.
  quill::AppRelaunch::rememberLaunch(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quillstead %s\n", QUILLSTEAD_VERSION);
      return 0;
    }
  }
  const std::string text = quill::tr("The Quillstead window is not part of this build yet.");
  std::fprintf(stderr, "%s\n", text.c_str());
  return 2;
}
