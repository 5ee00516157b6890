// The app's service object in a process of its own, for the tests that kill it with SIGKILL in
// the middle of an upload: it starts as the app starts (the stored session, what waits taken up
// by itself), and uploads the folder given on its command line.
//
//   cloud-crash-driver <resources> <recordings> <session file> <site> local|cloud [folder]
//
// The session lives in a file here, standing in for the desktop's secret service, so that it
// outlives the process as it does for the app. Prints "READY" once the object exists.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cloud/Cloud.h"
#include "core/Runtime.h"
#include "platform/net/SoupTransport.h"
#include "recording/AudioMixer.h"

namespace quill {
namespace {

class FileSessionStore final : public SessionStore {
 public:
  explicit FileSessionStore(std::filesystem::path file) : file_(std::move(file)) {}
  Task<std::optional<std::string>> load() override {
    std::ifstream in(file_);
    if (!in) co_return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    co_return text.str();
  }
  Task<bool> save(std::string secret) override {
    const auto temporary = file_.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) co_return false;
    const bool written =
        ::write(fd, secret.data(), secret.size()) == ssize_t(secret.size()) && ::fsync(fd) == 0;
    ::close(fd);
    co_return written&& std::rename(temporary.c_str(), file_.c_str()) == 0;
  }
  Task<void> remove() override {
    std::filesystem::remove(file_);
    co_return;
  }

 private:
  std::filesystem::path file_;
};

Task<void> uploadOne(Cloud* cloud, std::filesystem::path folder) {
  auto uploading = cloud->upload(std::move(folder), false);
  co_await uploading;
}

int run(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: cloud-crash-driver <resources> <recordings> <session file> <site> "
                 "local|cloud [folder]\n";
    return 2;
  }
  CloudSetup setup;
  setup.resources = argv[1];
  setup.recordings = argv[2];
  setup.sessions = std::make_shared<FileSessionStore>(argv[3]);
  setup.site = argv[4];
  setup.http = makeSoupTransport();
  const ProcessingMode mode =
      std::string(argv[5]) == "cloud" ? ProcessingMode::cloud : ProcessingMode::local;
  setup.mode = [mode] { return mode; };
  setup.log = [](const std::string& line) { std::cerr << "decision: " << line << std::endl; };
  setup.mix = [](const std::filesystem::path& folder) -> Result<std::filesystem::path> {
    const auto mix = folder / "mix.m4a";
    std::error_code error;
    if (std::filesystem::file_size(mix, error) > 0 && !error) return mix;
    if (AudioMixer::tracks(folder).empty()) return fail("noAudio", "no tracks");
    std::ofstream(mix) << "stand-in AAC of " << folder.filename().string();
    return mix;
  };
  setup.resumeByItself = true;
  Cloud cloud(false, std::move(setup));
  if (argc > 6) spawn(uploadOne(&cloud, argv[6]));
  std::cout << "READY" << std::endl;
  // Runs until it is killed.
  for (;;) runUntil([] { return false; }, std::chrono::hours(1));
}

}  // namespace
}  // namespace quill

int main(int argc, char** argv) { return quill::run(argc, argv); }
