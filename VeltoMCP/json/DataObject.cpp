/*
 * Reads a data-home file into one JSON object. Both readDataObject overloads go through
 * readObjectWith: it reads the bytes with readDataFile into a per-thread buffer, parses them with
 * the overload's parser, and records a file that does not parse to an object as broken, with its
 * stamp, so it is not parsed again until it changes. dataObject turns every outcome other than
 * Read into none.
 */
#include "json/DataObject.h"

#include <functional>

namespace velto {

namespace {

DataObjectRead readObjectWith(const std::filesystem::path& file,
                              const std::function<JSONParseResult(std::string_view)>& parse,
                              RefusalReport report = RefusalReport::Warn) {
  // Each thread reads into one buffer, file after file, so that the reads leave no holes
  // between what the parsed objects keep; one grown for an unusually large file goes.
  thread_local std::string buffer;
  // The guard runs on every return path, after the result has been built. A buffer grown past 4
  // MiB (4 << 20 bytes) is swapped with an empty string so its memory is released; smaller buffers
  // keep their capacity for the thread's next read.
  struct GiveBackLarge {
    ~GiveBackLarge() {
      if (buffer.capacity() > (std::size_t{4} << 20)) std::string().swap(buffer);
    }
  } giveBack;
  DataFileRead read = readDataFile(file, &buffer, report);
  if (!read.ok()) return DataObjectRead{read.outcome, {}, std::move(read.reason)};
  JSONParseResult parsed = parse(buffer);
  // Valid JSON that is not an object, such as an array or a number, counts as Broken just like
  // unparsable text; only the second case adds the parser's message to the reason.
  if (!parsed.ok() || !parsed.value().isObject()) {
    std::string why = file.string() + " is not a JSON object" +
                      (parsed.ok() ? std::string() : " (" + parsed.error().text() + ")");
    rememberBrokenDataFile(file, read.stamp, why);
    return DataObjectRead{DataFileOutcome::Broken, {}, std::move(why)};
  }
  JSON value = std::move(parsed).value();
  return DataObjectRead{DataFileOutcome::Read, std::move(*value.asObject()), {}};
}

}  // namespace

DataObjectRead readDataObject(const std::filesystem::path& file, RefusalReport report) {
  return readObjectWith(
      file, [](std::string_view bytes) { return parseJSON(bytes); }, report);
}

DataObjectRead readDataObject(const std::filesystem::path& file, std::string_view streamed,
                              JSONArraySink& sink, RefusalReport report) {
  return readObjectWith(
      file, [&](std::string_view bytes) { return parseJSON(bytes, streamed, sink); }, report);
}

std::optional<JSONObject> dataObject(const std::filesystem::path& file) {
  DataObjectRead read = readDataObject(file);
  if (!read.ok()) return std::nullopt;
  return std::move(read.object);
}

}  // namespace velto
