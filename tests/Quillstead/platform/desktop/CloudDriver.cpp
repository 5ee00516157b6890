// quill-cloud-driver: the cloud service object with the desktop's alert, the libsoup transport
// and the FFmpeg mixer, for tests that run it as a process and kill it. The notes page is played
// by a session file the test wrote.
//
//   quill-cloud-driver offer|resume --resources DIR --recordings DIR --site URL --session FILE
//                      --folder DIR
//
// "offer" adopts the page's session and asks the upload question for the folder; "resume" only
// adopts the session, which starts the retries. Standard output gets one line once the alert is
// up ("ALERT <xid> <x> <y>": where the Upload button is) and one at the end ("DONE <cloud job
// state>"). The decisions log is the data home's.
#include <cstdio>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "cloud/Cloud.h"
#include "cloud/CloudJob.h"
#include "cloud/UploadRecord.h"
#include "platform/audiofile/CafTrackFiles.h"
#include "platform/audiofile/FfmpegMixEngine.h"
#include "platform/desktop/DesktopAlertAsker.h"
#include "platform/net/SoupTransport.h"
#include "recording/AudioMixer.h"
#include "recording/MicActivity.h"
#include "ui/UiTest.h"

namespace {

using namespace quill;
namespace fs = std::filesystem;

Task<std::optional<WebSession>> pageSession(fs::path file) {
  std::ifstream in(file);
  const auto page = nlohmann::json::parse(in, nullptr, false);
  if (!page.is_object()) co_return std::nullopt;
  co_return WebSession{page.value("access_token", ""), page.value("refresh_token", "")};
}

Task<void> run(Cloud* cloud, std::string mode, fs::path session, fs::path folder) {
  auto asking = pageSession(session);
  if (auto page = co_await asking) {
    auto adopting = cloud->adopt(*page);
    co_await adopting;
  }
  if (mode == "offer") {
    auto offering = cloud->offerUpload(folder);
    co_await offering;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  std::map<std::string, std::string> args;
  for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (!uitest::initGtk()) {
    std::fprintf(stderr, "no display\n");
    return 3;
  }

  auto engine = makeFfmpegMixEngine();
  AudioMixer mixer(*engine);
  auto trackFiles = makeCafTrackFiles();
  auto alert = std::make_shared<desktop::DesktopAlertAsker>();

  CloudSetup setup;
  setup.resources = args["--resources"];
  setup.recordings = args["--recordings"];
  setup.site = args["--site"];
  setup.http = makeSoupTransport();
  setup.alert = alert;
  setup.mode = [] { return ProcessingMode::cloud; };
  setup.mix = [&mixer](const fs::path& folder) { return mixer.mix(folder, false); };
  setup.ensureActivity = [files = trackFiles.get()](const fs::path& folder) {
    MicActivity::ensure(folder, *files);
  };
  setup.pageLocale = [] { return std::optional<std::string>("en"); };
  Cloud cloud(false, std::move(setup));
  // Nobody sits at Xvfb's screen: the question is shown without the presence check.
  cloud.askAnyway.set(true);
  const fs::path session = args["--session"];
  cloud.freshSession = [session] { return pageSession(session); };
  const fs::path folder = args["--folder"];

  bool finished = false;
  spawn([](Cloud* c, std::string m, fs::path s, fs::path f, bool* done) -> Task<void> {
    auto running = run(c, std::move(m), std::move(s), std::move(f));
    co_await running;
    *done = true;
  }(&cloud, mode, session, folder, &finished));

  bool announced = false;
  std::optional<std::string> state;
  const bool ended = uitest::pumpUntil(
      [&] {
        if (!announced && alert->window() && alert->window()->get_mapped()) {
          unsigned long xid = 0;
          int x = 0, y = 0;
          if (alert->button(1) && uitest::clickTarget(*alert->button(1), xid, x, y)) {
            uitest::pumpFor(std::chrono::milliseconds(100));
            uitest::saveSnapshot(*alert->window(),
                                 "cloud_end_to_end-" + folder.filename().string() + "-alert");
            std::printf("ALERT %lu %d %d\n", xid, x, y);
            std::fflush(stdout);
            announced = true;
          }
        }
        state = CloudJob::state(folder);
        const bool settled = state == "done" || state == "failed" ||
                             UploadRecord::state(folder) == "skipped" ||
                             UploadRecord::state(folder) == "pending-consent";
        return finished && settled && cloud.cloudBusy->empty() && cloud.audioBusy->empty();
      },
      std::chrono::seconds(120));
  std::printf("DONE %s\n", state.value_or("none").c_str());
  std::fflush(stdout);
  return ended ? 0 : 1;
}
