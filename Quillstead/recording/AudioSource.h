#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace quill {

// What the system-audio track records: everything the computer plays, or one
// application's sound. On Linux an application is known by its application id,
// else its binary (see AudioApps); that key stands where a bundle identifier would.
struct AudioSource {
  struct App {
    std::string bundleID;
    std::string name;  // the display name when it was chosen
    bool operator==(const App&) const = default;
  };
  struct AllSystem {
    bool operator==(const AllSystem&) const = default;
  };

  std::variant<AllSystem, App> value;

  static AudioSource allSystem() { return {AllSystem{}}; }
  static AudioSource app(std::string bundleID, std::string name) {
    return {App{std::move(bundleID), std::move(name)}};
  }
  bool isAllSystem() const { return std::holds_alternative<AllSystem>(value); }
  // The application, or nullptr for all system audio.
  const App* application() const { return std::get_if<App>(&value); }

  // The application's stored name, or "All system audio" in the user's language.
  std::string label() const;

  bool operator==(const AudioSource&) const = default;
};

}  // namespace quill

template <>
struct std::hash<quill::AudioSource> {
  std::size_t operator()(const quill::AudioSource& s) const noexcept {
    const quill::AudioSource::App* app = s.application();
    if (!app) return 0x5157u;
    std::size_t h = std::hash<std::string>{}(app->bundleID);
    return h ^ (std::hash<std::string>{}(app->name) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};
