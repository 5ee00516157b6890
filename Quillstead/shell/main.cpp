#include <cstdio>
#include <string>
#include <vector>

#include "permissions/AppRelaunch.h"
#include "shell/CommandLine.h"
#include "shell/app/QuillsteadApp.h"

#ifndef QUILLSTEAD_SITE_ORIGIN
#error "QUILLSTEAD_SITE_ORIGIN must be given by the build"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Answered before anything starts, so asking for help touches no display, server or file.
  if (auto text = quill::CommandLine::informationAsked(args, QUILLSTEAD_VERSION)) {
    std::fputs(text->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Noted first, before anything can replace the program file: a relaunch starts it again.
  quill::AppRelaunch::rememberLaunch(argc, argv);
  quill::QuillsteadApp app(std::move(args), QUILLSTEAD_SITE_ORIGIN);
  return app.run();
}
