#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "permissions/AppRelaunch.h"
#include "shell/app/QuillsteadApp.h"

#ifndef QUILLSTEAD_SITE_ORIGIN
#error "QUILLSTEAD_SITE_ORIGIN must be given by the build"
#endif

int main(int argc, char** argv) {
  // Noted first, before anything can replace the program file: a relaunch starts it again.
  quill::AppRelaunch::rememberLaunch(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quillstead %s\n", QUILLSTEAD_VERSION);
      return 0;
    }
  }
  quill::QuillsteadApp app(std::vector<std::string>(argv, argv + argc), QUILLSTEAD_SITE_ORIGIN);
  return app.run();
}
