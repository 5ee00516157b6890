#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/SoundServer.h"

namespace quill {

// One application that plays through the sound server now.
struct AudioApp {
  std::string bundleID;  // the application's key (see AudioApps::owner); also its id in lists
  std::string name;
  std::vector<std::uint32_t> processObjects;  // its playback streams, in the order found
  bool playing = false;                       // at least one of them is not corked

  const std::string& id() const { return bundleID; }
  bool operator==(const AudioApp&) const = default;
};

// The applications that can be chosen as the system-audio source. Stateless; every
// call asks the sound server afresh and never fails: what cannot be read is left out.
namespace AudioApps {

// One playback stream with what is known of the process behind it.
struct Process {
  std::uint32_t objectID = 0;
  std::int32_t pid = 0;
  std::optional<std::string> bundleID;  // application.id
  std::optional<std::string> binary;    // application.process.binary
  std::optional<std::string> appName;   // application.name
  std::optional<std::string> path;      // the process's executable
  std::int32_t parentPID = 0;           // 0 when unknown
  bool playing = false;
  bool operator==(const Process&) const = default;
};

struct Owner {
  std::string bundleID;
  std::string name;
  bool operator==(const Owner&) const = default;
};

// The applications with playback streams, playing ones first, then by name.
std::vector<AudioApp> current(SoundServer& server);
// The playback streams of the entry of current() whose key is exactly `bundleID`.
std::vector<std::uint32_t> processObjects(SoundServer& server, std::string_view bundleID);
// Every playback stream whose client gave a process id above 0.
std::vector<Process> readProcesses(SoundServer& server);
std::optional<std::string> executablePath(std::int32_t pid);
std::int32_t parentPID(std::int32_t pid);
// Who a stream belongs to: its application id, else its binary, else its executable's
// file name; named by the client's application name, else by that key.
std::optional<Owner> owner(const Process& process);
// Groups streams by owner and sorts the entries. Streams of `excludingPID`, and of
// its child processes (this program's web views play through helpers), are left out.
std::vector<AudioApp> group(const std::vector<Process>& processes, std::int32_t excludingPID);
// The order of names in lists: case-insensitive, with runs of digits compared by value.
bool nameBefore(std::string_view a, std::string_view b);

}  // namespace AudioApps

}  // namespace quill
