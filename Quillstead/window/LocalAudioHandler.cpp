/*
 * Serves the local audio scheme. start() checks the page, the key and the file, opens the file,
 * answers with the range headers, and then registers a Stream in live_ and posts step() to the
 * main loop. step() sends one chunk and has the task's whenReady call it again, until nothing
 * remains or a read fails. Apart from a call in progress, live_ holds the only owning pointer to
 * each Stream. Every callback holds weak pointers to the stream and to alive_, so stop(), the end
 * of a stream or the handler's destruction turns any pending callback into a no-op.
 */
#include "window/LocalAudioHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "core/LogText.h"
#include "core/Paths.h"
#include "core/Runtime.h"
#include "window/LocalAudio.h"
#include "window/WebAddress.h"

namespace quill::window {

namespace {

const Logger& log() {
  static const Logger logger("LocalAudio");
  return logger;
}

}  // namespace

// Owns fd and closes it on destruction. start is applied once by the first step() (sought), and
// remaining counts the bytes still to send.
struct LocalAudioHandler::Stream {
  std::shared_ptr<AudioTask> task;
  std::string key;
  int fd = -1;
  std::uint64_t start = 0;
  std::uint64_t remaining = 0;
  bool sought = false;
  ~Stream() {
    if (fd >= 0) ::close(fd);
  }
};

// Posting, rather than calling `next` directly, puts the next step after work already queued on
// the main loop.
void AudioTask::whenReady(std::function<void()> next) { postToMain(std::move(next)); }

std::filesystem::path defaultRecordingsRoot() { return paths::dataHome() / "recordings"; }

LocalAudioHandler::LocalAudioHandler(RootProvider root, HostsProvider hosts)
    : root_(std::move(root)), hosts_(std::move(hosts)) {}

// Once the handler is gone, its alive_ pointer is destroyed, so the weak locks in pending
// callbacks fail and they do nothing.
LocalAudioHandler::~LocalAudioHandler() { *alive_ = false; }

void LocalAudioHandler::refuse(AudioTask& task, int status, const std::string& text) {
  log().error("local audio ", status, ": ", text);
  // Without a URL, or when no response can be made, the task is failed instead; otherwise it gets
  // an empty body with the given status.
  if (!task.url() || !task.respond(status, {{"Content-Length", "0"}})) {
    task.fail("bad URL");
    return;
  }
  task.finish();
}

void LocalAudioHandler::start(std::shared_ptr<AudioTask> task) {
  const auto url = task->url();
  if (!url) return refuse(*task, 400, "no url");
  const auto header = task->rangeHeader();
  const auto page = task->mainDocument();
  // The page is checked before the key or the file is looked up, so a refused page gets 403
  // whether or not the audio exists.
  if (!LocalAudio::allowed(page, hosts_()))
    return refuse(*task, 403,
                  "refused " + boundedForLog(WebAddress::loggable(*url)) + " for page " +
                      (page ? boundedForLog(WebAddress::loggable(*page)) : std::string("none")));
  const auto key = LocalAudio::key(*url);
  if (!key)
    return refuse(*task, 400,
                  "not a velto-local audio url: " + boundedForLog(WebAddress::loggable(*url)));
  const auto file = LocalAudio::file(*key, root_());
  if (!file) return refuse(*task, 404, "no mix.m4a for " + *key);

  auto stream = std::make_shared<Stream>();
  stream->task = task;
  stream->key = *key;
  stream->fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (stream->fd < 0 || ::fstat(stream->fd, &info) != 0)
    return refuse(
        *task, 500,
        "cannot read " + file->filename().string() + " for " + *key + ": " + std::strerror(errno));
  // Sized from the open file, so a file emptied after it was found is served as it is now.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const LocalAudio::RangeAnswer answer = LocalAudio::range(header, size);
  const LocalAudio::Response response = LocalAudio::headers(answer, size);
  // The stream is not in live_ yet, so resetting it closes the file before the task is failed.
  if (!task->respond(response.status, response.headers)) {
    stream.reset();
    return refuse(*task, 500, "could not make a response");
  }
  // A 416 has headers only: the task finishes and no stream is registered.
  if (std::holds_alternative<LocalAudio::Unsatisfiable>(answer)) {
    log().notice("416 for ", *key, ": ", boundedForLog(header.value_or("")), " of ", size);
    task->finish();
    return;
  }
  // A range of {10,19} streams 10 bytes from offset 10; Whole streams the whole file from 0. Zero
  // bytes means the first step finishes at once.
  if (const auto* span = std::get_if<LocalAudio::ByteRange>(&answer)) {
    stream->start = span->start;
    stream->remaining = span->end - span->start + 1;
  } else {
    stream->start = 0;
    stream->remaining = size;
  }
  live_[task.get()] = stream;
  // Only `live_` owns a stream: a stopped task's stream goes, and its file closes, at once.
  postToMain([this, alive = std::weak_ptr<bool>(alive_), weak = std::weak_ptr<Stream>(stream)] {
    const auto held = weak.lock();
    if (alive.lock() && held) step(held);
  });
}

// Erasing drops the only owner, so the file closes now, and a callback still pending finds its
// weak pointer empty.
void LocalAudioHandler::stop(const AudioTask* task) { live_.erase(task); }

void LocalAudioHandler::readFailed(Stream& stream, const std::string& error) {
  log().error("reading ", stream.key, " failed: ", error);
  const auto it = live_.find(stream.task.get());
  if (it == live_.end()) return;
  // The entry is kept alive while it is erased, so the task is failed through a live stream. A
  // stream already removed reports nothing to its task.
  auto keep = it->second;
  live_.erase(it);
  keep->task->fail(error);
}

void LocalAudioHandler::step(const std::shared_ptr<Stream>& stream) {
  const auto it = live_.find(stream->task.get());
  // Also ignores a callback for a stream that is no longer the one registered under this task
  // pointer.
  if (it == live_.end() || it->second != stream) return;  // stopped: the stream closes its file
  if (!stream->sought) {
    stream->sought = true;
    if (::lseek(stream->fd, static_cast<off_t>(stream->start), SEEK_SET) < 0)
      return readFailed(*stream, std::strerror(errno));
  }
  if (stream->remaining == 0) {
    live_.erase(it);
    stream->task->finish();
    return;
  }
  // At most 256 KiB: with 300 KiB remaining, one step sends 256 KiB and the next sends 44 KiB.
  std::vector<char> chunk(std::min<std::uint64_t>(stream->remaining, chunkSize));
  ssize_t n;
  do {
    n = ::read(stream->fd, chunk.data(), chunk.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return readFailed(*stream, std::strerror(errno));
  // The file shrank after fstat gave its size.
  if (n == 0) return readFailed(*stream, "the file ended before the announced length");
  stream->task->send(chunk.data(), static_cast<std::size_t>(n));
  // A short read is not an error; the next step reads the rest.
  stream->remaining -= static_cast<std::uint64_t>(n);
  // The task says when it took the chunk, so a slow reader never makes us hold more than one.
  stream->task->whenReady(
      [this, alive = std::weak_ptr<bool>(alive_), weak = std::weak_ptr<Stream>(stream)] {
        const auto held = weak.lock();
        if (alive.lock() && held) step(held);
      });
}

}  // namespace quill::window
