/*
 * Turns chunks that the main loop pushes into a GInputStream that WebKit reads asynchronously.
 * feedStreamPush, End and Fail update a Feed (a queue of chunks, an end flag, an error) and call
 * serve; readAsync records the single outstanding read and also calls serve, so whichever arrives
 * second completes it. Queued bytes are always handed out before an error or the end. Close,
 * cancel and finalize all run onClose, at most once; onDrained runs whenever a read empties the
 * queue.
 */
#include "platform/web/FeedStream.h"

#include <cstring>
#include <deque>
#include <string>

namespace quill::web {

namespace {

// pending holds a reference to the one outstanding read, with buffer and count its destination;
// GInputStream allows one pending operation at a time, so one slot suffices.
struct Feed {
  std::deque<std::string> chunks;
  std::size_t offset = 0;  // into chunks.front()
  bool ended = false;
  std::string error;
  GTask* pending = nullptr;
  void* buffer = nullptr;
  gsize count = 0;
  gulong cancelHandler = 0;
  GCancellable* cancellable = nullptr;
  bool closed = false;
  std::function<void()> onClose;
  std::function<void()> onDrained;
};

}  // namespace

}  // namespace quill::web

G_BEGIN_DECLS
#define QUILL_TYPE_FEED_STREAM (quill_feed_stream_get_type())
G_DECLARE_FINAL_TYPE(QuillFeedStream, quill_feed_stream, QUILL, FEED_STREAM, GInputStream)
G_END_DECLS

struct _QuillFeedStream {
  GInputStream parent_instance;
  quill::web::Feed* feed;
};

G_DEFINE_TYPE(QuillFeedStream, quill_feed_stream, G_TYPE_INPUT_STREAM)

namespace {

using quill::web::Feed;

// The flag makes onClose fire at most once across close, cancel and finalize.
void notifyClosed(Feed& feed) {
  if (feed.closed) return;
  feed.closed = true;
  if (feed.onClose) feed.onClose();
}

// Undoes what readAsync connected: the cancel handler and the reference it took on the
// cancellable; with none connected it only resets the fields.
void disconnectCancel(Feed& feed) {
  if (feed.cancellable && feed.cancelHandler)
    g_cancellable_disconnect(feed.cancellable, feed.cancelHandler);
  g_clear_object(&feed.cancellable);
  feed.cancelHandler = 0;
}

// Completes the pending read when there is something to give it.
void serve(Feed& feed) {
  if (!feed.pending) return;
  GTask* task = feed.pending;
  if (!feed.chunks.empty()) {
    std::string& front = feed.chunks.front();
    // A read takes at most one chunk: with 10 bytes left in the front chunk, a 4096-byte read
    // returns 10 and pops it, while a 4-byte read returns 4 and moves offset on by 4.
    const gsize n = std::min(feed.count, front.size() - feed.offset);
    std::memcpy(feed.buffer, front.data() + feed.offset, n);
    feed.offset += n;
    if (feed.offset == front.size()) {
      feed.chunks.pop_front();
      feed.offset = 0;
    }
    feed.pending = nullptr;
    disconnectCancel(feed);
    g_task_return_int(task, static_cast<gssize>(n));
    g_object_unref(task);
    // Runs after the task is returned and only when this read emptied the queue.
    if (feed.chunks.empty() && feed.onDrained) feed.onDrained();
  } else if (!feed.error.empty()) {
    feed.pending = nullptr;
    disconnectCancel(feed);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", feed.error.c_str());
    g_object_unref(task);
  } else if (feed.ended) {
    feed.pending = nullptr;
    disconnectCancel(feed);
    // A zero-byte result is GIO's end of stream.
    g_task_return_int(task, 0);
    g_object_unref(task);
  }
}

gssize readSync(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  // WebKit reads scheme bodies asynchronously; a blocking read has nothing to wait on.
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "read the stream asynchronously");
  return -1;
}

void readAsync(GInputStream* stream, void* buffer, gsize count, int priority,
               GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  Feed& feed = *QUILL_FEED_STREAM(stream)->feed;
  // The task's reference moves into pending and is dropped by serve, the cancel idle or finalize.
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  feed.pending = task;
  feed.buffer = buffer;
  feed.count = count;
  if (cancellable) {
    feed.cancellable = G_CANCELLABLE(g_object_ref(cancellable));
    // The handler does not complete the read itself; it queues an idle holding a reference on the
    // stream, and there the pending read fails with G_IO_ERROR_CANCELLED and the stream counts as
    // closed.
    feed.cancelHandler = g_cancellable_connect(
        cancellable, G_CALLBACK(+[](GCancellable*, gpointer self) {
          // Called where the cancel happens; WebKit cancels on the main thread.
          Feed& f = *QUILL_FEED_STREAM(self)->feed;
          g_idle_add_once(
              [](gpointer s) {
                Feed& fd = *QUILL_FEED_STREAM(s)->feed;
                // Data may have served the read between the cancel and the idle; then only the
                // close is reported.
                if (fd.pending) {
                  GTask* t = fd.pending;
                  fd.pending = nullptr;
                  g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
                  g_object_unref(t);
                }
                notifyClosed(fd);
                g_object_unref(s);
              },
              g_object_ref(self));
          (void)f;
        }),
        stream, nullptr);
  }
  // Bytes pushed before this read, or an end or error already set, complete it at once.
  serve(feed);
}

gssize readFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean closeSync(GInputStream* stream, GCancellable*, GError**) {
  notifyClosed(*QUILL_FEED_STREAM(stream)->feed);
  return TRUE;
}

void closeAsync(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                gpointer data) {
  notifyClosed(*QUILL_FEED_STREAM(stream)->feed);
  // There is nothing to flush, so the close completes immediately.
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean closeFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

}  // namespace

static void quill_feed_stream_finalize(GObject* object) {
  QuillFeedStream* self = QUILL_FEED_STREAM(object);
  notifyClosed(*self->feed);
  disconnectCancel(*self->feed);
  // A read still pending is dropped without a result.
  if (self->feed->pending) g_object_unref(self->feed->pending);
  delete self->feed;
  G_OBJECT_CLASS(quill_feed_stream_parent_class)->finalize(object);
}

static void quill_feed_stream_class_init(QuillFeedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quill_feed_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  // read_fn always fails with G_IO_ERROR_WOULD_BLOCK.
  input->read_fn = readSync;
  input->read_async = readAsync;
  input->read_finish = readFinish;
  input->close_fn = closeSync;
  input->close_async = closeAsync;
  input->close_finish = closeFinish;
}

static void quill_feed_stream_init(QuillFeedStream* self) { self->feed = new Feed(); }

namespace quill::web {

// The caller owns the one reference of the returned stream.
GInputStream* feedStreamNew(std::function<void()> onClose, std::function<void()> onDrained) {
  auto* stream = QUILL_FEED_STREAM(g_object_new(QUILL_TYPE_FEED_STREAM, nullptr));
  stream->feed->onClose = std::move(onClose);
  stream->feed->onDrained = std::move(onDrained);
  return G_INPUT_STREAM(stream);
}

void feedStreamPush(GInputStream* stream, const char* data, gsize size) {
  Feed& feed = *QUILL_FEED_STREAM(stream)->feed;
  // An empty chunk would serve a zero-byte read, which the reader takes for end of stream.
  if (size == 0) return;
  feed.chunks.emplace_back(data, size);
  serve(feed);
}

void feedStreamEnd(GInputStream* stream) {
  Feed& feed = *QUILL_FEED_STREAM(stream)->feed;
  feed.ended = true;
  serve(feed);
}

void feedStreamFail(GInputStream* stream, const char* message) {
  Feed& feed = *QUILL_FEED_STREAM(stream)->feed;
  // serve treats an empty error as no error, so a null or empty message still needs text to fail
  // reads.
  feed.error = message && *message ? message : "read failed";
  serve(feed);
}

bool feedStreamDrained(GInputStream* stream) {
  // A read in progress is not counted: this looks only at the queue.
  return QUILL_FEED_STREAM(stream)->feed->chunks.empty();
}

}  // namespace quill::web
